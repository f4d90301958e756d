// The select-all box of a row of check boxes (weekdays 1-7, days 1-31, months 1-12).

export function numbers(count) {
  return Array.from({ length: count }, (_, i) => i + 1)
}

// 'all' when every value 1..count is chosen, 'some' when some are, 'none' otherwise.
export function selectAllState(chosen, count) {
  const have = new Set((chosen || []).filter((v) => Number.isInteger(v) && v >= 1 && v <= count))
  if (have.size === count) return 'all'
  return have.size > 0 ? 'some' : 'none'
}

// Ticking chooses the whole row, unticking clears it.
export function selectAll(ticked, count) {
  return ticked ? numbers(count) : []
}
