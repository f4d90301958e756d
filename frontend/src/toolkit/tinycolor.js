// Element Plus shades a custom button colour (el-button `color`) and a menu background
// (el-menu `background-color`) with @ctrl/tinycolor. The build points that import here: this
// class does what those two places ask of the library, number for number, so the pages do not
// carry the rest of it (its table of colour names above all).
//
// It reads hex, rgb()/rgba(), hsl()/hsla(), 'white', 'black' and 'transparent' itself, as the
// library reads them. Any other colour text (red, hwb(), oklch() …) is left to the browser,
// which paints it once on a canvas; without a browser (Node) such text is invalid, as the
// library treats what it cannot read.

const NUMBER = '[+-]?(?:\\d*\\.\\d+|\\d+)(?:e[+-]?\\d+)?'
const UNIT = `${NUMBER}%?`
const IS_UNIT = new RegExp(UNIT)
const HUE_ANGLE = new RegExp(`^(${NUMBER})(deg|grad|rad|turn)$`)
// Parentheses, commas and slashes are optional, and the text may go on after the colour.
const colorFunction = (name, first) =>
  new RegExp(
    `${name}[\\s|(]+(${first})[,|\\s]+(${UNIT})[,|\\s]+(${UNIT})(?:[,|\\s/]+(${UNIT}|none))?\\s*(?:\\)|$)`,
  )
const RGB = colorFunction('rgba?', UNIT)
const HSL = colorFunction('hsla?', `${NUMBER}(?:%|deg|grad|rad|turn)?`)
// The two names Element Plus mixes with itself.
const NAMES = { __proto__: null, white: '#ffffff', black: '#000000' }
// Where CSS has two names for one colour, the library writes the first in its table (gray, not grey).
const FIRST_ALIAS = { __proto__: null, cyan: 'aqua', magenta: 'fuchsia' }

export class TinyColor {
  constructor(color = '') {
    if (color instanceof TinyColor) return color
    const rgb = toChannels(typeof color === 'string' ? readText(color) : color)
    this.originalInput = color
    // Channels below 1 are rounded so that 0.5 is not taken for half of 255 later on.
    this.r = rgb.r < 1 ? Math.round(rgb.r) : rgb.r
    this.g = rgb.g < 1 ? Math.round(rgb.g) : rgb.g
    this.b = rgb.b < 1 ? Math.round(rgb.b) : rgb.b
    this.a = rgb.a
    this.roundA = Math.round(100 * this.a) / 100
    this.format = rgb.format
    this.isValid = rgb.ok
  }

  isDark(threshold = 128) {
    return this.getBrightness() < threshold
  }

  // Perceived brightness, 0 to 255.
  getBrightness() {
    const { r, g, b } = this.toRgb()
    return (r * 299 + g * 587 + b * 114) / 1000
  }

  toRgb() {
    return { r: Math.round(this.r), g: Math.round(this.g), b: Math.round(this.b), a: this.a }
  }

  toHexString() {
    return '#' + hexPair(this.r) + hexPair(this.g) + hexPair(this.b)
  }

  toRgbString() {
    const { r, g, b } = this.toRgb()
    return this.a === 1 ? `rgb(${r}, ${g}, ${b})` : `rgba(${r}, ${g}, ${b}, ${this.roundA})`
  }

  // The colour written the way it came in; translucent hex and names come out as rgba().
  toString() {
    const { format, a } = this
    if (a < 1 && (format === 'name' || (typeof format === 'string' && format.startsWith('hex')))) {
      return format === 'name' && a === 0 ? 'transparent' : this.toRgbString()
    }
    if (format === 'rgb') return this.toRgbString()
    if (format === 'prgb') return percentString(this)
    if (format === 'hsl') return hslString(this)
    if (format === 'hex8') return this.toHexString() + hexPair(parseFloat(a) * 255)
    if (format === 'name') {
      const name = String(this.originalInput).trim().toLowerCase()
      return FIRST_ALIAS[name] ?? name.replace('grey', 'gray')
    }
    return this.toHexString()
  }

