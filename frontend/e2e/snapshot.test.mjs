// End to end: the configuration snapshot screen in chromium against `quorvel --serve` and a
// simulated controller: take and save, open, compare, restore behind its confirmation.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { readFileSync } from 'node:fs'
import path from 'node:path'
import {
  SIM,
  addUdpController,
  eventually,
  freeUdpPort,
  launchBrowser,
  openScreen,
  pagesLive,
  startQuorvel,
  startSim,
  stopAll,
  tempDir,
} from './harness.mjs'

const CLI = path.join(path.dirname(SIM), 'quorvel-cli')
let workdir, server, sim, simPort, browser, page, record

// What the simulated controller itself holds, asked without the pages.
const cli = (...args) => execFileSync(CLI, ['--udp', `127.0.0.1:${simPort}`, ...args], { encoding: 'utf8' }).trim()

describe('configuration snapshot screen', { timeout: 120000 }, () => {
  before(async () => {
    workdir = tempDir('quorvel-e2e-snapshot-')
    simPort = await freeUdpPort()
    // Slow replies, so the progress of a take or a restore can be seen.
    sim = await startSim(simPort, ['--delay', '15'])
    server = await startQuorvel(workdir)
    browser = await launchBrowser()
    page = browser.page
    await page.goto(server.url)
    await pagesLive(page)
    record = await addUdpController(page, 'Cross S', simPort)
    await openScreen(page, record, '/4590_snapshot')
  })

  after(() => stopAll({ browser, server, sims: [sim], workdir }))

  it('takes a snapshot with its progress and saves it as a file', async () => {
    await page.locator('.take-button').click()
    await page.locator('.snapshot-progress', { hasText: /读取中：第 \d+\/11 类/ }).waitFor()
    await page.locator('.taken-info').waitFor()
    assert.match(await page.locator('.taken-info').innerText(), /Cross S \[ 127\.0\.0\.1:\d+ \]/)
    assert.equal(await page.locator('.snapshot-progress').count(), 0)
    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('.save-button').click()])
    assert.match(download.suggestedFilename(), /^Cross_S-\d{8}T\d{6}Z\.yaml$/)
    const file = path.join(workdir, 'cross.yaml')
    await download.saveAs(file)
    const text = readFileSync(file, 'utf8')
    assert.match(text, /^format: 1$/m)
    assert.match(text, /time_zone: 28800/)
  })

  it('opens the file, compares it with the controller and restores it', async () => {
    cli('WriteTimeZone', '0')
    await page.locator('.file-input').setInputFiles(path.join(workdir, 'cross.yaml'))
    await page.locator('.opened-info', { hasText: 'cross.yaml' }).waitFor()
    // file against the controller read now
    await page.locator('.compare-button').click()
    await page.locator('.difference', { hasText: '时区: 28800 → 0' }).waitFor()
    assert.equal(await page.locator('.difference').count(), 1)

    await page.locator('.restore-button').click()
    const dialog = page.locator('.restore-confirm')
    await dialog.waitFor()
    assert.match(await dialog.innerText(), /cross\.yaml.*Cross S \[ 127\.0\.0\.1:\d+ \]/s)
    await dialog.locator('button', { hasText: '确认' }).click()
    await page.locator('.snapshot-progress', { hasText: /写入中：第 \d+\/10 类/ }).waitFor()
    await page.locator('.restore-report', { hasText: '信号机现在保存的配置与文件一致' }).waitFor({ timeout: 30000 })
    assert.match(await page.locator('.report-written').innerText(), /已写入 10\/10 类，共 \d+ 帧/)
    assert.equal(cli('ReadTimeZone'), '28800')

    await page.locator('.compare-button').click()
    await page.locator('.difference-count', { hasText: '没有差异' }).waitFor()
  })

  it('sends nothing when the restore is cancelled', async () => {
    cli('WriteTimeZone', '3600')
    await page.locator('.restore-button').click()
    const dialog = page.locator('.restore-confirm')
    await dialog.waitFor()
    await dialog.locator('button', { hasText: '取消' }).click()
    await dialog.waitFor({ state: 'hidden' })
    assert.equal(cli('ReadTimeZone'), '3600')
  })

  it('words the differences in English too, and shows the fingerprint in the list', async () => {
    await page.evaluate(() => (window.__quorvel.i18n.global.locale.value = 'en'))
    await page.locator('.compare-button').click()
    await page.locator('.difference', { hasText: 'time zone: 28800 → 3600' }).waitFor()
    await page.evaluate(() => (window.__quorvel.i18n.global.locale.value = 'zhCn'))
    await page.evaluate(() => window.__quorvel.router.push('/search'))
    const tag = page.locator('.el-table__row', { hasText: 'Cross S' }).locator('.config-fingerprint')
    await tag.waitFor()
    assert.match((await tag.innerText()).trim(), /^[0-9a-f]{8}$/)
  })
})
