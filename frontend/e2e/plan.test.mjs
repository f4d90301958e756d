// End to end: the plan screen in chromium against `quorvel --serve` and the simulated
// controller, whose frames are counted and whose tables are read back from its own side.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import path from 'node:path'
import { promisify } from 'node:util'
import {
  QUORVEL,
  addUdpController,
  eventually,
  freeUdpPort,
  openPages,
  openScreen,
  startSim,
  stopAll,
  tempDir,
} from './harness.mjs'

const CLI = path.join(path.dirname(QUORVEL), 'quorvel-cli')
// A Tuesday in working hours: the daily plan runs plan 1 in local fixed cycle.
const WORKING_HOURS = ['--clock', '2024-03-05 10:00:00']

let workdir, server, sim, refusing, simPort, browser, page, cross, refused
const scriptErrors = []
const frames = [] // requests the simulator received: [type, data class, object]

// The simulator's own view of its tables, through a client of its own.
async function fromSim(operation, ...args) {
  const { stdout } = await promisify(execFile)(CLI, ['--udp', `127.0.0.1:${simPort}`, operation, ...args.map((a) => JSON.stringify(a))])
  return JSON.parse(stdout)
}

// Queries and sets of the stage table (6.2) and the plan table (9) received so far.
const planFrames = () => frames.filter(([type, cls, obj]) => (type === 0x10 || type === 0x30) && ((cls === 6 && obj === 2) || cls === 9)).length

const card = (no) => page.locator(`.stage-card[data-stage="${no}"]`)
const lamp = (no, phase) => card(no).locator('label.lamp', { hasText: String(phase) })
const planRow = (no) => page.locator(`.plan-row[data-plan="${no}"]`)
const chip = (plan, step) => planRow(plan).locator('.step-chip').nth(step - 1)
const texts = (locator) => locator.allInnerTexts().then((l) => l.map((s) => s.trim()))

async function stageView() {
  return page.$$eval('.stage-card', (cards) =>
    cards.map((c) => ({
      title: c.querySelector('.stage-title').textContent.trim(),
      green: [...c.querySelectorAll('label.lamp.on')].map((l) => Number(l.textContent.trim())).sort(),
    })),
  )
}

// Each plan row as the page shows it: number, steps (stage, seconds) and its diagram.
async function planView() {
  return page.$$eval('.plan-row', (rows) =>
    rows.map((r) => ({
      no: Number(r.querySelector('.plan-no').textContent),
      steps: [...r.querySelectorAll('.step-chip')].map((c) => [
        c.querySelector('.step-stage .el-select__selected-item:not(.is-hidden)')?.textContent.trim() || '',
        c.querySelector('.step-duration input').value,
      ]),
      cycle: Number(r.querySelector('.cycle-diagram').dataset.cycle),
      segments: [...r.querySelectorAll('.segment')].map((s) => [Number(s.dataset.stage), Number(s.dataset.duration)]),
      ticks: [...r.querySelectorAll('.tick')].map((t) => Number(t.textContent)),
      length: r.querySelector('.cycle-length').textContent.trim(),
    })),
  )
}

// Picks a stage in a step's select once its list has opened.
async function pickStage(plan, step, stage) {
  const open = page.locator('.el-select__popper:visible')
  await eventually(async () => (await open.count()) === 0, 5000, 'no select list open')
  await chip(plan, step).locator('.step-stage').click()
  const option = open.locator('.el-select-dropdown__item', { hasText: new RegExp(`^\\s*${stage}\\s*$`) })
  await option.waitFor()
  await option.click()
  await eventually(async () => (await planView())[plan - 1].steps[step - 1][0] === String(stage), 5000, `stage ${stage} chosen`)
}

async function setDuration(plan, step, seconds) {
  const input = chip(plan, step).locator('.step-duration input')
  await input.fill(String(seconds))
  await input.press('Tab')
}

async function leaveAndReopen(record) {
  await page.evaluate(() => window.__quorvel.router.push('/config4590'))
  await page.locator('.plan-tabs').waitFor({ state: 'detached' })
  await openScreen(page, record, '/4590_plan')
  await page.locator('.plan-tabs').waitFor()
}

