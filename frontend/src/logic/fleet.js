// The fleet screens' logic, pure: which controllers are chosen in the list, a job's rows as its
// progress comes in (backup, drift, preview, push), what each row says and the summaries. Texts
// are catalogue keys with their values; the screens translate them.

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

// The controllers a fleet screen works on, from its address (…?ids=3,1,2): positive whole
// numbers, each once, in the order given.
export function idsFromQuery(text) {
  const seen = new Set()
  for (const part of String(text ?? '').split(',')) {
    const n = Number(part.trim())
    if (part.trim() !== '' && Number.isInteger(n) && n > 0) seen.add(n)
  }
  return [...seen]
}

// The listed controllers among ids, in the list's order.
export function fleetMachines(machines, ids) {
  const want = new Set(ids || [])
  return (machines || []).filter((m) => m && want.has(m.id))
}

// A controller on the pages: "Cross A [ 127.0.0.1:4001 ]".
export const machineText = (m) => (m ? `${m.name ?? ''} [ ${m.address ?? ''} ]` : '')

// ---- the folder and the source file ----

// The key of what is wrong with a path the operator typed, or null. The program runs on the
// operator's own machine and any folder or file there is theirs to name: only an empty field or
// one holding a control character (a pasted line break) is refused here; the engine says whether
// the path can be used.
export function pathProblem(text, empty = 'fleet.folder_empty') {
  const s = String(text ?? '').trim()
  if (!s) return empty
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(s)) return 'fleet.path_bad'
  return null
}

// ---- a job's rows ----

// The rows a job starts with, before the engine has said anything: every controller waiting.
export function waitingRows(ids) {
  return (ids || []).map((id) => ({ id, state: 'waiting' }))
}

// The states after which a row changes no more.
const FINAL = new Set(['done', 'failed', 'same', 'differs', 'missing', 'offline', 'skipped', 'cancelled'])
export const isFinal = (row) => FINAL.has(row?.state)

// One row as the engine sent it, put in its place (by id). A row that has ended never goes back
// to an earlier state: a report fetched before an event may arrive after it.
function putRow(rows, got) {
  if (!got || !Number.isInteger(got.id)) return rows
  let changed = false
  const next = rows.map((r) => {
    if (r.id !== got.id || (isFinal(r) && !isFinal(got))) return r
    changed = true
    return { ...got }
  })
  return changed ? next : rows
}

// The rows after one "fleet" event of this job ({ job, kind, index, row }); an event of another
// job, or the one that says the job has ended, changes none.
export function applyEvent(rows, job, event) {
  if (!event || event.job !== job || !event.row) return rows
  return putRow(rows, event.row)
}

// The rows after a report (FleetJob's result): each of its rows in place.
export function applyReport(rows, report) {
  let out = rows
  for (const r of report?.rows || []) out = putRow(out, r)
  return out
}

// What a row says: { key, values, type } (type: the tag's colour). A push's reading is named by
// its step: the configuration kept before the write, or the read-back.
export function rowState(row) {
  const error = row?.error || ''
  const n = row?.n ?? 0
  const of = row?.of ?? 0
  switch (row?.state) {
    case 'waiting':
      return { key: 'fleet.waiting', values: {}, type: 'info' }
    case 'reading':
      if (row.step === 'before') return { key: 'fleet.reading_before', values: { n, of }, type: 'primary' }
      if (row.step === 'read_back') return { key: 'fleet.reading_back', values: { n, of }, type: 'primary' }
      return { key: 'fleet.reading', values: { n, of }, type: 'primary' }
    case 'writing':
      return { key: 'fleet.writing', values: { n, of }, type: 'primary' }
    case 'done':
      return { key: 'fleet.done', values: {}, type: 'success' }
    case 'same':
      return { key: 'fleet.same', values: {}, type: 'success' }
    case 'differs':
      return { key: 'fleet.differs', values: { n: (row.differences || []).length }, type: 'warning' }
    case 'missing':
      return { key: 'fleet.missing', values: {}, type: 'info' }
    case 'offline':
      return { key: 'fleet.offline', values: { error }, type: 'danger' }
    case 'skipped':
      return { key: 'fleet.skipped', values: {}, type: 'info' }
    case 'cancelled':
      return { key: 'fleet.cancelled', values: {}, type: 'info' }
    default:
      return { key: 'fleet.failed', values: { error }, type: 'danger' }
  }
}

// A preview's row says what a push would do there rather than how it compares.
export function previewState(row) {
  if (row?.state === 'same') return { key: 'fleet.nothing_to_change', values: {}, type: 'success' }
  if (row?.state === 'differs') return { key: 'fleet.would_change', values: { n: (row.differences || []).length }, type: 'warning' }
  return rowState(row)
}

// How far a row has come, 0-100, while it reads or writes; null otherwise.
export function rowPercent(row) {
  if (!['reading', 'writing'].includes(row?.state) || !(row.of > 0)) return null
  return Math.max(0, Math.min(100, Math.round((100 * (row.n ?? 0)) / row.of)))
}

// The sections (families) that differ: the row's own list, else those of its differences in the
// order they came.
export function sectionsOf(row) {
  if (row?.sections?.length) return row.sections
  const out = []
  for (const d of row?.differences || []) if (d && d.family && !out.includes(d.family)) out.push(d.family)
  return out
}

// The controllers a confirmed push writes to: those whose preview shows a change. One whose
// preview failed or did not answer is not written blind; one that holds the section already
// needs nothing.
export function pushTargets(previewRows) {
  return (previewRows || []).filter((r) => r.state === 'differs').map((r) => r.id)
}

// What a summary counts of each kind of job. A state the kind does not name is counted in
// `failed` (a backup's offline controller, a cancelled one: no file was written), so the counts
// always add up to the rows; a push's cancelled rows were not written, as skipped ones.
const SUMMARY = {
  backup: { done: ['done'] },
  drift: { same: ['same'], differs: ['differs'], missing: ['missing'], offline: ['offline'] },
  preview: { same: ['same'], differs: ['differs'], offline: ['offline'] },
  push: { done: ['done'], skipped: ['skipped', 'cancelled'] },
}

// The summary line's values of a job of `kind` that has ended, with the engine's time (the
// job's, not the page's).
export function summaryOf(rows, report, kind = 'backup') {
  const named = SUMMARY[kind] ?? SUMMARY.backup
  const out = Object.fromEntries(Object.keys(named).map((k) => [k, 0]))
  out.failed = 0
  for (const r of rows || []) {
    const key = Object.keys(named).find((k) => named[k].includes(r.state)) ?? 'failed'
    out[key] += 1
  }
  const seconds = report?.summary?.seconds ?? report?.seconds ?? 0
  // a backup of a few controllers on a network takes well under a second
  out.seconds = Number(seconds).toFixed(2)
  return out
}
