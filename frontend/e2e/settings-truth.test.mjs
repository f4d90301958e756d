// End to end: the basic-settings screen marks what it never read, asks before writing such a
// default, offers every time zone west to east, and refuses a value outside its range instead of
// bringing it into range; the English texts read as words.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import path from 'node:path'
import { promisify } from 'node:util'
import { QUORVEL, addUdpController, chooseOption, eventually, freeUdpPort, openPages, openScreen, startSim, stopAll, tempDir } from './harness.mjs'
import { leaveDiscarding, openPanel as openPanelOf, overlayGone as overlayGoneOf, screenshots } from './screens.mjs'

const CLI = path.join(path.dirname(QUORVEL), 'quorvel-cli')

let workdir, server, sim, port, browser, page, record
const scriptErrors = []

async function cli(operation, ...args) {
  const { stdout } = await promisify(execFile)(CLI, ['--udp', `127.0.0.1:${port}`, operation, ...args.map((a) => JSON.stringify(a))])
  return JSON.parse(stdout.trim().split('\n').at(-1))
}
const setLocale = (lang) => page.evaluate((l) => (window.__quorvel.i18n.global.locale.value = l), lang)
const overlayGone = () => overlayGoneOf(page)
async function toast(kind, text) {
  await page.locator(`.el-message--${kind}`, { hasText: text }).first().waitFor()
  await page.locator('.el-message').first().waitFor({ state: 'detached', timeout: 10000 }).catch(() => {})
}
async function show() {
  await leaveDiscarding(page, '/4590_common')
  await openScreen(page, record, '/4590_common')
  await page.locator('.common-view').waitFor()
}
const openPanel = (name) => openPanelOf(page, name)
const number = (row) => page.locator(`.${row} .el-input-number input`)
async function enter(row, value) {
  await number(row).fill(String(value))
  await number(row).press('Tab')
}
const shot = (name) => screenshots(page, name)

