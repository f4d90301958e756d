// End to end: the monitoring screens and manual control in chromium against `quorvel --serve`
// and the simulated controller, whose own frame trace (-v) shows what reached it.
//
// One release "minute" lasts RELEASE_MINUTE_MS here, through the back end's test hook
// QUORVEL_RELEASE_MINUTE_MS.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { spawn, execFile } from 'node:child_process'
import { readFileSync, existsSync } from 'node:fs'
import path from 'node:path'
import { promisify } from 'node:util'
import {
  SIM,
  addUdpController,
  eventually,
  freeUdpPort,
  launchBrowser,
  openScreen,
  pagesLive,
  startQuorvel,
  stopAll,
  tempDir,
} from './harness.mjs'

const RELEASE_MINUTE_MS = 3000
const CLI = path.join(path.dirname(SIM), 'quorvel-cli')
const run = promisify(execFile)

let workdir, server, sim, simPort, browser, page, record

// The simulator with its frame trace: every request it received, as hex.
function startTracedSim(port, options = []) {
  return new Promise((resolve, reject) => {
    const proc = spawn(SIM, ['--udp', `127.0.0.1:${port}`, '-v', ...options], { stdio: ['ignore', 'pipe', 'pipe'] })
    const requests = []
    let err = ''
    proc.stderr.on('data', (d) => {
      err += d
      const lines = err.split('\n')
      err = lines.pop()
      for (const l of lines) if (l.includes(' <== ')) requests.push(l.split(' <== ')[1])
    })
    proc.stdout.on('data', (d) => {
      if (/udp 127\.0\.0\.1:\d+/.test(String(d))) resolve({ proc, requests, stop })
    })
    proc.on('error', reject)
    const stop = () =>
      new Promise((done) => {
        if (proc.exitCode !== null || proc.signalCode !== null) return done()
        proc.once('exit', () => done())
        proc.kill('SIGTERM')
      })
  })
}

// Requests of the trace: running-record queries (203.1.0.0) and run-mode sets (17.1.4.1).
const runningQueries = (of = sim) => of.requests.filter((h) => / 10 01 01 04 CB 01 00 00 /.test(h)).length
const modeSets = (mode) => {
  const byte = mode.toString(16).toUpperCase().padStart(2, '0')
  return sim.requests.filter((h) => h.includes(` 30 01 01 05 11 01 04 01 ${byte} `)).length
}

// What the controller itself runs, asked over a link of the test's own.
async function simRunning() {
  const { stdout } = await run(CLI, ['--udp', `127.0.0.1:${simPort}`, 'ReadRunning'])
  return JSON.parse(stdout)
}

const cell = (name) => page.locator(`.status-table .cell-${name}`)
const cellText = async (name) => (await cell(name).innerText()).trim()

async function confirmBox() {
  const box = page.locator('.manual-confirm')
  await box.waitFor({ state: 'visible' })
  return box
}

async function success() {
  await page.locator('.el-message--success').last().waitFor({ state: 'visible' })
}

async function openMonitor() {
  await openScreen(page, record, '/4590_monitor_m')
  await eventually(async () => (await cellText('model')) !== '', 10000, 'first running record')
}

async function serve(registered = true) {
  process.env.QUORVEL_RELEASE_MINUTE_MS = String(RELEASE_MINUTE_MS)
  server = await startQuorvel(workdir)
  await reopen(registered)
}

// A new tab on the pages. After a restart of the program the controller has a new registry id,
// so the record is looked up again once the controller is online.
async function reopen(registered = true) {
  page = await browser.context.newPage()
  await page.goto(server.url)
  await pagesLive(page)
  if (!registered) return
  record = await eventually(
    async () => ((await page.evaluate(() => window.go.operation.Operation.Get())) || []).find((m) => m.status === 1),
    10000,
    'controller online',
  )
}

function pendingFile() {
  const file = path.join(workdir, 'manual-control.json')
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')).pending : []
}

