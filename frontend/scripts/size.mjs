// Prints the gzip size of the built pages: the scripts and styles (dist/assets) and index.html,
// which carries the first screen and the small scripts that fit and start it.
import { readdirSync, readFileSync } from 'node:fs'
import { gzipSync } from 'node:zlib'
import path from 'node:path'

const dist = path.resolve(import.meta.dirname, '..', 'dist')
const gzip = (file) => gzipSync(readFileSync(file), { level: 9 }).length
const assets = readdirSync(path.join(dist, 'assets')).filter((f) => /\.(js|css)$/.test(f))
const index = gzip(path.join(dist, 'index.html'))
const total = assets.reduce((sum, f) => sum + gzip(path.join(dist, 'assets', f)), index)
const kib = (n) => `${(n / 1024).toFixed(1)} KiB (${n} bytes)`
console.log(`gzip js+css with index.html: ${kib(total)}, of which index.html ${kib(index)}`)
