// Restores that did not finish, as the pages word them: the back end lists each journal left
// beside the history file (`InterruptedRestores`) with the id of the listed controller at its
// address (0 when none is listed).
import { formatDateTime } from './dates.js'

// The file's name without its folders: the command line records a path.
export function baseName(path) {
  const p = String(path || '')
  return p.slice(Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\')) + 1)
}

// "Cross A [ 127.0.0.1:4001 ]": the name from the list when the controller is listed (a restore
// from the command line records none), else the one the journal holds, else the address alone.
export function controllerLabel(r, machines = []) {
  const j = r.journal || {}
  const listed = r.id ? (machines || []).find((m) => m.id === r.id) : null
  const name = listed?.name || j.name
  return name ? `${name} [ ${j.address} ]` : j.address || ''
}

// The texts of one unfinished restore: a title, what was written, why it stopped (a write
// refused or unanswered) and what was kept. `t` and `te` are the catalogue's functions; the start
// is shown in `lang`'s way, in the computer's zone unless `timeZone` is given.
export function describeUnfinished(r, t, te, machines = [], lang = 'en', timeZone = undefined) {
  if (r.problem) {
    return { title: t('snapshot.unfinished.unreadable_title'), lines: [t('snapshot.unfinished.unreadable', { path: r.path, problem: r.problem })] }
  }
  const j = r.journal || {}
  const family = (f) => (te(`snapshot.family.${f}`) ? t(`snapshot.family.${f}`) : f)
  const lines = [
    t('snapshot.unfinished.written', { file: baseName(j.file), done: j.done ?? 0, total: j.total ?? 0, started: formatDateTime(j.started, lang, timeZone) }),
  ]
  if (j.stopped) {
    const at = j.stopped.indexOf(': ')
    const [f, error] = at < 0 ? [j.stopped, ''] : [j.stopped.slice(0, at), j.stopped.slice(at + 2)]
    lines.push(t('snapshot.stopped', { family: family(f), error }))
  } else if (j.current) {
    lines.push(t('snapshot.unfinished.cut_short', { family: family(j.current) }))
  }
  lines.push(r.automatic_kept ? t('snapshot.unfinished.kept', { path: j.automatic }) : t('snapshot.unfinished.kept_gone', { path: j.automatic }))
  if (!r.id) lines.push(t('snapshot.unfinished.not_listed', { address: j.address }))
  return { title: t('snapshot.unfinished.title', { controller: controllerLabel(r, machines) }), lines }
}

// Whether a restore's report says the controller now holds the file's configuration.
export function restoreHolds(report) {
  return !!report && !report.failed && !report.read_back_error && !(report.remaining || []).length
}
