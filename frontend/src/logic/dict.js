// Looks a code up in one of the catalogue's dictionaries. A missing code and a
// code the dictionary maps to '' show nothing; a code the dictionary lacks is
// shown as the number itself, so an unexpected value stays visible.
// `textOf(name, code)` gives the dictionary's text of a code, or undefined.
export function dictText(textOf, name, code) {
  if (code === undefined || code === null || code === '') return ''
  const text = textOf(name, String(code))
  return typeof text === 'string' ? text : String(code)
}

// The texts of a plain catalogue (as written, before the build compiles it).
export const catalogueTexts = (catalogue) => (name, code) => catalogue?.dict?.[name]?.[code]
