// End to end: the controller list as engineers use it every day, in chromium against
// `quorvel --serve` and the simulated controller (UDP and a pseudo-terminal serial line).
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { readFileSync, readdirSync, realpathSync, statSync } from 'node:fs'
import path from 'node:path'
import { gunzipSync } from 'node:zlib'
import {
  QUORVEL,
  SIM,
  addUdpController,
  chooseOption,
  eventually,
  freeUdpPort,
  openPages,
  pagesLive,
  startSim,
  stopAll,
  tempDir,
} from './harness.mjs'

let workdir, server, sim, simPort, pty, browser, page
// QUORVEL_PROGRAM_OS=windows: QUORVEL_BIN is the Windows program under wine
// (tests/windows/windesk_test.sh). It opens serial ports by their Windows names (COMn), not the
// simulator's pseudo-terminal paths, and names its files by Windows paths (Z:\tmp\...).
const windowsProgram = process.env.QUORVEL_PROGRAM_OS === 'windows'

const rowIn = (p, name) => p.locator('.el-table__body tr.el-table__row', { hasText: name })
const row = (name) => rowIn(page, name)
const dialog = () => page.locator('.add-dialog:visible')
const formError = (text) => dialog().locator('.el-form-item__error', { hasText: text })
const listed = (p = page) => p.evaluate(async () => (await window.go.operation.Operation.Get()) || [])

// The simulator on a pseudo-terminal; resolves with its device path once it answers.
function startPtySim() {
  return new Promise((resolve, reject) => {
    const proc = spawn(SIM, ['--pty'], { stdio: ['ignore', 'pipe', 'pipe'] })
    let out = ''
    proc.stdout.on('data', (d) => {
      out += d
      const m = /serial (\S+)/.exec(out)
      if (m) resolve({ proc, device: m[1] })
    })
    proc.on('exit', (code) => reject(new Error(`quorvel-sim --pty exited (${code}): ${out}`)))
  })
}

async function openAdd() {
  await page.locator('.toolbar button', { hasText: '添加' }).click()
  await dialog().waitFor()
}

async function fillUdp(name, ip, port) {
  await dialog().locator('.field-name input').fill(name)
  await dialog().locator('.field-ip input').fill(ip)
  await dialog().locator('.field-port input').fill(String(port))
  await dialog().locator('.field-port input').blur()
}

async function closeDialog() {
  await dialog().locator('.add-cancel').click()
  await page.locator('.add-dialog').waitFor({ state: 'hidden' })
}

