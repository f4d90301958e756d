// The protocol trace panel's pure parts: the rows kept (newest first, bounded like the ring),
// the filters, and the hex of one frame cut into marked pieces.

// Two rows an exchange: as many as the ring holds.
export const rowLimit = (capacity) => Math.max(2, capacity * 2)

// New rows (oldest first, as they come) put in front of the kept ones, newest first, cut to
// `limit`. A row already kept (same seq) is not taken twice.
export function mergeRows(kept, fresh, limit) {
  const newest = kept.length ? kept[0].seq : -1
  const add = fresh.filter((r) => r.seq > newest).reverse()
  if (!add.length) return kept
  const out = add.concat(kept)
  return out.length > limit ? out.slice(0, limit) : out
}

// `object`: text matched against each item's address ("9.2" matches 9.2.6.1, not 19.2.0.0) and
// its name in the language shown.
export function matchesFilter(row, { outcomes = [], types = [], object = '' }, nameOf = () => '') {
  if (outcomes.length && !outcomes.includes(row.outcome)) return false
  if (types.length && !types.includes(row.type)) return false
  const want = object.trim().toLowerCase()
  if (!want) return true
  return (row.items || []).some((it) => {
    if (it.address === want || it.address.startsWith(want.endsWith('.') ? want : `${want}.`)) return true
    const name = `${nameOf(it) || ''} ${it.name || ''}`.toLowerCase()
    return name.includes(want)
  })
}

// The wire bytes as pieces: each marked span's bytes with its field, the escape bytes marked
// as stuffing inside them. Bytes outside every span come as field null.
export function hexPieces(hex, spans = [], stuffing = []) {
  const bytes = hex ? hex.split(' ') : []
  const fieldAt = new Array(bytes.length).fill(null)
  for (const s of spans) for (let i = s.start; i < s.start + s.length && i < bytes.length; i++) fieldAt[i] = s.field
  const escapes = new Set(stuffing)
  const pieces = []
  bytes.forEach((b, i) => {
    const field = fieldAt[i]
    const escape = escapes.has(i)
    const last = pieces[pieces.length - 1]
    if (last && last.field === field && last.escape === escape) last.bytes.push(b)
    else pieces.push({ field, escape, bytes: [b] })
  })
  return pieces.map((p) => ({ ...p, text: p.bytes.join(' ') }))
}

// "item 3" -> ["item", 3]: the catalogue names the kind, the number stays.
export function spanKind(field) {
  const m = /^item (\d+)$/.exec(field || '')
  return m ? ['item', Number(m[1])] : [field, null]
}

// The catalogue key of an item's object name: "9.2.6.1" -> "9_2".
export function objectKey(address) {
  const [c, o] = String(address).split('.')
  return `${c}_${o}`
}
