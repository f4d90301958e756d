// End to end: the monitors show only what the controller holds. The plans and stages on offer
// say when they were read and can be read again; a force is checked against a fresh read and
// confirmed first; numbers out of range are refused, not clamped; a controller that stops
// answering is shown as stale at once. Chromium against `quorvel --serve` and the simulated
// controller, whose frame trace (-v) shows what reached it.
//
// With QUORVEL_SCREENS=DIR the suite also leaves screenshots of both monitors there, at
// 1280x800 and 800x600, in both languages.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import path from 'node:path'
import { promisify } from 'node:util'
import {
  SIM,
  addUdpController,
  eventually,
  freeUdpPort,
  openPages,
  openScreen,
  startSim,
  stopAll,
  tempDir,
} from './harness.mjs'

const CLI = path.join(path.dirname(SIM), 'quorvel-cli')
const run = promisify(execFile)
const SCREENS = process.env.QUORVEL_SCREENS ? path.resolve(process.env.QUORVEL_SCREENS) : null

let workdir, server, sim, simPort, browser, page, record
// Requests that reached the simulator, as [frame type, data class, object, attribute].
const requests = []

async function startTracedSim() {
  const s = await startSim(simPort, ['-v'])
  s.proc.stderr.on('data', (d) => {
    for (const m of String(d).matchAll(/<== ([0-9A-F ]+)/g)) {
      const b = m[1].trim().split(' ').map((h) => parseInt(h, 16))
      requests.push([b[12], b[16], b[17], b[18]])
    }
  })
  return s
}

// Sets of the manual-control objects 17.1.a that reached the controller: 2 stage, 3 plan,
// 4 run mode.
const sets = (attribute) => requests.filter(([type, cls, obj, attr]) => type === 0x30 && cls === 17 && obj === 1 && attr === attribute).length

// One operation over a link of the test's own; the result is the last line (the plan write
// prints diagnostic lines before it).
async function cli(...args) {
  const { stdout } = await run(CLI, ['--udp', `127.0.0.1:${simPort}`, ...args])
  return JSON.parse(stdout.trim().split('\n').pop())
}

const setLocale = (lang) => page.evaluate((l) => (window.__quorvel.i18n.global.locale.value = l), lang)
// The numbers of the plans that run something on the controller, as the plan read keeps them.
const controllerPlans = async () =>
  (await cli('ReadPlan', '[1,2,3,4,5,6,7,8]')).filter((p) => p.stage_no_chain?.length).map((p) => String(p.plan_no))
const radios = (group) => page.locator(`.${group} .el-radio`).allInnerTexts().then((ts) => ts.map((t) => t.trim()))

async function errorNotice(text) {
  await page.locator('.el-message--error', { hasText: text }).last().waitFor({ state: 'visible' })
}
async function success() {
  await page.locator('.el-message--success').last().waitFor({ state: 'visible' })
}
async function confirmBox() {
  const box = page.locator('.manual-confirm')
  await box.waitFor({ state: 'visible' })
  return box
}
async function answer(box, caption) {
  await box.locator('button', { hasText: caption }).click()
  await box.waitFor({ state: 'hidden' })
}

async function openMonitor() {
  await openScreen(page, record, '/4590_monitor_m')
  await eventually(async () => (await radios('plans')).length > 0, 15000, 'plans on offer')
  await eventually(async () => (await page.locator('.status-table .cell-model').innerText()).trim() !== '', 10000, 'first record')
}

async function type(selector, text) {
  await page.locator(`${selector} input`).fill(text)
  await page.locator(`${selector} input`).blur()
}

async function shoot(name) {
  if (!SCREENS) return
  mkdirSync(SCREENS, { recursive: true })
  // The notices of earlier steps would cover the screen.
  await page.evaluate(() => document.querySelectorAll('.el-message').forEach((m) => m.remove()))
  // The overlay gone and the dialogs' transitions over (the lamps blink for ever).
  await page.waitForFunction(
    () =>
      !document.querySelector('.el-loading-mask') &&
      document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
  )
  await page.screenshot({ path: path.join(SCREENS, `${name}.png`), fullPage: true })
}

// The screen at 1280x800 and 800x600 in both languages, back at 1280x800 in Chinese after.
async function shootEverySize(prefix) {
  for (const [w, h] of [
    [1280, 800],
    [800, 600],
  ]) {
    await page.setViewportSize({ width: w, height: h })
    for (const lang of ['zhCn', 'en']) {
      await setLocale(lang)
      await shoot(`${prefix}-${lang}-${w}x${h}`)
    }
  }
  await page.setViewportSize({ width: 1280, height: 800 })
  await setLocale('zhCn')
}

