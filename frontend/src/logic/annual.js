// Annual-plan records as the annual-plan screen holds them.

export function annualRecord(no) {
  return { no, priority: 1, week: [], day: [], month: [], daily_plan_no: 1 }
}

// The record a read gives: its first entry with missing lists made empty; null (nothing read)
// gives undefined, so the screen keeps what it shows.
export function recordFromRead(result) {
  if (result == null) return undefined
  const first = Array.isArray(result) ? result[0] : result
  if (!first || typeof first !== 'object') return undefined
  const list = (v) => (Array.isArray(v) ? v : [])
  return { ...first, week: list(first.week), day: list(first.day), month: list(first.month) }
}
