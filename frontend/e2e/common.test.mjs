// End to end: the basic-settings screen in chromium against `quorvel --serve` and simulated
// controllers: one as it starts, one whose clock runs 90 s ahead, one that refuses every object
// the screen reads and writes. What the screen writes is checked on the simulator's side with
// quorvel-cli, a client of its own.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import path from 'node:path'
import { promisify } from 'node:util'
import {
  QUORVEL,
  addUdpController,
  chooseOption,
  eventually,
  freeUdpPort,
  openPages,
  openScreen,
  startSim,
  stopAll,
  tempDir,
} from './harness.mjs'
import { leaveDiscarding, openPanel as openPanelOf } from './screens.mjs'

const CLI = path.join(path.dirname(QUORVEL), 'quorvel-cli')
const run = promisify(execFile)

// Refused objects: the zone, the clock, GPS calibration, the countdown objects and the phases.
const REFUSED = ['2.4.0.0', '13.1.11.0', '200.1.3.0', '201.2.0.0', '201.3.0.0', '201.4.0.0', '4.2.0.0']

let workdir, server, browser, page
const sims = {}
const ports = {}
const records = {}

// One operation of the controller on `port`, through the command-line client.
async function cli(port, operation, ...args) {
  const { stdout } = await run(CLI, ['--udp', `127.0.0.1:${port}`, operation, ...args.map((a) => JSON.stringify(a))])
  return JSON.parse(stdout)
}

