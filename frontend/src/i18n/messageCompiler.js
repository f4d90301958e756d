// The pages carry vue-i18n without its message compiler (see vite.config.js); this one turns the
// catalogue's strings into the message functions vue-i18n calls. It knows the part of the message
// syntax the catalogues use: plain text, named placeholders {name}, list placeholders {0}, and the
// text escapes \{ \} \@ \| \\. It gives the same text as vue-i18n's own compiler for all of it
// (tests/messageCompiler.test.js holds both to every catalogue entry). Anything else -- plurals
// "a | b", linked messages "@:key" and their modifiers, literals {'x'}, spaces inside braces --
// is refused with an error naming the message, so a new entry never shows up half translated.

const PLACEHOLDER = /\{(?:([A-Za-z_][\w$-]*)|(\d+))\}/y
const ESCAPABLE = '{}@|\\'
const RESERVED = '{}@|'
// The full compiler reads CR LF and the two Unicode line separators as one line feed.
const LINE_END = /\r\n|\u2028|\u2029/g

// Cached per locale, key and text, as vue-i18n caches its own: it stamps each compiled function
// with the locale and key it was resolved for.
const compiled = new Map()

export function compileMessage(source, context = {}) {
  if (typeof source !== 'string') refuse(context, 'is not a string', source)
  const cacheKey = context.onCacheKey ? context.onCacheKey(source) : source
  let message = compiled.get(cacheKey)
  if (!message) {
    message = messageFunction(parse(source, context))
    compiled.set(cacheKey, message)
  }
  return message
}

// Splits a message into text runs (strings) and placeholders ({ name } or { index }).
function parse(source, context) {
  const text = source.replace(LINE_END, '\n')
  const parts = []
  let run = ''
  let i = 0
  while (i < text.length) {
    const ch = text[i]
    if (ch === '\\' && ESCAPABLE.includes(text[i + 1])) {
      run += text[i + 1]
      i += 2
    } else if (ch === '{') {
      PLACEHOLDER.lastIndex = i
      const m = PLACEHOLDER.exec(text)
      if (!m) refuse(context, `has an unsupported placeholder at ${i}`, source)
      if (run) parts.push(run)
      run = ''
      parts.push(m[1] !== undefined ? { name: m[1] } : { index: Number(m[2]) })
      i = PLACEHOLDER.lastIndex
    } else if (RESERVED.includes(ch)) {
      refuse(context, `uses "${ch}" at ${i} (plural, linked message or stray brace); escape it as \\${ch} for the character`, source)
    } else {
      run += ch
      i += 1
    }
  }
  if (run) parts.push(run)
  return parts
}

// The message context (ctx) is vue-i18n's: named and list look the values up, interpolate turns
// one into display text, normalize joins the pieces (or makes nodes of them for <i18n-t>).
function messageFunction(parts) {
  if (parts.every((p) => typeof p === 'string')) {
    const text = parts.join('')
    return (ctx) => (ctx.type === 'text' ? text : ctx.normalize([text]))
  }
  return (ctx) =>
    ctx.normalize(
      parts.map((p) =>
        typeof p === 'string' ? p : ctx.interpolate(p.name !== undefined ? ctx.named(p.name) : ctx.list(p.index)),
      ),
    )
}

function refuse(context, why, source) {
  const name = [context.key !== undefined && `"${context.key}"`, context.locale && `(${context.locale})`]
  throw new SyntaxError(['Message', ...name.filter(Boolean), why].join(' ') + `: ${JSON.stringify(source)}`)
}
