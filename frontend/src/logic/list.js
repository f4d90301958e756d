// Pure helpers of the controller list screen: order and pages of the table, duplicate links,
// the reconnect error's own reason, and a selection whose controller went away.

// Rows in registry order (ids only grow, so a new controller comes last); the back end's list
// has no defined order of its own.
export function byId(list) {
  return [...(Array.isArray(list) ? list : [])].sort((a, b) => (a?.id ?? 0) - (b?.id ?? 0))
}

export function pageCount(total, size) {
  return Math.max(1, Math.ceil(total / size))
}

// The page to show after the list changed: the same one while it still exists.
export function clampPage(page, total, size) {
  return Math.min(Math.max(1, page), pageCount(total, size))
}

export function pageRows(rows, page, size) {
  const start = (clampPage(page, rows.length, size) - 1) * size
  return rows.slice(start, start + size)
}

// The page holding the row of `id`, or 0 when it is not in the rows.
export function pageOfId(rows, id, size) {
  const i = rows.findIndex((r) => r.id === id)
  return i < 0 ? 0 : Math.floor(i / size) + 1
}

// The same dotted address written without leading zeros (1.2.3.004 is 1.2.3.4).
function plainIp(ip) {
  return String(ip ?? '')
    .trim()
    .split('.')
    .map((p) => (/^\d+$/.test(p) ? String(Number(p)) : p))
    .join('.')
}

// What a form or a row reaches: "udp 10.0.0.5:4001" or "serial /dev/ttyUSB0"; empty for a
// controller without a link.
export function linkKey(r) {
  if (!r) return ''
  if (r.model === 3) return `udp ${plainIp(r.ip)}:${Number(r.port)}`
  if (r.model === 2) return r.address ? `serial ${String(r.address).trim()}` : ''
  return ''
}

// The listed controller (other than `exceptId`) that reaches what `form` reaches, or null.
export function findDuplicate(list, form, exceptId) {
  const key = linkKey(form)
  if (!key) return null
  return (list || []).find((r) => r && r.id !== exceptId && linkKey(r) === key) || null
}

// The link's own words in a failed reconnect ("Conenct error :" and the reason).
export const RECONNECT_PREFIX = 'Conenct error :'
export function reconnectReason(text) {
  const s = String(text ?? '')
  return s.startsWith(RECONNECT_PREFIX) ? s.slice(RECONNECT_PREFIX.length).trim() : s
}

// The selected controller when the new list (null for an empty registry) no longer holds it,
// else null.
export function goneSelection(selected, list) {
  if (!selected) return null
  return (Array.isArray(list) ? list : []).some((m) => m && m.id === selected.id) ? null : selected
}
