// How fresh what the monitors show is: whether the last poll of the controller was answered,
// when a good answer last came, and when the plans and stages on offer were read.

// A monitor's polls start before the previous one has settled, so answers may come back out of
// order: each poll carries the number of its tick, and an answer older than the last one taken
// changes nothing. A failed poll marks what is shown as stale at once; the next good one clears it.
export function initialLiveness() {
  return { seq: 0, stale: false, lastGood: null, error: '' }
}

export function applyPoll(state, { seq, ok, at, error = '' }) {
  if (seq <= state.seq) return state
  if (ok) return { seq, stale: false, lastGood: at, error: '' }
  return { seq, stale: true, lastGood: state.lastGood, error }
}

// A moment as this computer shows it: the time of day when it fell on the day of `now`, the date
// and the time otherwise. `when` is anything Date takes (milliseconds, an ISO-8601 text); null
// for none.
export function shownTime(when, now) {
  if (when === null || when === undefined || when === '') return null
  const d = new Date(when)
  if (Number.isNaN(d.getTime())) return null
  const n = new Date(now)
  const two = (v) => String(v).padStart(2, '0')
  const time = `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`
  const sameDay = d.getFullYear() === n.getFullYear() && d.getMonth() === n.getMonth() && d.getDate() === n.getDate()
  return sameDay ? time : `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${time}`
}

// How long ago `when` was at `now`, as a catalogue key and its value: seconds under a minute,
// then whole minutes, hours and days (rounded down). A moment a little in the future (this
// computer's clock and the back end's are one, but a rounding may differ) counts as now.
export function ageText(when, now) {
  const t = new Date(when).getTime()
  if (Number.isNaN(t)) return null
  const s = Math.max(0, Math.floor((now - t) / 1000))
  if (s < 60) return { key: 'monitor.age_seconds', values: { n: s } }
  if (s < 3600) return { key: 'monitor.age_minutes', values: { n: Math.floor(s / 60) } }
  if (s < 86400) return { key: 'monitor.age_hours', values: { n: Math.floor(s / 3600) } }
  return { key: 'monitor.age_days', values: { n: Math.floor(s / 86400) } }
}
