// Prints the gzip size of the built scripts and styles (dist/assets).
import { readdirSync, readFileSync } from 'node:fs'
import { gzipSync } from 'node:zlib'
import path from 'node:path'

const dir = path.resolve(import.meta.dirname, '..', 'dist', 'assets')
let total = 0
for (const f of readdirSync(dir).filter((f) => /\.(js|css)$/.test(f))) {
  total += gzipSync(readFileSync(path.join(dir, f)), { level: 9 }).length
}
console.log(`gzip js+css: ${(total / 1024).toFixed(1)} KiB (${total} bytes)`)
