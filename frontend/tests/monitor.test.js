import { describe, expect, it } from 'vitest'
import { messages } from '../src/i18n/index.js'
import { catalogueTexts, dictText } from '../src/logic/dict.js'
import { lampGroupName, lampLook, lampStyle, RED_LAMP, sketchCode, sketchLook, statusCells } from '../src/logic/lamp.js'
import { addSample, diagramModel, WINDOW } from '../src/logic/diagram.js'
import {
  commandText,
  forcibleStages,
  formatLeft,
  MAX_HOLD_SECONDS,
  needsConfirmation,
  pendingFor,
  planRefusal,
  stageRefusal,
  timeLeft,
  wholeNumberIn,
} from '../src/logic/manual.js'
import { ageText, applyPoll, initialLiveness, shownTime } from '../src/logic/freshness.js'

const { zhCn } = messages

const dict = (name, code) => dictText(catalogueTexts(zhCn), name, code)

describe('lamp colours and blinking', () => {
  it.each([
    [1, 'grey', 0],
    [16, 'red', 0],
    [17, 'red', 1],
    [18, 'red', 0.5],
    [32, 'green', 0],
    [33, 'green', 1],
    [34, 'green', 0.5],
    [48, '#ff0', 0],
    [49, '#ff0', 1],
    [50, '#ff0', 0.5],
    [64, '#9acd32', 0],
  ])('code %i is %s blinking every %s s', (code, colour, blink) => {
    expect(lampLook(code)).toEqual({ colour, blink })
  })

  it.each([0, 2, 19, 35, 65, 255, undefined, null, '16x'])('unknown code %j: none on the monitor, red in the sketch', (code) => {
    expect(lampLook(code)).toBeNull()
    expect(lampLook(code, RED_LAMP)).toEqual({ colour: 'red', blink: 0 })
  })

  it('draws blinking lamps with their cycle and nothing for no look', () => {
    expect(lampStyle(lampLook(18))).toEqual({ background: 'red', animation: 'lamp-blink 0.5s ease-in-out infinite' })
    expect(lampStyle(lampLook(32))).toEqual({ background: 'green' })
    expect(lampStyle(null)).toEqual({})
  })

  it('takes each sketch position from "phase" + its phase number', () => {
    const state = { phase1: 16, phase2: 33, phase3: 32, phase4: 49 }
    expect([1, 2, 3, 4, 5].map((p) => sketchCode(state, p))).toEqual([16, 33, 32, 49, undefined])
    expect(sketchCode(null, 1)).toBeUndefined()
  })
})

describe('single monitor lamp-group names', () => {
  it.each([
    [1, 1, '1'],
    [3, 1, '2'],
    [2, 2, '1'],
    [4, 2, '2'],
    [5, 2, '2'],
    [0, 2, '2'],
  ])('group %i -> lane %i number %s', (no, lane, n) => {
    expect(lampGroupName(no)).toEqual({ lane, n })
  })
})

describe('multiple monitor status table', () => {
  const record = { model: 33, plan: 2, stage: 3, stage_state: 32, runtime: 12, surplus_time: 8 }
  it.each([
    [{ ...record }, { model: '本地定周期', plan: '2', stage: '3', stageState: '正在放行', runtime: '12', surplus: '8' }],
    [{ ...record, model: 21 }, { model: '中心手动控制', plan: '--', stage: '3', stageState: '--', runtime: '--', surplus: '--' }],
    [{ ...record, model: 49 }, { model: '黄闪', plan: '2', stage: '3', stageState: '--', runtime: '--', surplus: '--' }],
    [{ ...record, model: 35, stage_state: 48 }, { model: '一次过街', plan: '2', stage: '3', stageState: '过渡', runtime: '12', surplus: '8' }],
    [{ ...record, model: 36 }, { model: '36', plan: '2', stage: '3', stageState: '--', runtime: '--', surplus: '--' }],
    [{ ...record, model: 20, runtime: -1 }, { model: '中心自适应控制', plan: '2', stage: '3', stageState: '正在放行', runtime: '-1', surplus: '8' }],
    [{}, { model: '', plan: '', stage: '', stageState: '', runtime: '', surplus: '' }],
    [null, { model: '', plan: '', stage: '', stageState: '', runtime: '', surplus: '' }],
  ])('%j', (status, cells) => {
    expect(statusCells(status, dict)).toEqual(cells)
  })
})