describe('monitoring screens and manual control', { timeout: 240000 }, () => {
  before(async () => {
    workdir = tempDir('quorvel-monitor-')
    simPort = await freeUdpPort()
    sim = await startTracedSim(simPort)
    browser = await launchBrowser()
    await serve(false)
    record = await addUdpController(page, 'Cross A', simPort)
    // Plans 1 and 2 with short stages, so that the stages change while the test watches.
    const steps = [1, 2, 3, 4].map((n) => ({ stage_no: n, duration: 4 }))
    await page.evaluate(
      ([id, stage]) => window.go.operation.Operation.WritePlan_4590(id, [{ no: 1, stage }, { no: 2, stage }]),
      [record.id, steps],
    )
  })

  after(() => stopAll({ browser, server, sims: [sim], workdir }))

  it('shows the running state as the simulator runs through its stages', async () => {
    await openMonitor()
    const seen = new Set()
    await eventually(
      async () => {
        const [stage, model, plan] = [await cellText('stage'), await cellText('model'), await cellText('plan')]
        const controller = await simRunning()
        assert.equal(model, '本地定周期')
        assert.equal(plan, '1')
        // The page is at most one poll behind the controller.
        if (stage === String(controller.stage)) seen.add(stage)
        return seen.size >= 3
      },
      30000,
      'three stages seen in step with the controller',
    )
    assert.match(await cellText('stage-state'), /^(正在放行|过渡)$/)
    assert.match(await cellText('runtime'), /^\d+$/)
    // The sketch shows four lamps of the controller's phases, and the diagram has drawn them.
    assert.equal(await page.locator('.canalization2 .state-lamp').count(), 4)
    await eventually(async () => (await page.locator('.diagram-tick').count()) >= 2, 10000, 'stage ticks')
    const codes = await page.locator('.diagram-run').evaluateAll((rs) => rs.map((r) => Number(r.dataset.code)))
    assert.ok(codes.includes(32) && codes.includes(16), `codes drawn: ${codes}`)
  })

  it('holds a forced stage for its time, then the plan resumes', async () => {
    await page.locator('.stages .el-radio', { hasText: '2' }).click()
    await page.locator('.stage-time input').fill('15')
    await page.locator('.stage-time input').blur()
    await page.locator('.appoint-stage').click()
    // A forced stage asks first, saying how long it is held.
    const ask = await confirmBox()
    assert.match(await ask.innerText(), /阶段保持 15 秒后恢复原方案。/)
    await ask.locator('button', { hasText: '确认' }).click()
    await success()
    const forced = await simRunning()
    assert.equal(forced.model, 21)
    assert.equal(forced.stage, 2)
    await eventually(async () => (await cellText('model')) === '中心手动控制', 5000, 'manual control shown')
    assert.equal(await cellText('plan'), '--')
    assert.equal(await cellText('stage'), '2')
    assert.equal(await cellText('stage-state'), '--')
    // Held: still stage 2 ten seconds on (two and a half of the plan's own stage times).
    await eventually(async () => (await simRunning()).runtime >= 10, 15000, 'ten seconds of hold')
    assert.equal((await simRunning()).stage, 2)
    assert.equal(await cellText('stage'), '2')
    await eventually(async () => (await cellText('model')) === '本地定周期', 15000, 'plan resumed')
    await eventually(async () => (await cellText('stage')) === '3', 8000, 'the stage after the held one')
    const back = await simRunning()
    assert.equal(back.model, 33)
  })

  it('asks before yellow flashing; Cancel sends nothing', async () => {
    const before = modeSets(49)
    await page.locator('.mode-49').click()
    const box = await confirmBox()
    const text = await box.innerText()
    assert.match(text, /Cross A/)
    assert.match(text, /黄闪/)
    assert.match(text, /不会自动释放/)
    await box.locator('button', { hasText: '取消' }).click()
    await box.waitFor({ state: 'hidden' })
    // A release sent after the cancel reaches the controller; the mode never did.
    const quits = modeSets(32)
    await page.locator('.quit').click()
    await eventually(async () => modeSets(32) > quits, 5000, 'release at the controller')
    assert.equal(modeSets(49), before)

    // In English, and confirmed this time.
    await page.evaluate(() => (window.__quorvel.i18n.global.locale.value = 'en'))
    await page.locator('.mode-49').click()
    const en = await confirmBox()
    assert.match(await en.innerText(), /Switch controller “Cross A” to “Yellow Flashing”\?/)
    await en.locator('button', { hasText: 'Confirm' }).click()
    await success()
    assert.equal(modeSets(49), before + 1)
    assert.equal((await simRunning()).model, 49)
    await eventually(async () => (await cellText('model')) === 'Yellow Flashing', 5000, 'yellow flashing shown')
    await page.evaluate(() => (window.__quorvel.i18n.global.locale.value = 'zhCn'))
    assert.equal(await cellText('stage-state'), '--')
    assert.equal(await cellText('plan'), '1')
    const colours = await page.locator('.canalization2 .state-lamp').evaluateAll((ls) => ls.map((l) => l.dataset.colour))
    assert.deepEqual(colours, ['#ff0', '#ff0', '#ff0', '#ff0'])
    await eventually(async () => (await page.locator('.diagram-run[data-code="49"]').count()) === 4, 5000, 'yellow runs')

    // The single monitor shows the same: four yellow lamp groups, blinking.
    await openScreen(page, record, '/4590_monitor')
    await eventually(async () => (await page.locator('.lighting-table tr').count()) === 4, 5000, 'lamp groups')
    assert.equal((await page.locator('.monitor .run-mode').innerText()).trim(), '黄闪')
    const lamps = await page.locator('.lighting-table .state-lamp').evaluateAll((ls) =>
      ls.map((l) => [l.dataset.colour, l.style.animationDuration]),
    )
    assert.deepEqual(lamps, Array(4).fill(['#ff0', '1s']))
    const names = await page.locator('.lighting-table tr td:first-child').allInnerTexts()
    assert.deepEqual(names, ['机动1', '人行1', '机动2', '人行2'])
    await page.locator('.monitor .quit').click()
    await success()
    assert.equal((await simRunning()).model, 33)
  })

  it('releases a forced plan by itself when its time is up, with the monitor closed', async () => {
    await openMonitor()
    await page.locator('.release-minutes input').fill('2')
    await page.locator('.release-minutes input').blur()
    await page.locator('.plans .el-radio', { hasText: '2' }).click()
    const quits = modeSets(32)
    await page.locator('.appoint-plan').click()
    const ask = await confirmBox()
    assert.match(await ask.innerText(), /2 分钟后自动释放。/)
    await ask.locator('button', { hasText: '确认' }).click()
    await success()
    assert.equal((await simRunning()).model, 20)
    await page.locator('.pending-release', { hasText: '后自动释放' }).waitFor()
    // The newest entry of the action log is the force with its release.
    const first = page.locator('.action-log-entry').first()
    await eventually(async () => (await first.getAttribute('data-command')) === 'AppointPlan', 5000, 'logged force')
    assert.match(await first.innerText(), /指定方案 2/)
    assert.match(await first.innerText(), /2 分钟后释放/)

    // The monitor's tab closed; a new one on the list shows the tag until the back end releases.
    await page.close()
    await reopen()
    const tag = page.locator('.el-table__row', { hasText: 'Cross A' }).locator('.manual-control-tag .el-tag')
    assert.equal(modeSets(32), quits, 'released too early for this test: make the release longer')
    await tag.waitFor()
    await eventually(async () => modeSets(32) > quits, 3 * RELEASE_MINUTE_MS + 5000, 'release sent by the back end')
    assert.equal((await simRunning()).model, 33)
    // The back end sends the release, logs it, then rewrites the file: the frame comes first.
    await eventually(() => pendingFile().length === 0, 5000, 'pending release gone from the file')
    // The "manual" event takes the tag away (the list's own refresh would take 15 s).
    await tag.waitFor({ state: 'detached', timeout: 5000 })

    await openMonitor()
    const newest = page.locator('.action-log-entry').first()
    await eventually(async () => (await newest.getAttribute('data-by')) === 'release', 5000, 'logged release')
    assert.equal(await newest.getAttribute('data-command'), 'QuitAppoint')
    assert.match(await newest.innerText(), /自动释放/)
    assert.equal(await page.locator('.pending-release').count(), 0)
  })

  it('keeps a pending release across restarts: shown in the list, and sent at start once due', async () => {
    // A long one, released from the list's tag after a restart.
    await page.locator('.release-minutes input').fill('30')
    await page.locator('.release-minutes input').blur()
    await page.locator('.mode-50').click()
    await (await confirmBox()).locator('button', { hasText: '确认' }).click()
    await success()
    assert.equal((await simRunning()).model, 50)
    assert.equal(pendingFile().length, 1)
    // Another force would replace it: the confirmation says so, and Cancel keeps it.
    await page.locator('.mode-49').click()
    const replacing = await confirmBox()
    assert.match(await replacing.innerText(), /30 分钟后自动释放。[\s\S]*这将取代尚未执行的自动释放（剩余 1:[0-3]\d）/)
    await replacing.locator('button', { hasText: '取消' }).click()
    await replacing.waitFor({ state: 'hidden' })
    assert.equal(pendingFile()[0].value, 50)

    await page.close()
    await server.stop()
    await serve()
    const tag = page.locator('.el-table__row', { hasText: 'Cross A' }).locator('.manual-control-tag .el-tag')
    await tag.waitFor()
    assert.match(await tag.innerText(), /手动控制 [01]:\d\d/)
    assert.equal((await simRunning()).model, 50)
    const quits = modeSets(32)
    await tag.locator('.el-tag__close').click()
    await success()
    await tag.waitFor({ state: 'detached' })
    assert.equal(modeSets(32), quits + 1)
    assert.equal((await simRunning()).model, 33)

    // A short one that falls due while the program is down: sent at start, before any page.
    await page.evaluate((id) => window.go.operation.Operation.AppointRunModelTimed(id, 51, 2), record.id)
    assert.equal((await simRunning()).model, 51)
    const [pending] = pendingFile()
    await page.close()
    await server.stop()
    await eventually(async () => Date.now() > pending.due + 300, 4 * RELEASE_MINUTE_MS, 'due time passed')
    assert.equal((await simRunning()).model, 51)
    const beforeStart = modeSets(32)
    process.env.QUORVEL_RELEASE_MINUTE_MS = String(RELEASE_MINUTE_MS)
    server = await startQuorvel(workdir)
    await eventually(async () => modeSets(32) > beforeStart, 10000, 'release sent at start')
    assert.equal((await simRunning()).model, 33)
    // The back end sends the release, logs it, then rewrites the file: the frame comes first.
    await eventually(() => pendingFile().length === 0, 5000, 'pending release gone from the file')
    await reopen()
  })

  it('polls once a second while the monitor is shown and stops when it is left', async () => {
    await openMonitor()
    const start = runningQueries()
    await eventually(async () => runningQueries() >= start + 3, 8000, 'polls arriving')
    await page.evaluate(() => window.__quorvel.router.push('/search'))
    await page.locator('.el-table').waitFor()
    // A poll already on its way may still land; then nothing more for three poll periods.
    await eventually(async () => (await page.evaluate(() => location.pathname)) === '/search', 5000, 'left')
    const settled = runningQueries() + 1
    const until = Date.now() + 3500
    await eventually(async () => Date.now() > until, 5000, 'three poll periods')
    assert.ok(runningQueries() <= settled, `queries went on after leaving: ${runningQueries() - settled + 1}`)
  })

  it('never starts polling when the monitor is left before its plan read has settled', async () => {
    // A slow controller: the plan read (two frames for each of 8 plans) takes seconds.
    const slowPort = await freeUdpPort()
    const slow = await startTracedSim(slowPort, ['--delay', '250'])
    try {
      const slowRecord = await addUdpController(page, 'Slow', slowPort)
      // Running-record calls the page makes, whichever controller they name.
      let calls = 0
      const count = (r) => r.url().endsWith('/api/call') && (r.postData() || '').includes('ReadRunning') && calls++
      page.on('request', count)
      await openScreen(page, slowRecord, '/4590_monitor_m')
      // Left for another screen of the same controller: the selection stays.
      await page.evaluate(() => window.__quorvel.router.push('/4590_plan'))
      const planQueries = () => slow.requests.filter((h) => / 09 02 0[67] /.test(h)).length
      // The plan read goes on in the back end and settles; the left screen must stay silent.
      await eventually(async () => planQueries() >= 16, 30000, 'plan read finished at the controller')
      const until = Date.now() + 3000
      await eventually(async () => Date.now() > until, 5000, 'three poll periods')
      page.off('request', count)
      assert.equal(calls, 0)
      assert.equal(runningQueries(slow), 0)
    } finally {
      await slow.stop()
    }
  })
})
