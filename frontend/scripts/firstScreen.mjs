// Vite plugin, build only: writes the first screen, rendered from the pages' components
// (src/firstScreen.js), into index.html's #app, and starts the entry script only once that
// screen has been painted. A script in the document's head would run (and the first screen be
// built by it) before the web view paints anything; this way the window shows the screen within
// a few tens of milliseconds of the page arriving, and the live pages take over when their
// script has run: mount replaces the drawn copy with the same screen, in one task.
import { createServer } from 'vite'
import { minify } from 'terser'

const ENTRY = /<script type="module" crossorigin src="([^"]+)"><\/script>\s*/

// Starts the entry once the first frame is painted; where nothing is painted (a tab in the
// background) a timer starts it anyway.
const starter = (src) => `(() => {
  let started = false
  const start = () => {
    if (started) return
    started = true
    const script = document.createElement('script')
    script.type = 'module'
    script.crossOrigin = ''
    script.src = ${JSON.stringify(src)}
    document.head.append(script)
  }
  requestAnimationFrame(() => setTimeout(start))
  setTimeout(start, 200)
})()`

async function render(configFile) {
  const server = await createServer({
    configFile,
    logLevel: 'error',
    appType: 'custom',
    server: { middlewareMode: true, hmr: false, ws: false },
    // The toolkit's components import their styles; Vite's transform drops those for the render.
    ssr: { noExternal: ['element-plus'] },
    optimizeDeps: { noDiscovery: true, include: [] },
  })
  try {
    const screen = await server.ssrLoadModule('/src/firstScreen.js')
    return { html: await screen.renderFirstScreen(), fit: screen.fitTablesScript }
  } finally {
    await server.close()
  }
}

// The page's own scripts, packed as tight as the chunks.
async function packed(code) {
  return (await minify(code, { compress: { passes: 2 } })).code
}

export function firstScreen() {
  let configFile
  return {
    name: 'quorvel-first-screen',
    apply: 'build',
    configResolved(config) {
      configFile = config.configFile
    },
    transformIndexHtml: {
      order: 'post',
      async handler(page, { bundle }) {
        const entry = ENTRY.exec(page)
        if (!entry) throw new Error('index.html: no entry script to start after the first screen')
        if (!page.includes('<div id="app"></div>')) throw new Error('index.html: no empty #app')
        const { html, fit } = await render(configFile)
        // Scoped styles match by an id per component: the render must have given the same ones
        // as the build, or the drawn screen would miss its styles.
        const css = Object.values(bundle)
          .filter((file) => file.fileName.endsWith('.css'))
          .map((file) => String(file.source))
          .join('\n')
        for (const id of new Set(html.match(/data-v-[0-9a-f]+/g))) {
          if (!css.includes(`[${id}]`)) {
            throw new Error(`the first screen's ${id} has no styles in the build`)
          }
        }
        const app = [
          `<div id="app">${html}</div>`,
          `<script>${await packed(fit)}</script>`,
          `<script>${await packed(starter(entry[1]))}</script>`,
        ].join('\n    ')
        // Replaced by functions: `$` in what goes in is text, not a replacement pattern.
        return page
          .replace(entry[0], '')
          .replace('<div id="app"></div>', () => app)
      },
    },
  }
}