describe('signal diagram', () => {
  const rec = (stage, p1, p2 = 16, p3 = 16, p4 = 16) => ({ stage, phase1: p1, phase2: p2, phase3: p3, phase4: p4 })

  it('draws runs and stage ticks from the polls, with a gap where a poll failed', () => {
    const now = 1000
    let samples = []
    const polls = [
      [995, rec(1, 32)],
      [996, rec(1, 32)],
      [997, null], // failed
      [998, rec(1, 33)],
      [999, rec(2, 16, 32)],
      [1000, rec(2, 16, 32)],
    ]
    for (const [second, r] of polls) samples = addSample(samples, second, r)
    const { bars, ticks } = diagramModel(samples, now)
    const left = now - WINDOW + 1 // second at x 0
    const at = (s) => s - left
    expect(bars[0].runs.map(({ from, to, code, colour, blink }) => [from, to, code, colour, blink])).toEqual([
      [at(995), at(997), 32, 'green', 0],
      [at(998), at(999), 33, 'green', 1],
      [at(999), at(1001), 16, 'red', 0],
    ])
    // Nothing at all for the failed second, on every bar.
    for (const bar of bars) expect(bar.runs.some((r) => r.from <= at(997) && r.to > at(997))).toBe(false)
    expect(bars[1].runs.map((r) => [r.from, r.to, r.code])).toEqual([
      [at(995), at(997), 16],
      [at(998), at(999), 16],
      [at(999), at(1001), 32],
    ])
    expect(ticks).toEqual([{ at: at(999), stage: 2 }])
    expect(at(1000) + 1).toBe(WINDOW) // the current second ends at the right edge
  })

  it('leaves a gap for a second in which no poll was asked, and draws unknown codes red', () => {
    let samples = addSample([], 10, rec(1, 200))
    samples = addSample(samples, 12, rec(1, 200))
    const { bars, ticks } = diagramModel(samples, 12)
    expect(bars[0].runs.map((r) => [r.from, r.to, r.colour])).toEqual([
      [WINDOW - 3, WINDOW - 2, 'red'],
      [WINDOW - 1, WINDOW, 'red'],
    ])
    expect(ticks).toEqual([])
  })

  it('keeps only the last 120 seconds, one sample a second, the last answer winning', () => {
    let samples = []
    for (let s = 0; s < 300; s++) samples = addSample(samples, s, rec(1 + (s % 7 === 0), 32))
    samples = addSample(samples, 299, rec(4, 16))
    expect(samples).toHaveLength(WINDOW)
    expect(samples[0].second).toBe(300 - WINDOW)
    expect(samples.at(-1).record.stage).toBe(4)
    const { bars } = diagramModel(samples, 299)
    expect(bars[0].runs.at(-1)).toMatchObject({ from: WINDOW - 1, to: WINDOW, code: 16 })
    expect(bars[0].runs[0].from).toBe(0)
  })
})

describe('manual control rules', () => {
  it('offers only the stages that carry a phase list', () => {
    const list = [
      { no: 1, phase: [1, 2] },
      { no: 2, phase: null },
      { no: 3, phase: [] },
      { no: 4 },
    ]
    expect(forcibleStages(list).map((s) => s.no)).toEqual([1, 3])
    expect(forcibleStages(null)).toEqual([])
  })


  it.each([
    [49, true],
    [50, true],
    [51, true],
    [52, true],
    [53, true],
    [20, false],
    [21, false],
    [32, false],
    [33, false],
  ])('mode %i asks first: %s', (mode, asks) => {
    expect(needsConfirmation(mode)).toBe(asks)
  })

  it.each([
    [0, '0:00'],
    [1, '0:01'],
    [59001, '1:00'],
    [60000, '1:00'],
    [61000, '1:01'],
    [3723000, '1:02:03'],
    [-5, '0:00'],
  ])('%i ms left shows %s', (ms, text) => {
    expect(formatLeft(ms)).toBe(text)
  })

  it('counts a pending release down from when it was fetched', () => {
    const list = [{ id: 3, left: 60000 }, { id: 4, left: 1000 }]
    expect(pendingFor(list, 3)).toBe(list[0])
    expect(pendingFor(list, 5)).toBeNull()
    expect(pendingFor(null, 3)).toBeNull()
    expect(timeLeft(list[0], 1000, 11000)).toBe(50000)
    expect(timeLeft(list[1], 1000, 11000)).toBe(0)
    expect(timeLeft(null, 0, 0)).toBe(0)
  })

  it.each([
    ['AppointPlan', 3, 'monitor.cmd_plan', { plan: 3 }],
    ['AppointStage', { no: 2, time: 15 }, 'monitor.cmd_stage', { no: 2, time: 15 }],
    ['AppointStage', { no: 3, time: 0 }, 'monitor.cmd_stage_held', { no: 3 }],
    ['AppointRunModel', 49, 'monitor.cmd_mode', { mode: '黄闪' }],
    ['AppointRunModel', 32, 'monitor.cmd_quit', {}],
    ['AppointRunModel', 77, 'monitor.cmd_mode', { mode: '77' }],
    ['QuitAppoint', null, 'monitor.cmd_quit', {}],
  ])('%s %j is described by %s', (command, value, key, values) => {
    expect(commandText(command, value, dict)).toEqual({ key, values })
  })
})

