import { describe, expect, it } from 'vitest'
import {
  addPeriod,
  periodRow,
  pickTime,
  planChoices,
  prepareSave,
  removePeriod,
  rowsFromRead,
  orderCrossingPlans,
  periodsFromRead,
} from '../src/logic/periods.js'
import { selectAll, selectAllState } from '../src/logic/selectAll.js'
import { timelineSegments, segmentAt } from '../src/logic/dayTimeline.js'
import { dateText, dayCover, parseDate, weekdayOf, whatRunsAt, yearCalendar } from '../src/logic/yearCalendar.js'
import { parseClock } from '../src/logic/clockOffset.js'
import { annualRecord, recordFromRead } from '../src/logic/annual.js'

const at = (h, m) => new Date(2000, 0, 1, h, m)
const times = (rows) => rows.map((r) => r.time)

describe('periods of a daily plan', () => {
  it('adds 00:00 to an empty plan, empty rows after it, and nothing beyond 16', () => {
    let rows = addPeriod([])
    expect(times(rows)).toEqual(['00:00'])
    expect(rows[0]).toMatchObject({ hour: 0, minute: 0 })
    for (let i = 0; i < 20; i++) rows = addPeriod(rows)
    expect(rows).toHaveLength(16)
    expect(times(rows.slice(1))).toEqual(Array(15).fill(''))
    const full = rows
    expect(addPeriod(full)).toBe(full)
    expect(addPeriod(full)).toHaveLength(16)
  })

  it.each([
    ['06:30 picked below 12:00 moves above it', ['00:00', '12:00', ''], 2, at(6, 30), ['00:00', '06:30', '12:00']],
    ['a later time moves down', ['00:00', '07:00', '09:00'], 1, at(21, 5), ['00:00', '09:00', '21:05']],
    ['minutes decide within the hour', ['00:00', '07:40', '07:10'], 2, at(7, 20), ['00:00', '07:20', '07:40']],
    ['rows still without a start stay behind', ['00:00', '', '12:00'], 2, at(8, 0), ['00:00', '08:00', '']],
  ])('%s', (_, before, index, date, after) => {
    const rows = before.map((t) => periodRow(t))
    const sorted = pickTime(rows, index, date)
    expect(times(sorted)).toEqual(after)
    const moved = sorted.find((r) => r.picker === date)
    expect(moved).toMatchObject({ hour: date.getHours(), minute: date.getMinutes() })
  })

  it.each([
    ['null keeps what is shown', null, undefined],
    ['a plan without periods opens with one 00:00 row', [{ no: 2, cross_no: 1, interval: null }], ['00:00']],
    ['an empty list of periods as well', [{ no: 2, interval: [] }], ['00:00']],
    [
      'the periods of the first plan',
      [{ no: 2, interval: [{ hour: 7, minute: 5, model: 33, plan_no: 2, time: '07:05' }] }],
      ['07:05'],
    ],
  ])('read: %s', (_, result, expected) => {
    const rows = rowsFromRead(result)
    if (expected === undefined) return expect(rows).toBeUndefined()
    expect(times(rows)).toEqual(expected)
    for (const r of rows) expect(r.picker.getHours() * 60 + r.picker.getMinutes()).toBe(r.hour * 60 + r.minute)
  })

  it('saves with hour and minute from the text and every field kept', () => {
    const rows = [
      { time: '00:00', hour: 5, minute: 5, model: 33, plan_no: 1, picker: at(0, 0) },
      { time: '22:30', model: 49 },
    ]
    const { record, missingRow } = prepareSave(3, rows)
    expect(missingRow).toBeUndefined()
    expect(record.no).toBe(3)
    expect(record.interval).toEqual([
      { time: '00:00', hour: 0, minute: 0, model: 33, plan_no: 1, picker: at(0, 0) },
      { time: '22:30', hour: 22, minute: 30, model: 49 },
    ])
  })

  it('refuses a save with a row that has no start, naming the row', () => {
    const rows = [periodRow('00:00'), periodRow('08:00'), periodRow()]
    expect(prepareSave(1, rows)).toEqual({ missingRow: 3 })
  })

  it('deleting the first row makes the next one first', () => {
    const rows = removePeriod([periodRow('00:00'), periodRow('06:00')], 0)
    expect(times(rows)).toEqual(['06:00'])
  })

  it.each([
    [33, [1, 4]],
    [34, [2, 5]],
    [35, [2, 5]],
    [49, null],
    [undefined, null],
  ])('run mode %s offers %j', (model, offered) => {
    const fixed = [{ no: 1, stage: [] }, { no: 4, stage: [] }]
    const crossing = orderCrossingPlans([{ plan_no: 5 }, { plan_no: 2 }])
    expect(planChoices(model, fixed, crossing)).toEqual(offered)
    expect(orderCrossingPlans(null)).toEqual([])
  })
})

