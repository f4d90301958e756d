// Pure logic of the plan screen: list editing (numbering, limits, step moves), the order of
// the read lists, the cycle diagram's geometry, the checks run before a save and what a save
// changes for the daily plans and plans that point at renumbered entries.
import { INT16_MAX, rangeProblem } from './rules.js'

export const LIMITS = Object.freeze({ stages: 4, plans: 8, steps: 4, schemes: 8 })

// Step durations and crossing-plan green times travel as two bytes and read back signed.
export const SECONDS = Object.freeze({ min: 1, max: INT16_MAX })

// The phases drawn under a plan's cycle bar.
export const DIAGRAM_PHASES = [1, 2, 3, 4]

// Numbers are positions: after every add and delete the whole list is numbered 1 to n.
export function renumber(list, key = 'no') {
  list.forEach((item, i) => {
    item[key] = i + 1
  })
  return list
}

// Appends `item` and renumbers, unless the list is at its limit (then nothing changes).
export function appendNumbered(list, item, limit, key = 'no') {
  if (list.length >= limit) return list
  list.push(item)
  return renumber(list, key)
}

export function removeNumbered(list, index, key = 'no') {
  if (index < 0 || index >= list.length) return list
  list.splice(index, 1)
  return renumber(list, key)
}

export const addStage = (stages) => appendNumbered(stages, { phase: [] }, LIMITS.stages)
export const deleteStage = (stages, i) => removeNumbered(stages, i)
export const addPlan = (plans) => appendNumbered(plans, { stage: [] }, LIMITS.plans)
export const deletePlan = (plans, i) => removeNumbered(plans, i)
export const addScheme = (schemes) => appendNumbered(schemes, {}, LIMITS.schemes, 'plan_no')
export const deleteScheme = (schemes, i) => removeNumbered(schemes, i, 'plan_no')

// Steps carry no number of their own: their position is their order.
export function addStep(plan) {
  if (!Array.isArray(plan.stage)) plan.stage = []
  if (plan.stage.length < LIMITS.steps) plan.stage.push({})
  return plan
}

export function deleteStep(plan, index) {
  if (index >= 0 && index < (plan.stage || []).length) plan.stage.splice(index, 1)
  return plan
}

// Swaps step `index` with its neighbour `by` places away (-1 up, +1 down); at the ends nothing.
export function moveStep(plan, index, by) {
  const steps = plan.stage || []
  const other = index + by
  if (index < 0 || index >= steps.length || other < 0 || other >= steps.length) return plan
  const moved = steps[index]
  steps[index] = steps[other]
  steps[other] = moved
  return plan
}

export const canAddStep = (plan) => (plan?.stage || []).length < LIMITS.steps

// A read list: null counts as empty, and so does a stage's or a plan's own list (the back end
// sends an empty list as null); plans and crossing plans are shown by number.
export const readStages = (result) => (Array.isArray(result) ? result : []).map((s) => ({ ...s, phase: s?.phase || [] }))
export const readPlans = (result) =>
  sortedBy(result, 'no').map((p) => ({ ...p, stage: (p?.stage || []).map((step) => emptyZeros(step, ['stage_no', 'duration'])) }))
export const readSchemes = (result) => sortedBy(result, 'plan_no').map((s) => emptyZeros(s, ['motorized', 'sidewalk']))

function sortedBy(result, key) {
  return (Array.isArray(result) ? [...result] : []).sort((a, b) => (a?.[key] ?? 0) - (b?.[key] ?? 0))
}

// A whole number of seconds greater than 0, or 0 for anything else (an empty step).
function seconds(value) {
  const n = Number(value)
  return Number.isInteger(n) && n > 0 ? n : 0
}

function hasStage(step) {
  const n = Number(step?.stage_no)
  return Number.isInteger(n) && n > 0
}

// A field left empty goes out as 0 and comes back so (a step from the back end's cache, a
// crossing plan with one time set): it reads as empty again, not as stage "0" nor as the
// number input's minimum of 1, which would then be sent in its place.
function emptyZeros(record, keys) {
  const out = { ...record }
  for (const key of keys) if (out[key] === 0) delete out[key]
  return out
}

