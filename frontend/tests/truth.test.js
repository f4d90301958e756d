// The checks that keep the configuration screens honest: what cannot be written as shown, what a
// renumbering save changes elsewhere, and the zone list.
import { describe, expect, it } from 'vitest'
import {
  affectedUses,
  hasErrors,
  isError,
  periodUses,
  planFindings,
  schemeFindings,
  slotChanges,
  slotsAfterWrite,
  stepUses,
} from '../src/logic/plan.js'
import { rangeProblem } from '../src/logic/rules.js'
import { periodFindings, periodRow } from '../src/logic/periods.js'
import { annualFindings, annualRecord } from '../src/logic/annual.js'
import { timeZoneOptions, zoneChosen, zoneFromSeconds, zoneLabel, zoneSeconds } from '../src/logic/timeZone.js'
import { firstProblem, initialRightOfWay, phaseName, rightOfWayFields, rowFields } from '../src/logic/rightOfWay.js'
import zhCn from '../src/i18n/zhCn.js'
import en from '../src/i18n/en.js'
import { catalogueTexts, dictText } from '../src/logic/dict.js'

const STAGES = [
  { no: 1, phase: [1, 2] },
  { no: 2, phase: [1] },
]

describe('range of a number field', () => {
  it.each([
    [undefined, 'blank'],
    [null, 'blank'],
    ['', 'blank'],
    [0, 'range'],
    [1, ''],
    [255, ''],
    [300, 'range'],
    [2.5, 'range'],
    ['7', ''],
  ])('%j in 1..255: %j', (value, problem) => {
    expect(rangeProblem(value, 1, 255)).toBe(problem)
  })
})

describe('plan values that cannot be written as shown', () => {
  it.each([
    ['a blank duration (the controller would shift the steps behind it)', { stage_no: 1 }, 'step_no_duration'],
    ['a duration of 0', { stage_no: 1, duration: 0 }, 'step_no_duration'],
    ['a blank stage', { duration: 20 }, 'step_no_stage'],
    ['a duration above the two-byte range (it would read back negative)', { stage_no: 1, duration: 40000 }, 'step_bad_duration'],
    ['a fractional duration', { stage_no: 1, duration: 2.5 }, 'step_bad_duration'],
  ])('%s stops the save', (_, step, kind) => {
    const findings = planFindings([{ no: 1, stage: [{ stage_no: 1, duration: 45 }, step, { stage_no: 2, duration: 10 }] }], STAGES, null)
    expect(findings.map((f) => f.kind)).toContain(kind)
    expect(hasErrors(findings)).toBe(true)
  })

  it('warnings alone never stop the save', () => {
    const findings = planFindings([{ no: 1, stage: [] }, { no: 2, stage: [{ stage_no: 3, duration: 30 }] }], STAGES, null)
    expect(findings.map((f) => [f.kind, isError(f)])).toEqual([
      ['plan_no_step', false],
      ['step_unknown_stage', false],
    ])
  })

  it('crossing plans: blank and out-of-range green times', () => {
    const findings = schemeFindings([
      { plan_no: 1, motorized: 40, sidewalk: 20 },
      { plan_no: 2, motorized: 45 },
      { plan_no: 3, motorized: 32768, sidewalk: 32767 },
    ])
    expect(findings).toEqual([
      { kind: 'scheme_blank', plan: 2, field: 'sidewalk' },
      { kind: 'scheme_bad_time', plan: 3, field: 'motorized', value: 32768, min: 1, max: 32767 },
    ])
    expect(findings.every(isError)).toBe(true)
  })
})

