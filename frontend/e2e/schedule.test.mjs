// End to end: the daily-plan and annual-plan screens in chromium against `quorvel --serve` and
// the simulated controller, whose side is read with quorvel-cli.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import path from 'node:path'
import {
  QUORVEL,
  addUdpController,
  chooseOption,
  eventually,
  freeUdpPort,
  openPages,
  openScreen,
  startSim,
  stopAll,
  tempDir,
} from './harness.mjs'

const CLI = path.join(path.dirname(QUORVEL), 'quorvel-cli')

let workdir, server, sim, simPort, browser, page, record
const pageErrors = []

// What the simulated controller holds, read past the program.
const cli = (...args) =>
  JSON.parse(execFileSync(CLI, ['--udp', `127.0.0.1:${simPort}`, ...args], { encoding: 'utf8' }))
const dailyOnController = (n) => cli('ReadDailyPlan', `[${n}]`)[0].interval || []
const annualOnController = (n) => cli('ReadSchedulingData', `[${n}]`)[0]
const hhmm = (p) => `${String(p.hour).padStart(2, '0')}:${String(p.minute).padStart(2, '0')}`

const dailyPanel = (n) => page.locator(`.daily-panel-${n}`)
const annualPanel = (n) => page.locator(`.annual-panel-${n}`)
const openPanel = (panel) => panel.locator('.el-collapse-item__header').click()
const periodRows = (n) => dailyPanel(n).locator('.period-row')

// The rows as shown: start (text of the first row, picker of the others), run mode, plan.
function shownRows(n) {
  return periodRows(n).evaluateAll((rows) =>
    rows.map((tr) => {
      const start = tr.querySelector('.period-start')
      const text = start.querySelector('.period-start-text')
      const picker = start.querySelector('input')
      const selected = (cls) => tr.querySelector(`${cls} .el-select__selected-item:not(.is-hidden) span`)?.textContent?.trim() ?? null
      return {
        time: text ? text.textContent.trim() : picker.value,
        fixed: !!text,
        mode: selected('.period-mode'),
        plan: tr.querySelector('.period-plan') ? selected('.period-plan') : null,
      }
    }),
  )
}

// The timeline's segments as drawn: [start, end, mode, plan] for the periods.
function drawnSegments(n) {
  return dailyPanel(n)
    .locator('rect.timeline-seg:not(.timeline-gap)')
    .evaluateAll((rects) => rects.map((r) => [r.dataset.start, r.dataset.end, r.dataset.model, r.dataset.plan]))
}

// The segments a period list must give: each from its start to the next, the last to 24:00.
function expectedSegments(periods) {
  return periods.map((p, i) => [
    hhmm(p),
    i + 1 < periods.length ? hhmm(periods[i + 1]) : '24:00',
    String(p.model),
    String(p.plan_no),
  ])
}

async function pickTime(input, text) {
  await input.click()
  await input.fill(text)
  await input.press('Enter')
}

async function notice(kind, text) {
  await page.locator(`.el-message--${kind}`, { hasText: text }).first().waitFor()
}

async function noticesGone() {
  await eventually(async () => (await page.locator('.el-message').count()) === 0, 10000, 'notices gone')
}

// A select-all box as shown: 'all', 'some' or 'none'.
function selectAllShown(n, list) {
  return annualPanel(n)
    .locator(`.annual-${list} .check-all`)
    .evaluate((box) =>
      box.querySelector('.el-checkbox__input.is-indeterminate') ? 'some' : box.classList.contains('is-checked') ? 'all' : 'none',
    )
}
const checkedShown = (n, list) =>
  annualPanel(n)
    .locator(`.annual-${list} .check-values .el-checkbox.is-checked`)
    .evaluateAll((boxes) => boxes.map((b) => Number(b.textContent.trim())))
const checkValue = (n, list, v) =>
  annualPanel(n).locator(`.annual-${list} .check-values .el-checkbox`).nth(v - 1)

// The calendar as drawn: one entry per day.
const drawnCalendar = () =>
  page.locator('.cal-day').evaluateAll((days) => days.map((d) => [d.dataset.date, d.dataset.state, d.dataset.daily, d.dataset.plans]))

