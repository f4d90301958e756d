// End to end: the daily-plan and annual-plan screens check before they save, never send a value
// they cannot write as shown, ask before edits are given up (another panel, another screen),
// and the year calendar keeps every month whole on a small window.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import path from 'node:path'
import { QUORVEL, addUdpController, eventually, freeUdpPort, openPages, openScreen, startSim, stopAll, tempDir } from './harness.mjs'
import { overlayGone as overlayGoneOf, screenshots } from './screens.mjs'

const CLI = path.join(path.dirname(QUORVEL), 'quorvel-cli')

let workdir, server, sim, simPort, browser, page, record
const scriptErrors = []

const cli = (...args) => JSON.parse(execFileSync(CLI, ['--udp', `127.0.0.1:${simPort}`, ...args], { encoding: 'utf8' }))
const dailyOnController = (n) => cli('ReadDailyPlan', `[${n}]`)[0].interval || []
const annualOnController = (n) => cli('ReadSchedulingData', `[${n}]`)[0]
const dailyPanel = (n) => page.locator(`.daily-panel-${n}`)
const annualPanel = (n) => page.locator(`.annual-panel-${n}`)
const header = (panel) => panel.locator('.el-collapse-item__header')
const row = (n, i) => dailyPanel(n).locator('.period-row').nth(i - 1)
const setLocale = (lang) => page.evaluate((l) => (window.__quorvel.i18n.global.locale.value = l), lang)
const overlayGone = () => overlayGoneOf(page)
const isOpen = (panel) => panel.locator('.el-collapse-item__header.is-active').count().then((c) => c === 1)
const modeShown = (n, i) => row(n, i).locator('.period-mode .el-select__selected-item:not(.is-hidden):not(.is-transparent) span').allInnerTexts()

async function clearSelect(select) {
  await select.hover()
  await select.locator('.el-select__clear').click()
}
const shot = (name) => screenshots(page, name)
async function boxTexts(cls, item) {
  const box = page.locator(cls)
  await box.waitFor()
  return (await box.locator(item).allInnerTexts()).map((s) => s.trim())
}
async function closeBox(cls, caption) {
  await page.locator(cls).locator('button', { hasText: caption }).click()
  await page.locator(cls).waitFor({ state: 'hidden' })
}

