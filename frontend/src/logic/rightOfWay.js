import { joinLabels } from './labels.js'
import { rangeProblem } from './rules.js'
// The right-of-way panel: the transition a phase goes through when it loses the right of way
// (three steps of fixed lamp types), its minimum green, and the three steps with which phase 1
// obtains the right of way at switch-on.

// Phases 1 to 4: motor vehicles 1, pedestrians 1, motor vehicles 2, pedestrians 2.
export const PHASES = [1, 2, 3, 4]

// "机动1", "人行1", "机动2", "人行2": the kind of phase (dict.lane) and its number of that kind.
export function phaseName(phase, dict, lang = 'zhCn') {
  return joinLabels(lang, dict('lane', phase % 2 === 1 ? 1 : 2), String(phase <= 2 ? 1 : 2))
}
export const STEPS = [1, 2, 3]
// Green flashing, yellow, all red: a step's type tells the back end to write its time.
export const LOSE_TYPES = { 1: 33, 2: 48, 3: 16 }

const keep = { start_up_gain_type_1: -1, start_up_gain_type_2: -1, start_up_gain_type_3: -1 }

const whole = (v) => (Number.isFinite(v) ? v : 0)
// A start-up lamp not chosen is sent as 0.
const lamp = (v) => (Number.isInteger(v) ? v : 0)

export function initialRightOfWay() {
  const state = { lose: {}, minGreen: {}, startUp: {} }
  for (const p of PHASES) {
    state.lose[p] = { 1: 0, 2: 0, 3: 0 }
    state.minGreen[p] = 0
  }
  for (const k of STEPS) state.startUp[k] = { lamp: null, time: 0 }
  return state
}

// Set button of losing step K of phase P: that step's time only.
export function loseStepRecords(state, phase, step) {
  return [
    {
      no: phase,
      [`lose_type_${step}`]: LOSE_TYPES[step],
      [`lose_time_${step}`]: whole(state.lose[phase][step]),
      ...keep,
    },
  ]
}

// Set button of the minimum green of phase P.
export function minGreenRecords(state, phase) {
  return [{ no: phase, min_green: whole(state.minGreen[phase]), ...keep }]
}

// Set button of start-up step K: that step's lamp and time; the other two steps are left alone.
export function startUpRecords(state, step) {
  const { lamp: chosen, time } = state.startUp[step]
  return [
    {
      no: 1,
      ...keep,
      [`start_up_gain_type_${step}`]: lamp(chosen),
      [`start_up_gain_time_${step}`]: whole(time),
    },
  ]
}

// The save: phases 1 to 4 with their three losing times and minimum green, phase 1 also with
// its three start-up steps.
export function rightOfWaySaveRecords(state) {
  return PHASES.map((no) => {
    const record = { no }
    for (const k of STEPS) {
      record[`lose_type_${k}`] = LOSE_TYPES[k]
      record[`lose_time_${k}`] = whole(state.lose[no][k])
    }
    record.min_green = whole(state.minGreen[no])
    if (no === 1)
      for (const k of STEPS) {
        record[`start_up_gain_type_${k}`] = lamp(state.startUp[k].lamp)
        record[`start_up_gain_time_${k}`] = whole(state.startUp[k].time)
      }
    return record
  })
}

// A read fills the panel by each record's "no", in whatever order the records come; records of
// other phases are ignored. A start-up lamp of 0 shows as no choice.
export function rightOfWayFromRead(records, state = initialRightOfWay()) {
  for (const r of Array.isArray(records) ? records : []) {
    if (!r || !PHASES.includes(r.no)) continue
    for (const k of STEPS) state.lose[r.no][k] = r[`lose_time_${k}`] ?? 0
    state.minGreen[r.no] = r.min_green ?? 0
    if (r.no === 1)
      for (const k of STEPS) {
        const chosen = r[`start_up_gain_type_${k}`]
        state.startUp[k] = { lamp: chosen ? chosen : null, time: r[`start_up_gain_time_${k}`] ?? 0 }
      }
  }
  return state
}

// The panel's fields, each with its range and where its value lives in the state. The save sends
// a minimum green of 0 as "leave it alone", so there 0 is in range; its own set button needs 1
// to 255.
export function rightOfWayFields({ green = false, forSave = false } = {}) {
  const fields = []
  for (const phase of PHASES) {
    for (const step of STEPS) fields.push({ key: `lose-${phase}-${step}`, kind: 'lose', phase, step, min: 0, max: 255, get: (s) => s.lose[phase][step] })
    if (green || forSave)
      fields.push({ key: `green-${phase}`, kind: 'green', phase, min: forSave ? 0 : 1, max: 255, get: (s) => s.minGreen[phase] })
  }
  for (const step of STEPS) {
    fields.push({ key: `start-${step}-lamp`, kind: 'start_lamp', step, get: (s) => s.startUp[step].lamp })
    fields.push({ key: `start-${step}-time`, kind: 'start_time', step, min: 0, max: 255, get: (s) => s.startUp[step].time })
  }
  return fields
}

// The fields one set button sends.
export function rowFields(row, { green = false } = {}) {
  const all = rightOfWayFields({ green })
  if (row.kind === 'lose') return all.filter((f) => f.key === `lose-${row.phase}-${row.step}`)
  if (row.kind === 'green') return all.filter((f) => f.key === `green-${row.phase}`)
  return all.filter((f) => f.key.startsWith(`start-${row.step}-`))
}

// The first field that cannot be sent as shown (blank, or outside its range), or null. A start-up
// lamp may be left unchosen: it is sent as 0.
export function firstProblem(fields, state) {
  for (const f of fields) {
    if (f.min === undefined) continue
    const problem = rangeProblem(f.get(state), f.min, f.max)
    if (problem) return { field: f, problem, value: f.get(state) }
  }
  return null
}
