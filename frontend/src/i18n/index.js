import { createI18n } from 'vue-i18n'
import zhCn from './zhCn.js'
import en from './en.js'
import { dictText } from '../logic/dict.js'
import { compileMessage } from './messageCompiler.js'
import { storedLanguage } from '../logic/preferences.js'

export const messages = { zhCn, en }

// The catalogue starts in the language last chosen on this computer, Chinese the first time
// (and always in the build's drawing of the first screen, which has no storage).
export const i18n = createI18n({
  legacy: false,
  locale: storedLanguage(),
  fallbackLocale: 'zhCn',
  messages,
  missingWarn: false,
  fallbackWarn: false,
  messageCompiler: compileMessage,
})

// Text of a code dictionary in the current language (dict.run_mode.49 and so on).
export function dict(name, code) {
  return dictText(messages[i18n.global.locale.value], name, code)
}
