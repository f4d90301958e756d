import { describe, expect, it } from 'vitest'
import { messages } from '../src/i18n/index.js'
import { catalogueTexts, dictText } from '../src/logic/dict.js'

const { zhCn, en } = messages

function keys(obj, prefix = '') {
  return Object.entries(obj).flatMap(([k, v]) =>
    v && typeof v === 'object' ? keys(v, `${prefix}${k}.`) : [`${prefix}${k}`],
  )
}

describe('message catalogue', () => {
  it('both languages carry the same keys', () => {
    expect(keys(en).sort()).toEqual(keys(zhCn).sort())
  })

  it('has the seven groups, the 22 button captions and the 60 labels', () => {
    for (const lang of [zhCn, en]) {
      expect(Object.keys(lang)).toEqual(expect.arrayContaining(['message', 'button', 'dict', 'error', 'menu', 'theme', 'tip']))
      expect(Object.keys(lang.button)).toHaveLength(22)
      expect(Object.keys(lang.message)).toHaveLength(60)
    }
  })

  it('every text outside the empty dictionary entries is filled in', () => {
    const blanksAllowed = new Set(['dict.run_mode.0', 'dict.stage_status.0'])
    for (const lang of [zhCn, en]) {
      for (const k of keys(lang)) {
        const v = k.split('.').reduce((o, p) => o[p], lang)
        expect(typeof v).toBe('string')
        if (!blanksAllowed.has(k)) expect(v, k).not.toBe('')
      }
    }
  })

  it('keeps the window title and the link words', () => {
    expect(zhCn.message.win_title).toBe('交通信号控制机上位机')
    expect(en.message.win_title).toBe('Traffic Signal Controller Upper Computer Software')
    expect(zhCn.dict.online).toEqual({ 99: '创建连接失败', 0: '离线', 1: '在线' })
    expect(en.dict.online).toEqual({ 99: 'Failed to Create Connection', 0: 'Offline', 1: 'Online' })
  })
})

describe('dictionary lookup', () => {
  it.each([
    ['run_mode', 49, '黄闪'],
    ['run_mode', '49', '黄闪'],
    ['run_mode', 0, ''],
    ['run_mode', undefined, ''],
    ['run_mode', null, ''],
    ['stage_status', 0, ''],
    ['signal_model', undefined, ''],
    ['online', 99, '创建连接失败'],
    ['online', -1, '-1'],
    ['light_status', 64, '红黄灯'],
    ['nosuch', 3, '3'],
  ])('dict.%s.%s -> %j', (name, code, text) => {
    expect(dictText(catalogueTexts(zhCn), name, code)).toBe(text)
  })
})
