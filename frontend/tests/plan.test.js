import { describe, expect, it } from 'vitest'
import { createI18n } from 'vue-i18n'
import { messages } from '../src/i18n/index.js'
import {
  LIMITS,
  addPlan,
  addScheme,
  addStage,
  addStep,
  canAddStep,
  cycleDiagram,
  deletePlan,
  deleteStage,
  deleteStep,
  minGreensOf,
  moveStep,
  planFindings,
  readPlans,
  readSchemes,
  readStages,
  stageFindings,
} from '../src/logic/plan.js'

const { zhCn, en } = messages

const steps = (...pairs) => pairs.map(([stage_no, duration]) => ({ stage_no, duration }))
const plan = (no, ...pairs) => ({ no, stage: steps(...pairs) })
// The simulator's stages: 1 {1, 2}, 2 {1}, 3 {3, 4}, 4 {3}.
const STAGES = [
  { no: 1, phase: [2, 1] },
  { no: 2, phase: [1] },
  { no: 3, phase: [4, 3] },
  { no: 4, phase: [3] },
]

describe('numbering by position', () => {
  it('deleting stage 1 of 1, 2, 3 renumbers to 1, 2 and each stage keeps its phases', () => {
    const list = [
      { no: 1, phase: [1] },
      { no: 2, phase: [2, 3] },
      { no: 3, phase: [4] },
    ]
    const [, second, third] = list
    deleteStage(list, 0)
    expect(list).toEqual([
      { no: 1, phase: [2, 3] },
      { no: 2, phase: [4] },
    ])
    expect(list[0]).toBe(second)
    expect(list[1]).toBe(third)
  })

  it('deleting a middle plan closes the gap; the steps stay with their plan', () => {
    const list = [plan(1, [1, 30]), plan(2, [2, 20]), plan(3, [3, 40])]
    deletePlan(list, 1)
    expect(list).toEqual([plan(1, [1, 30]), plan(2, [3, 40])])
  })

  it('crossing plans read as 2, 5 show as 2, 5; an add renumbers them 1, 2, 3', () => {
    const list = readSchemes([
      { plan_no: 5, motorized: 60, sidewalk: 25 },
      { plan_no: 2, motorized: 40, sidewalk: 20 },
    ])
    expect(list.map((s) => s.plan_no)).toEqual([2, 5])
    addScheme(list)
    expect(list).toEqual([
      { plan_no: 1, motorized: 40, sidewalk: 20 },
      { plan_no: 2, motorized: 60, sidewalk: 25 },
      { plan_no: 3 },
    ])
  })

  it('plans read as 3, 1, 2 show as 1, 2, 3; null reads as an empty list', () => {
    expect(readPlans([plan(3), plan(1), plan(2)]).map((p) => p.no)).toEqual([1, 2, 3])
    expect(readPlans(null)).toEqual([])
    expect(readSchemes(null)).toEqual([])
    expect(readStages(null)).toEqual([])
    // an empty step comes back as zeros from the cache and reads as the empty step again
    expect(readPlans([{ no: 1, stage: [{ stage_no: 2, duration: 0 }, { stage_no: 0, duration: 0 }, { stage_no: 1, duration: 9 }] }])).toEqual([
      { no: 1, stage: [{ stage_no: 2 }, {}, { stage_no: 1, duration: 9 }] },
    ])
    expect(readSchemes([{ plan_no: 1, motorized: 30, sidewalk: 0 }])).toEqual([{ plan_no: 1, motorized: 30 }])
    // a stage or plan saved without phases or steps comes back with null for its list
    expect(readStages([{ no: 1, phase: null }])).toEqual([{ no: 1, phase: [] }])
    expect(readPlans([{ no: 1, stage: null }])).toEqual([{ no: 1, stage: [] }])
    // the stage list keeps the order it was read in
    expect(readStages([{ no: 3 }, { no: 1 }]).map((s) => s.no)).toEqual([3, 1])
  })
})

describe('limits', () => {
  it.each([
    ['stages', addStage, { phase: [] }, LIMITS.stages, 4],
    ['plans', addPlan, { stage: [] }, LIMITS.plans, 8],
    ['crossing plans', addScheme, {}, LIMITS.schemes, 8],
  ])('%s: adds renumber up to the limit, then an add does nothing', (_, add, empty, limit, expected) => {
    expect(limit).toBe(expected)
    const list = []
    for (let i = 0; i < limit + 2; i++) add(list)
    expect(list).toHaveLength(limit)
    const key = add === addScheme ? 'plan_no' : 'no'
    expect(list.map((x) => x[key])).toEqual(Array.from({ length: limit }, (_, i) => i + 1))
    const { [key]: _no, ...rest } = list[limit - 1]
    expect(rest).toEqual(empty)
  })

  it('a plan takes up to 4 empty steps; the plus chip goes with the 4th', () => {
    const p = { no: 1, stage: [] }
    const shown = []
    for (let i = 0; i < 6; i++) {
      shown.push(canAddStep(p))
      addStep(p)
    }
    expect(p.stage).toEqual([{}, {}, {}, {}])
    expect(shown).toEqual([true, true, true, true, false, false])
    expect(canAddStep(p)).toBe(false)
  })
})

