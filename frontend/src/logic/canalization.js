// Ticks of the channelisation lamps: the new list after a lamp of `phase`
// was ticked or unticked. Lamps sharing a phase number tick together.
export function toggleGreen(list, phase, ticked) {
  const rest = (list || []).filter((p) => p !== phase)
  return ticked ? [...rest, phase] : rest
}