// "YYYY-MM-DD HH:MM:SS" of the computer's local zone.
function localText(ms) {
  const d = new Date(ms)
  const two = (n) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`
}

// Every toast shown since the page loaded, in order, kept by an observer in the page, so a check
// never mistakes an earlier toast for the one it waits for.
async function watchToasts() {
  await page.evaluate(() => {
    window.__toasts = []
    new MutationObserver((changes) => {
      for (const c of changes)
        for (const n of c.addedNodes) {
          if (!(n instanceof Element)) continue
          for (const m of n.matches('.el-message') ? [n] : n.querySelectorAll('.el-message')) window.__toasts.push(m)
        }
    }).observe(document.body, { childList: true, subtree: true })
  })
}
const toastCount = () => page.evaluate(() => window.__toasts.length)
// Waits for a toast after the first `from` with exactly this text, and of this kind.
async function toastAfter(from, text, kind) {
  return eventually(
    () =>
      page.evaluate(
        ([f, t, k]) => window.__toasts.slice(f).some((m) => m.textContent.trim() === t && m.classList.contains(`el-message--${k}`)),
        [from, text, kind],
      ),
    10000,
    `${kind} toast "${text}"`,
  )
}
// The loading overlay (one, or one fading out while the next fades in) is gone.
const overlayGone = () =>
  eventually(async () => (await page.locator('.el-loading-mask.is-fullscreen').count()) === 0, 10000, 'overlay closed')

// Clicks and waits for the call to settle: the overlay gone and a new toast of this text shown.
async function clickFor(locator, text, kind = 'success') {
  const from = await toastCount()
  await locator.click()
  await toastAfter(from, text, kind)
  await overlayGone()
}

// Clicks a button that writes defaults never read: the screen asks first, and the write goes on.
async function clickConfirmingFor(locator, text, kind = 'success') {
  const from = await toastCount()
  await locator.click()
  await page.locator('.not-read-box button', { hasText: '仍然写入' }).click()
  await toastAfter(from, text, kind)
  await overlayGone()
}

// Clicks and waits until the page has the answer of this bound method and has closed its overlay.
async function clickForCall(locator, method) {
  const answered = page.waitForResponse(
    (r) => r.url().endsWith('/api/call') && (r.request().postData() || '').includes(`"operation.Operation.${method}"`),
  )
  await locator.click()
  await answered
  await overlayGone()
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())))
}

async function show(record) {
  // Away and back: the screen starts from its initial values each time it is shown.
  await leaveDiscarding(page, '/4590_common')
  await openScreen(page, record, '/4590_plan')
  await openScreen(page, record, '/4590_common')
  await page.locator('.common-view').waitFor()
}
const openPanel = (name) => openPanelOf(page, name)

// The label a select shows, '' while nothing is chosen.
const selectText = (locator) =>
  locator.evaluate((el) => {
    const p = el.querySelector('.el-select__placeholder')
    return !p || p.classList.contains('is-transparent') ? '' : p.textContent.trim()
  })
const zoneText = () => selectText(page.locator('.zone-select'))
const checked = (row) => page.locator(`.${row} .el-radio.is-checked`).innerText()
const radio = (row, label) => page.locator(`.${row} .el-radio`, { hasText: label })
const number = (row) => page.locator(`.${row} .el-input-number input`)
async function enter(row, value) {
  await number(row).fill(String(value))
  await number(row).press('Tab')
}

describe('basic settings screen', { timeout: 240000 }, () => {
  before(async () => {
    workdir = tempDir('quorvel-e2e-common-')
    for (const name of ['plain', 'ahead', 'refusing']) ports[name] = await freeUdpPort()
    sims.plain = await startSim(ports.plain)
    sims.ahead = await startSim(ports.ahead, ['--clock', localText(Date.now() + 90000)])
    sims.refusing = await startSim(ports.refusing, REFUSED.flatMap((o) => ['--refuse', o]))
    ;({ server, browser, page } = await openPages(workdir))
    // The list screen has taken the edition from the back end: 0 in the shipped build.
    await eventually(() => page.evaluate(() => window.__quorvel.store.version === 0), 5000, 'edition 0')
    for (const name of Object.keys(ports)) records[name] = await addUdpController(page, name, ports[name])
    await watchToasts()
  })

  after(() => stopAll({ browser, server, sims: Object.values(sims), workdir }))

  it('opens with the first of three panels open and nothing read', async () => {
    await show(records.plain)
    const headers = await page.locator('.common-view .el-collapse-item__header').allInnerTexts()
    assert.deepEqual(headers.map((h) => h.trim()), ['基础设置', '倒计时', '路权'])
    assert.equal(await page.locator('.el-collapse-item__header.is-active').innerText(), '基础设置')
    assert.equal(await zoneText(), 'UTC+8')
    assert.equal((await page.locator('.clock-text').innerText()).trim(), '')
    assert.equal(await page.locator('.clock-drift').count(), 0)
    assert.match(await page.locator('.clock-set').innerText(), /电脑时间/)
    assert.equal(await page.locator('.clock-row td').first().innerText(), '信号机时间')
  })

  it('reads and sets the time zone; a set before any read sends UTC+8', async () => {
    const port = ports.plain
    await cli(port, 'WriteTimeZone', -18000)
    await show(records.plain)
    await clickFor(page.locator('.zone-read'), '成功')
    assert.equal(await zoneText(), 'UTC-5')

    await chooseOption(page, page.locator('.zone-select'), 'UTC+3')
    await clickFor(page.locator('.zone-set'), '成功')
    assert.equal(await cli(port, 'ReadTimeZone'), 3 * 3600)

    await cli(port, 'WriteTimeZone', 0)
    await show(records.plain)
    // The default was never read: the set asks first.
    await page.locator('.zone-set').click()
    const from = await toastCount()
    await page.locator('.not-read-box button', { hasText: '仍然写入' }).click()
    await toastAfter(from, '成功', 'success')
    await overlayGone()
    assert.equal(await cli(port, 'ReadTimeZone'), 8 * 3600)

    // A cleared select chooses no zone: nothing is sent (it would have set UTC).
    await page.locator('.zone-select').hover()
    await page.locator('.zone-select .el-select__clear').click()
    assert.equal(await zoneText(), '')
    await cli(port, 'WriteTimeZone', 3600)
    await clickFor(page.locator('.zone-set'), '错误:必填', 'error')
    assert.equal(await cli(port, 'ReadTimeZone'), 3600)
  })

  it('reads the clock with its drift: near 0 s in green for a clock that keeps time', async () => {
    await show(records.plain)
    await clickForCall(page.locator('.clock-read'), 'Time_4590')
    assert.match(await page.locator('.clock-text').innerText(), /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/)
    assert.equal(await page.locator('.clock-drift').getAttribute('data-colour'), 'green')
    assert.match(await page.locator('.clock-drift').innerText(), /(0|[+\u2212][12]) 秒$/)
  })

  it('shows a clock 90 s ahead in red, and after the set, close to 0', async () => {
    await show(records.ahead)
    await clickForCall(page.locator('.clock-read'), 'Time_4590')
    assert.equal(await page.locator('.clock-drift').getAttribute('data-colour'), 'red')
    assert.match(await page.locator('.clock-drift').innerText(), /\+1 分 \d+ 秒$/)

    const before = Date.now()
    await clickForCall(page.locator('.clock-set'), 'Time_4590')
    assert.equal(await page.locator('.clock-drift').getAttribute('data-colour'), 'green')
    // The set shows the computer's time that was written; the controller now keeps it.
    const written = await page.locator('.clock-text').innerText()
    assert.ok(written >= localText(before - 1000) && written <= localText(Date.now() + 1000), written)
    await clickForCall(page.locator('.clock-read'), 'Time_4590')
    assert.equal(await page.locator('.clock-drift').getAttribute('data-colour'), 'green')
    const read = await cli(ports.ahead, 'ReadTime')
    assert.ok(read >= localText(Date.now() - 3000) && read <= localText(Date.now() + 3000), read)
  })

  it('calibrates by GPS, then shows the clock read again', async () => {
    await show(records.plain)
    await clickFor(page.locator('.clock-gps'), '成功')
    assert.match(await page.locator('.clock-text').innerText(), /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/)
    await page.locator('.clock-drift').waitFor()
  })

  it('refuses a countdown save before any read and sends nothing', async () => {
    const port = ports.plain
    const before = [await cli(port, 'ReadCountDown'), await cli(port, 'ReadJumperAddress')]
    await show(records.plain)
    await openPanel('count-down')
    await clickFor(page.locator('.countdown-buttons .panel-save'), '错误:跳线地址不能重复', 'error')
    await clickFor(page.locator('.jumper-set'), '错误:跳线地址不能重复', 'error')
    // Three addresses entered and the fourth never: still no write.
    for (const p of [1, 2, 3]) await enter(`row-jumper-${p}`, p + 10)
    await clickFor(page.locator('.countdown-buttons .panel-save'), '错误:跳线地址不能重复', 'error')
    assert.deepEqual([await cli(port, 'ReadCountDown'), await cli(port, 'ReadJumperAddress')], before)
  })

  it("shows the simulator's countdown settings, writes them and reads them back", async () => {
    const port = ports.plain
    await show(records.plain)
    await openPanel('count-down')
    await clickFor(page.locator('.countdown-buttons .panel-read'), '成功')
    assert.equal(await checked('row-type'), 'GB2014')
    assert.equal(await checked('row-baudrate'), '9600')
    assert.equal(await checked('row-flash-time'), '200ms')
    assert.equal(await number('row-second').inputValue(), '10')
    for (const p of [1, 2, 3, 4]) assert.equal(await number(`row-jumper-${p}`).inputValue(), String(p))

    // One row alone: the line speed, nothing else.
    await radio('row-baudrate', '2400').click()
    await clickFor(page.locator('.row-baudrate button'), '成功')
    assert.deepEqual(await cli(port, 'ReadCountDown'), { type: 2, baudrate: 2400, flash_time: 4 })

    // A repeated address stops the jumper row and the save.
    await enter('row-jumper-4', 1)
    await clickFor(page.locator('.jumper-set'), '错误:跳线地址不能重复', 'error')

    await radio('row-type', '闪断').click()
    await radio('row-baudrate', '4800').click()
    await radio('row-flash-time', '350ms').click()
    await enter('row-second', 15)
    for (const [p, a] of [[1, 31], [2, 0], [3, 17], [4, 5]]) await enter(`row-jumper-${p}`, a)
    await clickFor(page.locator('.countdown-buttons .panel-save'), '成功')
    assert.deepEqual(await cli(port, 'ReadCountDown'), { type: 1, baudrate: 4800, flash_time: 7 })
    assert.equal((await cli(port, 'ReadFlashConfig')).second, 15)
    assert.deepEqual(await cli(port, 'ReadJumperAddress'), [
      { phase: 1, address: 31 },
      { phase: 2, address: 0 },
      { phase: 3, address: 17 },
      { phase: 4, address: 5 },
    ])

    await show(records.plain)
    await openPanel('count-down')
    assert.equal(await page.locator('.row-type .el-radio.is-checked').count(), 0)
    await clickFor(page.locator('.countdown-buttons .panel-read'), '成功')
    assert.equal(await checked('row-type'), '闪断')
    assert.equal(await checked('row-baudrate'), '4800')
    assert.equal(await checked('row-flash-time'), '350ms')
    assert.equal(await number('row-second').inputValue(), '15')
    assert.deepEqual(
      await Promise.all([1, 2, 3, 4].map((p) => number(`row-jumper-${p}`).inputValue())),
      ['31', '0', '17', '5'],
    )
  })

  it("shows the simulator's right-of-way settings by phase, edition 2 with the minimum greens", async () => {
    await page.evaluate(() => window.__quorvel.store.commit('version', 2))
    try {
      await show(records.plain)
      await openPanel('right-way')
      await clickFor(page.locator('.right-way-buttons .panel-read'), '成功')
      const lose = (p) => Promise.all([1, 2, 3].map((k) => number(`lose-${p}-${k}`).inputValue()))
      assert.deepEqual(await lose(1), ['3', '3', '2'])
      assert.deepEqual(await lose(2), ['5', '2', '0'])
      assert.equal(await number('green-1').inputValue(), '15')
      assert.equal(await number('green-2').inputValue(), '8')
      assert.equal(await selectText(page.locator('.start-up-1 .el-select')), '黄闪')
      assert.equal(await selectText(page.locator('.start-up-2 .el-select')), '全红')
      assert.equal(await selectText(page.locator('.start-up-3 .el-select')), '')
      assert.deepEqual(await Promise.all([1, 2, 3].map((k) => number(`start-up-${k}`).inputValue())), ['6', '4', '0'])

      // The minimum green of phase 4 alone.
      await enter('green-4', 12)
      await clickFor(page.locator('.green-4 button'), '成功')
      const phase4 = (await cli(ports.plain, 'ReadPhaseConfig', [0])).find((r) => r.no === 4)
      assert.equal(phase4.min_green, 12)
      assert.equal(phase4.lose_time_1, 5)
    } finally {
      await page.evaluate(() => window.__quorvel.store.commit('version', 0))
    }
  })

  it('saves the right of way with no start-up lamp chosen as lamp 0 for all three steps', async () => {
    const port = ports.plain
    await show(records.plain)
    await openPanel('right-way')
    assert.equal(await page.locator('[class^="green-"]').count(), 0)
    const times = { 1: [4, 3, 2], 2: [6, 2, 1], 3: [5, 4, 3], 4: [7, 3, 0] }
    for (const [p, ts] of Object.entries(times)) for (const [i, s] of ts.entries()) await enter(`lose-${p}-${i + 1}`, s)
    await enter('start-up-1', 9)
    // The minimum greens and start-up lamps were never read: the save asks before it writes them.
    await clickConfirmingFor(page.locator('.right-way-buttons .panel-save'), '成功')
    const read = await cli(port, 'ReadPhaseConfig', [0])
    for (const [p, ts] of Object.entries(times)) {
      const r = read.find((x) => x.no === Number(p))
      assert.deepEqual([r.lose_time_1, r.lose_time_2, r.lose_time_3], ts, `phase ${p}`)
    }
    const one = read.find((x) => x.no === 1)
    assert.deepEqual(
      [1, 2, 3].map((k) => [one[`start_up_gain_type_${k}`], one[`start_up_gain_time_${k}`]]),
      [[0, 9], [0, 0], [0, 0]],
    )
    // Minimum greens were 0 on the screen: left alone.
    assert.equal(one.min_green, 15)

    // One step's set button: only that step.
    await enter('lose-3-2', 8)
    await clickFor(page.locator('.lose-3-2 button'), '成功')
    await chooseOption(page, page.locator('.start-up-2 .el-select'), '黄闪')
    await enter('start-up-2', 5)
    await clickFor(page.locator('.start-up-2 button'), '成功')
    const again = await cli(port, 'ReadPhaseConfig', [0])
    const three = again.find((x) => x.no === 3)
    assert.deepEqual([three.lose_time_1, three.lose_time_2, three.lose_time_3], [5, 8, 3])
    const first = again.find((x) => x.no === 1)
    assert.deepEqual(
      [1, 2, 3].map((k) => [first[`start_up_gain_type_${k}`], first[`start_up_gain_time_${k}`]]),
      [[0, 9], [49, 5], [0, 0]],
    )
  })

  it("shows the back end's text in the error notice on every failure", async () => {
    await show(records.refusing)
    const zoneBefore = await zoneText()
    const cases = [
      [null, '.zone-read', 'read error'],
      [null, '.zone-set', 'write timeZone error', true],
      [null, '.clock-read', 'read error'],
      [null, '.clock-set', 'write error'],
      [null, '.clock-gps', 'write error'],
      ['count-down', '.countdown-buttons .panel-read', 'read error'],
      ['count-down', '.row-type button', null],
      ['count-down', '.row-second button', null],
      ['right-way', '.right-way-buttons .panel-read', 'read error'],
      ['right-way', '.right-way-buttons .panel-save', 'write error', true],
      ['right-way', '.lose-2-1 button', 'write error', true],
      ['right-way', '.start-up-1 button', 'write error', true],
    ]
    // (the defaults never read are asked about first: the last flag)
    for (const [panel, button, text, asks] of cases) {
      if (panel) await openPanel(panel)
      if (text && asks) await clickConfirmingFor(page.locator(button), `错误:${text}`, 'error')
      else if (text) await clickFor(page.locator(button), `错误:${text}`, 'error')
      else {
        // Nothing chosen yet: the row is refused on the page, nothing is sent.
        await clickFor(page.locator(button), '错误:必填', 'error')
      }
    }
    await openPanel('common')
    assert.equal(await zoneText(), zoneBefore)
    assert.equal((await page.locator('.clock-text').innerText()).trim(), '')

    // Countdown writes: the jumper row and the save, with four different addresses entered.
    await openPanel('count-down')
    for (const p of [1, 2, 3, 4]) await enter(`row-jumper-${p}`, p)
    await clickFor(page.locator('.jumper-set'), '错误:write error', 'error')
    // no working mode chosen: the save would write mode 0, and asks first
    await clickConfirmingFor(page.locator('.countdown-buttons .panel-save'), '错误:write error', 'error')
    await enter('row-second', 7)
    await clickFor(page.locator('.row-second button'), '错误:write error', 'error')
  })
})
