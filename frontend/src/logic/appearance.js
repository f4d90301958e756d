import { i18n } from '../i18n/index.js'

// The catalogue, the toolkit's texts (the store's locale), the document's language and the
// window title in `lang`.
export function applyLanguage(lang, store) {
  i18n.global.locale.value = lang
  store.commit('locale', lang)
  document.documentElement.lang = lang === 'zhCn' ? 'zh-CN' : 'en'
  window.runtime.WindowSetTitle(i18n.global.t('message.win_title')).catch(() => {})
}

// The root element's class and the window's theme: dark for "dark", light for "blue".
export function applyTheme(theme) {
  const root = document.documentElement.classList
  root.remove('blue', 'dark')
  root.add(theme)
  window.runtime.WindowSetTheme(theme === 'dark' ? 'dark' : 'light').catch(() => {})
}
