// The 24-hour timeline of a daily plan: one segment per period, from its start to the next
// period's start, the last one to midnight. Before the first start no period of the list has
// begun; that stretch is a gap (what the controller shows then is not the list's to say).
import { parseTime, FIXED_CYCLE, CROSSING_MODES } from './periods.js'

export const DAY_MINUTES = 24 * 60

// What a segment's label names: the fixed-cycle plan, the crossing plan, or the mode itself.
export function labelKind(model) {
  if (model === FIXED_CYCLE) return 'plan'
  if (CROSSING_MODES.includes(model)) return 'scheme'
  return model ? 'mode' : 'none'
}

// Segments of the rows as listed on the screen (rows without a start are left out). `row` is
// the period's position on the screen, from 1. Two periods with the same start: the later one
// in the list holds the stretch, the earlier one gets no segment.
export function timelineSegments(rows) {
  const timed = []
  ;(rows || []).forEach((r, i) => {
    const t = parseTime(r?.time)
    if (t) timed.push({ start: t.hour * 60 + t.minute, row: i + 1, model: r.model, plan_no: r.plan_no })
  })
  timed.sort((a, b) => a.start - b.start || a.row - b.row)
  const out = []
  if (timed.length === 0) return [{ kind: 'gap', start: 0, end: DAY_MINUTES }]
  if (timed[0].start > 0) out.push({ kind: 'gap', start: 0, end: timed[0].start })
  timed.forEach((p, i) => {
    const end = i + 1 < timed.length ? timed[i + 1].start : DAY_MINUTES
    if (end > p.start) out.push({ kind: 'period', ...p, end, label: labelKind(p.model) })
  })
  return out
}

// The segment in force at `minute` of the day (0..1439).
export function segmentAt(rows, minute) {
  return timelineSegments(rows).find((s) => minute >= s.start && minute < s.end)
}

export function minuteText(minute) {
  const h = Math.floor(minute / 60)
  const m = minute % 60
  return `${String(h).padStart(2, '0')}:${String(m).padStart(2, '0')}`
}
