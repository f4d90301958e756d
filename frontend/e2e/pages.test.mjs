// End to end: the embedded pages in chromium against `quorvel --serve` and
// the simulated controller.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import path from 'node:path'
import {
  chooseOption,
  eventually,
  freeUdpPort,
  openPages,
  pagesLive,
  startSim,
  stopAll,
  tempDir,
} from './harness.mjs'

const ZH_TITLE = '交通信号控制机上位机'
const EN_TITLE = 'Traffic Signal Controller Upper Computer Software'

let workdir, server, sim, simPort, browser, page

const row = (name) => page.locator('.el-table__body tr.el-table__row', { hasText: name })
const choose = (selectLocator, text) => chooseOption(page, selectLocator, text)

async function openAddDialog() {
  await page.locator('.toolbar button', { hasText: '添加' }).click()
  await page.locator('.add-dialog').waitFor({ state: 'visible' })
}

async function addUdp(name, ip, port) {
  await openAddDialog()
  await page.locator('.field-name input').fill(name)
  await page.locator('.field-ip input').fill(ip)
  await page.locator('.field-port input').fill(String(port))
  await page.locator('.field-port input').blur()
  await page.locator('.add-confirm').click()
}

describe('pages end to end', { timeout: 120000 }, () => {
  before(async () => {
    workdir = tempDir('quorvel-e2e-')
    simPort = await freeUdpPort()
    sim = await startSim(simPort)
    ;({ server, browser, page } = await openPages(workdir))
  })

  after(() => stopAll({ browser, server, sims: [sim], workdir }))

  it('starts in Chinese on the list with the token out of the address', async () => {
    assert.equal(await page.title(), ZH_TITLE)
    assert.equal(new URL(page.url()).pathname, '/search')
    assert.equal(new URL(page.url()).hash, '')
    assert.equal(await page.locator('html').getAttribute('class'), 'blue')
    // nothing selected: no tag, no controller name
    assert.equal(await page.locator('.online-tag').count(), 0)
    assert.equal((await page.locator('.machine-title').innerText()).trim(), '')
    await page.locator('.el-table__empty-text', { hasText: '暂无数据' }).waitFor()
  })

  it('switches language, toolkit texts and window title included', async () => {
    await choose(page.locator('.language-select'), 'English')
    await eventually(async () => (await page.title()) === EN_TITLE, 5000, 'English title')
    await page.locator('.el-table__empty-text', { hasText: 'No Data' }).waitFor()
    await page.locator('.el-table__header', { hasText: 'Operation' }).waitFor()
    await page.locator('.toolbar button', { hasText: 'Add' }).waitFor()
    await choose(page.locator('.language-select'), '简体中文')
    await eventually(async () => (await page.title()) === ZH_TITLE, 5000, 'Chinese title')
    await page.locator('.el-table__empty-text', { hasText: '暂无数据' }).waitFor()
  })

  it('switches theme and back to blue with its picture and a light window', async () => {
    await choose(page.locator('.theme-select'), '暗黑')
    await eventually(async () => (await page.locator('html').getAttribute('class')) === 'dark', 3000, 'dark class')
    const dark = await page.evaluate(() => ({
      image: getComputedStyle(document.body).backgroundImage,
      window: document.documentElement.dataset.windowTheme,
    }))
    assert.equal(dark.image, 'none')
    assert.equal(dark.window, 'dark')
    await choose(page.locator('.theme-select'), '蓝色')
    await eventually(async () => (await page.locator('html').getAttribute('class')) === 'blue', 3000, 'blue class')
    const blue = await page.evaluate(() => ({
      image: getComputedStyle(document.body).backgroundImage,
      window: document.documentElement.dataset.windowTheme,
    }))
    assert.match(blue.image, /url\(/)
    assert.equal(blue.window, 'light')
  })

  it('works the header selects by keyboard and by a click', async () => {
    const fresh = await browser.context.newPage()
    try {
      await fresh.goto(server.url)
      await pagesLive(fresh)
      const theme = fresh.locator('.theme-select')
      const language = fresh.locator('.language-select')
      assert.equal((await theme.innerText()).trim(), '蓝色')
      assert.equal((await language.innerText()).trim(), '简体中文')

      // The keyboard reaches the theme select and works it.
      await theme.locator('input').focus()
      await fresh.keyboard.press('Enter')
      await fresh.locator('.el-select-dropdown__item:visible', { hasText: '暗黑' }).waitFor()
      await fresh.keyboard.press('ArrowDown')
      await fresh.keyboard.press('Enter')
      await eventually(async () => (await fresh.locator('html').getAttribute('class')) === 'dark', 3000, 'dark class')

      // A click opens the language list.
      await language.click()
      await fresh.locator('.el-select-dropdown__item:visible', { hasText: 'English' }).click()
      await eventually(async () => (await fresh.title()) === EN_TITLE, 5000, 'English title')
    } finally {
      await fresh.close()
    }
  })

  it('refuses a malformed IP address and sends nothing', async () => {
    await openAddDialog()
    await page.locator('.field-ip input').fill('192.168.01.20')
    await page.locator('.field-ip input').blur()
    await page.locator('.add-dialog .el-form-item__error', { hasText: '请输入正确的IP地址' }).waitFor()
    await page.locator('.add-confirm').click()
    await page.waitForTimeout(300)
    assert.ok(await page.locator('.add-dialog').isVisible())
    await page.locator('.add-cancel').click()
    await page.locator('.el-table__empty-text').waitFor()
  })

  it('adds a UDP controller that goes online with its version', async () => {
    await addUdp('Cross A', '127.0.0.1', simPort)
    await row('Cross A').waitFor()
    await row('Cross A').locator('.el-tag', { hasText: '在线' }).waitFor({ timeout: 15000 })
    const cells = await row('Cross A').locator('td').allInnerTexts()
    assert.equal(cells[2].trim(), `127.0.0.1:${simPort}`)
    assert.equal(cells[3].trim(), '网络信号机')
    assert.notEqual(cells[4].trim(), '', 'version shown')
    await eventually(() => existsSync(path.join(workdir, 'history.yaml')), 5000, 'history.yaml in the working directory')
    // the online row offers configure and delete, not reconnect
    assert.equal(await row('Cross A').locator('button', { hasText: '配置' }).count(), 1)
    assert.equal(await row('Cross A').locator('button', { hasText: '重连' }).count(), 0)
  })

  it('opens the add dialog empty each time, with an editable sketch', async () => {
    await openAddDialog()
    assert.equal(await page.locator('.field-name input').inputValue(), '')
    assert.equal(await page.locator('.field-ip input').inputValue(), '')
    assert.equal(await page.locator('.field-port input').inputValue(), '4001')
    // the split crossing of the defaults: four lamps, phases 1 2 4 3
    const lamps = page.locator('.add-dialog .canalization .lamp')
    assert.equal(await lamps.count(), 4)
    // a lamp is a check box: red until ticked, then green
    assert.equal(await lamps.first().evaluate((el) => el.classList.contains('on')), false)
    await lamps.first().click()
    assert.equal(await lamps.first().evaluate((el) => el.classList.contains('on')), true)
    // one crossing instead of two: three lamps; the left inlet's phase set to 7
    await page.locator('.add-dialog .crossing-type label', { hasText: '一处' }).click()
    await eventually(async () => (await lamps.count()) === 3, 3000, 'three lamps')
    await page.locator('.add-dialog .phase-left_in input').fill('7')
    await page.locator('.add-dialog .phase-left_in input').blur()
    await eventually(async () => (await lamps.first().innerText()).trim() === '7', 3000, 'lamp shows phase 7')
    await page.locator('.add-cancel').click()
    await page.locator('.add-dialog').waitFor({ state: 'hidden' })
    // and the next time it opens with the defaults again
    await openAddDialog()
    assert.equal(await lamps.count(), 4)
    assert.equal((await lamps.first().innerText()).trim(), '1')
    await page.locator('.add-cancel').click()
    await page.locator('.add-dialog').waitFor({ state: 'hidden' })
  })

  it('shows a serial controller whose port cannot open, and offers reconnect', async () => {
    await openAddDialog()
    await page.locator('.field-name input').fill('Serial B')
    await choose(page.locator('.field-model'), '串口信号机')
    await page.locator('.field-address').click()
    await page.keyboard.type('/dev/quorvel-no-such-port')
    await page.keyboard.press('Enter')
    await page.locator('.add-confirm').click()
    await row('Serial B').locator('.el-tag', { hasText: '创建连接失败' }).waitFor()
    assert.equal(await row('Serial B').locator('button', { hasText: '配置' }).count(), 0)
    await row('Serial B').locator('button', { hasText: '重连' }).click()
    // a sentence in the page's language, then the link's own reason
    const notice = page.locator('.el-message--error', { hasText: '错误：无法重新连接信号机“Serial B”：' })
    await notice.waitFor()
    assert.doesNotMatch(await notice.innerText(), /Conenct error/)
    assert.match(await notice.innerText(), /：\S/)
  })

  it('runs special-duty mode in edition 2', async () => {
    assert.equal(await page.locator('.duty-toggle').count(), 0, 'hidden in edition 0')
    await page.evaluate(() => window.__quorvel.store.commit('version', 2))
    await page.locator('.duty-toggle', { hasText: '特勤控制' }).click()
    await page.locator('.duty-toggle', { hasText: '退出特勤控制' }).waitFor()
    await page.locator('.toolbar button', { hasText: '一键启动' }).waitFor()
    await page.locator('.el-table__header', { hasText: '运行模式' }).waitFor()
    // the poll fills the run mode of the online controller
    await eventually(async () => (await row('Cross A').locator('td').nth(6).innerText()).trim() !== '', 8000, 'run mode')
    // one-click start with no mode chosen sends nothing
    await eventually(async () => (await page.locator('.el-message').count()) === 0, 8000, 'earlier notices gone')
    await page.locator('.toolbar button', { hasText: '一键启动' }).click()
    await page.waitForTimeout(300)
    assert.equal(await page.locator('.el-message').count(), 0)
    await choose(row('Cross A').locator('.special-model'), '黄闪')
    await row('Cross A').locator('button', { hasText: '启动' }).click()
    await page.locator('.el-message--success', { hasText: '成功' }).first().waitFor()
    // the controller runs the forced mode (id first, then the mode), and the poll shows it
    const runMode = () => row('Cross A').locator('td').nth(6).innerText()
    await eventually(async () => (await runMode()).trim() === '黄闪', 8000, 'forced yellow flashing')
    await row('Cross A').locator('button', { hasText: '退出' }).click()
    await page.locator('.el-message--success', { hasText: '成功' }).first().waitFor()
    await eventually(async () => (await runMode()).trim() !== '黄闪', 8000, 'control given back')
    await page.locator('.duty-toggle').click()
    await page.locator('.duty-toggle', { hasText: /^\s*特勤控制\s*$/ }).waitFor()
    assert.equal(await page.locator('.el-table__header', { hasText: '运行模式' }).count(), 0)
  })

  it('configures a controller and its header tag follows the link with no user action', async () => {
    await row('Cross A').locator('button', { hasText: '配置' }).click()
    // the configuration area opens on its first screen, the single monitor in edition 2
    await eventually(async () => new URL(page.url()).pathname === '/4590_monitor', 5000, 'monitor route')
    await page.locator('.online-tag.el-tag--success', { hasText: '在线' }).waitFor()
    assert.equal((await page.locator('.machine-title').innerText()).trim(), `Cross A [ 127.0.0.1:${simPort} ]`)
    // edition 2 was set above: six menu items and the snapshots, the single monitor first
    assert.equal(await page.locator('.side-menu .el-menu-item').count(), 7)
    await page.locator('.side-menu .el-menu-item', { hasText: '基础设置' }).click()
    await eventually(async () => new URL(page.url()).pathname === '/4590_common', 5000, 'common route')
    await page.locator('.el-menu-item.is-active', { hasText: '基础设置' }).waitFor()
    await sim.stop()
    await page.locator('.online-tag.el-tag--danger', { hasText: '离线' }).waitFor({ timeout: 25000 })
  })

  it('goes home, clears the selection and deletes both controllers', async () => {
    await page.locator('.header .home').click()
    await eventually(async () => new URL(page.url()).pathname === '/search', 5000, 'list route')
    await eventually(async () => (await page.locator('.online-tag').count()) === 0, 5000, 'selection cleared')
    assert.equal((await page.locator('.machine-title').innerText()).trim(), '')
    // the list screen read the edition again: back to 0
    await eventually(async () => (await page.locator('.duty-toggle').count()) === 0, 5000, 'edition 0 again')
    for (const name of ['Serial B', 'Cross A']) {
      await row(name).locator('button', { hasText: '删除' }).click()
      await page.locator('.delete-confirm', { hasText: name }).waitFor()
      await page.locator('.delete-confirm .el-button--danger').click()
      await row(name).waitFor({ state: 'detached' })
    }
    await page.locator('.el-table__empty-text').waitFor()
  })
})

// index.html carries the first screen as the build drew it; the pages' script starts after that
// screen is painted and mounts the live screen over it.
describe('the first screen', { timeout: 120000 }, () => {
  let shell
  before(async () => {
    shell = { workdir: tempDir('quorvel-first-screen-') }
    Object.assign(shell, await openPages(shell.workdir))
  })
  after(() => stopAll(shell))

  // What must not move when the live screen takes over: the columns' widths, and the toolbar and
  // the table as drawn (the blue theme's picture, which comes a frame later, left out).
  async function looks(p) {
    await p.addStyleTag({ content: 'html.blue body.pictured { background-image: none !important; }' })
    return {
      widths: await p.evaluate(() => [
        ...[...document.querySelectorAll('.list-table col')].map((c) => c.getAttribute('width')),
        document.querySelector('.list-table .el-table__body').style.width,
        document.querySelector('.list-table .el-table__empty-block').style.width,
      ]),
      toolbar: await p.locator('.search .toolbar').screenshot(),
      table: await p.locator('.list-table').screenshot(),
    }
  }

  for (const width of [1000, 700]) {
    it(`is drawn before the script runs and taken over unchanged, ${width} px wide`, async () => {
      const p = await shell.browser.context.newPage()
      try {
        await p.setViewportSize({ width, height: 600 })
        let release
        const held = new Promise((resolve) => (release = resolve))
        await p.route(/\/assets\/index-[^/]*\.js$/, async (route) => {
          await held
          await route.continue()
        })
        await p.goto(shell.server.url, { waitUntil: 'commit' })
        await p.locator('.list-table th', { hasText: '名称' }).waitFor()
        await p.locator('.el-table__empty-text', { hasText: '暂无数据' }).waitFor()
        assert.equal(await p.locator('.search .toolbar button', { hasText: '添加' }).count(), 1)
        assert.equal(await p.evaluate(() => Boolean(window.__quorvel)), false, 'not live yet')
        const drawn = await looks(p)

        release()
        await pagesLive(p)
        await p.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
        const live = await looks(p)
        assert.deepEqual(live.widths, drawn.widths)
        // at 1000 px the name and address columns share the spare room; at 700 px the table keeps
        // its minimum widths and scrolls sideways
        const fixed = drawn.widths.slice(0, 7).map(Number)
        if (width === 1000) assert.ok(fixed[1] > 80 && fixed[2] > 185, drawn.widths.join())
        else assert.deepEqual(fixed, [50, 80, 185, 100, 80, 85, 209])
        assert.ok(live.toolbar.equals(drawn.toolbar), 'the toolbar changed when the pages went live')
        assert.ok(live.table.equals(drawn.table), 'the table changed when the pages went live')
        // and the live screen answers
        await p.locator('.search .toolbar button', { hasText: '添加' }).click()
        await p.locator('.add-dialog').waitFor({ state: 'visible' })
      } finally {
        await p.close()
      }
    })
  }
})
