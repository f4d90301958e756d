// Rules of manual control on the monitors: which forces ask first, the automatic release, and
// the texts of the pending release and of the action log.

// The special run modes that change what the road shows; forcing one asks for confirmation.
export const CONFIRMED_MODES = [49, 50, 51, 52, 53]
// "release after": 0 (never) or 1 to this many whole minutes.
export const MAX_RELEASE_MINUTES = 1440

// The stages offered for forcing: the controller's list (null counts as empty) without the
// stages that release no phase list.
export function forcibleStages(list) {
  return (list || []).filter((s) => s && s.phase != null)
}

export function needsConfirmation(mode) {
  return CONFIRMED_MODES.includes(mode)
}

// The pending release of controller `id` in the back end's list, or null.
export function pendingFor(list, id) {
  return (list || []).find((p) => p.id === id) || null
}

// Milliseconds still to go of a pending release that was `left` ms away when it was fetched
// at `fetchedAt`, at time `now`.
export function timeLeft(pending, fetchedAt, now) {
  if (!pending) return 0
  return Math.max(0, pending.left - (now - fetchedAt))
}

// "4:05" or "1:02:03", rounded up so that 0:00 means it is being sent.
export function formatLeft(ms) {
  const total = Math.max(0, Math.ceil(ms / 1000))
  const h = Math.floor(total / 3600)
  const m = Math.floor((total % 3600) / 60)
  const s = total % 60
  const two = (n) => String(n).padStart(2, '0')
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`
}

// The catalogue key and values that describe one command of the action log (or of a pending
// release); `dict` names run modes.
export function commandText(command, value, dict) {
  switch (command) {
    case 'AppointPlan':
      return { key: 'monitor.cmd_plan', values: { plan: value } }
    case 'AppointStage':
      return { key: 'monitor.cmd_stage', values: { no: value?.no, time: value?.time } }
    case 'AppointRunModel':
      return value === 32
        ? { key: 'monitor.cmd_quit', values: {} }
        : { key: 'monitor.cmd_mode', values: { mode: dict('run_mode', value) || String(value) } }
    default:
      return { key: 'monitor.cmd_quit', values: {} }
  }
}
