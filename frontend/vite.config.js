import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import AutoImport from 'unplugin-auto-import/vite'
import Components from 'unplugin-vue-components/vite'
import { ElementPlusResolver } from 'unplugin-vue-components/resolvers'
import VueI18nPlugin from '@intlify/unplugin-vue-i18n/vite'
import { firstScreen } from './scripts/firstScreen.mjs'

// The catalogues: plain objects of texts, compiled to message functions at build time.
const CATALOGUES = ['en.js', 'zhCn.js', 'screens/*.js'].map((f) =>
  fileURLToPath(new URL('./src/i18n/' + f, import.meta.url)),
)

// Element Plus is pulled in per component (with its CSS) so the embedded
// bundle carries only the widgets the pages use.
export default defineConfig(({ command }) => ({
  base: '/',
  plugins: [
    vue(),
    // The built pages: the catalogues compiled by vue-i18n's own plugin, and vue-i18n's runtime
    // build without its message compiler. Vitest and the dev server read the catalogues as plain
    // texts (the tests check them as written) and compile them with vue-i18n's compiler.
    ...(command === 'build'
      ? [VueI18nPlugin({ include: CATALOGUES, runtimeOnly: true, fullInstall: false })]
      : []),
    AutoImport({ resolvers: [ElementPlusResolver()], dts: false }),
    Components({ resolvers: [ElementPlusResolver()], dts: false }),
    firstScreen(),
  ],
  define: {
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
    // The pages and every toolkit widget they use are written with `setup`: Vue's options API
    // (data, methods, mounted, ...) is left out of the build.
    __VUE_OPTIONS_API__: false,
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 900,
    // Terser packs the pages about 5 % tighter than the default minifier; the window embeds
    // every byte, so the slower build is worth it.
    minify: 'terser',
    terserOptions: { compress: { passes: 2 } },
  },
  test: {
    include: ['tests/**/*.test.js'],
    environment: 'node',
  },
}))
