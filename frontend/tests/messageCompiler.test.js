import { describe, expect, it } from 'vitest'
import { createSSRApp, h } from 'vue'
import { renderToString } from 'vue/server-renderer'
import { createI18n, Translation } from 'vue-i18n'
import { i18n, messages } from '../src/i18n/index.js'
import { compileMessage } from '../src/i18n/messageCompiler.js'

// The pages' catalogue as the pages build it (our compiler), and the same catalogue under
// vue-i18n's own compiler, which Vitest still loads: the two must read every message alike.
const options = { legacy: false, locale: 'zhCn', fallbackLocale: 'zhCn', missingWarn: false, fallbackWarn: false }
const reference = createI18n({ ...options, messages })

function entries(obj, prefix = '') {
  return Object.entries(obj).flatMap(([k, v]) =>
    typeof v === 'string' ? [[`${prefix}${k}`, v]] : entries(v, `${prefix}${k}.`),
  )
}

// A value for every placeholder a message names, as strings and as numbers.
function samples(text) {
  const names = [...text.matchAll(/\{\s*([^{}\s]+)\s*\}/g)].map((m) => m[1])
  return [
    Object.fromEntries(names.map((n) => [n, `«${n}»`])),
    Object.fromEntries(names.map((n, i) => [n, i + 7])),
  ]
}

// One catalogue under our compiler and under vue-i18n's.
function pair(catalogue) {
  return [
    createI18n({ ...options, messages: { zhCn: catalogue }, messageCompiler: compileMessage }),
    createI18n({ ...options, messages: { zhCn: catalogue } }),
  ]
}
const bothOn = (catalogue) => pair(catalogue).map((instance) => instance.global)

