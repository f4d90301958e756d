// End to end: the fixed-wait choice of a serial controller in chromium against `quorvel --serve`
// and the simulator on a pseudo-terminal: set in the add form, shown in the list, kept by an
// edit and by a restart of the program.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { SIM, chooseOption, eventually, openPages, stopAll, tempDir } from './harness.mjs'

let workdir, pty, server, browser, page

const row = (name) => page.locator('.el-table__body tr.el-table__row', { hasText: name })
const addDialog = () => page.locator('.add-dialog:visible')
const editDialog = () => page.locator('.edit-dialog:visible')
const history = () => readFileSync(path.join(workdir, 'history.yaml'), 'utf8')
const note = (name) => row(name).locator('.fixed-wait-note')

function startPtySim() {
  return new Promise((resolve, reject) => {
    const proc = spawn(SIM, ['--pty', '--pace'], { stdio: ['ignore', 'pipe', 'pipe'] })
    let out = ''
    proc.stdout.on('data', (d) => {
      out += d
      const m = /serial (\S+)/.exec(out)
      if (m) resolve({ proc, device: m[1] })
    })
    proc.stderr.resume()
    proc.on('exit', (code) => reject(new Error(`quorvel-sim --pty exited (${code}): ${out}`)))
  })
}

async function restart() {
  await browser.close()
  await server.stop()
  ;({ server, browser, page } = await openPages(workdir))
}

describe('fixed wait of a serial controller', { timeout: 120000 }, () => {
  before(async () => {
    workdir = tempDir('quorvel-e2e-fixedwait-')
    pty = await startPtySim()
    ;({ server, browser, page } = await openPages(workdir))
  })

  after(async () => {
    pty?.proc.kill('SIGTERM')
    await stopAll({ browser, server, workdir })
  })

  it('is set in the add form, shown in the list, kept by an edit and a restart', async () => {
    await page.locator('.toolbar button', { hasText: '添加' }).click()
    await addDialog().waitFor()
    await addDialog().locator('.field-name input').fill('Cabinet W')
    // Offered for serial controllers only.
    assert.equal(await addDialog().locator('.field-fixed-wait').count(), 0)
    await chooseOption(page, addDialog().locator('.field-model'), '串口信号机')
    const box = addDialog().locator('.field-fixed-wait')
    await box.waitFor()
    assert.equal(await box.innerText(), '固定等待（200 毫秒）')
    assert.equal(await box.locator('input').isChecked(), false, 'off by default')
    await addDialog().locator('.field-address').click()
    await page.keyboard.type(pty.device)
    await page.keyboard.press('Enter')
    await box.click()
    await addDialog().locator('.add-confirm').click()
    await page.locator('.add-dialog').waitFor({ state: 'hidden' })

    await row('Cabinet W').locator('.el-tag', { hasText: '在线' }).waitFor({ timeout: 15000 })
    await note('Cabinet W').waitFor()
    assert.equal(await note('Cabinet W').innerText(), '固定等待（200 毫秒）')
    await eventually(() => /fixed_wait: true/.test(history()), 5000, 'history.yaml holds the choice')

    // An edit of the name keeps the choice, and the form shows it ticked.
    await row('Cabinet W').locator('.row-edit').click()
    await editDialog().waitFor()
    assert.equal(await editDialog().locator('.field-fixed-wait input').isChecked(), true)
    await editDialog().locator('.field-name input').fill('Cabinet W2')
    await editDialog().locator('.add-confirm').click()
    await page.locator('.edit-dialog').waitFor({ state: 'hidden' })
    await note('Cabinet W2').waitFor()
    await row('Cabinet W2').locator('.el-tag', { hasText: '在线' }).waitFor({ timeout: 15000 })

    // A restart of the program reads it back from history.yaml.
    await restart()
    await note('Cabinet W2').waitFor({ timeout: 15000 })
    const listed = await page.evaluate(async () => (await window.go.operation.Operation.Get()) || [])
    assert.equal(listed.find((m) => m.name === 'Cabinet W2')?.fixed_wait, true)
    await row('Cabinet W2').locator('.el-tag', { hasText: '在线' }).waitFor({ timeout: 15000 })

    // In English too; and cleared by an edit, the list shows nothing more.
    await chooseOption(page, page.locator('.language-select'), 'English')
    await eventually(async () => (await note('Cabinet W2').innerText()) === 'fixed wait (200 ms)', 5000, 'English note')
    await row('Cabinet W2').locator('.row-edit').click()
    await editDialog().waitFor()
    assert.equal(await editDialog().locator('.field-fixed-wait').innerText(), 'fixed wait (200 ms)')
    await editDialog().locator('.field-fixed-wait').click()
    await editDialog().locator('.add-confirm').click()
    await page.locator('.edit-dialog').waitFor({ state: 'hidden' })
    await eventually(() => /fixed_wait: false/.test(history()), 5000, 'history.yaml cleared')
    assert.equal(await note('Cabinet W2').count(), 0)
  })
})
