import { describe, expect, it } from 'vitest'
import { columnWidths } from '../src/logic/columnWidths.js'

const list = [{ width: 50 }, { minWidth: 80 }, { minWidth: 185 }, { width: 100 }, { width: 190 }]

describe('column widths', () => {
  it.each([
    ['not measured yet: fixed and minimum widths', list, 0, [50, 80, 185, 100, 190]],
    ['too narrow: the same, the table scrolls', list, 400, [50, 80, 185, 100, 190]],
    ['exactly the sum', list, 605, [50, 80, 185, 100, 190]],
    // 395 spare: 185 * 395 / 265 = 275.7 -> 275 to the second, 120 to the first
    ['room to spare, shared by minimum', list, 1000, [50, 200, 460, 100, 190]],
    ['one flexible column takes it all', [{ width: 50 }, { minWidth: 100 }], 300, [50, 250]],
    ['no minimum given counts as 80', [{}, { minWidth: 240 }], 640, [160, 480]],
    ['only fixed columns never grow', [{ width: 50 }, { width: 60 }], 500, [50, 60]],
  ])('%s', (_, columns, room, widths) => {
    expect(columnWidths(columns, room)).toEqual(widths)
  })

  it('fills the room exactly whatever the rounding', () => {
    for (const room of [606, 777, 1001, 1920]) {
      expect(columnWidths(list, room).reduce((a, b) => a + b, 0)).toBe(room)
    }
  })
})