describe('select-all boxes', () => {
  const months = []
  const states = []
  for (let m = 1; m <= 12; m++) {
    months.push(m)
    states.push(selectAllState(months, 12))
  }
  it.each([
    ['all twelve months ticked one by one', states[11], 'all'],
    ['seven months', states[6], 'some'],
    ['no month', selectAllState([], 12), 'none'],
    ['a read of all seven weekdays, highest bit first', selectAllState([6, 5, 4, 3, 2, 1, 7], 7), 'all'],
    ['a read of null', selectAllState(null, 31), 'none'],
    ['thirty of 31 days', selectAllState(selectAll(true, 30), 31), 'some'],
    ['values outside the row do not count', selectAllState([0, 8, 9, 1, 2, 3, 4, 5, 6], 7), 'some'],
  ])('%s', (_, state, expected) => {
    expect(state).toBe(expected)
  })
  it('ticking chooses the whole row, unticking clears it', () => {
    expect(selectAll(true, 7)).toEqual([1, 2, 3, 4, 5, 6, 7])
    expect(selectAll(false, 31)).toEqual([])
  })
})

describe('24-hour timeline', () => {
  const rows = [
    { time: '00:00', model: 33, plan_no: 3 },
    { time: '06:30', model: 49, plan_no: 0 },
    { time: '', model: 33, plan_no: 9 },
    { time: '22:00', model: 34, plan_no: 1 },
  ]
  it('one segment per period from its start to the next one, the last to midnight', () => {
    expect(timelineSegments(rows).map((s) => [s.kind, s.start, s.end, s.row, s.label, s.plan_no])).toEqual([
      ['period', 0, 390, 1, 'plan', 3],
      ['period', 390, 1320, 2, 'mode', 0],
      ['period', 1320, 1440, 4, 'scheme', 1],
    ])
  })
  it.each([
    ['no rows: the whole day is a gap', [], [['gap', 0, 1440]]],
    [
      'a first start after midnight leaves a gap before it',
      [{ time: '06:00', model: 50 }],
      [['gap', 0, 360], ['period', 360, 1440]],
    ],
    [
      'rows out of order are drawn in time order',
      [{ time: '00:00', model: 33 }, { time: '18:00', model: 51 }, { time: '08:00', model: 35 }],
      [['period', 0, 480], ['period', 480, 1080], ['period', 1080, 1440]],
    ],
    [
      'of two periods with the same start the later one holds it',
      [{ time: '00:00', model: 33 }, { time: '07:00', model: 49 }, { time: '07:00', model: 50 }],
      [['period', 0, 420], ['period', 420, 1440]],
    ],
  ])('%s', (_, list, expected) => {
    expect(timelineSegments(list).map((s) => [s.kind, s.start, s.end])).toEqual(expected)
  })
  it.each([
    [0, 1],
    [389, 1],
    [390, 2],
    [1319, 2],
    [1439, 4],
  ])('minute %i falls in row %i', (minute, row) => {
    expect(segmentAt(rows, minute).row).toBe(row)
  })
})

