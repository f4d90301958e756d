// Starts the real programs for the end-to-end tests: `quorvel --serve`, the
// simulated controller and Debian's chromium (never a downloaded browser).
import { spawn, execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync, existsSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import dgram from 'node:dgram'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

const here = path.dirname(fileURLToPath(import.meta.url))
const frontend = path.resolve(here, '..')

export const QUORVEL = path.resolve(frontend, process.env.QUORVEL_BIN || '../build/bin/quorvel')
export const SIM = path.resolve(frontend, process.env.QUORVEL_SIM || '../build/bin/quorvel-sim')

export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim()
    } catch {
      /* next */
    }
  }
  if (existsSync('/usr/bin/chromium')) return '/usr/bin/chromium'
  throw new Error('chromium not found: install Debian chromium or set CHROMIUM')
}

export function tempDir(prefix) {
  return mkdtempSync(path.join(tmpdir(), prefix))
}

// A UDP port that was free a moment ago on the loopback.
export function freeUdpPort() {
  return new Promise((resolve, reject) => {
    const s = dgram.createSocket('udp4')
    s.on('error', reject)
    s.bind(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })
}

// Spawns a program and waits for the first stdout line matching re.
function startAndWait(cmd, args, opts, re, what, ms = 15000) {
  return new Promise((resolve, reject) => {
    const proc = spawn(cmd, args, { ...opts, stdio: ['ignore', 'pipe', 'pipe'] })
    let out = ''
    let err = ''
    const timer = setTimeout(() => {
      proc.kill('SIGKILL')
      reject(new Error(`${what} did not start in ${ms} ms; stdout: ${out.slice(-400)} stderr: ${err.slice(-400)}`))
    }, ms)
    proc.stdout.on('data', (d) => {
      out += d
      const m = re.exec(out)
      if (m) {
        clearTimeout(timer)
        resolve({ proc, match: m })
      }
    })
    proc.stderr.on('data', (d) => {
      err += d
    })
    proc.on('error', (e) => {
      clearTimeout(timer)
      reject(e)
    })
    proc.on('exit', (code, sig) => {
      clearTimeout(timer)
      reject(new Error(`${what} exited (${code ?? sig}) before it was ready; stderr: ${err.slice(-400)}`))
    })
  })
}

function stopper(proc) {
  return () =>
    new Promise((resolve) => {
      if (proc.exitCode !== null || proc.signalCode !== null) return resolve()
      const kill = setTimeout(() => proc.kill('SIGKILL'), 3000)
      proc.once('exit', () => {
        clearTimeout(kill)
        resolve()
      })
      proc.kill('SIGTERM')
    })
}

// quorvel --serve in a working directory of its own (history.yaml lands there).
export async function startQuorvel(workdir) {
  if (!existsSync(QUORVEL)) throw new Error(`no back end at ${QUORVEL} (set QUORVEL_BIN)`)
  const { proc, match } = await startAndWait(
    QUORVEL,
    ['--serve', '127.0.0.1:0'],
    { cwd: workdir, env: { ...process.env } },
    /serving (http:\/\/\S+?)\/#token=(\S+)/,
    'quorvel --serve',
  )
  proc.stdout.resume()
  proc.stderr.resume()
  return { proc, base: match[1], url: `${match[1]}/#token=${match[2]}`, token: match[2], stop: stopper(proc) }
}

// The program in browser mode over `workdir` and a browser showing its list. `prepare(page)`
// runs before the pages load (to listen for their errors from the first script on).
export async function openPages(workdir, prepare = () => {}) {
  const server = await startQuorvel(workdir)
  const browser = await launchBrowser()
  const { page } = browser
  prepare(page)
  await page.goto(server.url)
  await pagesLive(page)
  return { server, browser, page }
}

// index.html draws the first screen before the pages' script runs: a test that acts on a page
// it has just opened waits until the script has mounted the live pages over it.
export async function pagesLive(page) {
  await page.waitForFunction(() => window.__quorvel)
}

// Stops what a suite started: the browser, the program, the simulators, the work folder.
export async function stopAll({ browser, server, sims = [], workdir }) {
  await browser?.close()
  await server?.stop()
  for (const s of sims) await s?.stop()
  if (workdir) removeDir(workdir)
}

// One simulated UDP controller, with `extra` options (faults, clock).
export async function startSim(port, extra = []) {
  if (!existsSync(SIM)) throw new Error(`no simulator at ${SIM} (set QUORVEL_SIM)`)
  const { proc } = await startAndWait(
    SIM,
    ['--udp', `127.0.0.1:${port}`, ...extra],
    {},
    /udp 127\.0\.0\.1:\d+/,
    'quorvel-sim',
  )
  proc.stdout.resume()
  proc.stderr.resume()
  return { proc, stop: stopper(proc) }
}

export async function launchBrowser() {
  const userDataDir = tempDir('quorvel-chromium-')
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: findChromium(),
    headless: true,
    args: [
      '--headless',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 1000, height: 750 },
  })
  const page = context.pages()[0] || (await context.newPage())
  return {
    context,
    page,
    async close() {
      await context.close().catch(() => {})
      rmSync(userDataDir, { recursive: true, force: true })
    },
  }
}

