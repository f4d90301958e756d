import { lampLook, RED_LAMP } from './lamp.js'

// The signal diagram of the multiple monitor: the last WINDOW seconds of the one-second polls,
// one bar per phase. A poll is filed under the second in which it was asked; a poll that failed,
// or a second in which none was asked, leaves a gap: nothing is drawn for a second not read.
export const WINDOW = 120
export const PHASES = [1, 2, 3, 4]

// Files one poll result (a running record, or null for a failed poll) under `second` (whole
// seconds) and forgets what fell out of the window. Returns the new list, oldest first.
export function addSample(samples, second, record) {
  const kept = (samples || []).filter((s) => s.second !== second && s.second > second - WINDOW)
  kept.push({ second, record: record || null })
  kept.sort((a, b) => a.second - b.second)
  return kept
}

// What to draw with `now` (a whole second) at the right edge: per phase the runs of one lamp
// code as {from, to, code, colour, blink} in seconds counted from the left edge (0 to WINDOW),
// and the stage changes as {at, stage}. Unknown codes are drawn red, as the sketch draws them.
export function diagramModel(samples, now) {
  const start = now - WINDOW + 1
  const inWindow = (samples || []).filter((s) => s.second >= start && s.second <= now)
  const bars = PHASES.map((phase) => ({ phase, runs: [] }))
  const ticks = []
  let lastStage
  let lastRead
  for (const s of inWindow) {
    const x = s.second - start
    if (!s.record) continue
    const contiguous = lastRead !== undefined && lastRead === s.second - 1
    for (const bar of bars) {
      const code = s.record[`phase${bar.phase}`]
      const run = bar.runs[bar.runs.length - 1]
      if (contiguous && run && run.code === code && run.to === x) {
        run.to = x + 1
      } else {
        const look = lampLook(code, RED_LAMP)
        bar.runs.push({ from: x, to: x + 1, code, colour: look.colour, blink: look.blink })
      }
    }
    const stage = s.record.stage
    if (lastStage !== undefined && stage !== lastStage) ticks.push({ at: x, stage })
    lastStage = stage
    lastRead = s.second
  }
  return { bars, ticks }
}
