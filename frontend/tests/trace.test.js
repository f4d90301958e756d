import { describe, expect, it } from 'vitest'
import { hexPieces, matchesFilter, mergeRows, objectKey, rowLimit, spanKind } from '../src/logic/trace.js'
import { messages } from '../src/i18n/index.js'

const row = (seq, extra = {}) => ({ seq, outcome: 'reply', type: 32, items: [], ...extra })

describe('trace rows', () => {
  it('puts new rows first, skips those already kept and keeps the ring bound', () => {
    let kept = mergeRows([], [row(2), row(3)], rowLimit(2))
    expect(kept.map((r) => r.seq)).toEqual([3, 2])
    kept = mergeRows(kept, [row(3), row(4), row(5), row(6)], rowLimit(2))
    expect(kept.map((r) => r.seq)).toEqual([6, 5, 4, 3])
    expect(mergeRows(kept, [], 4)).toBe(kept)
  })

  it('filters by outcome, frame type and object address or name', () => {
    const r = row(3, { outcome: 'crc_error', type: 33, items: [{ address: '9.2.6.1', name: 'plan' }] })
    const cases = [
      [{}, true],
      [{ outcomes: ['crc_error'] }, true],
      [{ outcomes: ['reply'] }, false],
      [{ types: [33] }, true],
      [{ types: [32] }, false],
      [{ object: '9.2' }, true],
      [{ object: '9.2.6.1' }, true],
      [{ object: '19.2' }, false],
      [{ object: '9.20' }, false],
      [{ object: 'PLAN' }, true],
      [{ object: '方案' }, true],
    ]
    for (const [filter, want] of cases) expect(matchesFilter(r, filter, () => '方案'), JSON.stringify(filter)).toBe(want)
  })
})

describe('frame hex', () => {
  it('cuts the bytes into fields with the escape bytes marked', () => {
    const pieces = hexPieces('55 7E 00 5C 7D 7D', [
      { field: 'preamble', start: 0, length: 1 },
      { field: 'start', start: 1, length: 1 },
      { field: 'item 1', start: 2, length: 3 },
      { field: 'end', start: 5, length: 1 },
    ], [3])
    expect(pieces.map((p) => [p.field, p.escape, p.text])).toEqual([
      ['preamble', false, '55'],
      ['start', false, '7E'],
      ['item 1', false, '00'],
      ['item 1', true, '5C'],
      ['item 1', false, '7D'],
      ['end', false, '7D'],
    ])
    expect(spanKind('item 12')).toEqual(['item', 12])
    expect(spanKind('crc')).toEqual(['crc', null])
  })

  it('names every object of the tables in both languages', () => {
    expect(objectKey('203.1.0.0')).toBe('203_1')
    const zh = Object.keys(messages.zhCn.trace.objects_by_address).sort()
    expect(Object.keys(messages.en.trace.objects_by_address).sort()).toEqual(zh)
    expect(Object.keys(messages.en.trace.outcomes).sort()).toEqual(Object.keys(messages.zhCn.trace.outcomes).sort())
  })
})
