// What a lamp-state code looks like on the monitors: a colour and a blinking cycle in seconds
// (0: steady). A blinking lamp fades to 40 % opacity at mid-cycle and back.
export const LAMPS = {
  1: { colour: 'grey', blink: 0 },
  16: { colour: 'red', blink: 0 },
  17: { colour: 'red', blink: 1 },
  18: { colour: 'red', blink: 0.5 },
  32: { colour: 'green', blink: 0 },
  33: { colour: 'green', blink: 1 },
  34: { colour: 'green', blink: 0.5 },
  48: { colour: '#ff0', blink: 0 },
  49: { colour: '#ff0', blink: 1 },
  50: { colour: '#ff0', blink: 0.5 },
  64: { colour: '#9acd32', blink: 0 },
}

// The look of `code`; a code not in the table gets `fallback` (the single monitor draws no
// colour for it, the channelisation sketch red).
export function lampLook(code, fallback = null) {
  return LAMPS[code] || fallback
}
// What the channelisation sketch draws for a code not in the table.
export const RED_LAMP = { colour: 'red', blink: 0 }

// The inline style of a 20 px lamp of that look.
export function lampStyle(look) {
  if (!look) return {}
  const style = { background: look.colour }
  if (look.blink) style.animation = `lamp-blink ${look.blink}s ease-in-out infinite`
  return style
}

// The single monitor's name of lamp group `no`: its kind (dict.lane) and the number after it.
// 1 and 3 are the motor-vehicle groups, 2 the first pedestrian one, anything else the second.
export function lampGroupName(no) {
  if (no === 1) return { lane: 1, n: '1' }
  if (no === 3) return { lane: 1, n: '2' }
  if (no === 2) return { lane: 2, n: '1' }
  return { lane: 2, n: '2' }
}

// The value cells of the multiple monitor's status table. Central manual control (21) has no
// plan; neither it nor the special modes (above 35) have a stage state or stage times.
export function statusCells(status, dict) {
  const s = status || {}
  const shown = (v) => (v === undefined || v === null ? '' : String(v))
  const noStageTimes = s.model > 35 || s.model === 21
  return {
    model: dict('run_mode', s.model),
    plan: s.model === 21 ? '--' : shown(s.plan),
    stage: shown(s.stage),
    stageState: noStageTimes ? '--' : dict('stage_status', s.stage_state),
    runtime: noStageTimes ? '--' : shown(s.runtime),
    surplus: noStageTimes ? '--' : shown(s.surplus_time),
  }
}

// The lamp code the sketch shows at a position: the state under "phase" + the phase number.
export function sketchCode(state, phase) {
  return (state || {})[`phase${phase}`]
}

// The look of the sketch's lamp of `phase`: a code the table lacks is drawn red, but a phase for
// which the record holds no code at all (nothing read yet, or a phase the running record does
// not carry: it has phases 1 to 4) is drawn without colour, since nothing is known of it.
export function sketchLook(state, phase) {
  const code = sketchCode(state, phase)
  return code === undefined || code === null ? null : lampLook(code, RED_LAMP)
}
