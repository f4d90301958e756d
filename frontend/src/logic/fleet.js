// The fleet screens' logic, pure: which controllers are chosen in the list, the rows of a backup
// as its progress comes in, the drift table, the push's preview and summary. Texts are catalogue
// keys with their values; the screens translate them.

// ---- the list's selection ----

// The ids chosen, in the list's order, of those still listed.
export function chosenIds(rows, chosen) {
  const set = chosen instanceof Set ? chosen : new Set(chosen || [])
  return (rows || []).filter((r) => r && set.has(r.id)).map((r) => r.id)
}

// 'all', 'some' or 'none' of the rows chosen: the header box's state.
export function choiceState(rows, chosen) {
  const n = chosenIds(rows, chosen).length
  if (n === 0) return 'none'
  return n === (rows || []).length ? 'all' : 'some'
}

// The controllers a fleet screen works on: the ids of the address (…?ids=3,1,2) that are listed,
// in the list's order; an id given twice or not listed is left out.
export function idsFromQuery(text) {
  const seen = new Set()
  for (const part of String(text ?? '').split(',')) {
    const n = Number(part.trim())
    if (part.trim() !== '' && Number.isInteger(n) && n > 0) seen.add(n)
  }
  return [...seen]
}

export function fleetMachines(machines, ids) {
  const want = new Set(ids || [])
  return (machines || []).filter((m) => m && want.has(m.id))
}

// A controller on the pages: "Cross A [ 127.0.0.1:4001 ]".
export const machineText = (m) => (m ? `${m.name ?? ''} [ ${m.address ?? ''} ]` : '')

// ---- the folder ----

// The folder field's text made a path, or the key of what is wrong with it. The program runs on
// the operator's own machine and writes there: any folder the operator names is theirs to name;
// only an empty field or one holding a control character (a pasted line break) is refused.
export function folderProblem(text) {
  const s = String(text ?? '').trim()
  if (!s) return 'fleet.folder_empty'
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f]/.test(s)) return 'fleet.folder_bad'
  return null
}

// ---- backup ----

// A backup's row per controller: { id, state, n, of, error, file }; state 'waiting', 'reading',
// 'done' or 'failed'.
export function waitingRows(ids) {
  return (ids || []).map((id) => ({ id, state: 'waiting', n: 0, of: 0, error: '', file: '' }))
}

const FINAL = new Set(['done', 'failed'])

// The rows after one progress event { id, state, n, of, error, file }. An event for a controller
// not in the run changes nothing; a final row is never put back to reading by a late event.
export function applyProgress(rows, event) {
  if (!event || !Number.isInteger(event.id)) return rows
  return rows.map((r) => {
    if (r.id !== event.id) return r
    if (FINAL.has(r.state) && !FINAL.has(event.state)) return r
    return {
      ...r,
      state: event.state || r.state,
      n: event.n ?? r.n,
      of: event.of ?? r.of,
      error: event.error ?? r.error,
      file: event.file ?? r.file,
    }
  })
}

// The rows once the call has answered: what the engine reports for each controller is final.
// A controller the report leaves out did not get a file, whatever the events said: it failed.
export function settleRows(rows, report, noReport = '') {
  const byId = new Map((report || []).map((r) => [r.id, r]))
  return rows.map((r) => {
    const got = byId.get(r.id)
    if (!got) return { ...r, state: 'failed', error: r.error || noReport }
    const ok = got.state === 'done' || got.state === 'ok'
    return { ...r, state: ok ? 'done' : 'failed', error: ok ? '' : got.error || r.error || noReport, file: got.file ?? r.file, kept: got.kept ?? '' }
  })
}

// A row's text: { key, values }.
export function rowText(row) {
  if (row.state === 'reading') return { key: 'fleet.reading', values: { n: row.n, of: row.of } }
  if (row.state === 'failed') return { key: 'fleet.failed', values: { error: row.error || '' } }
  return { key: `fleet.${row.state === 'done' ? 'done' : 'waiting'}`, values: {} }
}

// The summary line's values: done and failed counts and the time taken (seconds, one decimal).
export function backupSummary(rows, ms) {
  const done = rows.filter((r) => r.state === 'done').length
  const failed = rows.filter((r) => r.state === 'failed').length
  return { done, failed, seconds: (Math.max(0, ms || 0) / 1000).toFixed(1) }
}

// ---- drift ----

// The sections (families) that differ, in the order the differences came.
export function sectionsOf(differences) {
  const out = []
  for (const d of differences || []) if (d && d.family && !out.includes(d.family)) out.push(d.family)
  return out
}

// A drift row's state as a text: { key, values, type } (type: the tag's colour).
export function driftState(row) {
  switch (row?.state) {
    case 'same':
      return { key: 'fleet.same', values: {}, type: 'success' }
    case 'differs':
      return { key: 'fleet.differs', values: { n: (row.differences || []).length || row.fields || 0 }, type: 'warning' }
    case 'missing':
      return { key: 'fleet.missing', values: {}, type: 'info' }
    case 'offline':
      return { key: 'fleet.offline', values: { error: row.error || '' }, type: 'danger' }
    default:
      return { key: 'fleet.failed', values: { error: row?.error || '' }, type: 'danger' }
  }
}

// ---- push ----

// A controller's preview: { id, state: 'changes'|'same'|'failed', differences, error }.
export function previewState(p) {
  if (p?.error) return { key: 'fleet.preview_failed', values: { error: p.error }, type: 'danger' }
  const n = (p?.differences || []).length
  return n ? { key: 'fleet.would_change', values: { n }, type: 'warning' } : { key: 'fleet.nothing_to_change', values: {}, type: 'success' }
}

// The controllers a confirmed push writes to: those whose preview shows changes. One whose preview
// failed is not written blind; one that already holds the section needs nothing.
export function pushTargets(previews) {
  return (previews || []).filter((p) => !p.error && (p.differences || []).length > 0).map((p) => p.id)
}

// The push's outcome per controller: 'ok' only when the read-back holds the section.
export function pushState(r) {
  if (r?.state === 'ok') return { key: 'fleet.pushed', values: {}, type: 'success' }
  if (r?.state === 'skipped') return { key: 'fleet.skipped', values: {}, type: 'info' }
  return { key: 'fleet.failed', values: { error: r?.error || '' }, type: 'danger' }
}

export function pushSummary(results, ms) {
  const count = (s) => (results || []).filter((r) => r.state === s).length
  return { ok: count('ok'), failed: count('failed'), skipped: count('skipped'), seconds: (Math.max(0, ms || 0) / 1000).toFixed(1) }
}