describe('controller list end to end', { timeout: 180000 }, () => {
  let suiteStart
  before(async () => {
    suiteStart = Date.now()
    workdir = tempDir('quorvel-list-e2e-')
    simPort = await freeUdpPort()
    sim = await startSim(simPort)
    pty = await startPtySim()
    ;({ server, browser, page } = await openPages(workdir))
  })

  after(async () => {
    pty?.proc.kill('SIGTERM')
    await stopAll({ browser, server, sims: [sim], workdir })
  })

  it('guards the name, the port and a duplicate link, and Enter confirms', async () => {
    await addUdpController(page, 'Cross A', simPort)
    await row('Cross A').locator('.el-tag', { hasText: '在线' }).waitFor()

    await openAdd()
    // each guard: what is typed, the message beside the field, and nothing sent
    const cases = [
      { name: '', ip: '127.0.0.1', port: '4002', error: '必填' },
      { name: 'n'.repeat(65), ip: '127.0.0.1', port: '4002', error: '名称最多 64 个字符' },
      { name: 'Port high', ip: '127.0.0.1', port: '70000', error: '端口须为 1 到 65535 的整数' },
      { name: 'Port zero', ip: '127.0.0.1', port: '0', error: '端口须为 1 到 65535 的整数' },
    ]
    for (const c of cases) {
      await fillUdp(c.name, c.ip, c.port)
      await dialog().locator('.field-name input').blur()
      await dialog().locator('.add-confirm').click()
      await formError(c.error).waitFor()
      // never moved into range
      assert.equal(await dialog().locator('.field-port input').inputValue(), c.port)
      assert.ok(await dialog().isVisible(), `dialog stays open for ${c.error}`)
    }
    assert.equal((await listed()).length, 1)

    // The same UDP address as Cross A asks first, naming it; declining sends nothing.
    await fillUdp('  Cross A again  ', '127.0.0.1', simPort)
    await dialog().locator('.field-name input').press('Enter')
    const ask = page.locator('.duplicate-confirm')
    await ask.waitFor()
    assert.match(await ask.innerText(), new RegExp(`127\\.0\\.0\\.1:${simPort}.*Cross A`))
    await ask.locator('button', { hasText: '取消' }).click()
    await ask.waitFor({ state: 'hidden' })
    assert.equal((await listed()).length, 1)
    assert.ok(await dialog().isVisible())

    // Another port is no duplicate; Enter in a field confirms, the name goes trimmed.
    await fillUdp('  Cross B  ', '127.0.0.1', 65535)
    await dialog().locator('.field-name input').press('Enter')
    await page.locator('.add-dialog').waitFor({ state: 'hidden' })
    await row('Cross B').waitFor()
    assert.ok((await listed()).some((m) => m.name === 'Cross B' && m.address === '127.0.0.1:65535'))

    // The dialog opens empty again.
    await openAdd()
    assert.equal(await dialog().locator('.field-name input').inputValue(), '')
    assert.equal(await dialog().locator('.field-ip input').inputValue(), '')
    await closeDialog()
  })

  it('wraps a long name onto two lines at most, with the whole name on hover', async () => {
    const long = '路口' + 'x'.repeat(60)
    await page.evaluate(
      (n) => window.go.operation.Operation.Add({ name: n, model: 1, address: '', canalization: {} }),
      long,
    )
    await row(long.slice(0, 10)).waitFor()
    const cell = row(long.slice(0, 10)).locator('td.name-cell .cell')
    const box = await cell.evaluate((el) => ({
      clipped: el.scrollHeight > el.clientHeight,
      twoLines: Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)),
    }))
    assert.deepEqual(box, { clipped: true, twoLines: 2 })
    await cell.hover()
    await page.locator('.el-popper:visible', { hasText: long }).waitFor()
  })

  it('edits a serial controller whose port is gone onto a working serial line', {
    skip: windowsProgram && 'a Windows program opens COMn names, not pseudo-terminal paths',
  }, async () => {
    const gone = path.join(workdir, 'ttyUSB-gone')
    const added = await page.evaluate(
      (a) =>
        window.go.operation.Operation.Add({
          name: 'Cabinet',
          model: 2,
          address: a,
          canalization: { type: 2, left_in: 1, right_in: 3, sidewalk: 2, sidewalk2: 4 },
        }),
      gone,
    )
    await row('Cabinet').locator('.el-tag', { hasText: '创建连接失败' }).waitFor()

    // A reconnect that fails says so in a sentence of the page's language with the link's own
    // reason after it, and another page shows the new status without a reload.
    const other = await browser.context.newPage()
    try {
      await other.goto(server.url)
      await pagesLive(other)
      await rowIn(other, 'Cabinet').waitFor()
      await row('Cabinet').locator('button', { hasText: '重连' }).click()
      const notice = page.locator('.el-message--error', { hasText: '无法重新连接信号机“Cabinet”：' })
      await notice.waitFor()
      const text = await notice.innerText()
      assert.ok(text.includes(`open ${gone}`), text)
      assert.ok(!text.includes('Conenct error'), text)
      await eventually(
        () => other.evaluate((id) => window.__quorvel.store.machines.find((m) => m.id === id)?.status === -1, added.id),
        5000,
        'the failed status on the other page',
      )
    } finally {
      await other.close()
    }

    await row('Cabinet').locator('.row-edit').click()
    const edit = page.locator('.edit-dialog:visible')
    await edit.waitFor()
    assert.equal(await edit.locator('.field-name input').inputValue(), 'Cabinet')
    await edit.locator('.field-name input').fill('Cabinet 7')
    await edit.locator('.field-address').click()
    await page.keyboard.type(pty.device)
    await page.keyboard.press('Enter')
    await edit.locator('.add-confirm').click()
    await page.locator('.edit-dialog').waitFor({ state: 'hidden' })
    await row('Cabinet 7').locator('.el-tag', { hasText: '在线' }).waitFor({ timeout: 15000 })
    const cells = await row('Cabinet 7').locator('td').allInnerTexts()
    assert.equal(cells[2].trim(), pty.device)
    // the same id, and the history file holds the new port
    const now = (await listed()).find((m) => m.name === 'Cabinet 7')
    assert.equal(now.id, added.id)
    assert.equal((await listed()).filter((m) => m.name.startsWith('Cabinet')).length, 1)
    await eventually(
      () => readFileSync(path.join(workdir, 'history.yaml'), 'utf8').includes(pty.device),
      5000,
      'history.yaml written',
    )
  })

  it('deletes only behind a confirmation that names the controller', async () => {
    await row('Cross B').locator('button', { hasText: '删除' }).click()
    const ask = page.locator('.delete-confirm')
    await ask.waitFor()
    assert.match(await ask.innerText(), /Cross B.*127\.0\.0\.1:65535/)
    await ask.locator('button', { hasText: '取消' }).click()
    await ask.waitFor({ state: 'hidden' })
    assert.ok((await listed()).some((m) => m.name === 'Cross B'))
    await row('Cross B').locator('button', { hasText: '删除' }).click()
    await ask.waitFor()
    await ask.locator('.el-button--danger').click()
    await row('Cross B').waitFor({ state: 'detached' })
    assert.ok(!(await listed()).some((m) => m.name === 'Cross B'))
  })

  it('keeps two tabs in step through an add, an edit and a delete', async () => {
    const other = await browser.context.newPage()
    try {
      await other.goto(server.url)
      await pagesLive(other)
      // the second page joined the list as it was: same ids, nothing renumbered
      await eventually(async () => (await rowIn(other, 'Cross A').count()) === 1, 5000, 'Cross A in tab 2')
      const ids = (list) => list.map((m) => m.id).sort()
      assert.deepEqual(ids(await listed(other)), ids(await listed()))

      // An id this page held before the other one opened still reaches its controller: a
      // manual command is really sent (the controller reports the forced mode), not answered
      // with nothing sent.
      const crossA = (await listed()).find((m) => m.name === 'Cross A')
      const forced = await page.evaluate(async (id) => {
        const op = window.go.operation.Operation
        await op.AppointRunModel(id, 50)
        const mode = await op.RunModel_4590(id)
        await op.QuitAppoint(id)
        return mode
      }, crossA.id)
      assert.equal(forced, 50)
      // A reload joins the list as it is too.
      await other.reload()
      await pagesLive(other)
      await rowIn(other, 'Cross A').waitFor()
      assert.deepEqual(ids(await listed(other)), ids(await listed()))

      // This tab works on Cross A's monitor; the other one adds, renames and deletes.
      await row('Cross A').locator('button', { hasText: '配置' }).click()
      await eventually(async () => new URL(page.url()).pathname === '/4590_monitor_m', 5000, 'monitor first')

      // An add through the other tab's dialog reaches this page's list without a reload.
      const storeHas = (name) => page.evaluate((n) => window.__quorvel.store.machines.some((m) => m.name === n), name)
      await other.locator('.toolbar button', { hasText: '添加' }).click()
      const otherDialog = other.locator('.add-dialog:visible')
      await otherDialog.waitFor()
      await otherDialog.locator('.field-name input').fill('Cross C')
      await otherDialog.locator('.field-ip input').fill('127.0.0.1')
      await otherDialog.locator('.field-port input').fill('9')
      await otherDialog.locator('.add-confirm').click()
      await rowIn(other, 'Cross C').waitFor()
      await eventually(() => storeHas('Cross C'), 5000, 'Cross C on this page')
      // and so does an edit
      const c = (await listed(other)).find((m) => m.name === 'Cross C')
      await other.evaluate((r) => window.go.operation.Operation.Edit({ ...r, name: 'Cross C2' }), c)
      await eventually(() => storeHas('Cross C2'), 5000, 'Cross C2 on this page')
      assert.equal(new URL(page.url()).pathname, '/4590_monitor_m')

      await rowIn(other, 'Cross A').locator('button', { hasText: '删除' }).click()
      await other.locator('.delete-confirm .el-button--danger').click()
      await rowIn(other, 'Cross A').waitFor({ state: 'detached' })
      // the page whose controller went away is back on the list and says so
      await page.locator('.el-message--warning', { hasText: '信号机“Cross A”已被删除' }).waitFor()
      await eventually(async () => new URL(page.url()).pathname === '/search', 5000, 'back on the list')
      await row('Cross A').waitFor({ state: 'detached' })
      await page.locator('.online-tag').waitFor({ state: 'detached' })
      assert.ok(!(await listed()).some((m) => m.id === crossA.id))
    } finally {
      await other.close()
    }
  })

  it('says which address to open when the page has no token', async () => {
    for (const [address, title] of [
      [`${server.base}/search`, '此页面没有访问令牌'],
      [`${server.base}/#token=not-this-one`, '访问令牌被拒绝'],
    ]) {
      const bare = await browser.context.newPage()
      try {
        await bare.goto(address)
        await pagesLive(bare)
        const alert = bare.locator('.access-alert', { hasText: title })
        await alert.waitFor()
        assert.match(await alert.innerText(), /#token=/)
        assert.equal(await rowIn(bare, 'Cabinet 7').count(), 0)
      } finally {
        await bare.close()
      }
    }
  })

  it('draws one page of a long list and polls the run mode of the rows on screen only', async () => {
    // 60 more controllers without a link, on pages of 50.
    await page.evaluate(async () => {
      for (let i = 1; i <= 60; i++)
        await window.go.operation.Operation.Add({ name: `bulk ${String(i).padStart(2, '0')}`, model: 1, address: '', canalization: {} })
    })
    await page.locator('.pager .el-pagination').waitFor()
    const total = (await listed()).length
    // pages of 20 at first, said in the toolkit's own words
    assert.equal(await page.locator('.el-table__body tr.el-table__row').count(), 20)
    const size = page.locator('.pager .el-pagination__sizes .el-select')
    assert.equal((await size.innerText()).trim(), '20条/页')
    await chooseOption(page, size, '50条/页')
    await eventually(async () => (await page.locator('.el-table__body tr.el-table__row').count()) === 50, 5000, '50 rows')
    assert.equal((await size.innerText()).trim(), '50条/页')
    await page.locator('.pager .el-pagination__total', { hasText: String(total) }).waitFor()

    // Scrolled to its last row, the table keeps its header row in view above the rows.
    const scrolled = await page.evaluate(() => {
      const body = document.querySelector('.controller-table .el-table__body-wrapper')
      body.scrollTop = body.scrollHeight
      const top = body.getBoundingClientRect().top
      const header = document.querySelector('.controller-table thead th').getBoundingClientRect()
      const last = [...document.querySelectorAll('.controller-table tr.el-table__row')].pop().getBoundingClientRect()
      return { moved: body.scrollTop > 0, headerAtTop: Math.abs(header.top - top) < 1, lastBelowHeader: last.top >= header.bottom }
    })
    assert.deepEqual(scrolled, { moved: true, headerAtTop: true, lastBelowHeader: true })

    const asked = []
    const onRequest = (r) => {
      const body = r.postData() || ''
      if (body.includes('RunModel_4590')) asked.push(JSON.parse(body).args[0])
    }
    page.on('request', onRequest)
    try {
      await page.evaluate(() => window.__quorvel.store.commit('version', 2))
      await page.locator('.duty-toggle').click()
      await eventually(() => asked.length >= 50, 8000, 'the first poll')
      const onScreen = async () =>
        (await page.locator('.el-table__body tr.el-table__row td:first-child').allInnerTexts()).map(Number)
      const ids = (await listed()).map((m) => m.id).sort((a, b) => a - b)
      const firstPage = new Set(ids.slice(0, 50))
      // every row of the first page, and only those (a poll every 3 s may have come meanwhile)
      assert.deepEqual([...new Set(asked)].sort((a, b) => a - b), [...firstPage])
      assert.deepEqual(await onScreen(), [...Array(50).keys()].map((i) => i + 1))

      // The second page, numbered on from the first: from then on only its rows are asked.
      await page.locator('.pager .btn-next').click()
      await eventually(async () => (await onScreen())[0] === 51, 5000, 'the second page shown')
      asked.length = 0
      const secondPage = ids.slice(50)
      await eventually(() => secondPage.every((id) => asked.includes(id)), 8000, 'the second page polled')
      assert.ok(asked.every((id) => secondPage.includes(id)), 'no row of the first page asked')
      await page.locator('.duty-toggle').click()
      await page.locator('.duty-toggle', { hasText: /^\s*特勤控制\s*$/ }).waitFor()
    } finally {
      page.off('request', onRequest)
      await page.evaluate(() => window.__quorvel.store.commit('version', 0))
    }
    // Row actions work on the second page too: delete one behind its confirmation.
    await row('bulk 60').locator('button', { hasText: '删除' }).click()
    await page.locator('.delete-confirm', { hasText: 'bulk 60' }).waitFor()
    await page.locator('.delete-confirm .el-button--danger').click()
    await row('bulk 60').waitFor({ state: 'detached' })
    await page.evaluate(async () => {
      const op = window.go.operation.Operation
      for (const m of (await op.Get()) || []) if (m.name.startsWith('bulk ')) await op.Delete(m.id)
    })
    await page.locator('.pager').waitFor({ state: 'detached' })
  })

  it('logs the start and every change of the list at INFO, naming the controller', async () => {
    // The program's log lives beside the program; this run's lines are the ones naming its
    // working directory and its controllers. Other runs of the same program write there too, so
    // the log may have been rotated since this suite started: the files rotated since count.
    const logDir = path.join(path.dirname(QUORVEL), 'log')
    const logText = () =>
      readdirSync(logDir)
        .filter((f) => /^quorvel-.*\.log\.gz$/.test(f) && statSync(path.join(logDir, f)).mtimeMs >= suiteStart)
        .map((f) => gunzipSync(readFileSync(path.join(logDir, f))).toString('utf8'))
        .concat(readFileSync(path.join(logDir, 'quorvel.log'), 'utf8'))
        .join('')
    const posixHistory = path.join(realpathSync(workdir), 'history.yaml')
    // Wine shows the POSIX folders as drive Z:.
    const history = windowsProgram ? `Z:${posixHistory.replace(/\//g, '\\')}` : posixHistory
    const wanted = [
      new RegExp(`^INFO .* :: {2}quorvel \\S+ started: browser mode, pages served at ${server.base.replace(/\./g, '\\.')}/ .*; controller list in ${history.replace(/[.\/\\]/g, '\\$&')}\r?$`, 'm'),
      /^INFO .* :: {2}controller "Cross B" \[127\.0\.0\.1:65535\] deleted\r?$/m,
    ]
    if (!windowsProgram) {
      wanted.push(new RegExp(`^INFO .* :: {2}controller "Cabinet 7" \\[${pty.device}\\] edited$`, 'm'))
    }
    const text = await eventually(() => {
      const t = logText()
      return wanted.every((re) => re.test(t)) && t
    }, 5000, 'the INFO lines')
    assert.ok(!text.includes(server.token), 'the access token stays out of the log')
  })

  it('fits an 800 × 600 window without a horizontal scroll bar or a broken address', async () => {
    await page.setViewportSize({ width: 800, height: 600 })
    try {
      await page.evaluate(() =>
        window.go.operation.Operation.Add({
          name: 'Widest',
          model: 3,
          ip: '255.255.255.255',
          port: 65535,
          address: '',
          canalization: {},
        }),
      )
      await row('Widest').waitFor()
      for (const lang of ['简体中文', 'English']) {
        await chooseOption(page, page.locator('.language-select'), lang)
        await page.locator('.el-table__header', { hasText: lang === 'English' ? 'Operation' : '操作' }).waitFor()
        const fit = await page.evaluate(() => {
          const body = document.querySelector('.controller-table .el-scrollbar__wrap') || document.querySelector('.controller-table .el-table__body-wrapper')
          const cells = [...document.querySelectorAll('.controller-table td.address-cell .cell')]
          const lineHeight = (el) => parseFloat(getComputedStyle(el).lineHeight) || 23
          return {
            page: document.documentElement.scrollWidth <= document.documentElement.clientWidth,
            table: body.scrollWidth <= body.clientWidth,
            addresses: cells.every((c) => c.getBoundingClientRect().height < 2 * lineHeight(c) && c.scrollWidth <= c.clientWidth),
          }
        })
        assert.deepEqual(fit, { page: true, table: true, addresses: true }, lang)
      }
      await chooseOption(page, page.locator('.language-select'), '简体中文')
    } finally {
      await page.setViewportSize({ width: 1000, height: 750 })
    }
  })
})

