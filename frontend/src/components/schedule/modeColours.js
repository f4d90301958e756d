// One colour per run mode, shared by the timeline and its legend.
export const MODE_COLOURS = {
  33: '#409eff',
  34: '#14b8a6',
  35: '#67c23a',
  49: '#e6a23c',
  50: '#f56c6c',
  51: '#606266',
}
export const NO_MODE_COLOUR = '#909399'

// Daily plans 1 to 8 on the calendar.
export const DAILY_COLOURS = ['#409eff', '#67c23a', '#e6a23c', '#b37feb', '#14b8a6', '#8d6e63', '#ff85c0', '#d4b106']

export function dailyColour(n) {
  return Number.isInteger(n) && n >= 1 && n <= 8 ? DAILY_COLOURS[n - 1] : NO_MODE_COLOUR
}
