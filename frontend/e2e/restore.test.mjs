// End to end: restores that do not finish, and the snapshot screen around a restore, in chromium
// against `quorvel --serve` and a simulated controller. The program is killed (SIGKILL) in the
// middle of a restore; the next start shows the unfinished restore on the list and on the
// snapshot screen, and rolls it back. Then the screen after a successful restore, its empty
// states and its layout at 1280x800 and 800x600 in both languages.
//
// With SCREENS_DIR set, the screen is saved there as snapshot-*.png at both sizes.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs'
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
const SIZES = [
  [1280, 800],
  [800, 600],
]
let workdir, server, sim, simPort, browser, page, record

const cli = (...args) => execFileSync(CLI, ['--udp', `127.0.0.1:${simPort}`, ...args], { encoding: 'utf8' }).trim()
const setLocale = (l) => page.evaluate((x) => (window.__quorvel.i18n.global.locale.value = x), l)
const journalFile = () => path.join(workdir, `restore-journal-127.0.0.1_${simPort}.json`)

function readJournal() {
  try {
    return JSON.parse(readFileSync(journalFile(), 'utf8'))
  } catch {
    return null
  }
}

// Polls the journal closely (a family takes a few hundred milliseconds here) until `ok` holds.
async function journalWhere(ok, ms = 30000) {
  const end = Date.now() + ms
  while (Date.now() < end) {
    const j = readJournal()
    if (j && ok(j)) return j
    await new Promise((r) => setTimeout(r, 10))
  }
  throw new Error(`journal not as wanted within ${ms} ms: ${JSON.stringify(readJournal())}`)
}

async function saveScreen(name) {
  if (!process.env.SCREENS_DIR) return
  mkdirSync(process.env.SCREENS_DIR, { recursive: true })
  await page.locator('.el-message').first().waitFor({ state: 'detached', timeout: 10000 })
  await page.screenshot({ path: path.join(process.env.SCREENS_DIR, `snapshot-${name}.png`) })
}

async function currentRecord() {
  return eventually(
    async () =>
      page.evaluate(async () => ((await window.go.operation.Operation.Get()) || []).find((m) => m.name === 'Cross R' && m.status === 1)),
    15000,
    'Cross R online',
  )
}

