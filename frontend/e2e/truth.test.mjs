// End to end: the screens tell the truth, in chromium against `quorvel --serve` and the
// simulated controller. A screen that needs a controller keeps it across a reload or goes back
// to the list; failed calls are said in the page's language; dates are local; the language and
// theme are kept; and a page whose program stops, starts again with a new token, or refuses its
// event stream says so, marks what it shows as stale, and comes back.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import http from 'node:http'
import net from 'node:net'
import {
  QUORVEL,
  addUdpController,
  chooseOption,
  eventually,
  freeUdpPort,
  launchBrowser,
  openScreen,
  pagesLive,
  startSim,
  stopAll,
  tempDir,
} from './harness.mjs'

let workdir, sim, simPort, deadPort, server, browser, page, cross, dead

const TOKEN = 'truth-token-one'

function freeTcpPort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer()
    s.on('error', reject)
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })
}

// The program in browser mode on a port and with a token of the test's choosing, so that it
// can be stopped and started again under the same address.
function serveOn(port, token) {
  return new Promise((resolve, reject) => {
    const proc = spawn(QUORVEL, ['--serve', `127.0.0.1:${port}`], {
      cwd: workdir,
      env: { ...process.env, QUORVEL_TOKEN: token },
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    let out = ''
    proc.stdout.on('data', (d) => {
      out += d
      const m = /serving (http:\/\/\S+?)\/#token=(\S+)/.exec(out)
      if (m) resolve({ proc, base: m[1], url: `${m[1]}/#token=${m[2]}`, token: m[2], stop })
    })
    proc.stderr.resume()
    proc.on('exit', (code) => reject(new Error(`quorvel --serve exited (${code})`)))
    const stop = () =>
      new Promise((done) => {
        if (proc.exitCode !== null || proc.signalCode !== null) return done()
        proc.once('exit', () => done())
        proc.kill('SIGTERM')
      })
  })
}

const row = (name, p = page) => p.locator('.el-table__body tr.el-table__row', { hasText: name })
const path = (p = page) => new URL(p.url()).pathname
const toast = (kind, text, p = page) => p.locator(`.el-message--${kind}`, { hasText: text })

async function language(name, p = page) {
  await chooseOption(p, p.locator('.language-select'), name)
  await eventually(async () => (await p.evaluate(() => document.documentElement.lang)) === (name === 'English' ? 'en' : 'zh-CN'), 5000, name)
}

async function confirmYellow() {
  await page.locator('.multiple-monitor .mode-49').click()
  const box = page.locator('.manual-confirm')
  await box.waitFor({ state: 'visible' })
  return box
}

// Opens event streams until the program refuses one; the open ones are held.
async function fillStreams(base, token) {
  const held = []
  for (let i = 0; i < 256; i++) {
    const { res, req } = await new Promise((resolve, reject) => {
      const req = http.get(`${base}/api/events?token=${token}`, (res) => resolve({ res, req }))
      req.on('error', reject)
    })
    if (res.statusCode !== 200) {
      res.resume()
      return held
    }
    held.push(req)
  }
  throw new Error('the program never refused an event stream')
}

describe('the screens tell the truth', { timeout: 240000 }, () => {
  let httpPort
  before(async () => {
    workdir = tempDir('quorvel-truth-e2e-')
    simPort = await freeUdpPort()
    deadPort = await freeUdpPort()
    sim = await startSim(simPort)
    httpPort = await freeTcpPort()
    server = await serveOn(httpPort, TOKEN)
    browser = await launchBrowser()
    page = browser.page
    await page.goto(server.url)
    await pagesLive(page)
    cross = await addUdpController(page, 'Cross A', simPort)
    // A controller nothing answers for: its heartbeat fails, it stays offline.
    dead = await page.evaluate(
      (port) =>
        window.go.operation.Operation.Add({ name: 'Dead', model: 3, ip: '127.0.0.1', port, address: '', canalization: {} }),
      deadPort,
    )
    await row('Dead').waitFor()
  })

  after(async () => {
    await stopAll({ browser, server, sims: [sim], workdir })
  })

  it('keeps the controller of a screen across a reload, or goes back to the list and says so', async () => {
    await row('Cross A').locator('button', { hasText: '配置' }).click()
    await eventually(async () => path() === '/4590_monitor_m', 5000, 'monitor')
    await page.reload()
    await pagesLive(page)
    await page.locator('.machine-title', { hasText: 'Cross A' }).waitFor()
    assert.equal(path(), '/4590_monitor_m')
    // edition 0: one monitor in the menu, never the second one of edition 2
    await page.locator('.side-menu').waitFor()
    assert.equal(await page.locator('.side-menu .el-menu-item', { hasText: '监控' }).count(), 1)
    // the confirmation names the controller
    const box = await confirmYellow()
    assert.match(await box.innerText(), /信号机“Cross A”/)
    await box.locator('button', { hasText: '取消' }).click()
    // the menu keeps the controller in the address
    await page.locator('.side-menu .el-menu-item', { hasText: '方案' }).click()
    await eventually(async () => path() === '/4590_plan', 5000, 'plan')
    assert.equal(new URL(page.url()).searchParams.get('id'), String(cross.id))

    // a screen's address without a controller: back to the list, with a word why, in both languages
    for (const [lang, text] of [
      ['简体中文', '该页面需要先选择信号机'],
      ['English', 'This screen needs a device'],
    ]) {
      await language(lang)
      await page.goto(`${server.base}/4590_monitor_m`)
      await pagesLive(page)
      await eventually(async () => path() === '/search', 5000, 'back to the list')
      await toast('warning', text).waitFor()
      assert.equal(await page.locator('.multiple-monitor').count(), 0)
    }
    await language('简体中文')
    // and no control acts without a controller: refused before anything is sent
    const refused = await page.evaluate(() => window.go.operation.Operation.AppointRunModel(undefined, 49).catch((e) => e))
    assert.equal(refused, 'no controller selected')
  })

  it('says what failed, for which controller and what to try; a failed read stays until dismissed', async () => {
    await openScreen(page, dead, '/4590_monitor_m')
    for (const [lang, sentence, confirm] of [
      ['简体中文', /^错误：信号机“Dead”未确认这条手动控制命令：.+/, '确认'],
      ['English', /^Error: The device "Dead" did not confirm the manual-control command: .+/, 'Confirm'],
    ]) {
      await language(lang)
      const box = await confirmYellow()
      await box.locator('button', { hasText: confirm }).click()
      const notice = page.locator('.el-message--error.failure-notice').last()
      await notice.waitFor()
      assert.match(await notice.locator('.failure-sentence').innerText(), sentence)
      // the technical text beside it, as the link gave it
      assert.ok((await notice.locator('.failure-detail').innerText()).trim().length > 0)
      assert.equal(await toast('success', lang === 'English' ? 'Success' : '成功').count(), 0)
      await notice.locator('.el-message__closeBtn').click()
      await notice.waitFor({ state: 'detached' })
      // the action log says it the same way, its own text beside it
      const logged = page.locator('.action-log-entry').first()
      await eventually(async () => (await logged.locator('.result').innerText()).startsWith(lang === 'English' ? 'Error: ' : '错误：'), 5000, 'logged failure')
      assert.ok((await logged.locator('.failure-detail').innerText()).trim().length > 0)
    }
    await language('简体中文')

    // the plan screen reads the stages on opening: the failure stays on screen
    await openScreen(page, dead, '/4590_plan')
    const read = toast('error', '错误：读取信号机“Dead”失败：').first()
    await read.waitFor({ timeout: 15000 })
    // a notice that goes by itself comes and goes; the read's stays
    await page.evaluate(() => window.__quorvel.router.push('/4590_monitor_m?id=0'))
    const passing = toast('warning', '该页面需要先选择信号机')
    await passing.waitFor()
    await passing.waitFor({ state: 'detached', timeout: 10000 })
    assert.ok(await read.isVisible(), 'the failed read is still shown')
    await read.locator('.el-message__closeBtn').click()
    await read.waitFor({ state: 'detached' })
  })

  it('writes the action log and the snapshot time in local time, the way the page language writes dates', async () => {
    await openScreen(page, cross, '/4590_monitor_m')
    await page.locator('.multiple-monitor .quit').click()
    await toast('success', '成功').first().waitFor()
    const when = page.locator('.action-log-entry .when').first()
    await when.waitFor()
    const expected = (lang) =>
      page.evaluate(
        async ([id, l]) => {
          const [entry] = await window.go.operation.Operation.ActionLog(id, 1)
          return new Intl.DateTimeFormat(l, {
            year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23',
          }).format(new Date(entry.time))
        },
        [cross.id, lang],
      )
    assert.match(await when.innerText(), /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2}$/)
    assert.equal(await when.innerText(), await expected('zh-CN'))
    await language('English')
    await eventually(async () => /^\d{2}\/\d{2}\/\d{4}, \d{2}:\d{2}:\d{2}$/.test(await when.innerText()), 5000, 'English date')
    assert.equal(await when.innerText(), await expected('en-US'))
    await language('简体中文')

    // and the snapshot's time, never the file's UTC text
    await openScreen(page, cross, '/4590_snapshot')
    await page.locator('.take-button').click()
    const taken = page.locator('.taken-info .el-descriptions__content').first()
    await taken.waitFor({ timeout: 20000 })
    assert.match(await taken.innerText(), /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2}$/)
    await language('English')
    await eventually(async () => /^\d{2}\/\d{2}\/\d{4}, \d{2}:\d{2}:\d{2}$/.test(await taken.innerText()), 5000, 'English date')
    await language('简体中文')
  })

  it('keeps the language and the theme across a reload and in a new tab', async () => {
    await page.goto(`${server.base}/search`)
    await pagesLive(page)
    await language('English')
    await chooseOption(page, page.locator('.theme-select'), 'Dark')
    const looks = (p) =>
      p.evaluate(() => ({
        lang: document.documentElement.lang,
        dark: document.documentElement.classList.contains('dark'),
        header: document.querySelector('.el-table__header')?.textContent.includes('Operation'),
        title: document.title,
      }))
    const english = { lang: 'en', dark: true, header: true, title: 'Traffic Signal Controller Upper Computer Software' }
    await page.reload()
    await pagesLive(page)
    assert.deepEqual(await looks(page), english)
    const tab = await browser.context.newPage()
    try {
      await tab.goto(server.url)
      await pagesLive(tab)
      await row('Cross A', tab).waitFor()
      assert.deepEqual(await looks(tab), english)
    } finally {
      await tab.close()
    }
    await chooseOption(page, page.locator('.theme-select'), 'Blue')
    await language('简体中文')
    await page.reload()
    await pagesLive(page)
    assert.deepEqual(await looks(page), { lang: 'zh-CN', dark: false, header: false, title: '交通信号控制机上位机' })
  })

  it('offers only the phases an edited controller has in its sketch, and any phase to a new one', async () => {
    const phases = await page.evaluate((id) => window.go.operation.Operation.ReadPhaseNum_4590(id), cross.id)
    assert.ok(Number.isInteger(phases) && phases >= 1 && phases < 64, `phase count ${phases}`)
    const field = page.locator('.add-dialog .phase-left_in')
    await row('Cross A').locator('.row-edit').click()
    await field.locator('input').waitFor()
    const before = await field.locator('input').inputValue()
    await field.locator('input').fill(String(phases + 1))
    await field.locator('input').blur()
    await field.locator('.whole-number-range', { hasText: `1 至 ${phases} 的整数` }).waitFor()
    await field.locator('input').fill(String(phases))
    await field.locator('input').blur()
    await eventually(async () => (await field.locator('.whole-number-range').count()) === 0, 3000, 'range gone')
    assert.notEqual(before, '')
    await page.locator('.add-cancel').click()
    await page.locator('.add-dialog').waitFor({ state: 'hidden' })
    // A new controller: no controller to ask, the whole range.
    await page.locator('.toolbar button', { hasText: '添加' }).click()
    await field.locator('input').waitFor()
    await field.locator('input').fill('64')
    await field.locator('input').blur()
    assert.equal(await field.locator('.whole-number-range').count(), 0)
    await field.locator('input').fill('65')
    await field.locator('input').blur()
    await field.locator('.whole-number-range', { hasText: '1 至 64 的整数' }).waitFor()
    await page.locator('.add-cancel').click()
    await page.locator('.add-dialog').waitFor({ state: 'hidden' })
  })

  it('fits the English list in 800 px: whole model names, row buttons on one line, whole names', async () => {
    await page.setViewportSize({ width: 800, height: 600 })
    try {
      const long = 'Ring Road East Gate'
      await page.evaluate((n) => window.go.operation.Operation.Add({ name: n, model: 1, address: 'none', canalization: {} }), long)
      await row(long).waitFor()
      await language('English')
      const fit = await page.evaluate((n) => {
        const rows = [...document.querySelectorAll('.controller-table tr.el-table__row')]
        const whole = (el) => el.scrollWidth <= el.clientWidth
        const buttonsOneLine = rows.every((r) => {
          const tops = [...r.querySelectorAll('.operation-cell button')].map((b) => Math.round(b.getBoundingClientRect().top))
          const cell = r.querySelector('.operation-cell .cell')
          return new Set(tops).size === 1 && whole(cell)
        })
        const name = rows.find((r) => r.textContent.includes(n)).querySelector('.name-cell .cell')
        const body = document.querySelector('.controller-table .el-table__body-wrapper')
        return {
          models: [...document.querySelectorAll('.controller-table td.model-cell .cell')].every(whole),
          buttonsOneLine,
          name: whole(name) && name.textContent.trim() === n,
          table: body.scrollWidth <= body.clientWidth,
        }
      }, long)
      assert.deepEqual(fit, { models: true, buttonsOneLine: true, name: true, table: true })
    } finally {
      await language('简体中文')
      await page.setViewportSize({ width: 1000, height: 750 })
    }
  })

  it('says the program stopped, greys what it shows, and comes back when the program does', async () => {
    await page.goto(server.url)
    await pagesLive(page)
    await row('Cross A').locator('.status-tag.el-tag--success').waitFor()
    await server.stop()
    const banner = page.locator('.connection-banner[data-state="down"]')
    await banner.waitFor({ timeout: 20000 })
    assert.match(await banner.innerText(), /与 Quorvel 程序的连接已断开/)
    assert.equal(await page.locator('.content.is-stale').count(), 1)
    await row('Cross A').locator('.status-tag.el-tag--info').waitFor()
    await language('English')
    assert.match(await banner.innerText(), /Lost the connection to the Quorvel program/)
    await language('简体中文')

    // back under the same address and token: the page rejoins by itself and fetches the list
    server = await serveOn(httpPort, TOKEN)
    await banner.waitFor({ state: 'detached', timeout: 40000 })
    await page.locator('.back-notice', { hasText: '已重新连接到程序' }).waitFor()
    await row('Cross A').locator('.status-tag.el-tag--success').waitFor({ timeout: 15000 })
    assert.equal(await page.locator('.content.is-stale').count(), 0)

    // started again with a new token: refused, and the banner takes the new address
    await server.stop()
    await page.locator('.connection-banner[data-state="down"]').waitFor({ timeout: 20000 })
    server = await serveOn(httpPort, 'truth-token-two')
    const refused = page.locator('.connection-banner[data-state="refused"]')
    await refused.waitFor({ timeout: 40000 })
    assert.match(await refused.innerText(), /程序拒绝了此页面的访问令牌/)
    await refused.locator('.connection-reconnect').click()
    const prompt = page.locator('.reconnect-prompt')
    await prompt.locator('input').fill(server.url)
    await prompt.locator('button', { hasText: '重新连接' }).click()
    await pagesLive(page)
    await row('Cross A').locator('.status-tag.el-tag--success').waitFor({ timeout: 15000 })
    assert.equal(await page.locator('.connection-banner').count(), 0)
  })

  it('says so when its event stream is refused, retries, and shows what came meanwhile', async () => {
    const held = await fillStreams(server.base, server.token)
    const late = await browser.context.newPage()
    try {
      await late.goto(server.url)
      await pagesLive(late)
      const notice = late.locator('.connection-banner[data-state="events"]')
      await notice.waitFor({ timeout: 15000 })
      assert.match(await notice.innerText(), /实时更新已中断/)
      // a controller added meanwhile, elsewhere
      await page.evaluate(() => window.go.operation.Operation.Add({ name: 'Meanwhile', model: 1, address: 'm', canalization: {} }))
      await row('Meanwhile').waitFor()
      assert.equal(await row('Meanwhile', late).count(), 0)
      for (const req of held) req.destroy()
      await notice.waitFor({ state: 'detached', timeout: 40000 })
      await row('Meanwhile', late).waitFor({ timeout: 10000 })
    } finally {
      for (const req of held) req.destroy()
      await late.close()
    }
  })
})