// Phase lists by stage number, from the page's current stage list.
function phasesByStage(stages) {
  const out = new Map()
  for (const s of stages || []) if (s && s.no != null) out.set(Number(s.no), new Set((s.phase || []).map(Number)))
  return out
}

// Geometry of one plan's cycle diagram, in seconds from the cycle start:
// segments (one per step, in order), the cumulative seconds under the segment edges, the cycle
// length, and per phase the spans in which it has right of way (neighbouring spans joined).
export function cycleDiagram(plan, stages, phases = DIAGRAM_PHASES) {
  const byStage = phasesByStage(stages)
  const segments = []
  let at = 0
  ;(plan?.stage || []).forEach((step, i) => {
    const duration = seconds(step?.duration)
    const stageNo = hasStage(step) ? Number(step.stage_no) : 0
    segments.push({ step: i + 1, stage_no: stageNo, duration, start: at, end: at + duration })
    at += duration
  })
  const edges = [0, ...segments.map((s) => s.end)]
  const ticks = edges.filter((t, i) => i === 0 || t !== edges[i - 1])
  const rows = phases.map((phase) => {
    const spans = []
    for (const seg of segments) {
      if (seg.duration === 0 || !byStage.get(seg.stage_no)?.has(phase)) continue
      const last = spans[spans.length - 1]
      if (last && last.end === seg.start) last.end = seg.end
      else spans.push({ start: seg.start, end: seg.end })
    }
    return { phase, spans }
  })
  return { cycle: at, segments, ticks, phases: rows }
}

// Minimum greens by phase number from the phase settings; phases without one are left out.
export function minGreensOf(phaseConfigs) {
  const out = {}
  for (const c of phaseConfigs || []) {
    const n = Number(c?.no)
    const g = Number(c?.min_green)
    if (Number.isInteger(n) && n > 0 && Number.isFinite(g) && g > 0) out[n] = g
  }
  return out
}

// Findings that stop a save: the value cannot be written as the screen shows it. A blank stage
// or duration goes out as 0, which the controller drops from its own chain only, so the steps
// behind it would shift; a time above the two-byte range would read back negative. The other
// findings are warnings the user may send past.
const ERROR_KINDS = new Set(['step_no_stage', 'step_no_duration', 'step_bad_duration', 'scheme_blank', 'scheme_bad_time'])
export const isError = (finding) => ERROR_KINDS.has(finding?.kind)
export const hasErrors = (findings) => (findings || []).some(isError)

// Findings before the stages are sent: a stage whose card has no phase ticked.
export function stageFindings(stages) {
  return (stages || [])
    .filter((s) => !(s?.phase || []).length)
    .map((s) => ({ kind: 'stage_no_phase', stage: s.no }))
}

// Findings before the crossing plans are sent: a green time left blank or outside 1..32767.
export function schemeFindings(schemes) {
  const findings = []
  for (const s of schemes || []) {
    for (const field of ['motorized', 'sidewalk']) {
      const problem = rangeProblem(s?.[field], SECONDS.min, SECONDS.max)
      if (problem === 'blank') findings.push({ kind: 'scheme_blank', plan: s?.plan_no, field })
      else if (problem) findings.push({ kind: 'scheme_bad_time', plan: s?.plan_no, field, value: s[field], ...SECONDS })
    }
  }
  return findings
}

