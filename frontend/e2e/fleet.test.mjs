// End to end: the fleet screen in chromium against `quorvel --serve` and three simulated
// controllers (and a fourth address where nothing answers): back them up into a folder, change a
// plan on one behind the program's back (with quorvel-cli), see drift name exactly that
// controller and that section, push the plans back from its snapshot after the preview, and see
// drift show none.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { promisify } from 'node:util'
import { readdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import {
  SIM,
  addUdpController,
  eventually,
  freeUdpPort,
  openPages,
  startSim,
  stopAll,
  tempDir,
} from './harness.mjs'
import { overlayGone, screenshots } from './screens.mjs'

const run = promisify(execFile)
const CLI = path.join(path.dirname(SIM), 'quorvel-cli')
const NAMES = ['Cross A', 'Cross B', 'Cross C']
const SILENT = 'Cross D'
let workdir, folder, server, browser, page
const sims = []
const ports = []

// One operation on a simulated controller over a link of the test's own.
async function cli(port, ...args) {
  const { stdout } = await run(CLI, ['--udp', `127.0.0.1:${port}`, ...args])
  return JSON.parse(stdout.trim().split('\n').pop())
}
const PLAN_NOS = JSON.stringify(Array.from({ length: 16 }, (_, i) => i + 1))
const plans = (port) => cli(port, 'ReadPlan', PLAN_NOS)

// Before a picture: no transition still running (a box being ticked, a dialog fading in).
const still = () =>
  process.env.QUORVEL_SCREENS && eventually(() => page.evaluate(() => document.getAnimations().length === 0), 5000, 'transitions over')
const fleetRow = (table, name) => page.locator(`.${table} .el-table__row`, { hasText: name })
const rowState = (table, name) => fleetRow(table, name).locator('.row-state').innerText()

describe('fleet screen', { timeout: 120000 }, () => {
  before(async () => {
    workdir = tempDir('quorvel-e2e-fleet-')
    folder = path.join(workdir, 'snapshots')
    for (let i = 0; i < NAMES.length; i++) {
      ports.push(await freeUdpPort())
      sims.push(await startSim(ports[i]))
    }
    ;({ server, browser, page } = await openPages(workdir))
    for (let i = 0; i < NAMES.length; i++) await addUdpController(page, NAMES[i], ports[i])
    // nothing listens there
    const silentPort = await freeUdpPort()
    await page.evaluate(
      ([n, p]) => window.go.operation.Operation.Add({ name: n, model: 3, ip: '127.0.0.1', port: p, address: '', canalization: {} }),
      [SILENT, silentPort],
    )
    await page.evaluate(() => window.__quorvel.router.push('/search'))
    await page.locator('.controller-table .el-table__row', { hasText: SILENT }).waitFor()
  })

  after(() => stopAll({ browser, server, sims, workdir }))

  it('backs up the controllers ticked in the list, one file each; one that does not answer fails alone', async () => {
    await page.locator('.choose-all').click()
    assert.equal(await page.locator('.choose-row.is-checked').count(), 4)
    await still()
    await screenshots(page, 'fleet-list')
    await page.locator('.fleet-backup', { hasText: '批量备份（4）' }).click()
    await page.locator('.fleet-view').waitFor()
    await page.locator('.folder-input input').fill(folder)
    await page.locator('.start-backup').click()
    await page.locator('.backup-summary', { hasText: /完成 3 台，失败 1 台，用时 [\d.]+ 秒/ }).waitFor({ timeout: 30000 })
    for (const name of NAMES) assert.equal(await rowState('backup-table', name), '完成')
    assert.match(await rowState('backup-table', SILENT), /^(离线|失败)：\S/)
    assert.equal(await fleetRow('backup-table', SILENT).locator('.row-file').count(), 0)
    const files = readdirSync(folder).filter((f) => f.endsWith('.yaml'))
    assert.equal(files.length, 3, files.join())
    for (let i = 0; i < NAMES.length; i++) {
      const file = files.find((f) => f.startsWith(`${NAMES[i]}@`) && f.includes(String(ports[i])))
      assert.ok(file, `a file for ${NAMES[i]} in ${files.join()}`)
      assert.match(readFileSync(path.join(folder, file), 'utf8'), /^format: 1$/m)
      assert.equal(await fleetRow('backup-table', NAMES[i]).locator('.row-file').innerText(), path.join(folder, file))
    }
    await screenshots(page, 'fleet-backup')
  })

  it('shows drift on exactly the controller changed behind its back, and in which section', async () => {
    // Plan 1's first stage runs 5 s longer on B, set without the program.
    const table = await plans(ports[1])
    const changed = table.map((p) => (p.plan_no === 1 ? { ...p, stage_time_chain: p.stage_time_chain.map((s, i) => (i === 0 ? s + 5 : s)) } : p))
    await cli(ports[1], 'WritePlan', JSON.stringify(changed))

    // The silent one is left out in the list: the fleet screen works on what is ticked there.
    await page.locator('.back-to-list').click()
    await page.locator('.controller-table .el-table__row', { hasText: SILENT }).locator('.choose-row').click()
    assert.equal(await page.locator('.choose-all .el-checkbox__input.is-indeterminate').count(), 1)
    await page.locator('.fleet-drift', { hasText: '配置漂移（3）' }).click()
    await page.locator('.fleet-view').waitFor()
    assert.equal(await page.locator('.folder-input input').inputValue(), folder, 'the folder is kept')
    await page.locator('.check-drift').click()
    await page.locator('.drift-summary', { hasText: '一致 2 台，有差异 1 台，没有快照 0 台，离线 0 台，失败 0 台' }).waitFor({ timeout: 30000 })
    assert.equal(await rowState('drift-table', NAMES[0]), '一致')
    assert.equal(await rowState('drift-table', NAMES[2]), '一致')
    assert.match(await rowState('drift-table', NAMES[1]), /^\d+ 个字段不同$/)
    assert.equal((await fleetRow('drift-table', NAMES[1]).locator('.row-sections').innerText()).trim(), '方案')
    assert.equal((await fleetRow('drift-table', NAMES[0]).locator('.row-sections').innerText()).trim(), '')
    assert.notEqual((await fleetRow('drift-table', NAMES[1]).locator('.row-taken').innerText()).trim(), '')

    // in English too
    await page.evaluate(() => (window.__quorvel.i18n.global.locale.value = 'en'))
    await page.locator('.drift-summary', { hasText: '2 same, 1 differ, 0 without a snapshot, 0 offline, 0 failed' }).waitFor()
    assert.equal(await rowState('drift-table', NAMES[0]), 'Same')
    assert.match(await rowState('drift-table', NAMES[1]), /^Fields that differ: \d+$/)
    assert.equal((await fleetRow('drift-table', NAMES[1]).locator('.row-sections').innerText()).trim(), 'plans')
    await still()
    await screenshots(page, 'fleet-drift-en')
    await page.evaluate(() => (window.__quorvel.i18n.global.locale.value = 'zhCn'))

    // The row opens the field diff: snapshot first, the controller now second.
    await fleetRow('drift-table', NAMES[1]).locator('.row-name').click()
    const dialog = page.locator('.drift-diff')
    await dialog.waitFor()
    await dialog.locator('.difference-group h4', { hasText: '方案' }).waitFor()
    assert.equal(await dialog.locator('.difference-group').count(), 1)
    assert.match(await dialog.locator('.difference').first().innerText(), /^方案 1/)
    await still()
    await screenshots(page, 'fleet-drift')
    await dialog.locator('.el-dialog__headerbtn').click()
    await dialog.waitFor({ state: 'hidden' })
  })

  it('pushes the plans back from its snapshot after the preview, and drift shows none', async () => {
    const before = await plans(ports[1])
    await fleetRow('drift-table', NAMES[1]).locator('.push-from').click()
    const source = await page.locator('.source-input input').inputValue()
    assert.ok(source.startsWith(folder) && source.includes(NAMES[1]), source)

    // The preview: B would change, the others hold the snapshot's plans already; nothing sent.
    await page.locator('.preview-push').click()
    await page.locator('.push-button', { hasText: '将“方案”下发到 1 台信号机' }).waitFor({ timeout: 30000 })
    assert.match(await rowState('preview-table', NAMES[1]), /^将改变 \d+ 处$/)
    assert.equal(await rowState('preview-table', NAMES[0]), '已与快照一致，无需下发')
    assert.equal(await rowState('preview-table', NAMES[2]), '已与快照一致，无需下发')
    assert.deepEqual(await plans(ports[1]), before, 'the preview sent nothing')
    await fleetRow('preview-table', NAMES[1]).locator('.el-table__expand-icon').click()
    await page.locator('.preview-table .row-differences .difference').first().waitFor()
    await screenshots(page, 'fleet-push-preview')

    // The confirmation names how many and which section; cancelled, nothing is sent.
    await page.locator('.push-button').click()
    const box = page.locator('.push-confirm')
    await box.waitFor()
    assert.match(await box.innerText(), /“方案”写入 1 台信号机：Cross B \[ 127\.0\.0\.1:\d+ \]/)
    await box.locator('button', { hasText: '取消' }).click()
    await box.waitFor({ state: 'hidden' })
    assert.deepEqual(await plans(ports[1]), before, 'a cancelled push sent nothing')

    await page.locator('.push-button').click()
    await box.waitFor()
    await box.locator('button', { hasText: '写入 1 台' }).click()
    await page.locator('.push-summary', { hasText: /成功 1 台，失败 0 台，未写入 0 台/ }).waitFor({ timeout: 30000 })
    assert.equal(await rowState('push-table', NAMES[1]), '完成')
    assert.equal(await page.locator('.push-table .el-table__row').count(), 1, 'only the one that differed is written')
    assert.deepEqual(await plans(ports[1]), await plans(ports[0]), 'B holds the plans of its snapshot again')

    await page.locator('.fleet-tabs .el-tabs__item', { hasText: '漂移检查' }).click()
    await overlayGone(page)
    await page.locator('.check-drift').click()
    await page.locator('.drift-summary', { hasText: '所选信号机的配置都与快照一致' }).waitFor({ timeout: 30000 })
    await eventually(async () => (await page.locator('.drift-table .row-state.is-same').count()) === 3, 5000, 'three same')
  })
})
