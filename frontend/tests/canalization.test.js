import { describe, expect, it } from 'vitest'
import { toggleGreen, startable } from '../src/logic/special.js'
import { settle } from '../src/bridge.js'

describe('lamp ticks', () => {
  it.each([
    [[], 1, true, [1]],
    [[1], 1, true, [1]],
    [[1, 3], 1, false, [3]],
    [[3], 1, false, [3]],
    [null, 2, true, [2]],
  ])('%j, phase %i ticked %s -> %j', (list, phase, ticked, out) => {
    expect(toggleGreen(list, phase, ticked)).toEqual(out)
  })
})

describe('one-click start', () => {
  it.each([
    [{ id: 2, special_model: 49 }, true],
    [{ id: 2 }, false],
    [{ special_model: 49 }, false],
    [null, false],
  ])('%j -> %s', (row, ok) => {
    expect(startable(row)).toBe(ok)
  })
})

describe('bridge replies', () => {
  it.each([
    ['{"result":[1,2]}', [1, 2]],
    [{ result: 0 }, 0],
    ['{"result":null}', null],
    ['{}', null],
    [{ error: '' , result: 5 }, 5],
  ])('%j resolves to %j', (reply, out) => {
    expect(settle(reply)).toEqual(out)
  })

  it.each([
    ['{"error":"no response"}', 'no response'],
    [{ error: 'read error' }, 'read error'],
    ['not json', 'bad reply from back end'],
  ])('%j rejects with %j', (reply, text) => {
    expect(() => settle(reply)).toThrow(text)
  })
})
