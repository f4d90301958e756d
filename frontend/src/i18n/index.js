import { createI18n } from 'vue-i18n'
import zhCn from './zhCn.js'
import en from './en.js'
import { dictText } from '../logic/dict.js'
import { compileMessage } from './messageCompiler.js'

export const messages = { zhCn, en }

// The catalogue starts in Chinese at every start; the choice is never stored.
export const i18n = createI18n({
  legacy: false,
  locale: 'zhCn',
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
