// Looks a code up in one of the catalogue's dictionaries. A missing code and a
// code the dictionary maps to '' show nothing; a code the dictionary lacks is
// shown as the number itself, so an unexpected value stays visible.
export function dictText(catalogue, name, code) {
  if (code === undefined || code === null || code === '') return ''
  const table = catalogue?.dict?.[name]
  if (!table) return String(code)
  const text = table[String(code)]
  return typeof text === 'string' ? text : String(code)
}