  // `amount` percent of the way from this colour to `color`, alpha included.
  mix(color, amount = 50) {
    const rgb1 = this.toRgb()
    const rgb2 = new TinyColor(color).toRgb()
    const p = amount / 100
    return new TinyColor({
      r: (rgb2.r - rgb1.r) * p + rgb1.r,
      g: (rgb2.g - rgb1.g) * p + rgb1.g,
      b: (rgb2.b - rgb1.b) * p + rgb1.b,
      a: (rgb2.a - rgb1.a) * p + rgb1.a,
    })
  }

  tint(amount = 10) {
    return this.mix('white', amount)
  }

  shade(amount = 10) {
    return this.mix('black', amount)
  }
}

// Colour text as the channels it names, still as text where the text gave them; false if it
// names no colour.
function readText(input) {
  const text = input.trim().toLowerCase()
  if (text === 'transparent') return { r: 0, g: 0, b: 0, a: 0, format: 'name' }
  const hex = readHex(NAMES[text] ?? text)
  if (hex) return NAMES[text] ? { ...hex, format: 'name' } : hex
  const rgb = RGB.exec(text)
  if (rgb) return withAlpha({ r: rgb[1], g: rgb[2], b: rgb[3] }, rgb[4])
  const hsl = HSL.exec(text)
  if (hsl) return withAlpha({ h: hsl[1], s: hsl[2], l: hsl[3] }, hsl[4])
  return (text && paintedColor(text)) || false
}

