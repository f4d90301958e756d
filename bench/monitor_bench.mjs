// The monitor's own cost, measured in one run in Debian's headless chromium (1000 x 750) against
// `quorvel --serve` and quorvel-sim, in three phases of WINDOW seconds each:
//   idle      the controller list, nothing polling;
//   monitor   the multiple monitor with its signal diagram folded away;
//   diagram   the same with the diagram drawing.
// For each: bridge calls a second (counted at the page), the CPU of the program (quorvel) and of
// the browser's processes (from /proc, in % of one core), and the frames a second the page keeps
// with the longest gap between two frames. Ratios are against the monitor without the diagram.
//
//   cd frontend && node ../bench/monitor_bench.mjs        (QUORVEL_BIN, QUORVEL_SIM as for e2e)
// Environment: WINDOW seconds per phase (default 20).
import { readFileSync, readdirSync } from 'node:fs'
import {
  addUdpController,
  freeUdpPort,
  launchBrowser,
  openScreen,
  pagesLive,
  removeDir,
  startQuorvel,
  startSim,
  tempDir,
} from '../frontend/e2e/harness.mjs'

const WINDOW = Number(process.env.WINDOW || 20)
const TICK = 100 // clock ticks a second (sysconf(_SC_CLK_TCK) on Linux)

function cpuTicks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
    return Number(fields[11]) + Number(fields[12]) // utime + stime
  } catch {
    return 0
  }
}

// The process and everything under it, by parent ids.
function tree(root) {
  const children = new Map()
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8')
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      if (!children.has(parent)) children.set(parent, [])
      children.get(parent).push(Number(d))
    } catch {
      /* gone */
    }
  }
  const out = [root]
  for (let i = 0; i < out.length; i++) out.push(...(children.get(out[i]) || []))
  return out
}

// CPU ticks of each process now, by pid.
const snapshot = (pids) => new Map(pids.map((p) => [p, cpuTicks(p)]))
// Ticks spent between two snapshots: processes that started meanwhile count whole, those that
// ended are missed (the browser keeps its processes while the page stays).
function spent(before, after) {
  let ticks = 0
  for (const [p, t] of after) ticks += t - (before.get(p) ?? 0)
  return ticks
}

async function measure(page, label, quorvelPid, browserPids) {
  let calls = 0
  const count = (r) => r.url().endsWith('/api/call') && calls++
  page.on('request', count)
  await page.evaluate(() => {
    window.__frames = { n: 0, worst: 0, last: performance.now(), on: true }
    const f = (t) => {
      const s = window.__frames
      if (!s.on) return
      s.n++
      s.worst = Math.max(s.worst, t - s.last)
      s.last = t
      requestAnimationFrame(f)
    }
    requestAnimationFrame(f)
  })
  const q0 = cpuTicks(quorvelPid)
  const b0 = snapshot(browserPids())
  const t0 = Date.now()
  await new Promise((r) => setTimeout(r, WINDOW * 1000))
  const seconds = (Date.now() - t0) / 1000
  const frames = await page.evaluate(() => {
    window.__frames.on = false
    return window.__frames
  })
  page.off('request', count)
  return {
    label,
    callsPerSecond: calls / seconds,
    quorvelCpu: ((cpuTicks(quorvelPid) - q0) / TICK / seconds) * 100,
    browserCpu: (spent(b0, snapshot(browserPids())) / TICK / seconds) * 100,
    fps: frames.n / seconds,
    worstFrameMs: frames.worst,
  }
}

const workdir = tempDir('quorvel-bench-')
const port = await freeUdpPort()
const sim = await startSim(port)
const server = await startQuorvel(workdir)
const browser = await launchBrowser()
try {
  const page = browser.page
  await page.goto(server.url)
  await pagesLive(page)
  const record = await addUdpController(page, 'bench', port)
  // The browser's processes: everything this script started, less the program and the simulator.
  const browserPids = () => {
    const others = new Set([...tree(server.proc.pid), ...tree(sim.proc.pid)])
    return tree(process.pid).filter((p) => p !== process.pid && !others.has(p))
  }
  const results = []
  results.push(await measure(page, 'idle (list)', server.proc.pid, browserPids))
  await openScreen(page, record, '/4590_monitor_m')
  await page.locator('.diagram-switch').click() // fold the diagram away
  await page.locator('.signal-diagram').waitFor({ state: 'detached' })
  results.push(await measure(page, 'monitor, no diagram', server.proc.pid, browserPids))
  await page.locator('.diagram-switch').click()
  await page.locator('.signal-diagram').waitFor()
  results.push(await measure(page, 'monitor + diagram', server.proc.pid, browserPids))

  const base = results[1]
  console.log(`window ${WINDOW} s a phase, viewport 1000x750`)
  console.log('phase                 calls/s  quorvel CPU %  browser CPU %    fps  worst frame ms')
  for (const r of results)
    console.log(
      `${r.label.padEnd(20)} ${r.callsPerSecond.toFixed(2).padStart(8)} ${r.quorvelCpu.toFixed(2).padStart(14)} ${r.browserCpu
        .toFixed(1)
        .padStart(14)} ${r.fps.toFixed(1).padStart(6)} ${r.worstFrameMs.toFixed(0).padStart(15)}`,
    )
  const d = results[2]
  console.log(
    `diagram / no diagram: calls ${(d.callsPerSecond / base.callsPerSecond).toFixed(2)}, quorvel CPU ${(d.quorvelCpu / Math.max(base.quorvelCpu, 0.01)).toFixed(2)}, browser CPU ${(d.browserCpu / Math.max(base.browserCpu, 0.01)).toFixed(2)}, fps ${(d.fps / base.fps).toFixed(2)}`,
  )
} finally {
  await browser.close()
  await server.stop()
  await sim.stop()
  removeDir(workdir)
}