// 2026: 1 January is a Thursday, 2 March a Monday.
const plans = [
  { no: 1, priority: 1, week: [1, 2, 3, 4, 5], day: Array.from({ length: 31 }, (_, i) => i + 1), month: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12], daily_plan_no: 2 },
  { no: 2, priority: 5, week: [7, 6], day: Array.from({ length: 31 }, (_, i) => i + 1), month: [3], daily_plan_no: 3 },
  { no: 3, priority: 9, week: [1, 2, 3, 4, 5, 6, 7], day: [1], month: [3], daily_plan_no: 4 },
  { no: 4, priority: 1, week: [], day: [], month: [], daily_plan_no: 1 },
  { no: 5, priority: 2, week: [1], day: [2], month: [3], daily_plan_no: 2 },
]

describe('calendar: day to daily plan', () => {
  it.each([
    ['a working day in January', '2026-01-01', 'covered', [1], 2],
    ['a Saturday in January: no plan marks it', '2026-01-03', 'uncovered', [], null],
    ['a Saturday in March', '2026-03-07', 'covered', [2], 3],
    ['Sunday 1 March: weekend plan and the first-of-month plan', '2026-03-01', 'overlap', [2, 3], null],
    ['Monday 2 March: two plans agreeing on daily plan 2', '2026-03-02', 'overlap', [1, 5], 2],
  ])('%s', (_, text, state, nos, daily) => {
    const c = dayCover(plans, parseDate(text))
    expect(c.state).toBe(state)
    expect(c.matches.map((m) => m.no)).toEqual(nos)
    expect(c.daily).toBe(daily)
  })

  it('overlapping days list their plans with priorities', () => {
    expect(dayCover(plans, parseDate('2026-03-01')).matches).toEqual([
      { no: 2, priority: 5, daily_plan_no: 3 },
      { no: 3, priority: 9, daily_plan_no: 4 },
    ])
  })

  it('lays out twelve months with Monday-first grids', () => {
    const year = yearCalendar(plans, 2026)
    expect(year.map((m) => m.days.length)).toEqual([31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31])
    expect(year[0].lead).toBe(3) // Thursday
    expect(year[2].lead).toBe(6) // Sunday
    const count = (s) => year.flatMap((m) => m.days).filter((d) => d.state === s).length
    // Working days are covered all year; March weekends by plan 2; 1 and 2 March overlap.
    expect(count('overlap')).toBe(2)
    expect(count('uncovered') + count('covered') + count('overlap')).toBe(365)
    expect(yearCalendar(plans, 2028)[1].days).toHaveLength(29)
  })

  it.each([
    ['2026-01-05', 1],
    ['2026-01-10', 6],
    ['2026-01-11', 7],
  ])('%s is weekday %i', (text, w) => {
    expect(weekdayOf(parseDate(text))).toBe(w)
  })

  it.each(['2026-02-30', '2026-13-01', '26-01-01', '', null])('refuses the date %j', (text) => {
    expect(parseDate(text)).toBeNull()
  })

  it.each([
    ['a single-digit month and day', new Date(2026, 0, 5), '2026-01-05'],
    ['a leap day late in the evening', new Date(2028, 1, 29, 23, 59), '2028-02-29'],
    ['a three-digit year', new Date(987, 11, 31), '0987-12-31'],
    ['a two-digit year, not taken for 19xx', new Date(new Date(2000, 2, 1).setFullYear(87)), '0087-03-01'],
  ])('writes a date as parseDate reads it: %s', (_, date, text) => {
    expect(dateText(date)).toBe(text)
    const back = parseDate(text)
    expect([back.getFullYear(), back.getMonth(), back.getDate()]).toEqual([date.getFullYear(), date.getMonth(), date.getDate()])
  })
})