// The add dialog's frame is part of the first screen; its form comes with the later chunk and is
// drawn ahead, out of sight, then moved into the frame when it first opens.
describe('the add dialog, answered at once', { timeout: 120000 }, () => {
  let shell
  before(async () => {
    const port = await freeUdpPort()
    shell = { workdir: tempDir('quorvel-add-dialog-'), port, sims: [await startSim(port)] }
    Object.assign(shell, await openPages(shell.workdir))
  })
  after(() => stopAll(shell))

  it('opens with the form drawn ahead, the very elements drawn out of sight', async () => {
    const p = await shell.browser.context.newPage()
    try {
      await p.goto(shell.server.url)
      await pagesLive(p)
      const form = p.locator('.add-form')
      await form.waitFor({ state: 'attached' })
      assert.equal(await form.isVisible(), false, 'drawn out of sight')
      await p.evaluate(() => (document.querySelector('.add-form').dataset.drawnAhead = 'yes'))
      await p.locator('.toolbar button', { hasText: '添加' }).click()
      await p.locator('.add-dialog .field-name').waitFor()
      assert.equal(await p.locator('.add-dialog .add-form').getAttribute('data-drawn-ahead'), 'yes')
      assert.equal(await p.locator('.add-dialog .form-coming').count(), 0)
      assert.equal(await p.locator('.add-form').count(), 1)
    } finally {
      await p.close()
    }
  })

  it('opens before its form has come, shows it coming, and adds once it is in', async () => {
    const p = await shell.browser.context.newPage()
    try {
      let release
      const held = new Promise((resolve) => (release = resolve))
      await p.route(/\/assets\/laterParts-[^/]*\.js$/, async (route) => {
        await held
        await route.continue()
      })
      await p.goto(shell.server.url)
      await pagesLive(p)
      await p.locator('.toolbar button', { hasText: '添加' }).click()
      const dialog = p.locator('.add-dialog:visible')
      await dialog.locator('.form-coming').waitFor()
      // past the frame the click painted, when the dialog turns to the form
      await p.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r)))))
      assert.equal((await dialog.locator('.el-dialog__title').innerText()).trim(), '信号机')
      assert.equal(await dialog.locator('.add-confirm').isDisabled(), true, 'nothing to confirm yet')
      assert.equal(await dialog.locator('.add-form').count(), 0)

      release()
      await dialog.locator('.field-name').waitFor()
      assert.equal(await dialog.locator('.form-coming').count(), 0)
      await dialog.locator('.field-name input').fill('Early')
      await dialog.locator('.field-ip input').fill('127.0.0.1')
      await dialog.locator('.field-port input').fill(String(shell.port))
      await dialog.locator('.field-port input').blur()
      await dialog.locator('.add-confirm').click()
      await p.locator('.add-dialog').waitFor({ state: 'hidden' })
      await rowIn(p, 'Early').locator('.status-tag', { hasText: '在线' }).waitFor()
    } finally {
      await p.close()
    }
  })
})
