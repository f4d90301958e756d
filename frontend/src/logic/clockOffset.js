// The controller's clock as the clock read gives it ("2026-03-05 07:30:00"), kept as an offset
// from this computer's clock so the screens can follow it without asking again.

export function parseClock(text) {
  const m = /^(\d{4})-(\d{1,2})-(\d{1,2})[ T](\d{1,2}):(\d{1,2}):(\d{1,2})$/.exec(
    typeof text === 'string' ? text.trim() : '',
  )
  if (!m) return null
  const [y, mo, d, h, mi, s] = m.slice(1).map(Number)
  const date = new Date(y, mo - 1, d, h, mi, s)
  if (date.getMonth() !== mo - 1 || date.getDate() !== d || h > 23 || mi > 59 || s > 59) return null
  return date
}

// Milliseconds to add to this computer's clock to get the controller's, or null.
export function clockOffset(text, now = new Date()) {
  const c = parseClock(text)
  return c ? c.getTime() - now.getTime() : null
}