describe('what runs at', () => {
  const daily = {
    2: [
      { time: '00:00', model: 49, plan_no: 0 },
      { time: '07:00', model: 33, plan_no: 2 },
      { time: '19:30', model: 33, plan_no: 1 },
    ],
    3: [{ time: '06:00', model: 34, plan_no: 1 }],
  }
  const rowsOf = (n) => daily[n]
  it.each([
    ['a working morning', '2026-01-01', 8 * 60, [[1, 1, 2, 2, 33, 2]]],
    ['a working night', '2026-01-01', 20 * 60, [[1, 1, 2, 3, 33, 1]]],
    ['before the first period of the day', '2026-03-07', 5 * 60, [[2, 5, 3, null, null, null]]],
    ['an uncovered day', '2026-01-03', 12 * 60, []],
  ])('%s', (_, text, minute, expected) => {
    const r = whatRunsAt(plans, parseDate(text), minute, rowsOf)
    expect(r.ambiguous).toBe(false)
    expect(
      r.matches.map((m) => [m.no, m.priority, m.daily_plan_no, m.period?.row ?? null, m.period?.model ?? null, m.period?.plan_no ?? null]),
    ).toEqual(expected)
  })

  it.each([
    ['a plan without periods', [{ no: 4, interval: null }], []],
    ['no answer', null, []],
    ['the periods as read', [{ no: 2, interval: [{ time: '07:00', model: 33 }] }], [{ time: '07:00', model: 33 }]],
  ])('a daily plan read for the answer: %s', (_, result, periods) => {
    expect(periodsFromRead(result)).toEqual(periods)
    const r = whatRunsAt(plans, parseDate('2026-01-01'), 8 * 60, () => periodsFromRead(result))
    expect(r.matches[0].known).toBe(true)
    expect(r.matches[0].period?.model ?? null).toBe(periods.length ? 33 : null)
  })

  it('lists every match with its priority and picks none where several match', () => {
    const r = whatRunsAt(plans, parseDate('2026-03-01'), 10 * 60, rowsOf)
    expect(r.ambiguous).toBe(true)
    expect(r.weekday).toBe(7)
    expect(r.matches.map((m) => [m.no, m.priority, m.daily_plan_no, m.known, m.period?.model ?? null])).toEqual([
      [2, 5, 3, true, 34],
      [3, 9, 4, false, null],
    ])
  })
})

describe('controller clock', () => {
  it.each([
    ['2026-03-05 07:30:09', new Date(2026, 2, 5, 7, 30, 9)],
    ['2026-3-5 7:30:09', new Date(2026, 2, 5, 7, 30, 9)],
    ['2026-02-30 07:30:00', null],
    ['read error', null],
    [null, null],
  ])('%j', (text, date) => {
    expect(parseClock(text)).toEqual(date)
  })
})

describe('annual-plan records', () => {
  it.each([
    ['null keeps what is shown', null, undefined],
    ['an empty list as well', [], undefined],
    [
      'missing and null lists become empty',
      [{ no: 3, cross_no: 1, priority: 2, week: null, daily_plan_no: 4 }],
      { no: 3, cross_no: 1, priority: 2, week: [], day: [], month: [], daily_plan_no: 4 },
    ],
    [
      'the first record is taken',
      [{ no: 3, priority: 7, week: [6, 5], day: [1], month: [12, 1], daily_plan_no: 2 }, { no: 9 }],
      { no: 3, priority: 7, week: [6, 5], day: [1], month: [12, 1], daily_plan_no: 2 },
    ],
  ])('read: %s', (_, result, expected) => {
    expect(recordFromRead(result)).toEqual(expected)
  })
  it('starts as plan n with priority 1, nothing marked, daily plan 1', () => {
    expect(annualRecord(3)).toEqual({ no: 3, priority: 1, week: [], day: [], month: [], daily_plan_no: 1 })
  })
})
