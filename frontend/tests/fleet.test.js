import { describe, expect, it } from 'vitest'
import { createI18n } from 'vue-i18n'
import { messages } from '../src/i18n/index.js'
import {
  applyProgress,
  backupSummary,
  choiceState,
  chosenIds,
  driftState,
  fleetMachines,
  folderProblem,
  idsFromQuery,
  previewState,
  pushState,
  pushSummary,
  pushTargets,
  rowText,
  sectionsOf,
  settleRows,
  waitingRows,
} from '../src/logic/fleet.js'

const rows = [{ id: 3 }, { id: 1 }, { id: 7 }]

describe('the list selection', () => {
  it.each([
    [[], 'none', []],
    [[1], 'some', [1]],
    [[7, 3, 1], 'all', [3, 1, 7]],
    // an id no longer listed (deleted meanwhile) counts for nothing
    [[1, 99], 'some', [1]],
    [[99], 'none', []],
  ])('chosen %j -> %s, ids %j in the list order', (chosen, state, ids) => {
    expect(choiceState(rows, new Set(chosen))).toBe(state)
    expect(chosenIds(rows, chosen)).toEqual(ids)
  })

  it.each([
    ['3,1,2', [3, 1, 2]],
    ['3, 3,1', [3, 1]],
    ['', []],
    [undefined, []],
    ['0,-2,x,1.5,4', [4]],
  ])('the address ids %j -> %j', (text, ids) => {
    expect(idsFromQuery(text)).toEqual(ids)
  })

  it('takes the listed controllers only, in the list order', () => {
    const list = [{ id: 1, name: 'A' }, { id: 2, name: 'B' }, { id: 3, name: 'C' }]
    expect(fleetMachines(list, [3, 1, 9]).map((m) => m.name)).toEqual(['A', 'C'])
  })
})

describe('the folder field', () => {
  it.each([
    ['', 'fleet.folder_empty'],
    ['   ', 'fleet.folder_empty'],
    ['/tmp/a\nb', 'fleet.folder_bad'],
    ['/home/op/快照 2026', null],
    ['C:\\Snapshots', null],
  ])('%j -> %j', (text, problem) => {
    expect(folderProblem(text)).toBe(problem)
  })
})

describe('a backup of many', () => {
  it('follows each controller from waiting to reading to done or failed', () => {
    let r = waitingRows([1, 2, 3])
    expect(r.map(rowText)).toEqual(Array(3).fill({ key: 'fleet.waiting', values: {} }))
    r = applyProgress(r, { id: 2, state: 'reading', n: 4, of: 11 })
    r = applyProgress(r, { id: 1, state: 'failed', error: 'i/o timeout' })
    r = applyProgress(r, { id: 9, state: 'done' }) // not in this run
    expect(r.map(rowText)).toEqual([
      { key: 'fleet.failed', values: { error: 'i/o timeout' } },
      { key: 'fleet.reading', values: { n: 4, of: 11 } },
      { key: 'fleet.waiting', values: {} },
    ])
  })

  it('never puts a finished row back to reading on a late event', () => {
    const r = applyProgress(applyProgress(waitingRows([1]), { id: 1, state: 'done', file: 'a.yaml' }), {
      id: 1,
      state: 'reading',
      n: 11,
      of: 11,
    })
    expect(r[0]).toMatchObject({ state: 'done', file: 'a.yaml' })
  })

  it('takes the report as final: a controller it leaves out did not get its file', () => {
    let r = waitingRows([1, 2, 3])
    r = applyProgress(r, { id: 3, state: 'done' })
    const settled = settleRows(r, [{ id: 1, state: 'done', file: '/s/A.yaml', kept: '/s/A-old.yaml' }, { id: 2, state: 'failed', error: 'busy' }], 'no report')
    expect(settled.map((x) => [x.state, x.error])).toEqual([
      ['done', ''],
      ['failed', 'busy'],
      ['failed', 'no report'],
    ])
    expect(settled[0]).toMatchObject({ file: '/s/A.yaml', kept: '/s/A-old.yaml' })
    expect(backupSummary(settled, 2345)).toEqual({ done: 1, failed: 2, seconds: '2.3' })
  })
})

describe('drift and push', () => {
  const diffs = [
    { family: 'plans', item: [{ kind: 'plan', no: 1 }], field: 'cycle', before: 80, after: 90 },
    { family: 'plans', item: [{ kind: 'plan', no: 2 }], field: 'cycle', before: 80, after: 90 },
    { family: 'stages', item: [{ kind: 'stage', no: 1 }], field: 'x', before: 1, after: 2 },
  ]

  it('names the sections that differ once each, in order', () => {
    expect(sectionsOf(diffs)).toEqual(['plans', 'stages'])
    expect(sectionsOf(null)).toEqual([])
  })

  it.each([
    [{ state: 'same' }, 'fleet.same', {}],
    [{ state: 'differs', differences: diffs }, 'fleet.differs', { n: 3 }],
    [{ state: 'differs', fields: 5 }, 'fleet.differs', { n: 5 }],
    [{ state: 'missing' }, 'fleet.missing', {}],
    [{ state: 'offline', error: 'i/o timeout' }, 'fleet.offline', { error: 'i/o timeout' }],
    [{ state: 'failed', error: 'bad file' }, 'fleet.failed', { error: 'bad file' }],
  ])('drift %j', (row, key, values) => {
    expect(driftState(row)).toMatchObject({ key, values })
  })

  it('writes only where the preview shows a change, never where it failed', () => {
    const previews = [
      { id: 1, differences: diffs },
      { id: 2, differences: [] },
      { id: 3, error: 'i/o timeout', differences: [] },
      { id: 4, differences: diffs.slice(0, 1) },
    ]
    expect(pushTargets(previews)).toEqual([1, 4])
    expect(previews.map((p) => previewState(p).key)).toEqual([
      'fleet.would_change',
      'fleet.nothing_to_change',
      'fleet.preview_failed',
      'fleet.would_change',
    ])
  })

  it('says done only for a write the read-back holds', () => {
    const results = [{ state: 'ok' }, { state: 'failed', error: 'read back differs' }, { state: 'skipped' }, {}]
    expect(results.map((r) => pushState(r).key)).toEqual(['fleet.pushed', 'fleet.failed', 'fleet.skipped', 'fleet.failed'])
    expect(pushSummary(results, 1000)).toEqual({ ok: 1, failed: 1, skipped: 1, seconds: '1.0' })
  })
})

describe('the fleet texts', () => {
  it.each(['zhCn', 'en'])('%s words every state', (locale) => {
    const { t } = createI18n({ legacy: false, locale, messages }).global
    const texts = [
      t('fleet.reading', { n: 4, of: 11 }),
      t('fleet.differs', { n: 3 }),
      t('fleet.backup_summary', { done: 2, failed: 1, seconds: '1.2' }),
      t('fleet.confirm_push', { file: 'a.yaml', section: 'plans', n: 2, names: 'A, B' }),
    ]
    for (const s of texts) expect(s).not.toMatch(/[{}]/)
    expect(texts[0]).toContain('4')
    expect(texts[3]).toContain('a.yaml')
  })
})