async function notice(kind, text) {
  await page.locator(`.el-message--${kind}`, { hasText: text }).first().waitFor()
  // let the toast go so the next one is told apart
  await page.locator(`.el-message--${kind}`).first().waitFor({ state: 'detached', timeout: 10000 }).catch(() => {})
}

describe('plan screen end to end', { timeout: 240000 }, () => {
  before(async () => {
    workdir = tempDir('quorvel-plan-e2e-')
    simPort = await freeUdpPort()
    sim = await startSim(simPort, ['-v', ...WORKING_HOURS])
    sim.proc.stderr.on('data', (d) => {
      for (const m of String(d).matchAll(/<== ([0-9A-F ]+)/g)) {
        const b = m[1].trim().split(' ').map((h) => parseInt(h, 16))
        frames.push([b[12], b[16], b[17]])
      }
    })
    const refusingPort = await freeUdpPort()
    refusing = await startSim(refusingPort, ['--error-replies'])
    ;({ server, browser, page } = await openPages(workdir, (p) => {
      p.on('pageerror', (e) => scriptErrors.push(String(e)))
      // Errors the page's framework catches (a widget that failed to render) only reach the console.
      p.on('console', (m) => m.type() === 'error' && scriptErrors.push(m.text()))
    }))
    cross = await addUdpController(page, 'Cross P', simPort)
    refused = await addUdpController(page, 'Refusing', refusingPort)
  })

  after(() => stopAll({ browser, server, sims: [sim, refusing], workdir }))

  it('opens with the stages, the plans in order with their diagrams, and the crossing plans', async () => {
    await openScreen(page, cross, '/4590_plan')
    await eventually(async () => (await page.locator('.plan-row').count()) === 3, 15000, 'three plans')
    assert.deepEqual(await stageView(), [
      { title: '阶段1', green: [1, 2] },
      { title: '阶段2', green: [1] },
      { title: '阶段3', green: [3, 4] },
      { title: '阶段4', green: [3] },
    ])
    const [p1, p2, p3] = await planView()
    assert.deepEqual(p1, {
      no: 1,
      steps: [
        ['1', '30'],
        ['2', '10'],
        ['3', '30'],
        ['4', '10'],
      ],
      cycle: 80,
      segments: [
        [1, 30],
        [2, 10],
        [3, 30],
        [4, 10],
      ],
      ticks: [0, 30, 40, 70, 80],
      length: '周期 80秒',
    })
    assert.deepEqual([p2.no, p2.cycle, p3.no, p3.cycle], [2, 99, 3, 60])
    // a plan with 4 steps has no plus chip
    assert.equal(await page.locator('.plan-row .step-add').count(), 0)
    // phase 1 has right of way through stages 1 and 2, phase 4 in stage 3 only
    const spans = (phase) =>
      planRow(1)
        .locator(`.phase-row[data-phase="${phase}"] .green-span`)
        .evaluateAll((l) => l.map((s) => [Number(s.dataset.start), Number(s.dataset.end)]))
    assert.deepEqual(await spans(1), [[0, 40]])
    assert.deepEqual(await spans(4), [[40, 70]])

    await page.locator('.el-tabs__item', { hasText: '过街' }).click()
    await eventually(async () => (await texts(page.locator('.scheme-no'))).join() === '1,2', 8000, 'crossing plans 1, 2')
    await page.locator('.el-tabs__item', { hasText: '定周期' }).click()
  })

  it('opens a second time from the caches, asking the simulator nothing about stages and plans', async () => {
    const before = planFrames()
    assert.equal(before, 4 + 16)
    await leaveAndReopen(cross)
    await eventually(async () => (await page.locator('.plan-row').count()) === 3 && (await page.locator('.stage-card').count()) === 4, 8000, 'lists shown')
    assert.equal(planFrames(), before)
  })

  it('edits and saves the stages; the simulator reads back what the cards show', async () => {
    await card(4).locator('.stage-delete').click()
    await lamp(3, 4).click()
    await page.locator('.stage-add').click()
    await lamp(4, 2).click()
    await lamp(4, 4).click()
    // the limit: a fifth stage is not added
    await page.locator('.stage-add').click()
    assert.deepEqual(await stageView(), [
      { title: '阶段1', green: [1, 2] },
      { title: '阶段2', green: [1] },
      { title: '阶段3', green: [3] },
      { title: '阶段4', green: [2, 4] },
    ])
    // Stage 4 is now another stage than the one plan 1's last step ran: the save says so first.
    await page.locator('.stage-save').click()
    const box = page.locator('.plan-check-box')
    await box.waitFor()
    assert.ok((await texts(box.locator('.consequence'))).includes('方案1第4步运行阶段4：保存后阶段4为新添加的内容。'))
    await box.locator('button', { hasText: '仍然发送' }).click()
    await notice('success', '成功')
    assert.deepEqual(await fromSim('ReadPhaseStage', [1, 2, 3, 4]), [
      { no: 1, phase: [2, 1] },
      { no: 2, phase: [1] },
      { no: 3, phase: [3] },
      { no: 4, phase: [4, 2] },
    ])
  })

  it('checks the plans before sending, sends anyway on request, and the simulator runs them', async () => {
    // plan 1: stage 2 moved to the front and lengthened; plan 3 replaced by a new two-step plan
    await chip(1, 2).locator('.step-up').click()
    await chip(1, 1).locator('.step-up').click() // the first step up: nothing
    await setDuration(1, 1, 12)
    await planRow(3).locator('.plan-delete').click()
    await page.locator('.plan-add').click()
    await planRow(3).locator('.step-add').click()
    await pickStage(3, 1, 3)
    await setDuration(3, 1, 10)
    await planRow(3).locator('.step-add').click()
    await pickStage(3, 2, 1)
    // the duration input refuses 0 and values above its range, keeping what was typed (never
    // brought into range) and showing the range
    for (const [typed, hint] of [
      [0, '范围 1–32767'],
      [70000, '范围 1–32767'],
      [25, ''],
    ]) {
      await setDuration(3, 2, typed)
      await eventually(async () => (await planView())[2].steps[1][1] === String(typed), 5000, `${typed} shown as typed`)
      const shownHint = await chip(3, 2).locator('.range-hint').allInnerTexts()
      assert.deepEqual(shownHint, hint ? [hint] : [])
    }
    const [p1, , p3] = await planView()
    assert.deepEqual(p1.segments, [
      [2, 12],
      [1, 30],
      [3, 30],
      [4, 10],
    ])
    assert.deepEqual([p1.cycle, p1.length, p1.ticks], [82, '周期 82秒', [0, 12, 42, 72, 82]])
    assert.deepEqual([p3.no, p3.cycle, p3.segments], [
      3,
      35,
      [
        [3, 10],
        [1, 25],
      ],
    ])

    // Phase 3 has a minimum green of 15 s on the controller: step 1 of plan 3 is too short.
    const sets = () => frames.filter(([type, cls]) => type === 0x30 && cls === 9).length
    const setsBefore = sets()
    await page.locator('.plan-save').click()
    const box = page.locator('.plan-check-box')
    await box.waitFor()
    assert.deepEqual(await texts(box.locator('.finding')), ['方案3第1步（阶段3）：相位3绿灯10秒，短于最小绿15秒。'])
    await box.locator('button', { hasText: '取消' }).click()
    await box.waitFor({ state: 'hidden' })
    assert.equal(sets(), setsBefore, 'nothing sent after cancel')

    await page.locator('.plan-save').click()
    await box.waitFor()
    await box.locator('button', { hasText: '仍然发送' }).click()
    await notice('success', '成功')
    assert.equal(sets(), setsBefore + 16)

    const used = (await fromSim('ReadPlan', [1, 2, 3, 4, 5, 6, 7, 8]))
      .filter((p) => p.stage_no_chain)
      .sort((a, b) => a.plan_no - b.plan_no)
      .map((p) => [p.plan_no, p.stage_no_chain, p.stage_time_chain])
    assert.deepEqual(used, [
      [1, [2, 1, 3, 4], [12, 30, 30, 10]],
      [2, [1, 2, 3, 4], [40, 12, 35, 12]],
      [3, [3, 1], [10, 25]],
    ])
    // Plan 1 is in force: it starts over with its new first step.
    const running = await fromSim('ReadRunning')
    assert.deepEqual([running.model, running.plan, running.stage, running.runtime + running.surplus_time], [33, 1, 2, 12])

    // Reopened, the screen shows the saved lists from the caches.
    const planFramesBefore = planFrames()
    await leaveAndReopen(cross)
    await eventually(async () => (await page.locator('.plan-row').count()) === 3, 8000, 'plans shown')
    assert.deepEqual(
      (await planView()).map((p) => [p.no, p.cycle]),
      [
        [1, 82],
        [2, 99],
        [3, 35],
      ],
    )
    assert.equal((await stageView())[3].green.join(), '2,4')
    assert.equal(planFrames(), planFramesBefore)
  })

  it('in English: the diagram and the findings; an empty step is never sent', async () => {
    await page.evaluate(() => (window.__quorvel.i18n.global.locale.value = 'en'))
    try {
      await eventually(async () => (await planView())[0].length === 'Cycle 82 s', 5000, 'English cycle length')
      await planRow(3).locator('.step-add').click()
      assert.deepEqual((await planView())[2].steps, [
        ['3', '10'],
        ['1', '25'],
        ['', ''],
      ])
      await page.locator('.plan-save').click()
      const box = page.locator('.plan-check-box')
      await box.waitFor()
      // The empty step would go out as zeros, which the controller drops from its chains: the
      // box refuses, with only a close button, and lists the warnings beside.
      assert.deepEqual(await texts(box.locator('.finding-error')), ['Plan 3, step 3: no stage is chosen.', 'Plan 3, step 3: no duration is set.'])
      assert.equal(await box.locator('button', { hasText: 'Send anyway' }).count(), 0)
      await box.locator('button', { hasText: 'Close' }).click()
      await box.waitFor({ state: 'hidden' })
    } finally {
      await page.evaluate(() => (window.__quorvel.i18n.global.locale.value = 'zhCn'))
    }
    const third = (await fromSim('ReadPlan', [3])).map((p) => [p.plan_no, p.stage_no_chain, p.stage_time_chain])
    assert.deepEqual(third, [[3, [3, 1], [10, 25]]])
    await chip(3, 3).locator('.step-delete').click()
    assert.deepEqual((await planView())[2].steps, [
      ['3', '10'],
      ['1', '25'],
    ])
  })

  it('a stage without phases: the check names it, sent anyway it is cleared, its card comes back empty', async () => {
    await card(4).locator('.stage-delete').click()
    await page.locator('.stage-add').click()
    await page.locator('.stage-save').click()
    const box = page.locator('.plan-check-box')
    await box.waitFor()
    assert.deepEqual(await texts(box.locator('.finding')), ['阶段4没有相位。'])
    await box.locator('button', { hasText: '仍然发送' }).click()
    await notice('success', '成功')
    assert.deepEqual(
      (await fromSim('ReadPhaseStage', [1, 2, 3, 4])).map((s) => s.no),
      [1, 2, 3],
    )
    await leaveAndReopen(cross)
    await eventually(async () => (await page.locator('.stage-card').count()) === 4, 8000, 'four stage cards')
    assert.deepEqual((await stageView())[3], { title: '阶段4', green: [] })
  })

  it('edits and saves the crossing plans', async () => {
    await page.locator('.el-tabs__item', { hasText: '过街' }).click()
    await page.locator('.scheme-add').click()
    await page.locator('.scheme-add').click()
    // plan 3 with both times, plan 4 with the motor-vehicle time only
    const fillScheme = async (n, field, value) => {
      const input = page.locator('.scheme-row').nth(n).locator(`.scheme-${field} input`)
      await input.fill(String(value))
      await input.press('Tab')
    }
    for (const [n, field, value] of [
      [2, 'motorized', 30],
      [2, 'sidewalk', 15],
      [3, 'motorized', 45],
    ])
      await fillScheme(n, field, value)
    // A time left blank is never sent (it would go out as 0)
    await page.locator('.scheme-save').click()
    const box = page.locator('.plan-check-box')
    await box.waitFor()
    assert.deepEqual(await texts(box.locator('.finding-error')), ['过街方案4没有人行绿灯时间。'])
    await box.locator('button', { hasText: '关闭' }).click()
    await box.waitFor({ state: 'hidden' })
    assert.equal((await fromSim('ReadScheme', [1, 2, 3, 4, 5, 6, 7, 8])).length, 2)
    // ... and a time written as 0 by other means reads back as empty, not as the input's 1.
    await fillScheme(3, 'sidewalk', 5)
    await page.locator('.scheme-save').click()
    await notice('success', '成功')
    await fromSim('WriteScheme', [
      { plan_no: 1, motorized: 40, sidewalk: 20 },
      { plan_no: 2, motorized: 60, sidewalk: 25 },
      { plan_no: 3, motorized: 30, sidewalk: 15 },
      { plan_no: 4, motorized: 45, sidewalk: 0 },
    ])
    const schemes = (await fromSim('ReadScheme', [1, 2, 3, 4, 5, 6, 7, 8])).sort((a, b) => a.plan_no - b.plan_no)
    assert.deepEqual(schemes, [
      { plan_no: 1, motorized: 40, sidewalk: 20 },
      { plan_no: 2, motorized: 60, sidewalk: 25 },
      { plan_no: 3, motorized: 30, sidewalk: 15 },
      { plan_no: 4, motorized: 45, sidewalk: 0 },
    ])
    // Read again from the controller, the time left empty shows empty, not as the input's 1.
    await leaveAndReopen(cross)
    await page.locator('.el-tabs__item', { hasText: '过街' }).click()
    await eventually(async () => (await page.locator('.scheme-row').count()) === 4, 8000, 'four crossing plans')
    const shown = await page.$$eval('.scheme-row', (rows) =>
      rows.map((r) => [r.querySelector('.scheme-motorized input').value, r.querySelector('.scheme-sidewalk input').value]),
    )
    assert.deepEqual(shown, [
      ['40', '20'],
      ['60', '25'],
      ['30', '15'],
      ['45', ''],
    ])
    await page.locator('.el-tabs__item', { hasText: '定周期' }).click()
  })

  it('a controller that refuses: the read error is shown, a refused save keeps the lists', async () => {
    await leaveAndReopen(refused)
    await notice('error', '错误:read error')
    assert.equal(await page.locator('.stage-card').count(), 0)
    await page.locator('.stage-add').click()
    await lamp(1, 3).click()
    await page.locator('.plan-add').click()
    await page.locator('.stage-save').click()
    await notice('error', '错误:write error')
    assert.deepEqual(await stageView(), [{ title: '阶段1', green: [3] }])
    assert.equal(await page.locator('.plan-row').count(), 1)

    // Deleting stage 1 of 1, 2, 3: the cards renumber and each keeps its own stage's phases.
    await page.locator('.stage-add').click()
    await lamp(2, 1).click()
    await page.locator('.stage-add').click()
    await lamp(3, 2).click()
    await lamp(3, 4).click()
    await card(1).locator('.stage-delete').click()
    assert.deepEqual(await stageView(), [
      { title: '阶段1', green: [1] },
      { title: '阶段2', green: [2, 4] },
    ])

    // The minimum greens cannot be read here: the check says so and still lists what it found.
    await page.locator('.plan-save').click()
    const box = page.locator('.plan-check-box')
    await box.waitFor()
    assert.deepEqual(await texts(box.locator('.finding')), ['方案1没有步。'])
    await box.locator('.finding-note', { hasText: 'read error' }).waitFor()
    await box.locator('button', { hasText: '取消' }).click()
    await box.waitFor({ state: 'hidden' })
    await page.locator('.min-green-unread', { hasText: '未能读取相位的最小绿（read error）' }).waitFor()
    // Sent anyway, the refused plan save keeps the plan on the page.
    await page.locator('.plan-save').click()
    await box.waitFor()
    await box.locator('button', { hasText: '仍然发送' }).click()
    await notice('error', '错误:write error')
    assert.deepEqual(
      (await planView()).map((p) => [p.no, p.steps.length]),
      [[1, 0]],
    )

    await page.locator('.el-tabs__item', { hasText: '过街' }).click()
    await page.locator('.scheme-add').click()
    for (const field of ['motorized', 'sidewalk']) {
      await page.locator(`.scheme-row .scheme-${field} input`).fill('20')
      await page.locator(`.scheme-row .scheme-${field} input`).press('Tab')
    }
    await page.locator('.scheme-save').click()
    await notice('error', '错误:write error')
    assert.deepEqual(await texts(page.locator('.scheme-no')), ['1'])
  })

  it('ran without a script error', () => {
    assert.deepEqual(scriptErrors, [])
  })
})
