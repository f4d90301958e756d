#!/usr/bin/env node
// The controller list at scale, measured (a benchmark, not a test): for each N, `quorvel-sim
// --count N` serves N UDP controllers, `quorvel --serve` starts with a history.yaml of all N,
// and the list page is opened in Debian's chromium. Reported per N:
//
//   drawn      time from the page's navigation start to the first row of the list drawn, and of
//              that the part after the page's scripts were up (the list's own share; the rest is
//              loading the page, which the start-up work owns)
//   online     time from opening the page until every controller shows online (the store holds
//              all N online and every row drawn has the green tag)
//   lag        how long after the back end knew them all online (polled over HTTP) the page
//              showed it
//   Get        Get calls the page made until then
//   click      a click answered: the add dialog opened by a real mouse click, during the burst
//              with the list on screen (max, with the number of samples) and after it (median of
//              10), and the dialog's first opening on its own, with the time until its form is in
//              (the form comes with the later chunk: a click before it has come opens the dialog
//              showing it loading). Two figures each: the page's own, from the browser's event
//              timing (the click's input to the next frame painted after its handlers: what the
//              user sees; "16" is under 16 ms, which event timing does not report), and the round
//              trip seen from outside (the click sent until the test's script in the page finds
//              the dialog shown, which also waits for whatever the page does next)
//   script     a script round trip (page.evaluate): while the page is still loading (before the
//              list is drawn), during the burst with the list on screen (max), and after (median)
//
// Usage: node bench/pages_scale.mjs [N ...]        (default 100 1000 3000)
// The programs come from build/bin (QUORVEL_BIN and QUORVEL_SIM override, relative to frontend/).
import { spawn } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import path from 'node:path'
import { SIM, launchBrowser, removeDir, startQuorvel, tempDir } from '../frontend/e2e/harness.mjs'

const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0)
const NS = sizes.length ? sizes : [100, 1000, 3000]
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  return s.length ? s[Math.floor(s.length / 2)] : NaN
}

// N simulated controllers on consecutive free ports; resolves with their "ip:port" addresses.
function startSims(n) {
  return new Promise((resolve, reject) => {
    const proc = spawn(SIM, ['--udp', '127.0.0.1:0', '--count', String(n)], { stdio: ['ignore', 'pipe', 'pipe'] })
    let out = ''
    let err = ''
    proc.stdout.on('data', (d) => {
      out += d
      const lines = out.split('\n').filter((l) => l.startsWith('udp '))
      if (lines.length >= n) resolve({ proc, addresses: lines.slice(0, n).map((l) => l.slice(4).trim()) })
    })
    proc.stderr.on('data', (d) => {
      err += d
    })
    proc.on('exit', (code) => reject(new Error(`quorvel-sim exited (${code}): ${err}`)))
  })
}

function historyYaml(addresses) {
  const rows = addresses.map((a, i) => {
    const [ip, port] = a.split(':')
    return [
      `- id: ${i + 2}`,
      `  name: "c${i + 1}"`,
      `  address: "${a}"`,
      '  status: 0',
      '  version: ""',
      '  model: 3',
      `  ip: "${ip}"`,
      `  port: ${port}`,
      '  canalization:',
      '    type: 2',
      '    left_in: 1',
      '    right_in: 3',
      '    sidewalk: 2',
      '    sidewalk2: 4',
    ].join('\n')
  })
  return `signal:\n${rows.join('\n')}\n`
}