describe('message compiler', () => {
  for (const locale of Object.keys(messages)) {
    it(`reads every ${locale} message as vue-i18n's own compiler does`, () => {
      i18n.global.locale.value = locale
      reference.global.locale.value = locale
      const all = entries(messages[locale])
      expect(all.length).toBeGreaterThan(300)
      let withPlaceholders = 0
      for (const [key, text] of all) {
        const expected = reference.global.t(key)
        expect(i18n.global.t(key), key).toBe(expected)
        expect(i18n.global.t(key, 2), key).toBe(reference.global.t(key, 2))
        for (const values of samples(text)) {
          expect(i18n.global.t(key, values), key).toBe(reference.global.t(key, values))
        }
        if (/\{/.test(text)) {
          withPlaceholders += 1
          // The values really went in, so the two did not merely agree on leaving them out.
          expect(i18n.global.t(key, samples(text)[0]), key).not.toBe(expected)
        }
      }
      expect(withPlaceholders).toBeGreaterThan(20)
      i18n.global.locale.value = 'zhCn'
    })
  }

  it.each([
    ['plain text', 'Plain text', {}],
    ['empty message', '', {}],
    ['only spaces', '  ', {}],
    ['placeholder alone', '{name}', { name: 'A' }],
    ['placeholders side by side', '{a}{b}', { a: 1, b: 2 }],
    ['spaces around placeholders', ' x {a} y {b} ', { a: 'A', b: 'B' }],
    ['name with digits, dash, dollar', '{a1}/{_x}/{a-b}/{a$}', { a1: 1, _x: 2, 'a-b': 3, a$: 4 }],
    ['missing value', 'left {gone} right', {}],
    ['null and undefined values', '{a},{b}', { a: null, b: undefined }],
    ['number, boolean, zero', '{a} {b} {c}', { a: 1.5, b: false, c: 0 }],
    ['object and array values', '{a} {b}', { a: { x: 1 }, b: [1, 2] }],
    ['escaped braces', 'a \\{b\\} c', {}],
    ['escaped at and pipe', 'mail\\@host \\| x', {}],
    ['escaped backslash before a placeholder', 'a\\\\{b}', { b: 'B' }],
    ['lone backslash', 'C:\\dir \\n', {}],
    ['trailing backslash', 'end\\', {}],
    ['line ends', 'a\r\nb\nc\rd\u2028e\u2029f', {}],
    ['CJK text', '信号机“{name}”已被删除。', { name: '路口' }],
    ['full-width punctuation next to a placeholder', '（{n}）：', { n: 3 }],
  ])('%s reads alike', (_, text, values) => {
    const [ours, theirs] = bothOn({ m: text })
    expect(ours.t('m', values)).toBe(theirs.t('m', values))
    expect(ours.t('m')).toBe(theirs.t('m'))
  })

  it.each([
    ['list values', 'first {0}, second {1}, third {2}', ['A', 7]],
    ['list placeholder given named values', 'x {0} y', { 0: 'zero' }],
  ])('%s read alike', (_, text, values) => {
    const [ours, theirs] = bothOn({ m: text })
    expect(ours.t('m', values)).toBe(theirs.t('m', values))
  })

  it('reads default messages, rt() and the plain lookups alike', () => {
    const [ours, theirs] = bothOn({ a: { b: 'B {x}' } })
    const calls = [
      (g) => g.t('no.such', { x: 1 }, 'default {x}'),
      (g) => g.t('no.such'),
      (g) => g.rt('raw {x} text', { x: 5 }),
      (g) => g.te('a.b'),
      (g) => g.tm('a'),
    ]
    for (const call of calls) expect(call(ours)).toEqual(call(theirs))
  })

  it('gives <i18n-t> the same nodes', async () => {
    const catalogue = { text: 'plain', one: 'Go to {place} now', two: '{a} and {b}', esc: 'x \\{y\\}', list: '{0}!' }
    const render = async (instance, keypath) => {
      const app = createSSRApp({
        render: () => h(Translation, { keypath, tag: 'p', scope: 'global' }, { place: () => h('b', 'there'), a: () => 'A', b: () => h('i', 'B'), 0: () => 'zero' }),
      })
      app.use(instance)
      return renderToString(app)
    }
    for (const keypath of Object.keys(catalogue)) {
      const [ours, theirs] = pair(catalogue)
      expect(await render(ours, keypath), keypath).toBe(await render(theirs, keypath))
    }
  })

  // Syntax the full compiler knows (or rejects) and ours does not take: each one is refused by
  // name rather than shown differently from what vue-i18n would show.
  it.each([
    ['plural', 'no apples | one apple | {count} apples'],
    ['plural without spaces', 'car|cars'],
    ['linked message', 'See @:message.name'],
    ['linked message with modifier', '@.upper:message.name'],
    ['linked message in braces', '@:{message.name}'],
    ['literal', "Mail {'@'} here"],
    ['spaces inside the braces', 'Hello { name }'],
    ['negative list index', 'x {-1}'],
    ['dotted placeholder', '{a.b}'],
    ['non-ASCII placeholder name', '{名称}'],
    ['stray closing brace', 'a } b'],
    ['unclosed brace', 'a {name'],
    ['empty braces', 'a {} b'],
    ['nested braces', '{{name}}'],
    ['bare at sign', 'user@example.org'],
  ])('refuses %s', (_, text) => {
    expect(() => compileMessage(text, { key: 'bad.entry', locale: 'en' })).toThrow(/"bad\.entry" \(en\)/)
    const [ours] = bothOn({ bad: { entry: text } })
    expect(() => ours.t('bad.entry', { count: 2, name: 'N' })).toThrow(/bad\.entry/)
  })

  it('is refused where vue-i18n would read the entry otherwise', () => {
    const [, theirs] = bothOn({ plural: 'car | cars', linked: 'See @:name', name: 'N', literal: "{'@'}" })
    expect(theirs.t('plural', 2)).toBe('cars')
    expect(theirs.t('linked')).toBe('See N')
    expect(theirs.t('literal')).toBe('@')
  })

  it('refuses a message that is not text', () => {
    expect(() => compileMessage({ type: 0, body: { static: 'x' } }, { key: 'k' })).toThrow(/"k" is not a string/)
  })
})