export function removeDir(dir) {
  rmSync(dir, { recursive: true, force: true })
}

// Polls fn until it returns a truthy value or ms pass.
export async function eventually(fn, ms = 8000, what = 'condition') {
  const end = Date.now() + ms
  let last
  while (Date.now() < end) {
    try {
      last = await fn()
      if (last) return last
    } catch (e) {
      last = e
    }
    await new Promise((r) => setTimeout(r, 150))
  }
  throw new Error(`${what} not met within ${ms} ms (last: ${last})`)
}

// Picks the option with `text` from an Element Plus select.
export async function chooseOption(page, selectLocator, text) {
  await selectLocator.click()
  await page.locator('.el-select-dropdown__item:visible', { hasText: text }).first().click()
}

// Registers a UDP controller through the bridge (as the list's add does) and waits until the
// list shows it online; returns its record as the list now holds it.
export async function addUdpController(page, name, port, ip = '127.0.0.1') {
  // The pages' own start (the history reload) must be over first, or it would replace the entry.
  await page.evaluate(() => window.__quorvel.router.isReady())
  await page.locator('.index').waitFor()
  await page.evaluate(
    ([n, i, p]) =>
      window.go.operation.Operation.Add({
        name: n,
        model: 3,
        ip: i,
        port: p,
        address: '',
        canalization: { type: 2, left_in: 1, right_in: 3, sidewalk: 2, sidewalk2: 4 },
      }),
    [name, ip, port],
  )
  const address = `${ip}:${port}`
  const record = await eventually(
    async () =>
      page.evaluate(
        async ([n, a]) =>
          ((await window.go.operation.Operation.Get()) || []).find(
            (m) => m.name === n && m.address === a && m.status === 1,
          ),
        [name, address],
      ),
    10000,
    `${name} online`,
  )
  await page.evaluate(async () => window.__quorvel.store.commit('machines', await window.go.operation.Operation.Get()))
  return record
}

// Selects a controller (as the list's configure button does) and opens one of its screens by
// route path, such as '/4590_monitor_m'.
export async function openScreen(page, record, routePath) {
  // The first navigation (to the list, which clears the selection) must be over first.
  await page.evaluate(() => window.__quorvel.router.isReady())
  await page.evaluate(async (id) => {
    const store = window.__quorvel.store
    store.commit('machines', await window.go.operation.Operation.Get())
    store.commit('select', store.machines.find((m) => m.id === id))
  }, record.id)
  await page.evaluate((p) => window.__quorvel.router.push(p), routePath)
  await eventually(async () => new URL(page.url()).pathname === routePath, 5000, `route ${routePath}`)
}