function readHex(text) {
  const digits = text.startsWith('#') ? text.slice(1) : text
  if (!/^(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/.test(digits)) return undefined
  const short = digits.length < 6
  const channel = (i) => (short ? parseInt(digits[i], 16) * 17 : parseInt(digits.substr(2 * i, 2), 16))
  const rgb = { r: channel(0), g: channel(1), b: channel(2), format: 'hex' }
  return digits.length % 4 ? rgb : { ...rgb, a: channel(3) / 255, format: 'hex8' }
}

function withAlpha(channels, alpha) {
  return alpha === undefined ? channels : { ...channels, a: alpha === 'none' ? 0 : alpha }
}

// The browser's own reading of colour text: one pixel painted and read back.
let canvas
function paintedColor(text) {
  if (typeof document === 'undefined' || !CSS.supports('color', text)) return undefined
  canvas ??= document.createElement('canvas').getContext('2d', { willReadFrequently: true })
  canvas.clearRect(0, 0, 1, 1)
  canvas.fillStyle = text
  canvas.fillRect(0, 0, 1, 1)
  const [r, g, b, a] = canvas.getImageData(0, 0, 1, 1).data
  return { r, g, b, a: a / 255, format: /^[a-z]+$/.test(text) ? 'name' : 'hex' }
}

// Channels in 0..255 and alpha in 0..1 from what readText gives (or an {r, g, b, a} object).
function toChannels(color) {
  let rgb = { r: 0, g: 0, b: 0 }
  let ok = false
  let format = false
  if (typeof color === 'object') {
    if (isUnit(color.r) && isUnit(color.g) && isUnit(color.b)) {
      rgb = { r: bound01(color.r, 255) * 255, g: bound01(color.g, 255) * 255, b: bound01(color.b, 255) * 255 }
      ok = true
      format = typeof color.r !== 'number' && String(color.r).endsWith('%') ? 'prgb' : 'rgb'
    } else if (isUnit(color.h) && isUnit(color.s) && isUnit(color.l)) {
      rgb = hslToRgb(hueInDegrees(color.h), toPercent(color.s), toPercent(color.l))
      ok = true
      format = 'hsl'
    }
  }
  const a = boundAlpha(Object.hasOwn(Object(color), 'a') ? color.a : 1)
  const clamp = (c) => Math.min(255, Math.max(c, 0))
  return { ok, format: color.format || format, r: clamp(rgb.r), g: clamp(rgb.g), b: clamp(rgb.b), a }
}

function isUnit(value) {
  if (typeof value === 'number') return !Number.isNaN(value)
  return value !== undefined && IS_UNIT.test(value)
}

// A channel, percentage or hue as a share of 1. A string "1.0" means all of it.
function bound01(n, max) {
  if (typeof n === 'string' && n.includes('.') && !/[%e]/i.test(n) && parseFloat(n) === 1) n = '100%'
  const isPercent = typeof n === 'string' && n.includes('%')
  const value = typeof n === 'number' ? n : parseFloat(n)
  n = max === 360 ? value : Math.min(max, Math.max(0, value))
  if (isPercent) n = Math.trunc(n * max) / 100
  if (Math.abs(n - max) < 0.000001) return 1
  if (max !== 360) return (n % max) / max
  if (!Number.isFinite(n)) return 0
  return (n < 0 ? (n % max) + max : n % max) / max
}

// Alpha from a number, text or percentage; anything outside 0..1 is opaque.
function boundAlpha(a) {
  a = typeof a === 'string' && a.trim().endsWith('%') ? parseFloat(a) / 100 : parseFloat(a)
  return Number.isNaN(a) || a < 0 || a > 1 ? 1 : a
}

// Saturation and lightness given as a share of 1 become 0..100.
function toPercent(n) {
  const value = Number(n)
  return value <= 1 ? value * 100 : n
}

function hueInDegrees(hue) {
  const angle = typeof hue === 'string' && HUE_ANGLE.exec(hue.trim().toLowerCase())
  if (!angle) return hue
  const n = Number(angle[1])
  return { deg: n, grad: n * 0.9, rad: (n * 180) / Math.PI, turn: n * 360 }[angle[2]]
}

function hslToRgb(h, s, l) {
  h = bound01(h, 360)
  s = bound01(s, 100)
  l = bound01(l, 100)
  let r = l
  let g = l
  let b = l
  if (s !== 0) {
    const q = l < 0.5 ? l * (1 + s) : l + s - l * s
    const p = 2 * l - q
    r = hueToChannel(p, q, h + 1 / 3)
    g = hueToChannel(p, q, h)
    b = hueToChannel(p, q, h - 1 / 3)
  }
  // 127.5 must not come out as 127.49999999999999 and be rounded down.
  const denoise = (c) => Math.round(c * 255 * 1e9) / 1e9
  return { r: denoise(r), g: denoise(g), b: denoise(b) }
}

function hueToChannel(p, q, t) {
  if (t < 0) t += 1
  if (t > 1) t -= 1
  if (t < 1 / 6) return p + (q - p) * (6 * t)
  if (t < 1 / 2) return q
  if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6
  return p
}

function hexPair(c) {
  return Math.round(c).toString(16).padStart(2, '0')
}

function percentString(color) {
  const [r, g, b] = [color.r, color.g, color.b].map((c) => Math.round(bound01(c, 255) * 100) + '%')
  return color.a === 1 ? `rgb(${r}, ${g}, ${b})` : `rgba(${r}, ${g}, ${b}, ${color.roundA})`
}

function hslString(color) {
  const r = bound01(color.r, 255)
  const g = bound01(color.g, 255)
  const b = bound01(color.b, 255)
  const max = Math.max(r, g, b)
  const min = Math.min(r, g, b)
  const d = max - min
  const l = (max + min) / 2
  let h = 0
  let s = 0
  if (d !== 0) {
    s = l > 0.5 ? d / (2 - max - min) : d / (max + min)
    if (max === r) h = (g - b) / d + (g < b ? 6 : 0)
    else if (max === g) h = (b - r) / d + 2
    else h = (r - g) / d + 4
    h /= 6
  }
  const [H, S, L] = [Math.round(h * 360), Math.round(s * 100), Math.round(l * 100)]
  return color.a === 1 ? `hsl(${H}, ${S}%, ${L}%)` : `hsla(${H}, ${S}%, ${L}%, ${color.roundA})`
}
