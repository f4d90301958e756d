import { installBridge } from './bridge.js'
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import 'element-plus/theme-chalk/dark/css-vars.css'
import './styles/main.css'
import App from './App.vue'
import { i18n } from './i18n/index.js'
import { makeRouter } from './router/index.js'
import { useStore } from './store/index.js'
import { afterPaint } from './logic/afterPaint.js'
import { storedLanguage } from './logic/preferences.js'
import { applyLanguage } from './logic/appearance.js'

// The bridge goes first: it takes the token out of the address before the
// router reads it.
installBridge(window)

const app = createApp(App)
const pinia = createPinia()
app.use(pinia)
app.use(i18n)
const router = makeRouter()
app.use(router)
// index.html holds the first screen as the build drew it. Mounting once the first route is
// resolved replaces that copy with the live screen in one task, never with an empty frame; a
// first navigation that fails still leaves the pages mounted, never the copy alone.
const firstRoute = router.isReady().catch(() => {})
// The language last chosen on this computer (the drawn copy is Chinese: the head's script hid it
// when another language was kept, and set the kept theme's class; see index.html).
const store = useStore(pinia)
if (storedLanguage() !== 'zhCn') applyLanguage(storedLanguage(), store)
firstRoute.then(() => {
  app.mount('#app')
  document.documentElement.classList.remove('relabel')
  // The background picture of the blue theme comes once the live screen is painted.
  afterPaint(() => document.body.classList.add('pictured'))
  // Hook for end-to-end tests and diagnostics, and the sign that the pages are live: the store,
  // the catalogue and the router.
  window.__quorvel = { store, i18n, router }
})