describe('what may be forced, judged on a fresh read', () => {
  const plans = [
    { no: 1, stage: [{ stage_no: 1, duration: 30 }] },
    { no: 4, stage: [{ stage_no: 2, duration: 0 }] },
    { no: 5, stage: [] },
  ]
  it.each([
    [1, null],
    [3, { key: 'monitor.plan_empty', values: { plan: 3 } }], // left out by the read: no stages
    [4, { key: 'monitor.plan_empty', values: { plan: 4 } }], // steps of 0 s run nothing
    [5, { key: 'monitor.plan_empty', values: { plan: 5 } }],
  ])('plan %i: %j', (no, refusal) => {
    expect(planRefusal(plans, no)).toEqual(refusal)
  })
  it('refuses every plan of an empty or missing list', () => {
    expect(planRefusal(null, 1)).toEqual({ key: 'monitor.plan_empty', values: { plan: 1 } })
    expect(planRefusal([], 1)).not.toBeNull()
  })

  const stages = [
    { no: 1, phase: [1, 2] },
    { no: 2, phase: [] },
    { no: 3, phase: null },
  ]
  it.each([
    [1, null],
    [2, { key: 'monitor.stage_empty', values: { stage: 2 } }],
    [3, { key: 'monitor.stage_empty', values: { stage: 3 } }],
    [4, { key: 'monitor.stage_empty', values: { stage: 4 } }],
  ])('stage %i: %j', (no, refusal) => {
    expect(stageRefusal(stages, no)).toEqual(refusal)
  })
})

describe('whole numbers typed into a bounded field', () => {
  it.each([
    ['0', 0],
    ['65535', 65535],
    [' 15 ', 15],
    [42, 42],
    ['007', 7],
    ['65536', null],
    ['70000', null],
    ['-1', null],
    ['+3', null],
    ['1.5', null],
    ['1e3', null],
    ['', null],
    ['abc', null],
    [null, null],
  ])('%j in 0..65535 is %j', (text, value) => {
    expect(wholeNumberIn(text, 0, MAX_HOLD_SECONDS)).toBe(value)
  })
  it('keeps the lower bound too', () => {
    expect(wholeNumberIn('0', 1, 64)).toBeNull()
    expect(wholeNumberIn('64', 1, 64)).toBe(64)
    expect(wholeNumberIn('99', 1, 64)).toBeNull()
  })
})

describe('how fresh the shown state is', () => {
  it('marks the state stale at the first failed poll and clears it at the next good one', () => {
    let s = initialLiveness()
    s = applyPoll(s, { seq: 1, ok: true, at: 1000 })
    expect(s).toEqual({ seq: 1, stale: false, lastGood: 1000, error: '' })
    s = applyPoll(s, { seq: 2, ok: false, at: 2000, error: 'no response' })
    expect(s).toEqual({ seq: 2, stale: true, lastGood: 1000, error: 'no response' })
    s = applyPoll(s, { seq: 3, ok: true, at: 3000 })
    expect(s).toEqual({ seq: 3, stale: false, lastGood: 3000, error: '' })
  })

  it('drops answers older than the last one taken, good or failed', () => {
    let s = applyPoll(initialLiveness(), { seq: 5, ok: false, at: 5000, error: 'no response' })
    expect(applyPoll(s, { seq: 4, ok: true, at: 5100 })).toBe(s)
    s = applyPoll(s, { seq: 6, ok: true, at: 6000 })
    expect(applyPoll(s, { seq: 5, ok: false, at: 6100, error: 'x' })).toBe(s)
  })

  it('has no last good read before the first answer', () => {
    expect(applyPoll(initialLiveness(), { seq: 1, ok: false, at: 1, error: 'e' }).lastGood).toBeNull()
  })

  it('shows a moment as the time of day today, with the date on another day', () => {
    const now = new Date(2026, 11, 31, 20, 40, 0).getTime()
    expect(shownTime(new Date(2026, 11, 31, 8, 5, 9).getTime(), now)).toBe('08:05:09')
    expect(shownTime(new Date(2026, 11, 30, 23, 59, 59).toISOString(), now)).toBe('2026-12-30 23:59:59')
    expect(shownTime(null, now)).toBeNull()
    expect(shownTime('not a time', now)).toBeNull()
  })

  it.each([
    [0, 'monitor.age_seconds', 0],
    [59_999, 'monitor.age_seconds', 59],
    [60_000, 'monitor.age_minutes', 1],
    [3_599_999, 'monitor.age_minutes', 59],
    [3_600_000, 'monitor.age_hours', 1],
    [86_400_000 * 3 + 5, 'monitor.age_days', 3],
    [-1500, 'monitor.age_seconds', 0],
  ])('%i ms ago reads as %s %i', (ms, key, n) => {
    const now = Date.UTC(2026, 11, 31, 12)
    expect(ageText(new Date(now - ms).toISOString(), now)).toEqual({ key, values: { n } })
  })
})

describe('the sketch draws only what was read', () => {
  it.each([
    [{ phase1: 32 }, 1, { colour: 'green', blink: 0 }],
    [{ phase1: 0 }, 1, RED_LAMP], // a code the table lacks
    [{ phase1: 77 }, 1, RED_LAMP],
    [{}, 1, null], // nothing read yet
    [{ phase1: 32, phase2: 16, phase3: 16, phase4: 16 }, 7, null], // not in the running record
    [null, 2, null],
  ])('%j at phase %i', (state, phase, look) => {
    expect(sketchLook(state, phase)).toEqual(look)
  })
})
