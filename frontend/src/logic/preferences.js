// The operator's language and theme, kept in the browser's storage for this program's pages, so
// that a reload, a new tab or the next start shows them as they were left.
export const LANGUAGE_KEY = 'quorvel.language'
export const THEME_KEY = 'quorvel.theme'
export const LANGUAGES = ['zhCn', 'en']
export const THEMES = ['blue', 'dark']

function storage() {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null // storage refused (a locked-down profile): the choice lasts for this page only
  }
}

function read(key, allowed) {
  try {
    const v = storage()?.getItem(key)
    return allowed.includes(v) ? v : allowed[0]
  } catch {
    return allowed[0]
  }
}

function write(key, value) {
  try {
    storage()?.setItem(key, value)
  } catch {
    /* not kept: the page still follows the choice */
  }
}

export const storedLanguage = () => read(LANGUAGE_KEY, LANGUAGES)
export const storedTheme = () => read(THEME_KEY, THEMES)
export const keepLanguage = (lang) => write(LANGUAGE_KEY, lang)
export const keepTheme = (theme) => write(THEME_KEY, theme)

// The folder the fleet screens last backed up into or compared with (any text the operator typed).
export const FOLDER_KEY = 'quorvel.fleet.folder'
export function keptFolder() {
  try {
    return storage()?.getItem(FOLDER_KEY) ?? ''
  } catch {
    return ''
  }
}
export const keepFolder = (path) => write(FOLDER_KEY, path)
