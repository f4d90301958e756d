import { describe, expect, it } from 'vitest'
import { createI18n } from 'vue-i18n'
import { messages } from '../src/i18n/index.js'
import { baseName, controllerLabel, describeUnfinished, restoreHolds } from '../src/logic/restores.js'

const { zhCn, en } = messages

function translator(locale) {
  const i18n = createI18n({ legacy: false, locale, messages: { zhCn, en } })
  return [i18n.global.t, i18n.global.te]
}

// Journals as InterruptedRestores lists them.
const killed = {
  key: '127.0.0.1_4001',
  path: './restore-journal-127.0.0.1_4001.json',
  problem: '',
  automatic_kept: true,
  id: 3,
  journal: {
    name: '',
    address: '127.0.0.1:4001',
    file: '/srv/snapshots/cross.yaml',
    automatic: './restore-before-127.0.0.1_4001-20261231T080000Z.yaml',
    done: 4,
    total: 10,
    current: 'countdown',
    stopped: '',
    started: '2026-12-31T08:00:00Z',
  },
}
const refused = {
  ...killed,
  id: 0,
  automatic_kept: false,
  journal: { ...killed.journal, name: 'Cross A', done: 6, current: 'plans', stopped: 'plans: write error' },
}
const machines = [{ id: 3, name: 'East Gate', address: '127.0.0.1:4001' }]

describe('unfinished restores in both languages', () => {
  it.each([
    [killed, 'en', 'Unfinished restore: East Gate [ 127.0.0.1:4001 ]', [
      'File cross.yaml: 4 of 10 families written (started 12/31/2026, 08:00:00); the controller now holds part new, part old configuration.',
      'Cut short while writing countdown (the program was closed, the power went or the link was lost).',
      'The configuration before the restore is kept in ./restore-before-127.0.0.1_4001-20261231T080000Z.yaml.',
    ]],
    [killed, 'zhCn', '恢复未完成：East Gate [ 127.0.0.1:4001 ]', [
      '文件 cross.yaml 已写入 4/10 类（2026/12/31 08:00:00 开始），信号机的配置现在一部分新、一部分旧。',
      '在写入“倒计时”时中断（程序被关闭、断电或连接中断）。',
      '恢复前的配置保存在 ./restore-before-127.0.0.1_4001-20261231T080000Z.yaml。',
    ]],
    [refused, 'en', 'Unfinished restore: Cross A [ 127.0.0.1:4001 ]', [
      'File cross.yaml: 6 of 10 families written (started 12/31/2026, 08:00:00); the controller now holds part new, part old configuration.',
      'Stopped at plans: write error',
      'The configuration before the restore was kept in ./restore-before-127.0.0.1_4001-20261231T080000Z.yaml, which is gone: it cannot be rolled back.',
      'Controller 127.0.0.1:4001 is not in the list: add it to run the restore again or roll it back.',
    ]],
  ])('%#', (r, locale, title, lines) => {
    const [t, te] = translator(locale)
    expect(describeUnfinished(r, t, te, machines, locale, 'UTC')).toEqual({ title, lines })
  })

  it('names a journal that does not read by its path', () => {
    const [t, te] = translator('en')
    const bad = { key: 'x', path: './restore-journal-x.json', problem: './restore-journal-x.json: not a restore journal' }
    expect(describeUnfinished(bad, t, te)).toEqual({
      title: 'A restore journal cannot be read',
      lines: ['./restore-journal-x.json: ./restore-journal-x.json: not a restore journal'],
    })
  })
})

describe('unfinished restore pieces', () => {
  it('takes the base name of either kind of path', () => {
    expect(baseName('/srv/a/cross.yaml')).toBe('cross.yaml')
    expect(baseName('C:\\snapshots\\cross.yaml')).toBe('cross.yaml')
    expect(baseName('cross.yaml')).toBe('cross.yaml')
    expect(baseName(undefined)).toBe('')
  })

  it('labels the controller by the list, the journal or the address', () => {
    expect(controllerLabel(killed, machines)).toBe('East Gate [ 127.0.0.1:4001 ]')
    expect(controllerLabel(killed, [])).toBe('127.0.0.1:4001')
    expect(controllerLabel(refused, machines)).toBe('Cross A [ 127.0.0.1:4001 ]')
  })

  it('holds only when every family was written and read back equal', () => {
    expect(restoreHolds({ failed: '', read_back_error: '', remaining: null })).toBe(true)
    expect(restoreHolds({ failed: 'plans', read_back_error: '', remaining: null })).toBe(false)
    expect(restoreHolds({ failed: '', read_back_error: 'no response', remaining: null })).toBe(false)
    expect(restoreHolds({ failed: '', read_back_error: '', remaining: [{}] })).toBe(false)
    expect(restoreHolds(null)).toBe(false)
  })
})
