// End to end: the plan screen never sends what it cannot write as shown, names what a
// renumbering save changes for the daily plans and plans on the controller, tells when its
// copy was read and reads again on request, and asks before edits are given up.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import path from 'node:path'
import { promisify } from 'node:util'
import { QUORVEL, addUdpController, eventually, freeUdpPort, openPages, openScreen, startSim, stopAll, tempDir } from './harness.mjs'
import { overlayGone as overlayGoneOf, screenshots } from './screens.mjs'

const CLI = path.join(path.dirname(QUORVEL), 'quorvel-cli')

let workdir, server, sim, simPort, browser, page, cross
const scriptErrors = []
const planSets = [] // set frames of the plan table (class 9) the simulator received

async function fromSim(operation, ...args) {
  const { stdout } = await promisify(execFile)(CLI, ['--udp', `127.0.0.1:${simPort}`, operation, ...args.map((a) => JSON.stringify(a))])
  // WritePlan prints a diagnostic line before its result
  return JSON.parse(stdout.trim().split('\n').at(-1))
}
const simPlans = async () =>
  (await fromSim('ReadPlan', [1, 2, 3, 4, 5, 6, 7, 8]))
    .filter((p) => p.stage_no_chain)
    .sort((a, b) => a.plan_no - b.plan_no)
    .map((p) => [p.plan_no, p.stage_no_chain, p.stage_time_chain])

const planRow = (no) => page.locator(`.plan-row[data-plan="${no}"]`)
const chip = (plan, step) => planRow(plan).locator('.step-chip').nth(step - 1)
const box = () => page.locator('.plan-check-box')
const texts = (locator) => locator.allInnerTexts().then((l) => l.map((s) => s.trim()))
const durations = (plan) => planRow(plan).locator('.step-duration input').evaluateAll((l) => l.map((i) => i.value))
const setLocale = (lang) => page.evaluate((l) => (window.__quorvel.i18n.global.locale.value = l), lang)

async function setDuration(plan, step, value) {
  const input = chip(plan, step).locator('.step-duration input')
  await input.fill(String(value))
  await input.press('Tab')
}
async function closeBox(caption) {
  await box().locator('button', { hasText: caption }).click()
  await box().waitFor({ state: 'hidden' })
}
const overlayGone = () => overlayGoneOf(page)
async function open() {
  await openScreen(page, cross, '/4590_plan')
  await eventually(async () => (await page.locator('.plan-row').count()) === 3, 15000, 'three plans')
  await overlayGone()
}
const shot = (name) => screenshots(page, name)

