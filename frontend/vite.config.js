import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import AutoImport from 'unplugin-auto-import/vite'
import Components from 'unplugin-vue-components/vite'
import { ElementPlusResolver } from 'unplugin-vue-components/resolvers'

// Element Plus is pulled in per component (with its CSS) so the embedded
// bundle carries only the widgets the pages use.
export default defineConfig({
  base: '/',
  plugins: [
    vue(),
    AutoImport({ resolvers: [ElementPlusResolver()], dts: false }),
    Components({ resolvers: [ElementPlusResolver()], dts: false }),
  ],
  define: {
    __VUE_I18N_FULL_INSTALL__: false,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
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
})
