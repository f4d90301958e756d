// Rules of manual control on the monitors: which forces ask first, the automatic release, and
// the texts of the pending release and of the action log.

// The special run modes that change what the road shows; forcing one asks for confirmation.
export const CONFIRMED_MODES = [49, 50, 51, 52, 53]
// "release after": 0 (never) or 1 to this many whole minutes.
export const MAX_RELEASE_MINUTES = 1440

// The longest hold of a forced stage: it travels as two bytes.
export const MAX_HOLD_SECONDS = 65535

// The stages offered for forcing: the controller's list (null counts as empty) without the
// stages that release no phase list.
export function forcibleStages(list) {
  return (list || []).filter((s) => s && s.phase != null)
}

// Why plan `no` must not be forced, judged on a list just read from the controller: the read
// leaves out plans without stages, and a plan whose steps all last 0 s runs nothing either.
// Null when it may be forced.
export function planRefusal(plans, no) {
  const plan = (plans || []).find((p) => p && p.no === no)
  const runs = plan && (plan.stage || []).some((s) => s && s.stage_no > 0 && s.duration > 0)
  return runs ? null : { key: 'monitor.plan_empty', values: { plan: no } }
}

// The same for stage `no`: it must be on the controller and release at least one phase.
export function stageRefusal(stages, no) {
  const stage = (stages || []).find((s) => s && s.no === no)
  return stage && Array.isArray(stage.phase) && stage.phase.length > 0
    ? null
    : { key: 'monitor.stage_empty', values: { stage: no } }
}

// A whole number typed into a field that takes `min` to `max`: the number, or null when the text
// is anything else (a sign, a fraction, letters, nothing, or out of range). Nothing is clamped.
export function wholeNumberIn(text, min, max) {
  const t = String(text ?? '').trim()
  if (!/^\d+$/.test(t)) return null
  const n = Number(t)
  return n >= min && n <= max ? n : null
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
      // A hold of 0 s keeps the stage until control is given back.
      return value?.time === 0
        ? { key: 'monitor.cmd_stage_held', values: { no: value?.no } }
        : { key: 'monitor.cmd_stage', values: { no: value?.no, time: value?.time } }
    case 'AppointRunModel':
      return value === 32
        ? { key: 'monitor.cmd_quit', values: {} }
        : { key: 'monitor.cmd_mode', values: { mode: dict('run_mode', value) || String(value) } }
    default:
      return { key: 'monitor.cmd_quit', values: {} }
  }
}
