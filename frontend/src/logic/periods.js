// The periods of one daily plan as the daily-plan screen edits them. A row holds "time" (the
// start as HH:MM text), "picker" (the time picker's value, a Date on a fixed day), "hour" and
// "minute", "model" (run mode) and "plan_no". Rows go to the back end with all their fields;
// it keeps the ones it knows.

export const MAX_PERIODS = 16

// The run modes a period may have.
export const RUN_MODE_CHOICES = [33, 34, 35, 49, 50, 51]
export const FIXED_CYCLE = 33
export const CROSSING_MODES = [34, 35]

const pad = (n) => String(n).padStart(2, '0')

export function timeText(hour, minute) {
  return `${pad(hour)}:${pad(minute)}`
}

// "07:05" -> { hour: 7, minute: 5 }; anything else -> null.
export function parseTime(text) {
  const m = /^(\d{1,2}):(\d{1,2})$/.exec(typeof text === 'string' ? text.trim() : '')
  if (!m) return null
  const hour = Number(m[1])
  const minute = Number(m[2])
  if (hour > 23 || minute > 59) return null
  return { hour, minute }
}

export function pickerValue(text) {
  const t = parseTime(text)
  return t ? new Date(2000, 0, 1, t.hour, t.minute) : null
}

// A row starting at `time`, or an empty row (no start yet) without one.
export function periodRow(time) {
  const t = parseTime(time)
  if (!t) return { time: '', picker: null }
  return { time: timeText(t.hour, t.minute), picker: pickerValue(time), hour: t.hour, minute: t.minute }
}

// Whether the row carries a start time.
export function hasStart(row) {
  return parseTime(row?.time) !== null
}

// By hour, then minute; rows without a start keep their order behind the others.
export function sortPeriods(rows) {
  const key = (r) => {
    const t = parseTime(r.time)
    return t ? t.hour * 60 + t.minute : Infinity
  }
  return rows
    .map((r, i) => [r, i])
    .sort(([a, i], [b, j]) => key(a) - key(b) || i - j)
    .map(([r]) => r)
}

// The add button: the first row starts at 00:00, later ones are empty, and 16 is the limit.
export function addPeriod(rows) {
  if (rows.length === 0) return [periodRow('00:00')]
  if (rows.length >= MAX_PERIODS) return rows
  return [...rows, periodRow()]
}

// A time picked for the row at `index`: its start, then the whole list in time order.
export function pickTime(rows, index, date) {
  if (!(date instanceof Date) || Number.isNaN(date.getTime())) return rows
  const row = rows[index]
  if (!row) return rows
  row.time = timeText(date.getHours(), date.getMinutes())
  row.picker = date
  row.hour = date.getHours()
  row.minute = date.getMinutes()
  return sortPeriods(rows)
}

export function removePeriod(rows, index) {
  return rows.filter((_, i) => i !== index)
}

// The rows a read gives: null keeps what is shown (undefined is returned), a plan without periods
// opens with one row at 00:00.
export function rowsFromRead(result) {
  if (result == null) return undefined
  const plan = Array.isArray(result) ? result[0] : result
  const periods = Array.isArray(plan?.interval) ? plan.interval : []
  if (periods.length === 0) return [periodRow('00:00')]
  return periods.map((p) => ({ ...p, picker: pickerValue(p.time) }))
}

// The periods a daily-plan read gives as the controller holds them (none for a plan without
// any, unlike the rows the screen opens with).
export function periodsFromRead(result) {
  const plan = Array.isArray(result) ? result[0] : result
  return Array.isArray(plan?.interval) ? plan.interval : []
}

// Before a save every row's "hour" and "minute" come from its "time". A row without a start time
// stops the save: its position (from 1) is returned and nothing is to be sent.
export function prepareSave(no, rows) {
  const missing = rows.findIndex((r) => !hasStart(r))
  if (missing >= 0) return { missingRow: missing + 1 }
  for (const r of rows) {
    const t = parseTime(r.time)
    r.hour = t.hour
    r.minute = t.minute
  }
  return { record: { no, interval: rows } }
}

// What the plan cell offers for a run mode: fixed-cycle plan numbers for 33, crossing plan
// numbers for 34 and 35, nothing (no select) for the others.
export function planChoices(model, fixedPlans, crossingPlans) {
  if (model === FIXED_CYCLE) return (fixedPlans || []).map((p) => p.no)
  if (CROSSING_MODES.includes(model)) return (crossingPlans || []).map((p) => p.plan_no)
  return null
}

// Crossing plans as the screen keeps them: null counts as none, in plan-number order.
export function orderCrossingPlans(list) {
  return [...(list || [])].sort((a, b) => a.plan_no - b.plan_no)
}

// Findings before a daily plan is saved, in row order. Errors are values that cannot be written
// as the screen shows them: a row without a start time or without a run mode (the controller
// takes a period without a mode for an unused slot and drops it), a plan-driven mode without a
// plan (it would go out as plan 0). Warnings: a plan that is not in the list read from the
// controller, and two rows with the same start (which of them runs is not defined).
export const PERIOD_ERRORS = new Set(['period_no_start', 'period_no_mode', 'period_no_plan'])

export function periodFindings(rows, fixedPlans, crossingPlans) {
  const findings = []
  const seen = new Map()
  ;(rows || []).forEach((r, i) => {
    const row = i + 1
    if (!hasStart(r)) findings.push({ kind: 'period_no_start', row })
    else {
      const at = parseTime(r.time)
      const key = at.hour * 60 + at.minute
      if (seen.has(key)) findings.push({ kind: 'period_same_start', row, other: seen.get(key), time: timeText(at.hour, at.minute) })
      else seen.set(key, row)
    }
    const model = r?.model
    if (!RUN_MODE_CHOICES.includes(model)) {
      findings.push({ kind: 'period_no_mode', row })
      return
    }
    const choices = planChoices(model, fixedPlans, crossingPlans)
    if (!choices) return
    const plan = Number(r?.plan_no)
    if (!Number.isInteger(plan) || plan <= 0) findings.push({ kind: 'period_no_plan', row })
    else if (!choices.includes(plan)) findings.push({ kind: 'period_unknown_plan', row, plan, crossing: model !== FIXED_CYCLE })
  })
  return findings
}

// The rows as the controller would hold them, for telling unsaved edits: start, mode and plan.
export function periodsKey(rows) {
  return JSON.stringify((rows || []).map((r) => [r?.time ?? '', r?.model ?? null, r?.plan_no ?? null]))
}
