import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import AutoImport from 'unplugin-auto-import/vite'
import Components from 'unplugin-vue-components/vite'
import { ElementPlusResolver } from 'unplugin-vue-components/resolvers'
import { firstScreen } from './scripts/firstScreen.mjs'
import { stylesOnce } from './scripts/stylesOnce.mjs'

const TINYCOLOR = './src/toolkit/tinycolor.js'
const VUE_I18N_RUNTIME = 'vue-i18n/dist/vue-i18n.runtime.mjs'

// Element Plus is pulled in per component (with its CSS) so the embedded
// bundle carries only the widgets the pages use.
export default defineConfig(({ command }) => ({
  base: '/',
  // The built pages take vue-i18n's runtime build and drop its message compiler: the catalogues
  // are compiled by src/i18n/messageCompiler.js instead. Vitest and the dev server keep the full
  // build, so the tests can hold our compiler against vue-i18n's own.
  //
  // Element Plus imports @ctrl/tinycolor only for custom button and menu colours: the pages take
  // src/toolkit/tinycolor.js, which does what those two ask of it (tests/tinycolor.test.js holds
  // it to the library), and not the whole library. The deep path stays the library's own.
  resolve: {
    alias: [
      { find: /^@ctrl\/tinycolor$/, replacement: fileURLToPath(new URL(TINYCOLOR, import.meta.url)) },
      ...(command === 'build' ? [{ find: /^vue-i18n$/, replacement: VUE_I18N_RUNTIME }] : []),
    ],
  },
  plugins: [
    vue(),
    AutoImport({ resolvers: [ElementPlusResolver()], dts: false }),
    Components({ resolvers: [ElementPlusResolver()], dts: false }),
    firstScreen(),
    stylesOnce(),
  ],
  define: {
    __VUE_I18N_FULL_INSTALL__: false,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
    // The pages and every toolkit widget they use are written with `setup`: Vue's options API
    // (data, methods, mounted, ...) is left out of the build.
    __VUE_OPTIONS_API__: false,
    ...(command === 'build' && { __INTLIFY_DROP_MESSAGE_COMPILER__: true }),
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
