// End to end: the protocol trace panel in chromium against `quorvel --serve` and a simulated
// controller that prefixes every reply with 55 55: opened from the list and from the monitor,
// live rows newest first that only grow by the new ones, paused while a row is open, filters,
// a row's fields and marked hex, the counts of outcomes, and the ring saved as pcap.
//
// With QUORVEL_SCREENS=DIR the suite leaves screenshots of the panel there (trace-*), in both
// languages.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import {
  addUdpController,
  eventually,
  freeUdpPort,
  openPages,
  openScreen,
  startSim,
  stopAll,
  tempDir,
} from './harness.mjs'

const SCREENS = process.env.QUORVEL_SCREENS ? path.resolve(process.env.QUORVEL_SCREENS) : null
let workdir, server, sim, simPort, browser, page, record

const setLocale = (lang) => page.evaluate((l) => (window.__quorvel.i18n.global.locale.value = l), lang)
const rowSeqs = () => page.locator('.trace-panel .trace-row').evaluateAll((rows) => rows.map((r) => Number(r.dataset.seq)))

async function shoot(name) {
  if (!SCREENS) return
  mkdirSync(SCREENS, { recursive: true })
  await page.evaluate(() => document.querySelectorAll('.el-message').forEach((m) => m.remove()))
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity))
  await page.screenshot({ path: path.join(SCREENS, `${name}.png`) })
}