// The calendar the annual plans must give: a day is marked by a plan whose weekday (1 Monday ..
// 7 Sunday), day and month lists all hold it.
function expectedCalendar(plans, year) {
  const out = []
  for (let d = new Date(year, 0, 1); d.getFullYear() === year; d = new Date(year, d.getMonth(), d.getDate() + 1)) {
    const week = d.getDay() === 0 ? 7 : d.getDay()
    const m = plans.filter((p) => (p.week || []).includes(week) && (p.day || []).includes(d.getDate()) && (p.month || []).includes(d.getMonth() + 1))
    const dailies = [...new Set(m.map((p) => p.daily_plan_no))]
    const date = `${year}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
    out.push([date, ['uncovered', 'covered'][m.length] ?? 'overlap', dailies.length === 1 ? String(dailies[0]) : '', m.map((p) => p.no).join(',')])
  }
  return out
}
// The answer of "what runs at" the simulated controller's plans give for a day and a minute:
// [annual plan, priority, daily plan, period, run mode, plan] for each annual plan marking the day.
const MODES = { 33: '本地定周期', 34: '二次过街', 35: '一次过街', 49: '黄闪', 50: '全红', 51: '关灯' }
function expectedAnswer(day, minute) {
  const week = day.getDay() === 0 ? 7 : day.getDay()
  const marking = [1, 2, 3, 4, 5, 6, 7, 8]
    .map(annualOnController)
    .filter((p) => (p.week || []).includes(week) && (p.day || []).includes(day.getDate()) && (p.month || []).includes(day.getMonth() + 1))
  return marking.map((p) => {
    const periods = dailyOnController(p.daily_plan_no)
    const i = periods.findLastIndex((x) => x.hour * 60 + x.minute <= minute)
    const head = [String(p.no), String(p.priority), String(p.daily_plan_no)]
    if (i < 0) return [...head, '该时刻本日计划尚无时段', '', '']
    const to = i + 1 < periods.length ? hhmm(periods[i + 1]) : '24:00'
    const m = periods[i].model
    return [...head, `第 ${i + 1} 行 ${hhmm(periods[i])}–${to}`, MODES[m], [33, 34, 35].includes(m) ? String(periods[i].plan_no) : '']
  })
}
const shownAnswer = () =>
  page.locator('.answer-row').evaluateAll((rows) => rows.map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent.trim())))
const calendarYear = async () => Number((await page.locator('.cal-day').first().getAttribute('data-date')).slice(0, 4))
const sortedNumbers = (list) => [...(list || [])].sort((a, b) => a - b)

describe('daily-plan and annual-plan screens', { timeout: 180000 }, () => {
  before(async () => {
    workdir = tempDir('quorvel-e2e-schedule-')
    simPort = await freeUdpPort()
    sim = await startSim(simPort)
    ;({ server, browser, page } = await openPages(workdir))
    page.on('pageerror', (e) => pageErrors.push(String(e)))
    record = await addUdpController(page, 'Cross S', simPort)
  })

  after(() => stopAll({ browser, server, sims: [sim], workdir }))

  it('opens with daily plan 1 read, its start fixed, and its timeline with the time marked', async () => {
    await openScreen(page, record, '/4590_daily_plan')
    const onController = dailyOnController(1)
    await eventually(async () => (await shownRows(1))[0]?.plan === String(onController[0].plan_no), 10000, 'panel 1 read')
    assert.deepEqual(await shownRows(1), [
      { time: hhmm(onController[0]), fixed: true, mode: '本地定周期', plan: String(onController[0].plan_no) },
    ])
    assert.deepEqual(await drawnSegments(1), expectedSegments(onController))
    await dailyPanel(1).locator('.timeline-now').waitFor()
    // Only panel 1 is open.
    assert.equal(await page.locator('.daily-panel .el-collapse-item__wrap:visible').count(), 1)
  })

  it('reads daily plan 2 when its panel opens; the timeline matches what was read', async () => {
    await openPanel(dailyPanel(2))
    const onController = dailyOnController(2)
    await eventually(async () => (await periodRows(2).count()) === onController.length, 10000, 'panel 2 read')
    const rows = await shownRows(2)
    assert.deepEqual(
      rows.map((r) => r.time),
      onController.map(hhmm),
    )
    assert.deepEqual(
      rows.map((r) => r.fixed),
      onController.map((_, i) => i === 0),
    )
    assert.deepEqual(await drawnSegments(2), expectedSegments(onController))
  })

  it('a period in yellow flashing has no plan select; switched to 33 it offers the fixed-cycle plans', async () => {
    const rows = await shownRows(2)
    const flashing = rows.findIndex((r) => r.mode === '黄闪')
    assert.ok(flashing > 0, 'daily plan 2 has a yellow-flashing period')
    const row = periodRows(2).nth(flashing)
    assert.equal(await row.locator('.period-plan').count(), 0)
    await chooseOption(page, row.locator('.period-mode'), '本地定周期')
    await row.locator('.period-plan').click()
    const options = page.locator('.period-plan-options .el-select-dropdown__item:visible')
    await options.first().waitFor()
    const offered = await options.allInnerTexts()
    const plans = await page.evaluate((id) => window.go.operation.Operation.ReadPlan_4590(id), record.id)
    assert.deepEqual(
      offered.map((s) => s.trim()),
      plans.map((p) => String(p.no)),
    )
    await options.filter({ hasText: '2' }).first().click()
    const start = rows[flashing].time
    await eventually(async () => {
      const seg = (await drawnSegments(2)).find((s) => s[0] === start)
      return seg && seg[2] === '33' && seg[3] === '2'
    }, 5000, 'timeline redrawn')
  })

  it('edits, saves and reads back a daily plan; the controller holds it', async () => {
    const before = await shownRows(2)
    await dailyPanel(2).locator('.period-add').click()
    await eventually(async () => (await periodRows(2).count()) === before.length + 1, 5000, 'row added')
    await pickTime(periodRows(2).last().locator('.period-start input'), '06:30')
    // The new row moves to its place in time order.
    const times = before.map((r) => r.time).concat('06:30').sort()
    await eventually(async () => JSON.stringify((await shownRows(2)).map((r) => r.time)) === JSON.stringify(times), 5000, 'rows sorted')
    const at = times.indexOf('06:30')
    await chooseOption(page, periodRows(2).nth(at).locator('.period-mode'), '全红')
    await noticesGone()
    await dailyPanel(2).locator('.save-btn').click()
    await notice('success', '成功')

    const onController = dailyOnController(2)
    const shown = await shownRows(2)
    assert.deepEqual(onController.map(hhmm), times)
    assert.deepEqual(
      onController.map((p) => p.model),
      shown.map((r) => ({ 本地定周期: 33, 全红: 50, 黄闪: 49 })[r.mode]),
    )
    assert.deepEqual(onController[at], { hour: 6, minute: 30, model: 50, plan_no: 0, time: '' })

    // Reopened, the panel reads the plan again and shows the same.
    await openPanel(dailyPanel(2))
    await eventually(async () => (await page.locator('.daily-panel .el-collapse-item__wrap:visible').count()) === 0, 5000, 'all closed')
    await openPanel(dailyPanel(2))
    await eventually(async () => JSON.stringify(await shownRows(2)) === JSON.stringify(shown), 10000, 'read back')
    assert.deepEqual(await drawnSegments(2), expectedSegments(onController))
  })

  it('a save with a row that has no start names the row and sends nothing', async () => {
    const held = dailyOnController(2)
    await dailyPanel(2).locator('.period-add').click()
    const n = await periodRows(2).count()
    await noticesGone()
    await dailyPanel(2).locator('.save-btn').click()
    // The checks' box refuses with a close button only and names the row.
    const box = page.locator('.daily-check-box')
    await box.waitFor()
    assert.ok((await box.locator('.finding-error').allInnerTexts()).some((t) => t.includes(`第 ${n} 行时段没有开始时间`)))
    await box.locator('button', { hasText: '关闭' }).click()
    await box.waitFor({ state: 'hidden' })
    assert.deepEqual(dailyOnController(2), held)
    await periodRows(2).last().locator('.period-delete').click()
    await eventually(async () => (await periodRows(2).count()) === n - 1, 5000, 'row deleted')
  })

  it('opens the annual plans with plan 1 read: select-all states and the calendar match it', async () => {
    await openScreen(page, record, '/4590_dispatch')
    const plan1 = annualOnController(1)
    await eventually(async () => JSON.stringify(await checkedShown(1, 'week')) === JSON.stringify(sortedNumbers(plan1.week)), 10000, 'panel 1 read')
    const expectState = (list, count) => (list?.length === count ? 'all' : list?.length ? 'some' : 'none')
    assert.equal(await selectAllShown(1, 'week'), expectState(plan1.week, 7))
    assert.equal(await selectAllShown(1, 'day'), expectState(plan1.day, 31))
    assert.equal(await selectAllShown(1, 'month'), expectState(plan1.month, 12))
    assert.equal(await annualPanel(1).locator('.annual-daily .el-radio.is-checked').innerText(), String(plan1.daily_plan_no))
    assert.equal(await annualPanel(1).locator('.annual-priority input').inputValue(), String(plan1.priority))
    const year = await calendarYear()
    // Only plan 1 is held so far; the others still have their initial, empty lists.
    assert.deepEqual(await drawnCalendar(), expectedCalendar([plan1], year))
    await page.locator('.not-read', { hasText: '2, 3, 4, 5, 6, 7, 8' }).waitFor()

    await page.locator('.read-all').click()
    const all = [1, 2, 3, 4, 5, 6, 7, 8].map(annualOnController)
    await eventually(async () => (await page.locator('.not-read').count()) === 0, 15000, 'all read')
    assert.deepEqual(await drawnCalendar(), expectedCalendar(all, year))
  })

  it('edits and saves an annual plan; the controller holds it and the calendar marks overlaps', async () => {
    await openPanel(annualPanel(4))
    await annualPanel(4).locator('.annual-month .check-all').click()
    assert.equal(await selectAllShown(4, 'month'), 'all')
    await checkValue(4, 'month', 12).click()
    assert.equal(await selectAllShown(4, 'month'), 'some')
    await annualPanel(4).locator('.annual-week .check-all').click()
    await checkValue(4, 'day', 1).click()
    assert.equal(await selectAllShown(4, 'day'), 'some')
    await annualPanel(4).locator('.annual-daily .el-radio', { hasText: '3' }).click()
    await annualPanel(4).locator('.annual-priority input').fill('7')
    await annualPanel(4).locator('.annual-priority input').blur()
    await noticesGone()
    await annualPanel(4).locator('.save-btn').click()
    await notice('success', '成功')

    const held = annualOnController(4)
    assert.deepEqual(
      { ...held, week: sortedNumbers(held.week), day: held.day, month: sortedNumbers(held.month) },
      { no: 4, cross_no: held.cross_no, priority: 7, week: [1, 2, 3, 4, 5, 6, 7], day: [1], month: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11], daily_plan_no: 3 },
    )
    const all = [1, 2, 3, 4, 5, 6, 7, 8].map(annualOnController)
    const year = await calendarYear()
    assert.deepEqual(await drawnCalendar(), expectedCalendar(all, year))
    const firstOfJan = page.locator(`.cal-day[data-date="${year}-01-01"]`)
    assert.equal(await firstOfJan.getAttribute('data-state'), 'overlap')
    assert.match(await firstOfJan.getAttribute('title'), /年计划4，优先级7，日计划3/)

    // Read again, all seven weekdays tick the weekday box.
    await openPanel(annualPanel(4))
    await openPanel(annualPanel(4))
    await eventually(async () => (await selectAllShown(4, 'week')) === 'all', 10000, 'read back')
    assert.deepEqual(await checkedShown(4, 'month'), [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11])
  })

  it('answers what runs at a typed date and time with every matching annual plan and its period', async () => {
    const year = await calendarYear()
    const date = `${year}-01-01`
    await page.locator('.ask-date input').fill(date)
    await pickTime(page.locator('.ask-time input'), '08:00')
    await page.locator('.ask-button').click()
    await page.locator(`.answer[data-asked="${date} 08:00"]`).waitFor()

    const expected = expectedAnswer(new Date(year, 0, 1), 8 * 60)
    assert.ok(expected.length >= 2, 'plan 4 overlaps another plan on 1 January')
    assert.deepEqual(await shownAnswer(), expected)
    await page.locator('.answer-several').waitFor()
  })

  it('a day clicked in the calendar is asked about at once, at the time the box holds', async () => {
    const year = await calendarYear()
    // A day one annual plan covers, with a daily plan other than those of 1 January if there is one.
    const onFirst = new Set(expectedAnswer(new Date(year, 0, 1), 8 * 60).map((l) => l[2]))
    const covered = (await drawnCalendar()).filter(([, state]) => state === 'covered')
    assert.ok(covered.length > 0, 'some day has exactly one annual plan')
    const [date] = covered.find(([, , daily]) => !onFirst.has(daily)) ?? covered[0]

    await page.locator(`.cal-day[data-date="${date}"]`).click()
    await page.locator(`.answer[data-asked="${date} 08:00"]`).waitFor()
    assert.equal(await page.locator('.ask-date input').inputValue(), date)
    assert.equal(await page.locator('.ask-time input').inputValue(), '08:00')
    const [y, m, d] = date.split('-').map(Number)
    const expected = expectedAnswer(new Date(y, m - 1, d), 8 * 60)
    assert.equal(expected.length, 1)
    assert.deepEqual(await shownAnswer(), expected)
    assert.equal(await page.locator('.answer-several').count(), 0)
    assert.equal(await page.locator(`.cal-day[data-date="${date}"]`).evaluate((e) => getComputedStyle(e).cursor), 'pointer')
  })

  it('a date that does not parse is named in both languages and no daily plan is read', async () => {
    const year = await calendarYear()
    const reads = []
    const onRequest = (r) => {
      if (r.url().endsWith('/api/call') && (r.postData() || '').includes('"operation.Operation.ReadDailyPlan_4590"')) reads.push(r.postDataJSON().args[1])
    }
    page.on('request', onRequest)
    try {
      for (const [text, lang, message] of [
        [`${year}-02-30`, 'zhCn', '日期无效：请按 YYYY-MM-DD 输入'],
        [`1/3/${year}`, 'en', 'Not a valid date: type it as YYYY-MM-DD'],
      ]) {
        await page.evaluate((l) => (window.__quorvel.i18n.global.locale.value = l), lang)
        await page.locator('.ask-date input').fill(text)
        await page.locator('.ask-date input').press('Enter')
        await page.locator('.ask-date-error', { hasText: message }).waitFor()
        assert.equal(await page.locator('.answer').count(), 0)
      }
      await page.evaluate(() => (window.__quorvel.i18n.global.locale.value = 'zhCn'))
      // Mended, the message goes as the date is typed; asked, only this date's daily plans are read.
      const date = `${year}-01-01`
      await page.locator('.ask-date input').fill(date)
      await eventually(async () => (await page.locator('.ask-date-error').count()) === 0, 5000, 'message gone')
      await page.locator('.ask-button').click()
      await page.locator(`.answer[data-asked="${date} 08:00"]`).waitFor()
      const dailies = [...new Set(expectedAnswer(new Date(year, 0, 1), 8 * 60).map((l) => Number(l[2])))]
      await eventually(async () => reads.length >= dailies.length, 5000, 'daily plans read')
      assert.deepEqual(reads, dailies)
    } finally {
      page.off('request', onRequest)
    }
  })

  it('saving annual plan 3 before its read has succeeded writes the initial values', async () => {
    // The read of plan 3 fails on its way to the back end.
    const failRead = (route) => {
      const body = route.request().postDataJSON()
      if (body?.name === 'operation.Operation.ReadYearPlan_4590' && body.args?.[1] === 3) return route.abort()
      return route.continue()
    }
    await page.route('**/api/call', failRead)
    try {
      await openScreen(page, record, '/4590_daily_plan')
      await openScreen(page, record, '/4590_dispatch')
      await openPanel(annualPanel(3))
      await annualPanel(3).locator('.save-btn').waitFor()
      await noticesGone()
      await annualPanel(3).locator('.save-btn').click()
      // The initial values tick nothing and were never read: the box says so and lets it go.
      const box = page.locator('.annual-check-box')
      await box.waitFor()
      assert.equal(await box.locator('.finding').count(), 3)
      await box.locator('.finding-note', { hasText: '尚未从信号机读取' }).waitFor()
      await box.locator('button', { hasText: '仍然发送' }).click()
      await notice('success', '成功')
    } finally {
      await page.unroute('**/api/call', failRead)
    }
    const held = annualOnController(3)
    assert.deepEqual(
      [held.priority, held.week, held.day, held.month, held.daily_plan_no],
      [1, null, null, null, 1],
    )
  })

  it('raised no script error on the way', () => {
    assert.deepEqual(pageErrors, [])
  })
})