describe('plan screen tells the truth', { timeout: 240000 }, () => {
  before(async () => {
    workdir = tempDir('quorvel-plan-truth-')
    simPort = await freeUdpPort()
    sim = await startSim(simPort, ['-v'])
    sim.proc.stderr.on('data', (d) => {
      for (const m of String(d).matchAll(/<== ([0-9A-F ]+)/g)) {
        const b = m[1].trim().split(' ').map((h) => parseInt(h, 16))
        if (b[12] === 0x30 && b[16] === 9) planSets.push(b[17])
      }
    })
    ;({ server, browser, page } = await openPages(workdir, (p) => {
      p.on('pageerror', (e) => scriptErrors.push(String(e)))
      p.on('console', (m) => m.type() === 'error' && scriptErrors.push(m.text()))
    }))
    cross = await addUdpController(page, 'Cross T', simPort)
  })
  after(() => stopAll({ browser, server, sims: [sim], workdir }))

  it('shows when its copy was read, in both languages', async () => {
    const before = Date.now()
    await open()
    const at = await page.locator('.plans-read-at').getAttribute('data-time')
    assert.ok(Date.parse(at) >= before - 2000 && Date.parse(at) <= Date.now() + 2000, at)
    assert.match(await page.locator('.plans-read-at').innerText(), /^读自信号机：\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/)
    assert.equal(await page.locator('.stage-title').first().innerText(), '阶段1')
    await setLocale('en')
    try {
      assert.match(await page.locator('.plans-read-at').innerText(), /^Read from the controller at \d{4}-/)
      assert.equal(await page.locator('.plan-reread').innerText(), 'Read from the controller')
      assert.equal(await page.locator('.stage-title').first().innerText(), 'Stage 1')
    } finally {
      await setLocale('zhCn')
    }
    await shot('plan')
  })

  it('a blank or out-of-range duration is never sent: no "send anyway", nothing shifted', async () => {
    const held = await simPlans()
    const sets = planSets.length
    // blank: it would go out as 0 and the controller would give stage 3 the time of stage 4
    await setDuration(1, 2, '')
    await page.locator('.plan-save').click()
    await box().waitFor()
    assert.deepEqual(await texts(box().locator('.finding-error')), ['方案1第2步没有时长。'])
    assert.equal(await box().locator('button', { hasText: '仍然发送' }).count(), 0)
    await closeBox('关闭')

    // typed 99999: kept as typed, marked with its range, never brought to the limit
    await setDuration(1, 2, 99999)
    assert.deepEqual(await durations(1), ['30', '99999', '30', '10'])
    assert.equal(await chip(1, 2).locator('.range-hint').innerText(), '范围 1–32767')
    await setLocale('en')
    try {
      await page.locator('.plan-save').click()
      await box().waitFor()
      assert.equal(await box().locator('.el-message-box__title').innerText(), 'Cannot send')
      assert.deepEqual(await texts(box().locator('.finding-error')), ['Plan 1, step 2: the duration 99999 is outside 1–32767 s.'])
      await closeBox('Close')
    } finally {
      await setLocale('zhCn')
    }
    assert.equal(planSets.length, sets, 'nothing sent')
    assert.deepEqual(await simPlans(), held)
    await setDuration(1, 2, 10)
  })

  it('deleting plan 1 names the daily-plan periods that will run other timings or an empty plan', async () => {
    const held = await simPlans()
    const sets = planSets.length
    await planRow(1).locator('.plan-delete').click()
    await page.locator('.plan-save').click()
    await box().waitFor()
    const lines = await texts(box().locator('.consequence'))
    // read from the controller: daily plan 1 runs plan 1 all day, daily plan 2 starts with plan 3
    assert.ok(lines.includes('日计划1第1时段（00:00，本地定周期）运行方案1：保存后方案1为原方案2的内容。'), lines.join('\n'))
    assert.ok(lines.includes('日计划2第1时段（00:00，本地定周期）运行方案3：保存后方案3为空。'), lines.join('\n'))
    assert.ok(lines.includes('日计划2第4时段（07:00，本地定周期）运行方案2：保存后方案2为原方案3的内容。'), lines.join('\n'))
    assert.ok(!lines.some((l) => l.includes('黄闪')), 'a yellow-flash period runs no plan')
    await shot('plan-consequences')
    await closeBox('取消')
    assert.equal(planSets.length, sets, 'nothing sent after cancel')
    assert.deepEqual(await simPlans(), held)
  })

  it('asks before leaving with edits; "read from the controller" asks too, then shows what it holds', async () => {
    // plan 1 is still deleted on the page
    await page.evaluate(() => {
      window.__quorvel.router.push('/config4590')
    })
    await page.locator('.discard-box').waitFor()
    await page.locator('.discard-box button', { hasText: '取消' }).click()
    await page.locator('.discard-box').waitFor({ state: 'hidden' })
    assert.equal(new URL(page.url()).pathname, '/4590_plan')
    assert.equal(await page.locator('.plan-row').count(), 2)

    // Changed by other means: the cached copy does not see it, a read from the controller does.
    await fromSim('WritePlan', [
      { plan_no: 1, stage_no_chain: [1, 2, 3, 4], stage_time_chain: [31, 11, 32, 12] },
      { plan_no: 2, stage_no_chain: [1, 2], stage_time_chain: [20, 20] },
    ])
    const readBefore = await page.locator('.plans-read-at').getAttribute('data-time')
    await page.locator('.plan-reread').click()
    await page.locator('.discard-box').waitFor()
    await page.locator('.discard-box button', { hasText: '放弃修改' }).click()
    await eventually(async () => (await page.locator('.plan-row').count()) === 2 && (await durations(1)).join() === '31,11,32,12', 10000, 'plans read again')
    assert.deepEqual(await durations(2), ['20', '20'])
    await eventually(async () => (await page.locator('.plans-read-at').getAttribute('data-time')) > readBefore, 5000, 'a newer read time')
    // Nothing edited now: leaving asks nothing.
    assert.equal(await page.locator('.plan-tabs').getAttribute('data-unsaved'), '')
    await page.evaluate(() => window.__quorvel.router.push('/config4590'))
    await eventually(async () => new URL(page.url()).pathname !== '/4590_plan', 5000, 'left')
  })

  it('deleting a stage names the plans’ steps that will run another stage', async () => {
    await openScreen(page, cross, '/4590_plan')
    await eventually(async () => (await page.locator('.stage-card').count()) === 4, 10000, 'four stages')
    await page.locator('.stage-card[data-stage="2"] .stage-delete').click()
    await page.locator('.stage-save').click()
    await box().waitFor()
    const lines = await texts(box().locator('.consequence'))
    assert.ok(lines.includes('方案1第2步运行阶段2：保存后阶段2为原阶段3的内容。'), lines.join('\n'))
    assert.ok(lines.includes('方案1第4步运行阶段4：保存后阶段4为空。'), lines.join('\n'))
    await closeBox('取消')
    assert.equal((await fromSim('ReadPhaseStage', [1, 2, 3, 4])).length, 4)
  })

  it('a crossing-plan time that would read back negative is refused', async () => {
    await page.locator('.plan-reread').click()
    await page.locator('.discard-box button', { hasText: '放弃修改' }).click()
    await page.locator('.el-tabs__item', { hasText: '过街' }).click()
    await eventually(async () => (await page.locator('.scheme-row').count()) === 2, 8000, 'two crossing plans')
    const input = page.locator('.scheme-row').first().locator('.scheme-motorized input')
    await input.fill('40000')
    await input.press('Tab')
    await page.locator('.scheme-save').click()
    await box().waitFor()
    assert.deepEqual(await texts(box().locator('.finding-error')), ['过街方案1的机动绿灯时间40000超出范围1–32767秒。'])
    await closeBox('关闭')
    assert.equal((await fromSim('ReadScheme', [1]))[0].motorized, 40)
    await input.fill('40')
    await input.press('Tab')
    await page.locator('.el-tabs__item', { hasText: '定周期' }).click()
  })

  it('ran without a script error', () => {
    assert.deepEqual(scriptErrors, [])
  })
})
