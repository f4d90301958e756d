// The first screen as every start shows it (the frame and the empty list, in Chinese, blue
// theme), rendered to HTML by the build (scripts/firstScreen.mjs) from the pages' own
// components. index.html carries it, so the window draws it as soon as the page and its styles
// are in; the entry script starts after that first frame and mounts the live pages over it.
import { createSSRApp } from 'vue'
import { renderToString } from 'vue/server-renderer'
import { createMemoryHistory } from 'vue-router'
import { createPinia } from 'pinia'
import { ID_INJECTION_KEY, ZINDEX_INJECTION_KEY } from 'element-plus'
import App from './App.vue'
import { i18n } from './i18n/index.js'
import { makeRouter } from './router/index.js'
import { columnWidths } from './logic/columnWidths.js'

export async function renderFirstScreen() {
  const app = createSSRApp(App)
  app.use(createPinia())
  app.use(i18n)
  const router = makeRouter(createMemoryHistory('/'))
  app.use(router)
  app.provide(ID_INJECTION_KEY, { prefix: 0, current: 0 })
  app.provide(ZINDEX_INJECTION_KEY, { current: 0 })
  await router.push('/')
  await router.isReady()
  return renderToString(app)
}

// Run in the page as it is parsed, before the first frame: a list table's columns take the
// widths the live table gives them for the room the window has (the build cannot know it).
export function fitTables(widthsFor) {
  const number = (text) => (text === undefined ? undefined : Number(text))
  for (const table of document.querySelectorAll('.list-table')) {
    const scroller = table.querySelector('.list-table__scroller')
    const cols = [...table.querySelectorAll('col')]
    const columns = cols.map((col) => ({
      width: number(col.dataset.width),
      minWidth: number(col.dataset.minWidth),
    }))
    // As the live table measures it: the scroller's content width; 0 (not known) if none.
    const room = Math.floor(parseFloat(getComputedStyle(scroller).width)) || 0
    const widths = widthsFor(columns, room)
    cols.forEach((col, i) => col.setAttribute('width', widths[i]))
    const total = widths.reduce((a, b) => a + b, 0) + 'px'
    for (const el of table.querySelectorAll('.el-table__body, .el-table__empty-block')) {
      el.style.width = total
    }
  }
}

// The script that does it, with the live table's own rule for the widths.
export const fitTablesScript = `(${fitTables})(${columnWidths})`
