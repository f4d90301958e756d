// The annual plans laid over a calendar year: which annual plans mark a day (its weekday, its
// day of the month and its month all chosen), and so which daily plan the day gets. A day no
// annual plan marks is uncovered; a day two or more mark is overlapping, and which of them the
// controller runs is not decided here: the matches are listed with their priorities.
import { segmentAt } from './dayTimeline.js'

// Weekday numbers as the annual plan labels them: 1 Monday ... 6 Saturday, 7 Sunday.
export function weekdayOf(date) {
  const d = date.getDay()
  return d === 0 ? 7 : d
}

const has = (list, v) => Array.isArray(list) && list.includes(v)

// The annual plans that mark `date`, in panel order.
export function plansForDay(plans, date) {
  const week = weekdayOf(date)
  const day = date.getDate()
  const month = date.getMonth() + 1
  return (plans || []).filter((p) => p && has(p.week, week) && has(p.day, day) && has(p.month, month))
}

// One day of the calendar: its matches and what they make of it.
export function dayCover(plans, date) {
  const matches = plansForDay(plans, date).map((p) => ({
    no: p.no,
    priority: p.priority,
    daily_plan_no: p.daily_plan_no,
  }))
  const dailies = [...new Set(matches.map((m) => m.daily_plan_no))]
  let state = 'uncovered'
  if (matches.length === 1) state = 'covered'
  if (matches.length > 1) state = 'overlap'
  // An overlapping day still has one daily plan when all its matches agree on it.
  return { state, matches, daily: dailies.length === 1 ? dailies[0] : null }
}

export function daysInMonth(year, month) {
  return new Date(year, month, 0).getDate()
}

// Twelve month grids: `lead` empty cells before the 1st (weeks start on Monday), then the days.
export function yearCalendar(plans, year) {
  return Array.from({ length: 12 }, (_, i) => {
    const month = i + 1
    const days = []
    for (let d = 1; d <= daysInMonth(year, month); d++) {
      const date = new Date(year, i, d)
      days.push({ day: d, weekday: weekdayOf(date), ...dayCover(plans, date) })
    }
    return { month, lead: days[0].weekday - 1, days }
  })
}

// A local date -> "2026-03-05", the form parseDate reads.
export function dateText(date) {
  const pad = (n, width = 2) => String(n).padStart(width, '0')
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`
}

// "2026-03-05" -> a local date, or null.
export function parseDate(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(typeof text === 'string' ? text : '')
  if (!m) return null
  const date = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]))
  // Date reads a year below 100 as 19xx; the text says the year itself.
  date.setFullYear(Number(m[1]))
  return date.getDate() === Number(m[3]) && date.getMonth() === Number(m[2]) - 1 ? date : null
}

// What runs on `date` at `minute` of the day: every annual plan that marks the date, each with
// its daily plan's period at that time. `dailyRows(n)` gives daily plan n's periods, or
// undefined when they are not known; a period is then left unknown rather than guessed.
export function whatRunsAt(plans, date, minute, dailyRows) {
  const { matches } = dayCover(plans, date)
  return {
    weekday: weekdayOf(date),
    ambiguous: matches.length > 1,
    matches: matches.map((m) => {
      const rows = dailyRows(m.daily_plan_no)
      if (rows === undefined) return { ...m, period: null, known: false }
      const seg = segmentAt(rows, minute)
      return { ...m, known: true, period: seg && seg.kind === 'period' ? seg : null }
    }),
  }
}