describe('daily and annual plans tell the truth', { timeout: 180000 }, () => {
  before(async () => {
    workdir = tempDir('quorvel-schedule-truth-')
    simPort = await freeUdpPort()
    sim = await startSim(simPort)
    ;({ server, browser, page } = await openPages(workdir, (p) => {
      p.on('pageerror', (e) => scriptErrors.push(String(e)))
      p.on('console', (m) => m.type() === 'error' && scriptErrors.push(m.text()))
    }))
    record = await addUdpController(page, 'Cross D', simPort)
  })
  after(() => stopAll({ browser, server, sims: [sim], workdir }))

  it('a period without a run mode or without a plan is never sent', async () => {
    await openScreen(page, record, '/4590_daily_plan')
    await header(dailyPanel(2)).click()
    await eventually(async () => (await dailyPanel(2).locator('.period-row').count()) === 8, 10000, 'daily plan 2 read')
    await overlayGone()
    const held = dailyOnController(2)
    await clearSelect(row(2, 2).locator('.period-mode'))
    await clearSelect(row(2, 3).locator('.period-plan'))
    await dailyPanel(2).locator('.save-btn').click()
    assert.deepEqual(await boxTexts('.daily-check-box', '.finding-error'), [
      '第 2 行时段没有运行模式：信号机会把它当作未用的时段丢弃。',
      '第 3 行时段没有选择方案。',
    ])
    assert.equal(await page.locator('.daily-check-box button', { hasText: '仍然发送' }).count(), 0)
    await shot('daily-refused')
    await closeBox('.daily-check-box', '关闭')
    await setLocale('en')
    try {
      await dailyPanel(2).locator('.save-btn').click()
      assert.deepEqual(await boxTexts('.daily-check-box', '.finding-error'), [
        'Period 2 has no run mode: the controller takes it for an unused slot and drops it.',
        'Period 3: no plan is chosen.',
      ])
      await closeBox('.daily-check-box', 'Close')
    } finally {
      await setLocale('zhCn')
    }
    assert.deepEqual(dailyOnController(2), held)
  })

  it('opening another daily plan over unsaved edits asks first; cancel keeps them', async () => {
    await header(dailyPanel(3)).click()
    const ask = page.locator('.discard-box')
    await ask.waitFor()
    assert.match(await ask.innerText(), /日计划 2有未保存的修改/)
    await closeBox('.discard-box', '取消')
    assert.ok(await isOpen(dailyPanel(2)))
    assert.deepEqual(await modeShown(2, 2), [])
    // leaving the screen asks too
    await page.evaluate(() => {
      window.__quorvel.router.push('/config4590')
    })
    await ask.waitFor()
    await closeBox('.discard-box', '取消')
    assert.equal(new URL(page.url()).pathname, '/4590_daily_plan')
    // given up, the edits go and the controller's plan shows again
    await header(dailyPanel(3)).click()
    await closeBox('.discard-box', '放弃修改')
    await eventually(() => isOpen(dailyPanel(3)), 5000, 'panel 3 open')
    await overlayGone()
    await header(dailyPanel(2)).click()
    await eventually(async () => (await modeShown(2, 2)).join() === '黄闪', 10000, 'row 2 read again')
    await shot('daily')
  })

  it('annual plans: no daily plan or a priority out of range is refused, priority 255 asked about', async () => {
    await openScreen(page, record, '/4590_dispatch')
    await overlayGone()
    await page.locator('.read-all').click()
    await eventually(async () => (await page.locator('.not-read').count()) === 0, 15000, 'all read')
    // the simulator's annual plan 3 has no daily plan and nothing ticked
    await header(annualPanel(3)).click()
    await overlayGone()
    await annualPanel(3).locator('.save-btn').click()
    assert.deepEqual(await boxTexts('.annual-check-box', '.finding-error'), ['没有选择日计划。'])
    await closeBox('.annual-check-box', '关闭')
    const held3 = annualOnController(3)

    await header(annualPanel(1)).click()
    await overlayGone()
    const priority = annualPanel(1).locator('.annual-priority input')
    await priority.fill('300')
    await priority.press('Tab')
    assert.equal(await priority.inputValue(), '300')
    assert.equal(await annualPanel(1).locator('.range-hint').innerText(), '范围 0–255')
    await annualPanel(1).locator('.save-btn').click()
    assert.deepEqual(await boxTexts('.annual-check-box', '.finding-error'), ['优先级 300 超出范围 0–255。'])
    await closeBox('.annual-check-box', '关闭')
    await priority.fill('255')
    await priority.press('Tab')
    await annualPanel(1).locator('.save-btn').click()
    assert.deepEqual(await boxTexts('.annual-check-box', '.finding'), ['优先级为 255，是取值范围的最末一个值，请确认。'])
    await shot('annual-check')
    await closeBox('.annual-check-box', '取消')
    assert.equal(annualOnController(1).priority, 1)
    assert.deepEqual(annualOnController(3), held3)
    // panel 1 holds an edit: opening another asks
    await header(annualPanel(2)).click()
    await closeBox('.discard-box', '放弃修改')
    await eventually(() => isOpen(annualPanel(2)), 5000, 'panel 2 open')
    await overlayGone()
  })

  it('the year calendar keeps June and December whole at 800x600, day numbers apart', async () => {
    for (const [w, h] of [
      [800, 600],
      [1280, 800],
    ]) {
      await page.setViewportSize({ width: w, height: h })
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
      const geometry = await page.evaluate(() => {
        const area = document.querySelector('.year-calendar').getBoundingClientRect()
        const months = [6, 12].map((m) => document.querySelector(`.month[data-month="${m}"]`).getBoundingClientRect())
        // the numbers of neighbouring days in a week row stand at least 4 px apart, and each fits its cell
        const days = [...document.querySelectorAll('.month[data-month="12"] .cal-day')]
        const text = (d) => {
          const r = document.createRange()
          r.selectNodeContents(d)
          return r.getBoundingClientRect()
        }
        const boxes = days.map((d) => ({ cell: d.getBoundingClientRect(), text: text(d) }))
        const apart = boxes.every((b, i) => i === 0 || b.cell.top !== boxes[i - 1].cell.top || b.text.left - boxes[i - 1].text.right >= 4)
        const fit = boxes.every((b) => b.text.left >= b.cell.left && b.text.right <= b.cell.right)
        return { right: area.right, viewport: window.innerWidth, months: months.map((m) => m.right), apart, fit }
      })
      for (const right of geometry.months) assert.ok(right <= Math.min(geometry.right, geometry.viewport) + 0.5, `${w}: month ends at ${right}`)
      assert.ok(geometry.apart && geometry.fit, `${w}: day numbers apart ${JSON.stringify(geometry)}`)
    }
    await page.setViewportSize({ width: 1000, height: 750 })
    await page.locator('.year-calendar').scrollIntoViewIfNeeded()
    await shot('annual')
  })

  it('ran without a script error', () => {
    assert.deepEqual(scriptErrors, [])
  })
})