describe('unfinished restores and the snapshot screen', { timeout: 180000 }, () => {
  before(async () => {
    workdir = tempDir('quorvel-e2e-restore-')
    simPort = await freeUdpPort()
    // Slow replies: a restore lasts long enough to be cut short between two families.
    sim = await startSim(simPort, ['--delay', '5'])
    server = await startQuorvel(workdir)
    browser = await launchBrowser()
    page = browser.page
    await page.goto(server.url)
    await pagesLive(page)
    record = await addUdpController(page, 'Cross R', simPort)
    // The controller's own configuration, and a file that differs in the time zone.
    cli('backup', path.join(workdir, 'original.yaml'))
    cli('WriteTimeZone', '3600')
    cli('backup', path.join(workdir, 'changed.yaml'))
    cli('WriteTimeZone', '28800')
  })

  after(() => stopAll({ browser, server, sims: [sim], workdir }))

  it('reports a restore cut short by a kill at the next start and rolls it back', async () => {
    const yaml = readFileSync(path.join(workdir, 'changed.yaml'), 'utf8')
    await page.evaluate(
      ([id, text]) => {
        window.__restore = window.go.operation.Operation.RestoreSnapshot(id, text, 0, 'changed.yaml').catch((e) => e)
      },
      [record.id, yaml],
    )
    const pid = server.proc.pid
    const cut = await journalWhere((j) => j.pid === pid && j.done >= 1)
    server.proc.kill('SIGKILL')
    await new Promise((r) => (server.proc.exitCode !== null || server.proc.signalCode !== null ? r() : server.proc.once('exit', r)))
    assert.ok(cut.done < cut.total, JSON.stringify(cut))
    // Half written: the time zone (the first family) is the file's.
    assert.equal(cli('ReadTimeZone'), '3600')
    assert.ok(existsSync(readJournal().automatic))

    server = await startQuorvel(workdir)
    await page.goto(server.url)
    await pagesLive(page)
    record = await currentRecord()
    const banner = page.locator('.interrupted-restore')
    await banner.filter({ hasText: `恢复未完成：Cross R [ 127.0.0.1:${simPort} ]` }).waitFor()
    assert.match(await banner.innerText(), /文件 changed\.yaml 已写入 \d+\/10 类/)
    assert.match(await banner.innerText(), /恢复前的配置保存在 .*restore-before-127\.0\.0\.1_\d+-\d{8}T\d{6}Z\.yaml/)
    await setLocale('en')
    await banner.filter({ hasText: `Unfinished restore: Cross R [ 127.0.0.1:${simPort} ]` }).waitFor()
    assert.match(await banner.innerText(), /File changed\.yaml: \d+ of 10 families written/)
    await setLocale('zhCn')

    await openScreen(page, record, '/4590_snapshot')
    await banner.locator('.roll-back').waitFor()
    for (const [w, h] of SIZES) {
      await page.setViewportSize({ width: w, height: h })
      await saveScreen(`unfinished-${w}x${h}`)
    }
    await banner.locator('.roll-back').click()
    const dialog = page.locator('.unfinished-confirm')
    await dialog.waitFor()
    assert.match(await dialog.innerText(), /restore-before-.*Cross R \[ 127\.0\.0\.1:\d+ \]/s)
    await dialog.locator('button', { hasText: '确认' }).click()
    await page.locator('.restore-report', { hasText: '信号机现在保存的配置与文件一致' }).waitFor({ timeout: 60000 })
    assert.match(await page.locator('.report-kept').innerText(), /恢复前的配置已保存为 .*restore-before-/)
    assert.equal(cli('ReadTimeZone'), '28800')
    await banner.waitFor({ state: 'detached' })
    assert.equal(readJournal(), null)
    // The list has nothing left to report either.
    await page.evaluate(() => window.__quorvel.router.push('/search'))
    await page.locator('.controller-table').waitFor()
    assert.equal(await banner.count(), 0)
  })

  it('names the other controller when the file was taken from one', async () => {
    await openScreen(page, record, '/4590_snapshot')
    const text = readFileSync(path.join(workdir, 'changed.yaml'), 'utf8').replace(`127.0.0.1:${simPort}`, '10.9.8.7:4001')
    writeFileSync(path.join(workdir, 'elsewhere.yaml'), text)
    await page.locator('.file-input').setInputFiles(path.join(workdir, 'elsewhere.yaml'))
    await page.locator('.opened-info', { hasText: '10.9.8.7:4001' }).waitFor()
    await page.locator('.restore-button').click()
    const dialog = page.locator('.restore-confirm')
    await dialog.waitFor()
    assert.match(await dialog.innerText(), /此文件取自另一台信号机（10\.9\.8\.7:4001）/)
    await dialog.locator('button', { hasText: '取消' }).click()
    await dialog.waitFor({ state: 'hidden' })
    assert.equal(cli('ReadTimeZone'), '28800')
  })

  it('after a successful restore shows only the restore, not the comparison made before it', async () => {
    await openScreen(page, record, '/4590_snapshot')
    await page.locator('.file-input').setInputFiles(path.join(workdir, 'changed.yaml'))
    await page.locator('.opened-info', { hasText: 'changed.yaml' }).waitFor()
    await page.locator('.compare-button').click()
    await page.locator('.difference-count', { hasText: '共 1 处差异' }).waitFor()

    await page.locator('.restore-button').click()
    const dialog = page.locator('.restore-confirm')
    await dialog.waitFor()
    await dialog.locator('button', { hasText: '确认' }).click()
    await page.locator('.restore-report', { hasText: '信号机现在保存的配置与文件一致' }).waitFor({ timeout: 60000 })
    assert.equal(await page.locator('.difference-count').count(), 0)
    assert.equal(await page.locator('.difference').count(), 0)
    await page.locator('.compare-empty', { hasText: '然后点击“比较”' }).waitFor()
    assert.equal(cli('ReadTimeZone'), '3600')
    // Every automatic snapshot stays: one from the rolled-back restore, one from this one.
    assert.equal(readdirSync(workdir).filter((f) => f.startsWith('restore-before-')).length, 2)
    for (const [w, h] of SIZES) {
      await page.setViewportSize({ width: w, height: h })
      await page.locator('.snapshot-view').evaluate((v) => v.scrollTo(0, 0))
      await saveScreen(`restored-${w}x${h}`)
    }
  })

  it('scrolls as one screen at 1280x800 and 800x600 and says what to do where it is empty', async () => {
    // A fresh visit: nothing taken, nothing opened, nothing compared.
    await page.evaluate(() => window.__quorvel.router.push('/search'))
    await openScreen(page, record, '/4590_snapshot')
    const texts = {
      zhCn: { take: '点击“读取快照”', file: '点击“打开文件”', compare: '然后点击“比较”', fingerprint: '配置指纹' },
      en: { take: 'Click "Take Snapshot"', file: 'Click "Open File"', compare: 'then click "Compare"', fingerprint: 'Configuration fingerprint' },
    }
    for (const [w, h] of SIZES) {
      await page.setViewportSize({ width: w, height: h })
      for (const lang of ['zhCn', 'en']) {
        await setLocale(lang)
        await page.locator('.take-empty', { hasText: texts[lang].take }).waitFor()
        await page.locator('.file-empty', { hasText: texts[lang].file }).waitFor()
        await page.locator('.compare-empty', { hasText: texts[lang].compare }).waitFor()
        // No card scrolls or clips on its own, and no hint is cut: the screen holds one scroll bar.
        const layout = await page.evaluate(() => {
          const over = (el) => el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1
          const cards = [...document.querySelectorAll('.snapshot-view .el-card, .snapshot-view .el-card__body')]
          const hints = [...document.querySelectorAll('.snapshot-view .empty-hint')]
          const view = document.querySelector('.snapshot-view')
          return {
            cards: cards.filter(over).map((c) => c.className),
            hints: hints.filter(over).map((c) => c.className),
            viewFits: view.scrollWidth <= view.clientWidth + 1,
          }
        })
        assert.deepEqual(layout, { cards: [], hints: [], viewFits: true }, `${w}x${h} ${lang}`)
        if (lang === 'zhCn') await saveScreen(`empty-${w}x${h}`)
      }
      await setLocale('zhCn')
    }

    // The fingerprint of a snapshot taken carries its label, in both languages.
    await page.setViewportSize({ width: 800, height: 600 })
    await page.locator('.take-button').click()
    await page.locator('.taken-info').waitFor({ timeout: 30000 })
    for (const lang of ['zhCn', 'en']) {
      await setLocale(lang)
      const row = page.locator('.taken-info .el-descriptions__label', { hasText: texts[lang].fingerprint })
      await row.waitFor()
    }
    // What a fingerprint is, on hover.
    await page.locator('.taken-info .fingerprint-label').hover()
    await page.locator('.el-popper', { hasText: 'same configuration have the same fingerprint' }).waitFor()
    await setLocale('zhCn')
    assert.match(await page.locator('.taken-info .fingerprint').innerText(), /^[0-9a-f]{16}$/)
  })
})