describe('moving and deleting steps', () => {
  const four = () => plan(1, [1, 10], [2, 20], [3, 30], [4, 40])
  const order = (p) => p.stage.map((s) => s.stage_no)
  it.each([
    ['first step up', 0, -1, [1, 2, 3, 4]],
    ['last step down', 3, 1, [1, 2, 3, 4]],
    ['first step down', 0, 1, [2, 1, 3, 4]],
    ['last step up', 3, -1, [1, 2, 4, 3]],
    ['middle step up', 2, -1, [1, 3, 2, 4]],
  ])('%s', (_, index, by, expected) => {
    const p = four()
    moveStep(p, index, by)
    expect(order(p)).toEqual(expected)
  })

  it('deleting a step keeps the others in order', () => {
    const p = four()
    deleteStep(p, 1)
    expect(p.stage).toEqual(steps([1, 10], [3, 30], [4, 40]))
  })
})

describe('cycle diagram', () => {
  it('segments, cumulative seconds and the phases’ right of way of the default plan', () => {
    const d = cycleDiagram(plan(1, [1, 30], [2, 10], [3, 30], [4, 10]), STAGES)
    expect(d.cycle).toBe(80)
    expect(d.segments).toEqual([
      { step: 1, stage_no: 1, duration: 30, start: 0, end: 30 },
      { step: 2, stage_no: 2, duration: 10, start: 30, end: 40 },
      { step: 3, stage_no: 3, duration: 30, start: 40, end: 70 },
      { step: 4, stage_no: 4, duration: 10, start: 70, end: 80 },
    ])
    expect(d.ticks).toEqual([0, 30, 40, 70, 80])
    expect(d.phases).toEqual([
      { phase: 1, spans: [{ start: 0, end: 40 }] },
      { phase: 2, spans: [{ start: 0, end: 30 }] },
      { phase: 3, spans: [{ start: 40, end: 80 }] },
      { phase: 4, spans: [{ start: 40, end: 70 }] },
    ])
  })

  it('an empty step has no width, an unknown stage gives nobody right of way', () => {
    const d = cycleDiagram({ no: 2, stage: [{ stage_no: 3, duration: 25 }, {}, { stage_no: 9, duration: 5 }, { stage_no: 1, duration: 20 }] }, STAGES)
    expect(d.cycle).toBe(50)
    expect(d.segments.map((s) => [s.stage_no, s.start, s.end])).toEqual([
      [3, 0, 25],
      [0, 25, 25],
      [9, 25, 30],
      [1, 30, 50],
    ])
    expect(d.ticks).toEqual([0, 25, 30, 50])
    expect(d.phases.map((r) => r.spans)).toEqual([[{ start: 30, end: 50 }], [{ start: 30, end: 50 }], [{ start: 0, end: 25 }], [{ start: 0, end: 25 }]])
  })

  it('a plan without steps is an empty cycle', () => {
    const d = cycleDiagram({ no: 1, stage: [] }, STAGES)
    expect(d).toMatchObject({ cycle: 0, segments: [], ticks: [0] })
    expect(d.phases.every((r) => r.spans.length === 0)).toBe(true)
  })
})

