import { describe, expect, it } from 'vitest'
import { topLevelStatements, withoutHeld } from '../scripts/stylesOnce.mjs'

describe('the build drops from the later styles what the entry styles hold', () => {
  it('splits a sheet into its top-level statements, strings and comments kept whole', () => {
    const css = [
      '@charset "UTF-8";',
      '.a{color:red}',
      '.b:after{content:"}{;"}',
      "/* } */.c{background:url('x;}.svg')}",
      '@media (max-width:10px){.d{margin:0}.e{padding:0}}',
      '@keyframes spin{0%{transform:rotate(0)}to{transform:rotate(1turn)}}',
    ]
    expect(topLevelStatements(css.join(''))).toEqual(css)
  })

  it('drops only statements the entry holds word for word, keeping the order of the rest', () => {
    const held = new Set(['.fade-enter-from{opacity:0}', '@media print{.x{display:none}}'])
    const later = '.a{color:red}.fade-enter-from{opacity:0}.fade-enter-from{opacity:1}@media print{.x{display:none}}.b{color:blue}'
    expect(withoutHeld(later, held)).toBe('.a{color:red}.fade-enter-from{opacity:1}.b{color:blue}')
  })

  it('leaves a sheet with nothing held as it is, an unclosed tail included', () => {
    const css = '.a{color:red}.b{color:blue'
    expect(withoutHeld(css, new Set())).toBe(css)
  })
})
