import { describe, expect, it } from 'vitest'
import { createI18n } from 'vue-i18n'
import { messages } from '../src/i18n/index.js'
import {
  applyEvent,
  applyReport,
  choiceState,
  chosenIds,
  fleetMachines,
  idsFromQuery,
  pathProblem,
  previewState,
  pushTargets,
  rowPercent,
  rowState,
  sectionsOf,
  summaryOf,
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

describe('the path fields', () => {
  it.each([
    ['', 'fleet.folder_empty'],
    ['   ', 'fleet.folder_empty'],
    ['/tmp/a\nb', 'fleet.path_bad'],
    ['/home/op/快照 2026', null],
    ['C:\\Snapshots', null],
  ])('%j -> %j', (text, problem) => {
    expect(pathProblem(text)).toBe(problem)
  })
})

describe("a job's rows", () => {
  const event = (job, row) => ({ job, kind: 'backup', index: 0, row })

  it('follow each controller from waiting to reading to done or failed', () => {
    let r = waitingRows([1, 2, 3])
    expect(r.map((x) => rowState(x).key)).toEqual(['fleet.waiting', 'fleet.waiting', 'fleet.waiting'])
    r = applyEvent(r, 5, event(5, { id: 2, state: 'reading', n: 4, of: 11 }))
    r = applyEvent(r, 5, event(5, { id: 1, state: 'failed', error: 'i/o timeout' }))
    r = applyEvent(r, 5, event(4, { id: 3, state: 'done' })) // another job's
    r = applyEvent(r, 5, event(5, { id: 9, state: 'done' })) // not in this job
    r = applyEvent(r, 5, { job: 5, finished: true, summary: {} })
    expect(r.map(rowState)).toMatchObject([
      { key: 'fleet.failed', values: { error: 'i/o timeout' } },
      { key: 'fleet.reading', values: { n: 4, of: 11 } },
      { key: 'fleet.waiting' },
    ])
    expect(r.map(rowPercent)).toEqual([null, 36, null])
  })

  it('never put an ended row back to an earlier state (a report older than an event)', () => {
    let r = applyEvent(waitingRows([1]), 1, event(1, { id: 1, state: 'done', file: '/s/A.yaml' }))
    r = applyReport(r, { rows: [{ id: 1, state: 'reading', n: 11, of: 11 }] })
    expect(r[0]).toMatchObject({ state: 'done', file: '/s/A.yaml' })
    // a push's row goes from reading to writing and back to reading (the read-back)
    r = applyReport(waitingRows([2]), { rows: [{ id: 2, state: 'writing', n: 1, of: 1 }] })
    r = applyReport(r, { rows: [{ id: 2, state: 'reading', step: 'read_back', n: 1, of: 1 }] })
    expect(rowState(r[0]).key).toBe('fleet.reading_back')
  })

  it('count every row that ended without its file as failed, an offline one too', () => {
    const ended = [{ state: 'done' }, { state: 'offline', error: 'Connection refused' }, { state: 'failed' }, { state: 'cancelled' }]
    expect(summaryOf(ended, null, 'backup')).toMatchObject({ done: 1, failed: 3 })
    // a push: not written after a stop is not a failure of its own
    expect(summaryOf(ended.concat({ state: 'skipped' }), null, 'push')).toMatchObject({ done: 1, failed: 2, skipped: 2 })
    // drift: whatever is neither same, differs, missing nor offline did not compare
    expect(summaryOf([{ state: 'same' }, { state: 'offline' }, { state: 'cancelled' }, { state: 'failed' }], null, 'drift')).toMatchObject({
      same: 1,
      offline: 1,
      failed: 2,
    })
  })

  it('count by state, with the engine’s time', () => {
    const done = [{ state: 'done' }, { state: 'failed' }, { state: 'done' }, { state: 'skipped' }]
    expect(summaryOf(done, { summary: { seconds: 2.345 } }, 'push')).toMatchObject({ done: 2, failed: 1, skipped: 1, seconds: '2.35' })
    expect(summaryOf([], null)).toMatchObject({ done: 0, seconds: '0.00' })
  })
})

describe('drift and push', () => {
  const diffs = [
    { family: 'plans', item: [{ kind: 'plan', no: 1 }], field: 'cycle', before: 80, after: 90 },
    { family: 'plans', item: [{ kind: 'plan', no: 2 }], field: 'cycle', before: 80, after: 90 },
    { family: 'stages', item: [{ kind: 'stage', no: 1 }], field: 'x', before: 1, after: 2 },
  ]

  it('name the sections that differ once each, in order', () => {
    expect(sectionsOf({ differences: diffs })).toEqual(['plans', 'stages'])
    expect(sectionsOf({ sections: ['plans'], differences: diffs })).toEqual(['plans'])
    expect(sectionsOf(null)).toEqual([])
  })

  it.each([
    [{ state: 'same' }, 'fleet.same', {}],
    [{ state: 'differs', differences: diffs }, 'fleet.differs', { n: 3 }],
    [{ state: 'missing' }, 'fleet.missing', {}],
    [{ state: 'offline', error: 'i/o timeout' }, 'fleet.offline', { error: 'i/o timeout' }],
    [{ state: 'failed', error: 'bad file' }, 'fleet.failed', { error: 'bad file' }],
    [{ state: 'something new', error: 'x' }, 'fleet.failed', { error: 'x' }],
  ])('a drift row %j', (row, key, values) => {
    expect(rowState(row)).toMatchObject({ key, values })
  })

  it('writes only where the preview shows a change, never where it failed or did not answer', () => {
    const previews = [
      { id: 1, state: 'differs', differences: diffs },
      { id: 2, state: 'same', differences: [] },
      { id: 3, state: 'offline', error: 'i/o timeout' },
      { id: 4, state: 'failed', error: 'busy' },
      { id: 5, state: 'differs', differences: diffs.slice(0, 1) },
      { id: 6, state: 'reading', n: 3, of: 11 },
    ]
    expect(pushTargets(previews)).toEqual([1, 5])
    expect(previews.map((p) => previewState(p).key)).toEqual([
      'fleet.would_change',
      'fleet.nothing_to_change',
      'fleet.offline',
      'fleet.failed',
      'fleet.would_change',
      'fleet.reading',
    ])
  })

  it('says done only where the engine says the controller holds it', () => {
    const results = [{ state: 'done' }, { state: 'failed', error: 'read back differs' }, { state: 'skipped' }, {}]
    expect(results.map((r) => rowState(r).key)).toEqual(['fleet.done', 'fleet.failed', 'fleet.skipped', 'fleet.failed'])
  })
})

describe('the fleet texts', () => {
  it.each(['zhCn', 'en'])('%s words every state with its values', (locale) => {
    const { t } = createI18n({ legacy: false, locale, messages }).global
    const rowsOfEveryState = ['waiting', 'reading', 'writing', 'done', 'failed', 'same', 'differs', 'missing', 'offline', 'skipped', 'cancelled']
      .map((state) => ({ state, n: 4, of: 11, error: 'i/o timeout', differences: [{ family: 'plans' }] }))
      .concat([{ state: 'reading', step: 'before', n: 1, of: 11 }, { state: 'reading', step: 'read_back', n: 2, of: 11 }])
    const texts = rowsOfEveryState.map((r) => {
      const s = rowState(r)
      return t(s.key, s.values)
    })
    texts.push(t('fleet.backup_summary', summaryOf([], null)), t('fleet.confirm_push', { file: 'a.yaml', section: 'plans', n: 2, names: 'A, B' }))
    for (const s of texts) expect(s).not.toMatch(/[{}]|^fleet\./)
    expect(new Set(texts).size).toBe(texts.length)
  })
})
