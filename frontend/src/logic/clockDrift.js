// How far the controller's clock stands from the computer's, worked out from the text of a
// clock read ("2024-03-05 08:09:10", the controller's wall clock) and the moment its answer
// came. The text has whole seconds, so the drift is good to about a second.

const CLOCK_TEXT = /^(\d{4,})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/

// The clock text as a moment of the computer's local zone, or null when it is no real date.
export function parseClockText(text) {
  const m = CLOCK_TEXT.exec(typeof text === 'string' ? text.trim() : '')
  if (!m) return null
  const [year, month, day, hour, minute, second] = m.slice(1).map(Number)
  const d = new Date(2000, 0, 1, 0, 0, 0, 0)
  d.setFullYear(year, month - 1, day)
  d.setHours(hour, minute, second, 0)
  const same =
    d.getFullYear() === year &&
    d.getMonth() === month - 1 &&
    d.getDate() === day &&
    d.getHours() === hour &&
    d.getMinutes() === minute &&
    d.getSeconds() === second
  return same ? d : null
}

// Whole seconds the controller is ahead (positive) or behind (negative); null when the text is
// not a clock reading.
export function clockDrift(text, answeredAt) {
  const controller = parseClockText(text)
  if (!controller) return null
  const at = answeredAt instanceof Date ? answeredAt.getTime() : Number(answeredAt)
  if (!Number.isFinite(at)) return null
  // The controller's second runs on somewhere inside the answer's second: compare with the
  // computer's clock cut to its whole second.
  return Math.round((controller.getTime() - Math.floor(at / 1000) * 1000) / 1000)
}

const UNITS = [
  ['d', 86400],
  ['h', 3600],
  ['min', 60],
  ['s', 1],
]

// "+3 s", "−2 min 10 s", "0 s"; the unit words come from the catalogue.
export function driftText(seconds, words = { d: 'd', h: 'h', min: 'min', s: 's' }) {
  if (seconds === 0) return `0 ${words.s}`
  let rest = Math.abs(seconds)
  const parts = []
  for (const [unit, size] of UNITS) {
    const n = Math.floor(rest / size)
    rest -= n * size
    if (n > 0) parts.push(`${n} ${words[unit]}`)
  }
  return `${seconds > 0 ? '+' : '\u2212'}${parts.join(' ')}`
}

// Green within 2 s, amber within a minute, red past that.
export function driftColour(seconds) {
  const a = Math.abs(seconds)
  if (a <= 2) return 'green'
  if (a <= 60) return 'amber'
  return 'red'
}
