import { describe, expect, it } from 'vitest'
import { createI18n } from 'vue-i18n'
import { messages } from '../src/i18n/index.js'
import { describeDifference, groupByFamily, snapshotFileName, shortFingerprint } from '../src/logic/snapshot.js'

const { zhCn, en } = messages

function translator(locale) {
  const i18n = createI18n({ legacy: false, locale, messages: { zhCn, en } })
  return [i18n.global.t, i18n.global.te]
}

// Differences as the back end sends them.
const cases = [
  [{ family: 'plans', item: [{ kind: 'plan', no: 2 }, { kind: 'step', no: 3 }], field: 'step.time', before: 40, after: 35 },
    'plan 2 step 3: 40 s → 35 s', '方案 2 步 3: 40 秒 → 35 秒'],
  [{ family: 'annual_plans', item: [{ kind: 'annual_plan', no: 4 }], field: 'month', before: [1], after: [1, 12], added: [12], removed: null },
    'annual plan 4: months +12', '年计划 4: 月 +12'],
  [{ family: 'time_zone', item: null, field: '', before: 28800, after: 0 },
    'time zone: 28800 → 0', '时区: 28800 → 0'],
  [{ family: 'phases', item: [{ kind: 'phase', no: 1 }], field: 'config.min_green', before: 15, after: 20 },
    'phase 1: min green 15 s → 20 s', '相位 1: 最小绿 15 秒 → 20 秒'],
  [{ family: 'plans', item: [{ kind: 'plan', no: 2 }, { kind: 'step', no: 4 }], field: 'step.stage', before: 4, after: null },
    'plan 2 step 4: stage 4 → none', '方案 2 步 4: 阶段 4 → 无'],
  [{ family: 'detectors', item: [{ kind: 'detector', no: 3 }], field: '', before: { no: 3 }, after: null },
    'detector 3: only in the first', '检测器 3: 仅第一方有'],
  [{ family: 'daily_plans', item: [{ kind: 'daily_plan', no: 1 }, { kind: 'period', no: 2 }], field: '',
     before: { hour: 6, minute: 30, model: 33, plan_no: 2 }, after: { hour: 7, minute: 0, model: 33, plan_no: 2 } },
    'daily plan 1 period 2: 06:30 mode 33 plan 2 → 07:00 mode 33 plan 2',
    '日计划 1 时段 2: 06:30 模式 33 方案 2 → 07:00 模式 33 方案 2'],
  [{ family: 'identity', item: null, field: 'network.ip', before: '10.1.2.3', after: '10.1.2.4' },
    'identity and network: network ip "10.1.2.3" → "10.1.2.4"', '设备标识与网络: 网络 IP "10.1.2.3" → "10.1.2.4"'],
  [{ family: 'phases', item: [{ kind: 'phase', no: 2 }], field: 'config.lose_time_2', before: 3, after: 4 },
    'phase 2: losing time 2 3 s → 4 s', '相位 2: 失去路权过渡时间 2 3 秒 → 4 秒'],
  [{ family: 'annual_plans', item: [{ kind: 'annual_plan', no: 1 }], field: 'daily_plan_no', before: 1, after: 2 },
    'annual plan 1: daily plan 1 → 2', '年计划 1: 日计划号 1 → 2'],
]

describe('snapshot differences in both languages', () => {
  it.each(cases)('%j', (d, english, chinese) => {
    expect(describeDifference(d, ...translator('en'))).toBe(english)
    expect(describeDifference(d, ...translator('zhCn'))).toBe(chinese)
  })

  it('groups by family in the order they came', () => {
    const groups = groupByFamily(cases.map((c) => c[0]))
    expect(groups.map((g) => g.family)).toEqual(['plans', 'annual_plans', 'time_zone', 'phases', 'detectors', 'daily_plans', 'identity'])
    expect(groups[0].items).toHaveLength(2)
    expect(groupByFamily(null)).toEqual([])
  })
})

describe('file names and fingerprints', () => {
  it.each([
    [{ controller: { name: 'Cross A', address: '127.0.0.1:4001' }, taken: '2026-12-31T08:00:00Z' }, 'Cross_A-20261231T080000Z.yaml'],
    [{ controller: { name: '东门/路口', address: '' }, taken: '' }, '东门_路口.yaml'],
    [{ controller: { name: '', address: '127.0.0.1:4001' }, taken: '' }, '127.0.0.1_4001.yaml'],
    [{ controller: { name: '../..', address: '' }, taken: '' }, '.._...yaml'],
    [null, 'controller.yaml'],
  ])('%j -> %s', (snapshot, name) => {
    expect(snapshotFileName(snapshot)).toBe(name)
    expect(snapshotFileName(snapshot)).not.toContain('/')
  })
  it('shows eight hex digits', () => {
    expect(shortFingerprint('d1d43e776e25a833')).toBe('d1d43e77')
    expect(shortFingerprint('')).toBe('')
  })
})