describe('what a renumbering save changes', () => {
  // Records as the page holds them, each with the number it had at the last read.
  const rec = (no, origin) => ({ no, origin })
  const originOf = (r) => r.origin ?? null

  it('deleting plan 1 of 1, 2, 3: plans 2 and 3 move down, slot 3 is emptied', () => {
    expect(slotChanges([1, 2, 3], [rec(1, 2), rec(2, 3)], 8, originOf)).toEqual([
      { no: 1, becomes: 'moved', from: 2 },
      { no: 2, becomes: 'moved', from: 3 },
      { no: 3, becomes: 'empty' },
    ])
  })

  it('plans edited in place, or added into empty slots, change nothing that ran before', () => {
    expect(slotChanges([1, 2], [rec(1, 1), rec(2, 2), rec(3, null)], 8, originOf)).toEqual([])
  })

  it('a deleted last stage replaced by a new one', () => {
    expect(slotChanges([1, 2, 3, 4], [rec(1, 1), rec(2, 2), rec(3, 3), rec(4, null)], 4, originOf)).toEqual([{ no: 4, becomes: 'new' }])
  })

  it('a read list with a gap: each record keeps its slot, the gap and the slots after are cleared', () => {
    const after = slotsAfterWrite([rec(1, 1), rec(3, 3)], 8)
    expect(after.get(1)).toEqual(rec(1, 1))
    expect(after.get(3)).toEqual(rec(3, 3))
    expect([2, 4, 5, 6, 7, 8].map((n) => after.get(n))).toEqual([null, null, null, null, null, null])
    expect(slotChanges([1, 3], [rec(1, 1), rec(3, 3)], 8, originOf)).toEqual([])
    // A slot the controller held that the list leaves out is written empty.
    expect(slotChanges([1, 2, 3], [rec(1, 1), rec(3, 3)], 8, originOf)).toEqual([{ no: 2, becomes: 'empty' }])
  })

  it('names the daily-plan periods that run a changed plan, fixed cycle only', () => {
    const daily = [
      { no: 2, interval: [
        { time: '00:00', model: 33, plan_no: 3 },
        { time: '01:00', model: 49, plan_no: 0 },
        { time: '07:00', model: 33, plan_no: 2 },
        { time: '09:00', model: 33, plan_no: 1 },
      ] },
      { no: 3, interval: [{ time: '10:00', model: 34, plan_no: 1 }] },
    ]
    const changes = slotChanges([1, 2, 3], [rec(1, 2), rec(2, 3)], 8, originOf)
    expect(affectedUses(changes, periodUses(daily, [33])).map((u) => [u.daily, u.row, u.time, u.ref, u.change.becomes, u.change.from])).toEqual([
      [2, 1, '00:00', 3, 'empty', undefined],
      [2, 3, '07:00', 2, 'moved', 3],
      [2, 4, '09:00', 1, 'moved', 2],
    ])
    // the crossing mode's plan 1 is a crossing plan, which this save does not touch
    expect(periodUses(daily, [34, 35])).toEqual([{ daily: 3, row: 1, time: '10:00', model: 34, ref: 1 }])
  })

  it('names the plans’ steps that run a deleted or moved stage', () => {
    const plans = [{ no: 1, stage: [{ stage_no: 1, duration: 30 }, { stage_no: 3, duration: 10 }, {}] }]
    const changes = slotChanges([1, 2, 3], [rec(1, 1), rec(2, 3)], 4, originOf)
    expect(affectedUses(changes, stepUses(plans)).map((u) => [u.plan, u.step, u.ref, u.change.becomes])).toEqual([[1, 2, 3, 'empty']])
  })
})

describe('daily-plan checks', () => {
  const row = (time, model, plan_no) => ({ ...periodRow(time), model, plan_no })
  const FIXED = [{ no: 1 }, { no: 2 }]
  const CROSSING = [{ plan_no: 1 }]
  it.each([
    ['a period without a run mode', [row('00:00', undefined)], [['period_no_mode', true]]],
    ['a fixed-cycle period without a plan', [row('00:00', 33)], [['period_no_plan', true]]],
    ['a crossing period with a plan not read', [row('00:00', 34, 2)], [['period_unknown_plan', false]]],
    ['a row without a start', [row('00:00', 49), { time: '', model: 50 }], [['period_no_start', true]]],
    ['two rows with the same start', [row('00:00', 49), row('00:00', 50)], [['period_same_start', false]]],
    ['a sound plan', [row('00:00', 33, 1), row('07:00', 35, 1), row('22:00', 49)], []],
  ])('%s', (_, rows, expected) => {
    expect(periodFindings(rows, FIXED, CROSSING).map((f) => [f.kind, ['period_no_mode', 'period_no_plan', 'period_no_start'].includes(f.kind)])).toEqual(expected)
  })
})

