// The time-zone choices of the basic-settings screen, in the order the select offers them:
// east of UTC from +1 to +11, UTC itself, west from -11 up to -1, then 12 hours.
export function timeZoneOptions() {
  const options = []
  for (let n = 1; n <= 11; n += 1) options.push({ label: `UTC+${n}`, value: n })
  options.push({ label: 'UTC', value: 0 })
  for (let n = 11; n >= 1; n -= 1) options.push({ label: `UTC-${n}`, value: -n })
  options.push({ label: 'UTC 12', value: 12 })
  return options
}

// A chosen zone is a whole number of hours; a cleared select chooses none.
export function zoneChosen(zone) {
  return Number.isInteger(zone)
}
