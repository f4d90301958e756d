// Records of the countdown panel: what each set button and the save send, the jumper test
// that guards both jumper writes, and the page-side jumper fields filled from a read.

import { PHASES } from './rightOfWay.js'

export { PHASES }

// Working modes, line speeds and pulse-length codes offered by the panel.
export const COUNTDOWN_TYPES = [0, 1, 2]
export const BAUDRATES = [2400, 4800, 9600]
// Pulse-length codes 3 to 10 stand for 150 ms to 500 ms in steps of 50 ms; the panel shows
// them on two lines of four.
export const FLASH_TIMES = [3, 4, 5, 6, 7, 8, 9, 10].map((code) => ({ code, label: `${code * 50}ms` }))

const jumperKey = (phase) => `jumper_${phase}`

// The four jumper addresses must be four different numbers. An address never read or entered
// is no address at all: it stops the write as a repeat does, so no display is ever given an
// address that nobody chose.
export function jumpersDistinct(state) {
  const values = PHASES.map((p) => state?.[jumperKey(p)])
  if (values.some((v) => !Number.isInteger(v))) return false
  return new Set(values).size === PHASES.length
}

export function jumperList(state) {
  return PHASES.map((phase) => ({ phase, address: state[jumperKey(phase)] }))
}

// The record of one set button: "type" -1 leaves the working mode alone and the row's one
// field is written; the type row sends only the chosen mode.
export function countdownSetRecord(row, state) {
  switch (row) {
    case 'type':
      return { type: state.type }
    case 'baudrate':
      return { type: -1, baudrate: state.baudrate }
    case 'jumper':
      return { type: -1, jumper: jumperList(state) }
    case 'flash_time':
      return { type: -1, flash_time: state.flash_time }
    case 'second':
      return { type: -1, second: state.second }
    default:
      throw new Error(`no countdown row ${row}`)
  }
}

// The save sends the whole state, its jumper list rebuilt from the four page fields (which
// travel along; the back end ignores them).
export function countdownSaveRecord(state) {
  return { ...state, jumper: jumperList(state) }
}

// A read replaces the state; each jumper entry fills the page field of its phase.
export function countdownFromRead(record) {
  const state = { ...(record || {}) }
  for (const entry of Array.isArray(state.jumper) ? state.jumper : []) {
    if (entry && entry.phase !== undefined) state[jumperKey(entry.phase)] = entry.address
  }
  return state
}
