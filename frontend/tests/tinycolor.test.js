import { readFileSync } from 'node:fs'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
// The library itself, by its file: the bare name may be pointed at our class by the build.
import { TinyColor as Library } from '@ctrl/tinycolor/dist/module/index.js'
import { names } from '@ctrl/tinycolor/dist/module/css-color-names.js'
import { TinyColor } from '../src/toolkit/tinycolor.js'
import { launchBrowser } from '../e2e/harness.mjs'

// What Element Plus asks of a colour, each as a self-contained function of the class and the
// input, so the same code runs here and in the browser.
const operations = {
  reads: (T, x) => {
    const c = new T(x)
    return [c.r, c.g, c.b, c.a, c.roundA, c.format, c.isValid]
  },
  writes: (T, x) => {
    const c = new T(x)
    return [c.toString(), c.toHexString(), c.toRgbString(), c.toRgb(), c.getBrightness()]
  },
  isDark: (T, x) => [new T(x).isDark(), new T(x).isDark(100), new T(x).isDark(200)],
  // el-button `color`, light theme: tint(n).toString(); dark theme: mix('#141414', n).toString()
  buttonLight: (T, x) => [20, 30, 50, 80, 90].map((n) => new T(x).tint(n).toString()),
  buttonDark: (T, x) => [20, 30, 50, 80, 90].map((n) => new T(x).mix('#141414', n).toString()),
  // el-menu `background-color`
  menu: (T, x) => new T(x).shade(20).toString(),
  defaults: (T, x) => {
    const c = new T(x)
    return [c.tint(), c.shade(), c.mix('#fff')].map((m) => [m.toString(), m.toHexString(), m.a])
  },
  mixedColour: (T, x) => {
    const m = new T(x).mix({ r: 10.4, g: 200.6, b: 0, a: 0.5 }, 35)
    return [m.r, m.g, m.b, m.a, m.format, m.isValid, m.toString(), m.toHexString()]
  },
  itself: (T, x) => {
    const c = new T(x)
    return new T(c) === c
  },
}

const inputs = [
  // the toolkit's theme colours
  '#409eff', '#67c23a', '#e6a23c', '#f56c6c', '#909399',
  // hex: short, upper case, without '#', with alpha, as read from a CSS variable
  '#fff', '#ABCDEF', '409eff', 'abc', '#ff000080', '#f008', 'ff0000ff', ' #409eff', '\t#67C23A\n',
  // rgb(): commas, spaces, slash alpha, percentages, "1.0", out of range, text after it
  'rgb(64, 158, 255)', 'rgb(64 158 255)', '  RGBA(64,158,255,0.5) ', 'rgb(64 158 255 / 50%)',
  'rgba(0, 0, 0, none)', 'rgb(50%, 25%, 100%)', 'rgba(50%, 25%, 100%, 0.3)', 'rgb(120%, 0, 0)',
  'rgb(33.3%, 12.34%, 0.5%)', 'rgb(1.0, 0.5, 0)', 'rgb(300, -5, 127.5)', 'rgb 10 20 30',
  'rgb(1e2, 2, 3)', 'rgba(1, 2, 3, 2)',
  // hsl(): percentages and shares of 1, angles, negative hue, alpha
  'hsl(210, 100%, 62.5%)', 'hsl(210 50% 40%)', 'hsla(120, 50%, 40%, 0.3)', 'hsl(0.5turn 40% 60%)',
  'hsl(1rad, 0.5, 0.5)', 'hsl(200grad 30% 70% / 25%)', 'hsl(-30, 50%, 50%)', 'hsl(-700, 60%, 50%)',
  'hsl(210, 33.33%, 47.77%)', 'hsl(400, 100%, 50%)',
  'hsl(0, 0%, 50%)', 'hsl(50%, 50%, 50%)',
  // the names Element Plus mixes with, and transparent
  'white', 'black', ' White ', 'transparent',
  // no colour
  '', '   ', 'not a colour', '#12345', '#ggg', 'rgb(1, 2)', 'constructor', '##fff',
  // objects, as mix() builds them
  { r: 64.5, g: 158.2, b: 255, a: 0.75 }, { r: 0.4, g: 0.6, b: 1 }, { r: 300, g: -5, b: 127.5, a: 3 },
]

function compare(ours, theirs) {
  for (const [name, op] of Object.entries(operations)) expect(ours[name], name).toEqual(theirs[name])
}
const run = (T, x) => Object.fromEntries(Object.entries(operations).map(([name, op]) => [name, op(T, x)]))

describe('TinyColor stand-in', () => {
  it.each(inputs.map((x) => [JSON.stringify(x), x]))('%s reads, mixes and writes as the library', (_, x) => {
    compare(run(TinyColor, x), run(Library, x))
  })

  it('leaves other colour names unread without a browser, as the library leaves bad text', () => {
    for (const x of ['red', 'RebeccaPurple', 'hwb(120 10% 20%)']) {
      compare(run(TinyColor, x), run(Library, 'bogus'))
    }
  })

  describe('in a browser', () => {
    let browser
    beforeAll(async () => {
      browser = await launchBrowser()
      const source = readFileSync(new URL('../src/toolkit/tinycolor.js', import.meta.url), 'utf8')
      await browser.page.addScriptTag({ type: 'module', content: `${source}\nwindow.TinyColor = TinyColor` })
      await browser.page.waitForFunction(() => window.TinyColor)
    }, 60000)
    afterAll(() => browser?.close())

    // The operations on each input, run on our class inside the page.
    const inPage = (list) =>
      browser.page.evaluate(
        ([list, ops]) => {
          const fns = Object.entries(ops).map(([name, src]) => [name, (0, eval)(src)])
          return list.map((x) => Object.fromEntries(fns.map(([name, op]) => [name, op(window.TinyColor, x)])))
        },
        [list, Object.fromEntries(Object.entries(operations).map(([name, op]) => [name, op.toString()]))],
      )

    it('reads every CSS colour name as the library does, through the browser', async () => {
      const list = [...Object.keys(names), ' RebeccaPurple', 'CYAN', 'bogus', 'ffff']
      const ours = await inPage(list)
      list.forEach((x, i) => compare(ours[i], run(Library, x)))
    }, 60000)

    it('reads colour text the library does not know as the browser paints it', async () => {
      const [hwb, oklch] = await inPage(['hwb(120 10% 20%)', 'oklch(0.6 0.1 250)'])
      expect(hwb.writes.slice(0, 2)).toEqual(['#1acc1a', '#1acc1a'])
      expect(hwb.buttonLight).toEqual(run(Library, '#1acc1a').buttonLight)
      // The library converts oklch() by its own arithmetic; the browser's may round apart by one.
      const theirs = new Library('oklch(0.6 0.1 250)').toRgb()
      for (const c of ['r', 'g', 'b']) expect(Math.abs(oklch.writes[3][c] - theirs[c])).toBeLessThanOrEqual(1)
      expect(oklch.writes[3].a).toBe(1)
    }, 60000)
  })
})