// Findings before the plans are sent, in plan and step order. `minGreens` maps a phase number
// to its minimum green in seconds, or is null when the phase settings could not be read (the
// durations are then not checked against them).
//
// A phase green through consecutive steps shows one unbroken green, so its minimum green is
// held against the whole run that starts in a step (the cycle repeats: the last step runs
// before the first), not against each step alone.
export function planFindings(plans, stages, minGreens) {
  const byStage = phasesByStage(stages)
  const findings = []
  for (const plan of plans || []) {
    const steps = plan?.stage || []
    if (!steps.length) {
      findings.push({ kind: 'plan_no_step', plan: plan?.no })
      continue
    }
    const greens = steps.map((step) => (hasStage(step) ? byStage.get(Number(step.stage_no)) : undefined))
    const n = steps.length
    steps.forEach((step, i) => {
      const where = { plan: plan.no, step: i + 1 }
      const here = greens[i]
      if (!hasStage(step)) findings.push({ kind: 'step_no_stage', ...where })
      else if (!here) findings.push({ kind: 'step_unknown_stage', ...where, stage: Number(step.stage_no) })
      else if (!here.size) findings.push({ kind: 'step_stage_no_phase', ...where, stage: Number(step.stage_no) })
      const problem = rangeProblem(step?.duration, SECONDS.min, SECONDS.max)
      if (problem) {
        if (problem === 'blank' || Number(step.duration) === 0) findings.push({ kind: 'step_no_duration', ...where })
        else findings.push({ kind: 'step_bad_duration', ...where, value: step.duration, ...SECONDS })
        return
      }
      if (!minGreens || !here) return
      const before = greens[(i + n - 1) % n]
      for (const phase of [...here].sort((a, b) => a - b)) {
        const min = minGreens[phase]
        // Not where its green starts (a one-step plan: green all the time).
        if (!min || before?.has(phase)) continue
        let green = 0
        for (let j = 0; j < n && greens[(i + j) % n]?.has(phase); j += 1) green += seconds(steps[(i + j) % n]?.duration)
        if (green < min) findings.push({ kind: 'short_green', ...where, stage: Number(step.stage_no), phase, value: green, min })
      }
    })
  }
  return findings
}

// Colour of a stage in the diagram: one per stage number, grey for a step without a stage.
const STAGE_COLOURS = ['#3d8bfd', '#f0a020', '#2fb36d', '#b05bd9']
export function stageColour(stageNo) {
  const n = Number(stageNo)
  return Number.isInteger(n) && n > 0 ? STAGE_COLOURS[(n - 1) % STAGE_COLOURS.length] : '#7a8190'
}

// ---- what a save changes for the entries that point at renumbered ones ----

// What each slot of the controller's table holds after the page's list is written: the records
// go to the slots their numbers give, and every other slot from 1 to `slots` is cleared (the
// write carries the whole table: an empty entry for each slot the list does not fill).
export function slotsAfterWrite(list, slots, key = 'no') {
  const out = new Map()
  for (const r of list || []) out.set(Number(r?.[key]), r)
  for (let n = 1; n <= slots; n += 1) if (!out.has(n)) out.set(n, null)
  return out
}

// The slots whose entry becomes another one. `held` lists the numbers the controller holds now;
// `originOf(record)` gives the number a record had when it was last read or saved (null for a
// record added since). Each change: { no, becomes: 'moved' (from: its old number) | 'new' |
// 'empty' }. An entry edited in place is not a change of meaning.
export function slotChanges(held, list, slots, originOf, key = 'no') {
  const after = slotsAfterWrite(list, slots, key)
  const changes = []
  for (const no of [...new Set((held || []).map(Number))].sort((a, b) => a - b)) {
    if (!after.has(no)) continue
    const record = after.get(no)
    if (record === null) {
      changes.push({ no, becomes: 'empty' })
      continue
    }
    const from = originOf(record)
    if (from === no) continue
    changes.push(from == null ? { no, becomes: 'new' } : { no, becomes: 'moved', from })
  }
  return changes
}

// The uses (entries that point at a number through `ref`) that a list of changes reaches, each
// with what its number will hold.
export function affectedUses(changes, uses) {
  const byNo = new Map((changes || []).map((c) => [c.no, c]))
  return (uses || []).filter((u) => byNo.has(Number(u.ref))).map((u) => ({ ...u, change: byNo.get(Number(u.ref)) }))
}

// The periods of the daily plans (as the controller holds them) that run a plan of `modes`:
// fixed-cycle plans for 33, crossing plans for 34 and 35. Rows are numbered as the daily-plan
// screen shows them.
export function periodUses(dailyPlans, modes) {
  const uses = []
  for (const d of dailyPlans || []) {
    ;(d?.interval || []).forEach((p, i) => {
      if (modes.includes(Number(p?.model))) uses.push({ daily: d.no, row: i + 1, time: p.time, model: p.model, ref: p.plan_no })
    })
  }
  return uses
}

// The steps of the plans (as the controller holds them) and the stage each runs.
export function stepUses(plans) {
  const uses = []
  for (const p of plans || []) {
    ;(p?.stage || []).forEach((step, j) => {
      if (hasStage(step)) uses.push({ plan: p.no, step: j + 1, ref: Number(step.stage_no) })
    })
  }
  return uses
}