describe('checks before saving', () => {
  const MIN = minGreensOf([
    { no: 1, min_green: 15 },
    { no: 2, min_green: 8 },
    { no: 3, min_green: 15 },
    { no: 4, min_green: 0 },
  ])

  it('minimum greens by phase, phases without one left out', () => {
    expect(MIN).toEqual({ 1: 15, 2: 8, 3: 15 })
    expect(minGreensOf(null)).toEqual({})
  })

  it.each([
    ['the default plan: phase 1 green through stages 1 and 2 is one green', [plan(1, [1, 30], [2, 10], [3, 30], [4, 10])], MIN, []],
    ['no step', [{ no: 3, stage: [] }], MIN, [{ kind: 'plan_no_step', plan: 3 }]],
    [
      'an empty step: no stage and no duration',
      [{ no: 1, stage: [{ stage_no: 1, duration: 30 }, {}] }],
      MIN,
      [
        { kind: 'step_no_stage', plan: 1, step: 2 },
        { kind: 'step_no_duration', plan: 1, step: 2 },
      ],
    ],
    [
      'a cleared stage select and a cleared duration',
      [{ no: 1, stage: [{ stage_no: undefined, duration: 30 }, { stage_no: 3, duration: null }] }],
      MIN,
      [
        { kind: 'step_no_stage', plan: 1, step: 1 },
        { kind: 'step_no_duration', plan: 1, step: 2 },
      ],
    ],
    ['a stage not in the stage list', [plan(2, [1, 30], [7, 30])], MIN, [{ kind: 'step_unknown_stage', plan: 2, step: 2, stage: 7 }]],
    [
      'a stage shorter than the minimum green of one of its phases',
      [plan(1, [1, 12], [3, 30])],
      MIN,
      [{ kind: 'short_green', plan: 1, step: 1, stage: 1, phase: 1, value: 12, min: 15 }],
    ],
    [
      'both phases of a stage too short, reported in phase order',
      [plan(4, [3, 30], [1, 5])],
      MIN,
      [
        { kind: 'short_green', plan: 4, step: 2, stage: 1, phase: 1, value: 5, min: 15 },
        { kind: 'short_green', plan: 4, step: 2, stage: 1, phase: 2, value: 5, min: 8 },
      ],
    ],
    [
      'the cycle repeats: phase 1 green in the last and first steps has 20 s',
      [plan(1, [2, 10], [3, 30], [1, 10])],
      MIN,
      [],
    ],
    ['exactly the minimum green is enough', [plan(1, [1, 15], [3, 15])], MIN, []],
    ['a one-step plan never takes the green away', [plan(1, [1, 5])], MIN, []],
    [
      'a short green is reported with its own step, before the findings of later steps',
      [{ no: 1, stage: [{ stage_no: 1, duration: 5 }, {}] }],
      MIN,
      [
        { kind: 'short_green', plan: 1, step: 1, stage: 1, phase: 1, value: 5, min: 15 },
        { kind: 'short_green', plan: 1, step: 1, stage: 1, phase: 2, value: 5, min: 8 },
        { kind: 'step_no_stage', plan: 1, step: 2 },
        { kind: 'step_no_duration', plan: 1, step: 2 },
      ],
    ],
    ['minimum greens not read: durations are not checked', [plan(1, [1, 5], [3, 5])], null, []],
    [
      'findings follow plan and step order',
      [plan(1, [1, 30], [5, 30]), { no: 2, stage: [] }, plan(3, [0, 0])],
      MIN,
      [
        { kind: 'step_unknown_stage', plan: 1, step: 2, stage: 5 },
        { kind: 'plan_no_step', plan: 2 },
        { kind: 'step_no_stage', plan: 3, step: 1 },
        { kind: 'step_no_duration', plan: 3, step: 1 },
      ],
    ],
  ])('%s', (_, plans, min, expected) => {
    expect(planFindings(plans, STAGES, min)).toEqual(expected)
  })

  it('a stage without phases: on the stage save and for every step that runs it', () => {
    const stages = [{ no: 1, phase: [1, 2] }, { no: 2, phase: [] }]
    expect(stageFindings(stages)).toEqual([{ kind: 'stage_no_phase', stage: 2 }])
    expect(planFindings([plan(1, [1, 20], [2, 20])], stages, {})).toEqual([{ kind: 'step_stage_no_phase', plan: 1, step: 2, stage: 2 }])
  })

  it.each([
    ['en', { kind: 'short_green', plan: 1, step: 2, stage: 1, phase: 2, value: 5, min: 8 }, 'Plan 1, step 2 (stage 1): phase 2 is green for 5 s, less than its minimum green of 8 s.'],
    ['zhCn', { kind: 'short_green', plan: 1, step: 2, stage: 1, phase: 2, value: 5, min: 8 }, '方案1第2步（阶段1）：相位2绿灯5秒，短于最小绿8秒。'],
    ['en', { kind: 'step_unknown_stage', plan: 3, step: 1, stage: 7 }, 'Plan 3, step 1: stage 7 is not in the stage list.'],
    ['en', { kind: 'plan_no_step', plan: 4 }, 'Plan 4 has no step.'],
    ['zhCn', { kind: 'stage_no_phase', stage: 2 }, '阶段2没有相位。'],
  ])('in %s, %j reads as one sentence', (locale, finding, text) => {
    const i18n = createI18n({ legacy: false, locale, messages: { zhCn, en } })
    expect(i18n.global.t(`plan.finding.${finding.kind}`, finding)).toBe(text)
  })
})