describe('protocol trace panel', { timeout: 120000 }, () => {
  before(async () => {
    workdir = tempDir('quorvel-e2e-trace-')
    simPort = await freeUdpPort()
    sim = await startSim(simPort, ['--preamble'])
    ;({ server, browser, page } = await openPages(workdir))
    await page.setViewportSize({ width: 1280, height: 800 })
    // Count the trace calls and what they bring.
    await page.evaluate(() => {
      const op = window.go.operation.Operation
      const rows = op.TraceRows
      window.__traceCalls = []
      op.TraceRows = async (...args) => {
        const r = await rows(...args)
        window.__traceCalls.push({ after: args[1], rows: r.rows.length, first: r.rows[0]?.seq ?? null })
        return r
      }
    })
    record = await addUdpController(page, 'Cross T', simPort)
  })

  after(() => stopAll({ browser, server, sims: [sim], workdir }))

  it('opens from the list with live rows, newest first, only new rows travelling', async () => {
    await page.evaluate(async () => window.__quorvel.store.commit('machines', await window.go.operation.Operation.Get()))
    const row = page.locator('.controller-table tr', { hasText: 'Cross T' })
    await row.locator('.row-trace').click()
    await page.locator('.trace-panel .trace-row').first().waitFor()
    // The start-up version read went first: a query of the software version and its reply.
    await page.locator('.trace-panel .trace-objects', { hasText: '1.2.0.0 软件版本' }).first().waitFor()
    // Traffic while the panel is open comes in at the top.
    const before = await rowSeqs()
    await page.evaluate((id) => window.go.operation.Operation.ReadRunning(id), record.id)
    await eventually(async () => (await rowSeqs())[0] > before[0], 8000, 'new rows on top')
    const seqs = await rowSeqs()
    assert.deepEqual(seqs, [...seqs].sort((a, b) => b - a), 'newest first')
    assert.match(await page.locator('.trace-panel .trace-row').first().innerText(), /203\.1\.0\.0 运行记录/)
    // Every call after the first asked for the rows after the newest one it had.
    const calls = await page.evaluate(() => window.__traceCalls)
    assert.equal(calls[0].after, 0)
    for (const c of calls.slice(1)) assert.ok(c.after > 0, JSON.stringify(calls))
    assert.ok(calls.slice(1).every((c) => c.first === null || c.first > c.after))
    // Preamble replies are counted over the ring.
    await eventually(async () => Number((await page.locator('.trace-count[data-outcome="preamble"]').innerText()).match(/\d+/)[0]) >= 2)
    await setLocale('en')
    await shoot('trace-list-en-1280x800')
    await setLocale('zhCn')
    await shoot('trace-list-zhCn-1280x800')
  })

  it('opens a row with its fields and marked hex, and pauses while it is open', async () => {
    const reply = page.locator('.trace-panel .trace-row[data-outcome="preamble"]').first()
    const seq = Number(await reply.getAttribute('data-seq'))
    await reply.click()
    await page.locator('.trace-detail .trace-hex .f-preamble', { hasText: '55 55' }).waitFor()
    await page.locator('.trace-detail .trace-hex .f-crc').waitFor()
    assert.match(await page.locator('.trace-detail .trace-crc').innerText(), /CRC 正确/)
    assert.match(await page.locator('.trace-detail').innerText(), new RegExp(`#${seq}`))
    await page.locator('.trace-panel .trace-paused').waitFor()
    const shown = await rowSeqs()
    await page.evaluate((id) => window.go.operation.Operation.ReadRunning(id), record.id)
    await page.locator('.trace-panel .trace-paused', { hasText: /[1-9]\d* 条新帧待显示/ }).waitFor()
    assert.deepEqual(await rowSeqs(), shown, 'the rows hold still while paused')
    await setLocale('en')
    await shoot('trace-detail-en-1280x800')
    await setLocale('zhCn')
    await shoot('trace-detail-zhCn-1280x800')
    await page.locator('.trace-panel .trace-resume').click()
    await eventually(async () => (await rowSeqs())[0] > shown[0], 8000, 'rows after resume')
    await page.locator('.trace-panel .trace-live').waitFor()
  })

  it('filters by object and by outcome', async () => {
    await page.locator('.trace-filter-object input').fill('203.1')
    await eventually(async () => {
      const texts = await page.locator('.trace-panel .trace-objects').allInnerTexts()
      return texts.length > 0 && texts.every((t) => t.includes('203.1.0.0'))
    })
    await page.locator('.trace-filter-object input').fill('')
    await page.locator('.trace-filter-outcome').click()
    await page.locator('.el-select-dropdown__item:visible', { hasText: '已发送' }).click()
    await page.keyboard.press('Escape')
    await eventually(async () => {
      const outcomes = await page.locator('.trace-panel .trace-row').evaluateAll((rows) => rows.map((r) => r.dataset.outcome))
      return outcomes.length > 0 && outcomes.every((o) => o === 'sent')
    })
    await page.locator('.trace-filter-outcome .el-select__clear, .trace-filter-outcome .el-tag__close').first().click()
  })

  it('saves the ring as a pcap file where the user said', async () => {
    const file = path.join(workdir, 'field.pcap')
    await page.locator('.trace-save-path input').fill(file)
    await page.locator('.trace-save-button').click()
    await page.locator('.trace-save-result.ok').waitFor()
    const bytes = readFileSync(file)
    assert.equal(bytes.readUInt32LE(0), 0xa1b2c3d4)
    assert.equal(bytes.readUInt32LE(20), 101)
    await page.locator('.trace-save-path input').fill(path.join(workdir, 'field.txt'))
    await page.locator('.trace-save-button').click()
    await page.locator('.trace-save-result.bad', { hasText: '.pcap or .jsonl' }).waitFor()
    await page.keyboard.press('Escape')
    await page.locator('.trace-panel').waitFor({ state: 'hidden' })
  })

  it('opens from the monitor for the selected controller', async () => {
    await openScreen(page, record, '/4590_monitor')
    await page.locator('.open-trace').click()
    await page.locator('.trace-panel .trace-objects', { hasText: '13.2' }).first().waitFor()
    await setLocale('en')
    await page.locator('.trace-panel .el-drawer__title', { hasText: 'Protocol trace: Cross T' }).waitFor()
    await shoot('trace-monitor-en-1280x800')
    await setLocale('zhCn')
    await page.keyboard.press('Escape')
  })
})
