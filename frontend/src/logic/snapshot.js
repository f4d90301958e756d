// Configuration snapshots on the pages: wording each difference the back end finds in the
// current language, and the file name a snapshot is saved under.

// Fields whose numbers are seconds.
const SECONDS = new Set(['step.time', 'period', 'offset', 'motorized', 'sidewalk', 'second'])

function isSeconds(field) {
  const leaf = field.slice(field.lastIndexOf('.') + 1)
  return SECONDS.has(field) || SECONDS.has(leaf) || leaf.includes('_time') || leaf.includes('green')
}

function fieldKey(field) {
  return field.replace(/\./g, '__')
}

// `t` and `te` are the catalogue's translate and key-exists functions.
export function fieldLabel(field, t, te) {
  // A step's duration needs no name: "plan 2 step 3: 40 s → 35 s".
  if (!field || field === 'step.time') return ''
  const key = `snapshot.field.${fieldKey(field)}`
  if (te(key)) return t(key)
  // A table's own name adds nothing once the item is named: "phase 1: min green".
  let label = field.replace(/^(config|control|display|flash)\./, '')
  const leafKey = `snapshot.field.${fieldKey(label)}`
  if (te(leafKey)) return t(leafKey)
  // Numbered steps of one setting: "lose_type_2" is the losing type of step 2.
  const numbered = /^(.*)_(\d+)$/.exec(label)
  if (numbered && te(`snapshot.field.${fieldKey(numbered[1])}`)) {
    return `${t(`snapshot.field.${fieldKey(numbered[1])}`)} ${numbered[2]}`
  }
  return label.replace(/[._]/g, ' ')
}

export function itemLabel(d, t, te) {
  if (!d.item || d.item.length === 0) {
    const key = `snapshot.family.${d.family}`
    return te(key) ? t(key) : d.family
  }
  return d.item
    .map((i) => {
      const key = `snapshot.kind.${i.kind}`
      return `${te(key) ? t(key) : i.kind.replace(/_/g, ' ')} ${i.no}`
    })
    .join(' ')
}

export function valueText(v, field, t) {
  if (v === null || v === undefined) return t('snapshot.none')
  if (typeof v === 'string') return `"${v}"`
  if (typeof v === 'number') return isSeconds(field) ? `${v} ${t('snapshot.seconds')}` : String(v)
  if (typeof v === 'object' && 'hour' in v && 'minute' in v) {
    const hh = String(v.hour ?? 0).padStart(2, '0')
    const mm = String(v.minute ?? 0).padStart(2, '0')
    return t('snapshot.period_value', { time: `${hh}:${mm}`, mode: v.model ?? 0, plan: v.plan_no ?? 0 })
  }
  return JSON.stringify(v)
}

// One line: "plan 2 step 3: 40 s → 35 s", "annual plan 4: months +12".
export function describeDifference(d, t, te) {
  const where = itemLabel(d, t, te)
  const label = fieldLabel(d.field, t, te)
  const head = `${where}: ${label ? label + ' ' : ''}`
  const added = d.added || []
  const removed = d.removed || []
  if (added.length || removed.length) {
    return head + [...added.map((n) => `+${n}`), ...removed.map((n) => `-${n}`)].join(' ')
  }
  if (!d.field && (d.before === null || d.before === undefined)) return `${where}: ${t('snapshot.only_second')}`
  if (!d.field && (d.after === null || d.after === undefined)) return `${where}: ${t('snapshot.only_first')}`
  return `${head}${valueText(d.before, d.field, t)} → ${valueText(d.after, d.field, t)}`
}

// Differences grouped by family, in the order they came.
export function groupByFamily(diffs) {
  const groups = []
  for (const d of diffs || []) {
    let g = groups.find((x) => x.family === d.family)
    if (!g) groups.push((g = { family: d.family, items: [] }))
    g.items.push(d)
  }
  return groups
}

// "Cross_A-20261231T080000Z.yaml": the controller's name made safe for a file name.
export function snapshotFileName(snapshot) {
  const name = (snapshot?.controller?.name || snapshot?.controller?.address || 'controller')
    .replace(/[^\p{L}\p{N}._-]+/gu, '_')
    .replace(/^_+|_+$/g, '')
  const taken = (snapshot?.taken || '').replace(/[-:]/g, '')
  return `${name || 'controller'}${taken ? '-' + taken : ''}.yaml`
}

// The short form of a fingerprint shown in the list.
export function shortFingerprint(fp) {
  return fp ? fp.slice(0, 8) : ''
}
