// Shared by the configuration screens: the checks' box before a save, asking before edits are
// thrown away or defaults are written, and the local time at which something was read.
import { h } from 'vue'
import { ElMessageBox } from 'element-plus'
import 'element-plus/es/components/message-box/style/css'
import './confirmations.css'

// Asks whether to throw away the edits not yet saved; resolves true to go on. `what` names
// them when only part of the screen is concerned (a panel).
export function confirmDiscard(t, what = '') {
  return ElMessageBox.confirm(what ? t('common.discard_what', { what }) : t('common.discard'), t('common.discard_title'), {
    type: 'warning',
    confirmButtonText: t('common.discard_confirm'),
    cancelButtonText: t('button.cancel'),
    customClass: 'discard-box',
    closeOnClickModal: false,
  }).then(
    () => true,
    () => false,
  )
}

// Asks before sending values that were never read from the controller (the screen's defaults);
// `fields` names them. Resolves true to go on.
export function confirmNotRead(t, fields) {
  return ElMessageBox.confirm(t('common.not_read_ask', { fields: fields.join(t('common.list_sep')) }), t('common.not_read_title'), {
    type: 'warning',
    confirmButtonText: t('common.send_default'),
    cancelButtonText: t('button.cancel'),
    customClass: 'not-read-box',
    closeOnClickModal: false,
  }).then(
    () => true,
    () => false,
  )
}

const pad = (n) => String(n).padStart(2, '0')

// An ISO-8601 moment as the computer's local date and time, "2026-03-05 07:08:09"; '' for none.
export function localTimeText(iso) {
  const d = new Date(iso)
  if (!iso || Number.isNaN(d.getTime())) return ''
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`
}

// The box of the checks before a save. `errors` (texts) are values that cannot be written as the
// screen shows them: the box then only tells, and nothing is sent. Otherwise `warnings`,
// `consequences` (what the save changes elsewhere) and `notes` are listed and the user may send
// anyway. Resolves true to send.
export function askBeforeSending(t, { errors = [], warnings = [], consequences = [], notes = [] }, boxClass = 'check-box') {
  const list = (items, cls) => (items.length ? [h('ul', { class: `${cls}s` }, items.map((x) => h('li', { class: cls }, x)))] : [])
  const refused = errors.length > 0
  const message = h('div', { class: 'check-findings' }, [
    ...(refused ? [h('p', { class: 'refused-intro' }, t('common.refused_intro')), ...list(errors, 'finding-error')] : []),
    ...(warnings.length ? [h('p', t('common.check_intro')), ...list(warnings, 'finding')] : []),
    ...(consequences.length ? [h('p', { class: 'consequence-intro' }, t('common.consequence_intro')), ...list(consequences, 'consequence')] : []),
    ...notes.map((n) => h('p', { class: 'finding-note' }, n)),
  ])
  if (refused)
    return ElMessageBox.alert(message, t('common.refused_title'), {
      type: 'error',
      confirmButtonText: t('button.close'),
      customClass: `${boxClass} check-box refused-box`,
    }).then(
      () => false,
      () => false,
    )
  return ElMessageBox.confirm(message, t('common.check_title'), {
    type: 'warning',
    confirmButtonText: t('common.send_anyway'),
    cancelButtonText: t('button.cancel'),
    customClass: `${boxClass} check-box`,
    closeOnClickModal: false,
  }).then(
    () => true,
    () => false,
  )
}
