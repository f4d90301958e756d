import { createI18n } from 'vue-i18n'
import zhCn from './zhCn.js'
import en from './en.js'
import { dictText } from '../logic/dict.js'
import monitor from './screens/monitor.js'
import common from './screens/common.js'
import plan from './screens/plan.js'
import schedule from './screens/schedule.js'
import list from './screens/list.js'
import snapshot from './screens/snapshot.js'
import trace from './screens/trace.js'
import frame from './screens/frame.js'
import failure from './screens/failure.js'
import fleet from './screens/fleet.js'
import { storedLanguage } from '../logic/preferences.js'

// The screens' own texts, each screen's group ({ zhCn, en }) in a file of its own, joined to the
// two catalogues here. Each file is a plain object of texts, as the build's message compiler
// (vue-i18n's plugin) takes them.
const screens = { monitor, common, plan, schedule, list, snapshot, trace, frame, failure, fleet }
const catalogue = (base, lang) => ({
  ...base,
  ...Object.fromEntries(Object.entries(screens).map(([name, texts]) => [name, texts[lang]])),
})

export const messages = { zhCn: catalogue(zhCn, 'zhCn'), en: catalogue(en, 'en') }

// The catalogue starts in the language last chosen on this computer, Chinese the first time
// (and always in the build's drawing of the first screen, which has no storage).
export const i18n = createI18n({
  legacy: false,
  locale: storedLanguage(),
  fallbackLocale: 'zhCn',
  messages,
  missingWarn: false,
  fallbackWarn: false,
})

// Text of a code dictionary in the current language (dict.run_mode.49 and so on). The
// catalogue's texts are compiled messages, so they are taken through vue-i18n.
function compiledTexts(name, code) {
  const key = `dict.${name}.${code}`
  const { te, t, locale } = i18n.global
  return te(key, locale.value) ? t(key) : undefined
}
export function dict(name, code) {
  return dictText(compiledTexts, name, code)
}