describe('annual-plan checks', () => {
  const full = { ...annualRecord(1), week: [1], day: [1], month: [1] }
  it.each([
    ['a sound plan', full, []],
    ['no daily plan', { ...full, daily_plan_no: undefined }, ['annual_no_daily']],
    ['priority 255', { ...full, priority: 255 }, ['annual_priority_255']],
    ['priority blank', { ...full, priority: null }, ['annual_no_priority']],
    ['priority 300', { ...full, priority: 300 }, ['annual_bad_priority']],
    ['nothing ticked', annualRecord(2), ['annual_no_week', 'annual_no_day', 'annual_no_month']],
  ])('%s', (_, record, kinds) => {
    expect(annualFindings(record).map((f) => f.kind)).toEqual(kinds)
  })
})

describe('time zones', () => {
  it('run west to east from UTC-12 to UTC+14 with the half- and quarter-hour zones', () => {
    const labels = timeZoneOptions().map((o) => o.label)
    expect(labels[0]).toBe('UTC-12')
    expect(labels.at(-1)).toBe('UTC+14')
    for (const z of ['UTC-9:30', 'UTC-3:30', 'UTC+3:30', 'UTC+5:30', 'UTC+5:45', 'UTC+8:45', 'UTC+12:45', 'UTC', 'UTC+8', 'UTC 12'])
      expect(labels).toContain(z)
    const values = timeZoneOptions().map((o) => o.value)
    expect([...values].sort((a, b) => a - b)).toEqual(values)
  })
  it('a zone read in seconds is the zone shown, and written back as the same seconds', () => {
    const cases = [
      [28800, 'UTC+8'],
      [19800, 'UTC+5:30'],
      [20700, 'UTC+5:45'],
      [-34200, 'UTC-9:30'],
      [0, 'UTC'],
    ]
    for (const [seconds, label] of cases) {
      expect(zoneLabel(zoneFromSeconds(seconds))).toBe(label)
      expect(zoneSeconds(zoneFromSeconds(seconds))).toBe(seconds)
    }
    expect(zoneChosen(5.5)).toBe(true)
  })
})

describe('right-of-way fields', () => {
  it('a typed 300 is refused with its range, never brought to 255', () => {
    const state = initialRightOfWay()
    state.lose[2][3] = 300
    const bad = firstProblem(rowFields({ kind: 'lose', phase: 2, step: 3 }), state)
    expect([bad.problem, bad.value, bad.field.min, bad.field.max]).toEqual(['range', 300, 0, 255])
    expect(firstProblem(rightOfWayFields({ forSave: true }), state).field.key).toBe('lose-2-3')
  })
  it('the save sends a minimum green of 0 as "leave it alone"; its own set button needs 1 to 255', () => {
    const state = initialRightOfWay()
    expect(firstProblem(rightOfWayFields({ forSave: true }), state)).toBe(null)
    expect(firstProblem(rowFields({ kind: 'green', phase: 1 }, { green: true }), state).problem).toBe('range')
  })
  it('phase names read as words in English', () => {
    const dict = (lang) => (name, code) => dictText(catalogueTexts(lang === 'en' ? en : zhCn), name, code)
    expect([1, 2, 3, 4].map((p) => phaseName(p, dict('zhCn'), 'zhCn'))).toEqual(['机动1', '人行1', '机动2', '人行2'])
    expect(phaseName(3, dict('en'), 'en')).toBe('Motorized Vehicle Lane 2')
  })
})