describe('basic settings tell the truth', { timeout: 180000 }, () => {
  before(async () => {
    workdir = tempDir('quorvel-settings-truth-')
    port = await freeUdpPort()
    sim = await startSim(port)
    ;({ server, browser, page } = await openPages(workdir, (p) => {
      p.on('pageerror', (e) => scriptErrors.push(String(e)))
      p.on('console', (m) => m.type() === 'error' && scriptErrors.push(m.text()))
    }))
    await eventually(() => page.evaluate(() => window.__quorvel.store.version === 0), 5000, 'edition 0')
    record = await addUdpController(page, 'Cross S', port)
  })
  after(() => stopAll({ browser, server, sims: [sim], workdir }))

  it('a zone never read is marked and asked about: UTC+8 is not written over UTC-5 unasked', async () => {
    await cli('WriteTimeZone', -18000)
    await show()
    assert.equal(await page.locator('.zone-not-read').innerText(), '尚未读取')
    await shot('settings-not-read')
    await page.locator('.zone-set').click()
    const ask = page.locator('.not-read-box')
    await ask.waitFor()
    assert.match(await ask.innerText(), /时区 UTC\+8/)
    await ask.locator('button', { hasText: '取消' }).click()
    await ask.waitFor({ state: 'hidden' })
    assert.equal(await cli('ReadTimeZone'), -18000)
    // read: the mark goes, and a set writes without asking
    await page.locator('.zone-read').click()
    await toast('success', '成功')
    await overlayGone()
    assert.equal(await page.locator('.zone-not-read').count(), 0)
    await setLocale('en')
    try {
      await show()
      assert.equal(await page.locator('.zone-not-read').innerText(), 'Not read yet')
      await page.locator('.zone-set').click()
      await page.locator('.not-read-box', { hasText: 'never read from the device' }).waitFor()
      await page.locator('.not-read-box button', { hasText: 'Cancel' }).click()
    } finally {
      await setLocale('zhCn')
    }
    assert.equal(await cli('ReadTimeZone'), -18000)
  })

  it('offers the zones west to east with the half- and quarter-hour ones, and writes and reads them exactly', async () => {
    await show()
    await page.locator('.zone-select').click()
    await page.locator('.el-select-dropdown__item:visible').first().waitFor()
    const labels = (await page.locator('.el-select-dropdown__item:visible').allInnerTexts()).map((s) => s.trim())
    assert.equal(labels[0], 'UTC-12')
    assert.equal(labels.at(-1), 'UTC+14')
    const at = (z) => labels.indexOf(z)
    assert.ok(at('UTC+5') < at('UTC+5:30') && at('UTC+5:30') < at('UTC+5:45') && at('UTC+5:45') < at('UTC+6'), labels.join())
    assert.ok(at('UTC-10') < at('UTC-9:30') && at('UTC-9:30') < at('UTC-9'))
    await page.keyboard.press('Escape')
    await chooseOption(page, page.locator('.zone-select'), 'UTC+5:45')
    await page.locator('.zone-set').click()
    await toast('success', '成功')
    assert.equal(await cli('ReadTimeZone'), 20700)
    // Set elsewhere to a half-hour zone, it reads back as that zone.
    await cli('WriteTimeZone', -34200)
    await page.locator('.zone-read').click()
    await eventually(async () => (await page.locator('.zone-select').innerText()).trim() === 'UTC-9:30', 5000, 'UTC-9:30 shown')
    await cli('WriteTimeZone', -18000)
  })

  it('a right-of-way time typed as 300 stays 300, shows its range, and is refused', async () => {
    await show()
    await openPanel('right-way')
    await page.locator('.right-way-buttons .panel-read').click()
    await toast('success', '成功')
    const held = await cli('ReadPhaseConfig', [0])
    await enter('lose-2-3', 300)
    assert.equal(await number('lose-2-3').inputValue(), '300')
    assert.equal(await page.locator('.lose-2-3 .range-hint').innerText(), '范围 0–255')
    await page.locator('.lose-2-3 button').click()
    await toast('error', '人行1第3步（全红）：300 超出范围 0–255，未发送')
    await page.locator('.right-way-buttons .panel-save').click()
    await toast('error', '300 超出范围 0–255')
    await setLocale('en')
    try {
      assert.equal(await page.locator('.lose-2-1 td').first().innerText(), 'Sidewalk 1')
      await page.locator('.lose-2-3 button').click()
      await toast('error', 'Sidewalk 1, step 3 (All Red): 300 is outside 0–255; nothing was sent')
    } finally {
      await setLocale('zhCn')
    }
    assert.deepEqual(await cli('ReadPhaseConfig', [0]), held)
  })

  it('right-of-way values never read are marked and asked about before a set', async () => {
    await show()
    await openPanel('right-way')
    assert.equal(await page.locator('.lose-1-1 .range-number.not-read').count(), 1)
    await page.locator('.lose-1-1 button').click()
    const ask = page.locator('.not-read-box')
    await ask.waitFor()
    assert.match(await ask.innerText(), /机动1第1步（绿闪）/)
    await ask.locator('button', { hasText: '取消' }).click()
    // one typed by the user is no default
    await enter('lose-1-1', 4)
    assert.equal(await page.locator('.lose-1-1 .range-number.not-read').count(), 0)
    await page.locator('.lose-1-1 button').click()
    await toast('success', '成功')
    assert.equal((await cli('ReadPhaseConfig', [0])).find((r) => r.no === 1).lose_time_1, 4)
    await shot('settings-right-of-way')
  })

  it('trigger seconds typed as 99999 stay as typed and are refused with 5–19', async () => {
    await show()
    await openPanel('count-down')
    await page.locator('.countdown-buttons .panel-read').click()
    await toast('success', '成功')
    const held = (await cli('ReadFlashConfig')).second
    await enter('row-second', 99999)
    assert.equal(await number('row-second').inputValue(), '99999')
    await page.locator('.row-second button').click()
    await toast('error', '触发秒数：99999 超出范围 5–19，未发送')
    await page.locator('.countdown-buttons .panel-save').click()
    await toast('error', '99999 超出范围 5–19')
    assert.equal((await cli('ReadFlashConfig')).second, held)
    // leaving with that edit asks first
    await page.evaluate(() => {
      window.__quorvel.router.push('/config4590')
    })
    await page.locator('.discard-box').waitFor()
    await page.locator('.discard-box button', { hasText: '取消' }).click()
    assert.equal(new URL(page.url()).pathname, '/4590_common')
  })

  it('ran without a script error', () => {
    assert.deepEqual(scriptErrors, [])
  })
})
