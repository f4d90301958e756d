import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import zhToolkit from 'element-plus/es/locale/lang/zh-cn.mjs'
import enToolkit from 'element-plus/es/locale/lang/en.mjs'
import { useStore } from '../src/store/index.js'
import { menuItems, edition } from '../src/logic/edition.js'

const a = { id: 2, name: 'Cross A', address: '192.168.1.20:4001', status: 0 }
const b = { id: 3, name: 'Cross B', address: '/dev/ttyS0', status: 99 }

describe('store', () => {
  let store
  beforeEach(() => {
    setActivePinia(createPinia())
    store = useStore()
  })

  it('starts in edition 2, unmasked, Chinese, with nothing selected', () => {
    expect(store.version).toBe(2)
    expect(store.mask).toBe(false)
    expect(store.locale).toStrictEqual(zhToolkit)
    expect(store.light_status).toEqual([16, 33, 48, 49])
    expect(store.machine).toBe(false)
    expect(store.machines).toEqual([])
  })

  it.each([
    ['zhCn', zhToolkit],
    ['en', enToolkit],
    ['fr', enToolkit],
  ])('locale %s picks the toolkit texts', (lang, texts) => {
    store.commit('locale', lang)
    expect(store.locale.name).toBe(texts.name)
  })

  it('machines replaces the selected controller by its fresh entry', () => {
    store.commit('select', a)
    store.commit('machines', [b, { ...a, status: 1 }])
    expect(store.get('select')).toEqual({ ...a, status: 1 })
    expect(store.get('machines')).toHaveLength(2)
  })

  it('machines keeps a selection the new list lacks', () => {
    store.commit('select', a)
    store.commit('machines', [b])
    expect(store.get('select')).toEqual(a)
  })

  it('machines takes null (empty registry) as an empty list', () => {
    store.commit('machines', [a])
    store.commit('machines', null)
    expect(store.machines).toEqual([])
  })

  it('machines leaves no selection alone', () => {
    store.commit('machines', [a])
    expect(store.machine).toBe(false)
  })

  it('select false clears, mask and version set', () => {
    store.commit('select', b)
    store.commit('select', false)
    expect(store.machine).toBe(false)
    store.commit('mask', true)
    expect(store.mask).toBe(true)
    store.commit('version', 0)
    expect(store.version).toBe(0)
  })

  it('refuses an unknown mutation', () => {
    expect(() => store.commit('nope', 1)).toThrow(/unknown mutation/)
  })
})

describe('edition-dependent controls', () => {
  it('edition 0 has five menu items starting with the multiple monitor, then the snapshots', () => {
    const items = menuItems(0)
    expect(items.map((i) => i.path)).toEqual([
      '/4590_monitor_m',
      '/4590_common',
      '/4590_plan',
      '/4590_daily_plan',
      '/4590_dispatch',
      '/4590_snapshot',
    ])
  })

  it('edition 2 adds the single monitor on top', () => {
    const items = menuItems(2)
    expect(items).toHaveLength(7)
    expect(items[0]).toMatchObject({ path: '/4590_monitor', key: 'menu.monitor' })
  })

  it.each([
    [0, { monitorMenuItem: false, specialDuty: false, manualControls: true, jumperRows: true, fourthRightOfWayRow: false }],
    [1, { monitorMenuItem: false, specialDuty: false, manualControls: false, jumperRows: false, fourthRightOfWayRow: false }],
    [2, { monitorMenuItem: true, specialDuty: true, manualControls: true, jumperRows: false, fourthRightOfWayRow: true }],
  ])('edition %i', (v, shown) => {
    const got = Object.fromEntries(Object.entries(edition).map(([k, f]) => [k, f(v)]))
    expect(got).toEqual(shown)
  })
})