describe('the monitors tell the truth', { timeout: 240000 }, () => {
  before(async () => {
    workdir = tempDir('quorvel-monitor-truth-')
    simPort = await freeUdpPort()
    sim = await startTracedSim()
    ;({ server, browser, page } = await openPages(workdir))
    await page.setViewportSize({ width: 1280, height: 800 })
    record = await addUdpController(page, 'Cross A', simPort)
  })

  after(() => stopAll({ browser, server, sims: [sim], workdir }))

  it('refuses to force a stage or a plan that a fresh read finds empty on the controller', async () => {
    await setLocale('zhCn')
    await openMonitor()
    assert.deepEqual(await radios('plans'), ['1', '2', '3'])
    assert.deepEqual(await radios('stages'), ['1', '2', '3', '4'])

    // Changed elsewhere: stage 4 is gone from the controller; the monitor's copy still has it.
    await cli('WritePhaseStage', JSON.stringify([{ no: 1, phase: [1, 2] }, { no: 2, phase: [1] }, { no: 3, phase: [3, 4] }]))
    await page.locator('.stages .el-radio', { hasText: '4' }).click()
    await page.locator('.appoint-stage').click()
    await errorNotice('错误:阶段 4 在信号机上没有放行相位，未发送。')
    assert.equal(await page.locator('.manual-confirm').count(), 0, 'nothing to confirm')
    assert.equal(sets(2), 0, 'no stage reached the controller')
    assert.deepEqual(await radios('stages'), ['1', '2', '3'])

    // Plan 3 emptied elsewhere after that read; refused in English.
    // A plan write carries the whole table (a slot it does not name is written empty).
    const table = (await cli('ReadPlan', '[1,2,3,4,5,6,7,8]')).map((p) =>
      p.plan_no === 3 ? { ...p, stage_no_chain: [], stage_time_chain: [] } : p,
    )
    await cli('WritePlan', JSON.stringify(table))
    await setLocale('en')
    assert.deepEqual(await radios('plans'), ['1', '2', '3'])
    await page.locator('.plans .el-radio', { hasText: '3' }).click()
    await page.locator('.appoint-plan').click()
    await errorNotice('Error:Plan 3 has no stages on the controller; nothing was sent.')
    assert.equal(sets(3), 0, 'no plan reached the controller')
    assert.deepEqual(await radios('plans'), await controllerPlans())
    assert.ok(!(await radios('plans')).includes('3'))
    assert.equal((await cli('ReadRunning')).model, 33)
    await setLocale('zhCn')
  })

  it('says when the plans and stages on offer were read, and reads them again on demand', async () => {
    await setLocale('zhCn')
    // A new visit is served from the back end's copy, which says when it was read.
    await page.evaluate(() => window.__quorvel.router.push('/search'))
    await page.locator('.el-table').waitFor()
    await openMonitor()
    const copy = page.locator('.copy-time')
    const clock = '\\d\\d:\\d\\d:\\d\\d'
    const bothRead = new RegExp(`^读自信号机：方案 ${clock}（\\d+ (秒|分钟)前），阶段 ${clock}（\\d+ (秒|分钟)前）$`)
    await eventually(async () => bothRead.test(await copy.innerText()), 5000, 'both read times shown')
    const before = await page.evaluate((id) => window.go.operation.Operation.CacheTimes(id), record.id)

    // Plans written elsewhere: not seen until the operator reads again.
    const offered = await radios('plans')
    await cli('WritePlan', JSON.stringify([1, 2, 3].map((n) => ({ plan_no: n, stage_no_chain: [1, 2, 3], stage_time_chain: [20, 10, 20] }))))
    const held = await controllerPlans()
    assert.deepEqual(held, ['1', '2', '3'])
    assert.deepEqual(await radios('plans'), offered)
    assert.notDeepEqual(offered, held)
    await page.locator('.reread', { hasText: '从信号机读取' }).click()
    await success()
    await eventually(async () => (await radios('plans')).join() === held.join(), 5000, 'the controller’s plans')
    const afterRead = await page.evaluate((id) => window.go.operation.Operation.CacheTimes(id), record.id)
    assert.ok(afterRead.plans > before.plans && afterRead.stages > before.stages, JSON.stringify([before, afterRead]))
    const shownAt = (iso) => new Date(iso).toTimeString().slice(0, 8)
    assert.match(await copy.innerText(), new RegExp(`方案 ${shownAt(afterRead.plans)}（\\d 秒前）`))

    await setLocale('en')
    assert.match(await copy.innerText(), new RegExp(`^As read: plans ${clock} \\(\\d+ s ago\\), stages ${clock} \\(\\d+ s ago\\)$`))
    assert.equal((await page.locator('.reread').innerText()).trim(), 'Read from the controller')
    await setLocale('zhCn')
  })

  it('asks before forcing a plan or a stage, with the hold and the release; a held stage is logged as held', async () => {
    await setLocale('zhCn')
    await type('.release-minutes', '2')
    await page.locator('.plans .el-radio', { hasText: '2' }).click()
    await page.locator('.appoint-plan').click()
    const plan = await confirmBox()
    const planText = await plan.innerText()
    assert.match(planText, /对信号机“Cross A”指定方案 2？/)
    assert.match(planText, /当前方案完成后生效/)
    assert.match(planText, /2 分钟后自动释放。/)
    await answer(plan, '取消')
    assert.equal(sets(3), 0, 'cancelled: no plan sent')

    // A stage held with 0 s stays until control is given back, and says so.
    await type('.release-minutes', '0')
    await page.locator('.stages .el-radio', { hasText: '2' }).click()
    await page.locator('.appoint-stage').click()
    const stage = await confirmBox()
    const stageText = await stage.innerText()
    assert.match(stageText, /对信号机“Cross A”指定阶段 2（保持至释放）？/)
    assert.match(stageText, /阶段一直保持，直到释放。/)
    assert.match(stageText, /不会自动释放。/)
    await shoot('monitor-confirm-stage-zhCn-1280x800')
    await answer(stage, '确认')
    await success()
    assert.equal(sets(2), 1)
    const held = await cli('ReadRunning')
    assert.deepEqual([held.model, held.stage], [21, 2])
    const newest = page.locator('.action-log-entry').first()
    await eventually(async () => (await newest.getAttribute('data-command')) === 'AppointStage', 5000, 'logged force')
    assert.match(await newest.innerText(), /指定阶段 2（保持至释放）/)
    await setLocale('en')
    assert.match(await newest.innerText(), /Force stage 2 \(held until released\)/)

    // A timed hold, in English: how long it is held; Cancel sends nothing.
    await type('.stage-time', '15')
    await page.locator('.appoint-stage').click()
    const timed = await confirmBox()
    assert.match(await timed.innerText(), /Force stage 2 \(15 s\) on controller “Cross A”\?[\s\S]*The stage is held for 15 s, then the plan resumes\./)
    await answer(timed, 'Cancel')
    assert.equal(sets(2), 1)
    await setLocale('zhCn')
    await page.locator('.quit').click()
    await success()
    await eventually(async () => (await cli('ReadRunning')).model === 33, 5000, 'released')
  })

  it('refuses numbers out of range with the range shown, never clamping them', async () => {
    await setLocale('zhCn')
    await page.locator('.stages .el-radio', { hasText: '3' }).click()
    await type('.stage-time', '70000')
    assert.equal(await page.locator('.stage-time input').inputValue(), '70000')
    assert.equal((await page.locator('.stage-time .whole-number-range').innerText()).trim(), '0 至 65535 的整数')
    await page.locator('.appoint-stage').click()
    await errorNotice('错误:阶段时长：请输入 0 至 65535 的整数，未发送。')
    assert.equal(await page.locator('.manual-confirm').count(), 0)

    await type('.stage-time', '0')
    await type('.release-minutes', '-5')
    await page.locator('.mode-49').click()
    await errorNotice('错误:自动释放：请输入 0 至 1440 的整数，未发送。')
    assert.equal(await page.locator('.manual-confirm').count(), 0)
    await setLocale('en')
    assert.equal((await page.locator('.release-minutes .whole-number-range').innerText()).trim(), 'a whole number from 0 to 1440')
    await type('.stage-time', '70000')
    await shoot('monitor-range-en-1280x800')
    await type('.stage-time', '0')
    await type('.release-minutes', '1441')
    await page.locator('.appoint-stage').click()
    await errorNotice('Error:Release after: enter a whole number from 0 to 1440; nothing was sent.')
    await setLocale('zhCn')
    assert.equal(sets(2), 1, 'no further stage sent')
    assert.equal(sets(4), 2, 'only the forced stage’s central mode and the release')

    // The sketch's phase numbers in the add dialog: 99 is refused, the lamp keeps its phase.
    await page.evaluate(() => window.__quorvel.router.push('/search'))
    await page.locator('.toolbar button', { hasText: '添加' }).click()
    await page.locator('.add-dialog').waitFor({ state: 'visible' })
    await type('.add-dialog .phase-left_in', '99')
    assert.equal((await page.locator('.add-dialog .phase-left_in .whole-number-range').innerText()).trim(), '1 至 64 的整数')
    assert.equal((await page.locator('.add-dialog .canalization .lamp').first().innerText()).trim(), '1')
    // Left, the field shows again what the form keeps.
    assert.equal(await page.locator('.add-dialog .phase-left_in input').inputValue(), '1')
    await type('.add-dialog .phase-left_in', '5')
    await eventually(async () => (await page.locator('.add-dialog .canalization .lamp').first().innerText()).trim() === '5', 3000, 'phase 5')
    assert.equal(await page.locator('.add-dialog .phase-left_in .whole-number-range').count(), 0)
    await page.locator('.add-cancel').click()
    await page.locator('.add-dialog').waitFor({ state: 'hidden' })
  })

  it('reads as words in English, on a surface of its own over the background picture', async () => {
    await setLocale('zhCn')
    await openMonitor()
    const labels = await page.locator('.status-table tr td:first-child').allInnerTexts()
    assert.equal(labels[3].trim(), '阶段状态')
    await setLocale('en')
    assert.equal((await page.locator('.status-table tr td:first-child').nth(3).innerText()).trim(), 'Stage Status')
    const surface = await page.locator('.multiple-monitor').evaluate((el) => getComputedStyle(el).backgroundColor)
    assert.equal(surface, 'rgb(17, 36, 102)')
    await shootEverySize('monitor-multiple')

    await page.evaluate(() => window.__quorvel.store.commit('version', 2))
    await openScreen(page, record, '/4590_monitor')
    await eventually(async () => (await page.locator('.lighting-table tr').count()) === 4, 8000, 'lamp groups')
    await setLocale('en')
    const names = await page.locator('.lighting-table tr td:first-child').allInnerTexts()
    assert.deepEqual(
      names.map((n) => n.trim()),
      ['Motorized Vehicle Lane 1', 'Sidewalk 1', 'Motorized Vehicle Lane 2', 'Sidewalk 2'],
    )
    await setLocale('zhCn')
    assert.deepEqual(
      (await page.locator('.lighting-table tr td:first-child').allInnerTexts()).map((n) => n.trim()),
      ['机动1', '人行1', '机动2', '人行2'],
    )
    assert.equal(await page.locator('.monitor').evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(17, 36, 102)')
    await shootEverySize('monitor-single')
    await setLocale('zhCn')
    await page.setViewportSize({ width: 1280, height: 800 })
  })

  it('marks what is shown as stale the moment the controller stops answering, with the last good read', async () => {
    await setLocale('zhCn')
    const notice = page.locator('.stale-notice')
    // The single monitor (open from the test before), then the multiple one.
    await eventually(async () => /^最后读到：\d\d:\d\d:\d\d$/.test((await page.locator('.last-read').innerText()).trim()), 5000, 'last read')
    await sim.stop()
    await notice.waitFor({ state: 'visible', timeout: 8000 })
    assert.match(await notice.innerText(), /^信号机未应答，显示的是 \d\d:\d\d:\d\d 读到的状态：\S/)
    assert.ok(await page.locator('.status-table.monitor-stale').isVisible())
    assert.equal((await page.locator('.monitor .run-mode').innerText()).trim(), '本地定周期', 'the last values stay')

    await openScreen(page, record, '/4590_monitor_m')
    // Nothing was read in this visit yet: it says so.
    await notice.waitFor({ state: 'visible', timeout: 8000 })
    assert.match(await notice.innerText(), /^信号机未应答，尚未读到状态：\S/)
    // and its sketch draws no colour rather than red lamps it never read.
    const colours = await page.locator('.canalization2 .state-lamp').evaluateAll((ls) => ls.map((l) => l.dataset.colour))
    assert.deepEqual(colours, ['', '', '', ''])
    await setLocale('en')
    assert.match(await notice.innerText(), /^The controller does not answer; nothing has been read yet: \S/)
    await shoot('monitor-multiple-stale-en-1280x800')
    // A force cannot be checked against the controller now: refused, nothing sent.
    await page.locator('.plans .el-radio', { hasText: '1' }).click()
    await page.locator('.appoint-plan').click()
    await errorNotice('Error:Could not check with the controller; nothing was sent: ')
    assert.equal(await page.locator('.manual-confirm').count(), 0)

    // Back: the next good read clears the mark.
    sim = await startTracedSim()
    await notice.waitFor({ state: 'detached', timeout: 10000 })
    assert.match((await page.locator('.last-read').innerText()).trim(), /^Last read: \d\d:\d\d:\d\d$/)
    assert.equal(await page.locator('.status-table.monitor-stale').count(), 0)
    await setLocale('zhCn')
  })
})