// Every controller online as the back end sees it, polled over HTTP; resolves with the time.
async function backEndAllOnline(server, n, deadline) {
  while (Date.now() < deadline) {
    const res = await fetch(`${server.base}/api/call`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${server.token}` },
      body: JSON.stringify({ name: 'operation.Operation.Get', args: [] }),
    })
    const list = (await res.json()).result || []
    if (list.length === n && list.every((m) => m.status === 1)) return Date.now()
    await sleep(20)
  }
  return NaN
}

// Watches the page every frame: when the first row was drawn and when all N showed online.
const WATCH = (n) => `
  window.__bench = { nav: Math.round(performance.timeOrigin), up: 0, drawn: 0, online: 0 }
  window.__answers = []
  new PerformanceObserver((list) => {
    for (const e of list.getEntries())
      window.__answers.push([performance.timeOrigin + e.startTime, Math.round(e.duration), e.name])
  }).observe({ type: 'event', durationThreshold: 16, buffered: true })
  const look = () => {
    const b = window.__bench
    if (!b.up && window.__quorvel) b.up = Date.now()
    const rows = document.querySelectorAll('.el-table__body tr.el-table__row')
    if (!b.drawn && rows.length) b.drawn = Date.now()
    const list = window.__quorvel && window.__quorvel.store.machines
    if (!b.online && rows.length && list && list.length === ${n} && list.every((m) => m.status === 1)) {
      const tags = document.querySelectorAll('.el-table__body .status-tag')
      if ([...tags].every((t) => t.classList.contains('el-tag--success'))) b.online = Date.now()
    }
    if (!b.online) requestAnimationFrame(look)
  }
  requestAnimationFrame(look)
`

// Each probe gives [when it started, how long it took].
// Each click probe gives [when it started, answered (event timing), round trip, form in].
const POINTER = ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click']
async function clickLatency(page) {
  const button = page.locator('.toolbar button', { hasText: '添加' })
  const box = await button.boundingBox()
  const t0 = Date.now()
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2)
  await page.locator('.add-dialog').waitFor({ state: 'visible' })
  const ms = Date.now() - t0
  await page.locator('.add-dialog .field-name').waitFor({ state: 'visible' })
  const formIn = Date.now() - t0
  // Event timing reports an event once its frame is painted; one under 16 ms is not reported.
  await sleep(200)
  const answers = await page.evaluate(
    ([from, names]) => window.__answers.filter(([at, , name]) => at >= from && names.includes(name)).map(([, d]) => d),
    [t0 - 5, POINTER],
  )
  await page.keyboard.press('Escape')
  await page.locator('.add-dialog').waitFor({ state: 'hidden' })
  return [t0, Math.max(16, ...answers), ms, formIn]
}

async function scriptLatency(page) {
  const t0 = Date.now()
  await page.evaluate(() => 1)
  return [t0, Date.now() - t0]
}

// "max (samples)" of the probes that started within [from, to).
function worst(samples, from, to) {
  const ms = samples.filter(([t]) => t >= from && t < to).map(([, d]) => d)
  return ms.length ? `${Math.max(...ms)} (${ms.length})` : '–'
}

async function measure(n) {
  const workdir = tempDir('quorvel-pages-scale-')
  const sims = await startSims(n)
  writeFileSync(path.join(workdir, 'history.yaml'), historyYaml(sims.addresses))
  const server = await startQuorvel(workdir)
  const browser = await launchBrowser()
  const { page } = browser
  try {
    let gets = 0
    page.on('request', (r) => {
      if (r.url().endsWith('/api/call') && (r.postData() || '').includes('"operation.Operation.Get"')) gets += 1
    })
    await page.addInitScript(WATCH(n))
    const deadline = Date.now() + 120000
    const opened = Date.now()
    const backEnd = backEndAllOnline(server, n, deadline)
    await page.goto(server.url)

    // During the burst: probe until the page shows every controller online. The first opening
    // of the dialog draws it, and is reported on its own.
    const during = { click: [], script: [] }
    let first = null
    let bench = { drawn: 0, online: 0 }
    while (Date.now() < deadline) {
      bench = await page.evaluate(() => window.__bench)
      if (bench.online) break
      during.script.push(await scriptLatency(page))
      // The first screen is drawn before the pages' script runs; its button answers once live.
      if (!(await page.evaluate(() => Boolean(window.__quorvel)))) continue
      if (!first) first = await clickLatency(page)
      else during.click.push(await clickLatency(page))
    }
    if (!first) first = await clickLatency(page)
    const backEndAt = await backEnd
    const getsAtOnline = gets
    await sleep(2000)
    const after = { click: [], script: [] }
    for (let i = 0; i < 10; i++) {
      after.script.push((await scriptLatency(page))[1])
      after.click.push(await clickLatency(page))
    }
    void opened
    return {
      n,
      drawn: bench.drawn - bench.nav,
      drawnAfterUp: bench.drawn - bench.up,
      online: bench.online - bench.nav,
      lag: bench.online - backEndAt,
      gets: getsAtOnline,
      getsLater: gets,
      first,
      // The page still loading its scripts, then the list on screen while the controllers come
      // online.
      scriptLoading: worst(during.script, 0, bench.drawn),
      clickDuring: [1, 2].map((k) => worst(during.click.map((c) => [c[0], c[k]]), bench.drawn, Infinity)),
      scriptDuring: worst(during.script, bench.drawn, Infinity),
      clickAfter: [1, 2].map((k) => median(after.click.map((c) => c[k]))),
      scriptAfter: median(after.script),
    }
  } finally {
    await browser.close()
    await server.stop()
    sims.proc.kill('SIGTERM')
    removeDir(workdir)
  }
}

const results = []
for (const n of NS) {
  results.push(await measure(n))
  console.error(`N=${n} done`)
}
const cols = [
  ['N', (r) => r.n],
  ['list drawn (ms; after the scripts were up)', (r) => `${r.drawn} (${r.drawnAfterUp})`],
  ['all online shown (ms)', (r) => r.online],
  ['behind the back end (ms)', (r) => r.lag],
  ['Get calls', (r) => `${r.gets} (${r.getsLater} 2 s later)`],
  ['first dialog opening: answered / round trip / form in (ms)', (r) => r.first.slice(1).join(' / ')],
  ['script while loading, max (samples) (ms)', (r) => r.scriptLoading],
  ['click answered, during max (samples) / after (ms)', (r) => `${r.clickDuring[0]} / ${r.clickAfter[0]}`],
  ['click round trip, during max (samples) / after (ms)', (r) => `${r.clickDuring[1]} / ${r.clickAfter[1]}`],
  ['script during, max (samples) / after (ms)', (r) => `${r.scriptDuring} / ${r.scriptAfter}`],
]
console.log(`| ${cols.map((c) => c[0]).join(' | ')} |`)
console.log(`|${cols.map(() => '---').join('|')}|`)
for (const r of results) console.log(`| ${cols.map((c) => c[1](r)).join(' | ')} |`)
