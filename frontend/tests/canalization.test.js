import { describe, expect, it } from 'vitest'
import { toggleGreen } from '../src/logic/canalization.js'
import { startable } from '../src/logic/special.js'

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
