// The time-zone choices of the basic-settings screen, west to east: every offset in use, the
// half-hour and quarter-hour ones included (UTC-9:30, UTC+5:45, …). The value is the offset in
// hours; whole hours are written "UTC+8", the others "UTC+5:30"; UTC itself is "UTC" and the
// twelfth hour east keeps its label "UTC 12".
export const ZONE_OFFSETS = [
  -12, -11, -10, -9.5, -9, -8, -7, -6, -5, -4, -3.5, -3, -2, -1, 0, 1, 2, 3, 3.5, 4, 4.5, 5, 5.5, 5.75, 6, 6.5, 7, 8, 8.75, 9,
  9.5, 10, 10.5, 11, 12, 12.75, 13, 14,
]

// The zone shown before anything is read.
export const DEFAULT_ZONE = 8

export function zoneLabel(hours) {
  if (hours === 0) return 'UTC'
  if (hours === 12) return 'UTC 12'
  const sign = hours < 0 ? '-' : '+'
  const abs = Math.abs(hours)
  const whole = Math.trunc(abs)
  const minutes = Math.round((abs - whole) * 60)
  return `UTC${sign}${whole}${minutes ? `:${String(minutes).padStart(2, '0')}` : ''}`
}

export function timeZoneOptions() {
  return ZONE_OFFSETS.map((value) => ({ label: zoneLabel(value), value }))
}

// A chosen zone is a number of hours; a cleared select chooses none.
export function zoneChosen(zone) {
  return typeof zone === 'number' && Number.isFinite(zone)
}

// The controller keeps its zone in seconds east of UTC; the screen's value is hours.
export const zoneFromSeconds = (seconds) => seconds / 3600
export const zoneSeconds = (hours) => Math.round(hours * 3600)
