// Vite plugin, build only: the toolkit gives each widget a stylesheet of its own, and several of
// them carry the same shared rules (its transitions), so the later chunk's styles repeat rules
// the entry's styles hold already. The later styles are only ever added after the entry's, which
// stay, so a rule repeated word for word says nothing new there: it is dropped from them.

// The top-level statements of a style sheet: rules and at-rule blocks (up to their closing
// brace) and statements such as @import (up to their semicolon), strings and comments kept whole.
export function topLevelStatements(css) {
  const out = []
  let depth = 0
  let start = 0
  for (let i = 0; i < css.length; i++) {
    const c = css[i]
    if (c === '"' || c === "'") {
      for (i++; i < css.length && css[i] !== c; i++) if (css[i] === '\\') i++
    } else if (c === '/' && css[i + 1] === '*') {
      const end = css.indexOf('*/', i + 2)
      i = end < 0 ? css.length : end + 1
    } else if (c === '{') depth++
    else if (c === '}' || (c === ';' && depth === 0)) {
      if (c === '}') depth--
      if (depth === 0) {
        out.push(css.slice(start, i + 1))
        start = i + 1
      }
    }
  }
  if (start < css.length) out.push(css.slice(start))
  return out
}

// `css` without the rules `held` (a Set of statements, trimmed) has already.
export function withoutHeld(css, held) {
  return topLevelStatements(css)
    .filter((s) => !held.has(s.trim()))
    .join('')
}

export function stylesOnce() {
  return {
    name: 'quorvel-styles-once',
    apply: 'build',
    enforce: 'post',
    generateBundle(_, bundle) {
      const entry = Object.values(bundle).find((c) => c.type === 'chunk' && c.isEntry)
      const first = new Set(entry?.viteMetadata?.importedCss ?? [])
      const held = new Set()
      for (const name of first) for (const s of topLevelStatements(String(bundle[name].source))) held.add(s.trim())
      for (const [name, file] of Object.entries(bundle)) {
        if (file.type !== 'asset' || !name.endsWith('.css') || first.has(name)) continue
        file.source = withoutHeld(String(file.source), held)
      }
    },
  }
}
