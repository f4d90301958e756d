// Ticks of the channelisation lamps: the new list after a lamp of `phase`
// was ticked or unticked. Lamps sharing a phase number tick together.
export function toggleGreen(list, phase, ticked) {
  const rest = (list || []).filter((p) => p !== phase)
  return ticked ? [...rest, phase] : rest
}

export const PHASE_MIN = 1
export const PHASE_MAX = 64

// The sketch settings after one of them was edited: "type" 1 (one crossing) or 2 (a crossing in
// two halves), a lamp's phase a whole number 1 to `max` (64, or the phases the controller has).
// Anything else leaves them as they were.
export function editCanalization(c, key, value, max = PHASE_MAX) {
  const base = { type: 1, left_in: 1, right_in: 1, sidewalk: 1, sidewalk2: 1, ...(c || {}) }
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value
  if (key === 'type') return n === 1 || n === 2 ? { ...base, type: n } : base
  if (!['left_in', 'right_in', 'sidewalk', 'sidewalk2'].includes(key)) return base
  if (!Number.isInteger(n) || n < PHASE_MIN || n > max) return base
  return { ...base, [key]: n }
}
