import { describe, expect, it } from 'vitest'
import { coalesce } from '../src/logic/coalesce.js'
import {
  byId,
  clampPage,
  findDuplicate,
  goneSelection,
  pageOfId,
  pageRows,
  reconnectReason,
} from '../src/logic/list.js'
import { editCanalization } from '../src/logic/canalization.js'
import { editForm, formRecord, nameProblem, portProblem, validateAdd } from '../src/logic/rules.js'

// A task whose runs are settled by hand, in order.
function manualTask() {
  const runs = []
  const task = () =>
    new Promise((resolve, reject) => {
      runs.push({ resolve, reject })
    })
  return { runs, task }
}
const tick = () => new Promise((r) => setTimeout(r, 0))

describe('coalesced list reloads', () => {
  it('a burst of requests costs two runs, and every request settles with a run started after it', async () => {
    const { runs, task } = manualTask()
    const request = coalesce(task)
    const first = request()
    await tick()
    expect(runs).toHaveLength(1)
    // 100 events while the first fetch is out
    const burst = Array.from({ length: 100 }, () => request())
    await tick()
    expect(runs).toHaveLength(1)
    runs[0].resolve('old list')
    expect(await first).toBe('old list')
    await tick()
    expect(runs).toHaveLength(2)
    runs[1].resolve('new list')
    for (const p of burst) expect(await p).toBe('new list')
    await tick()
    expect(runs).toHaveLength(2)
    // quiet again: the next request runs at once
    const later = request()
    await tick()
    expect(runs).toHaveLength(3)
    runs[2].resolve('latest')
    expect(await later).toBe('latest')
  })

  it('a failed run fails its requests and does not stop the next one', async () => {
    const { runs, task } = manualTask()
    const request = coalesce(task)
    const first = request()
    const queued = request()
    await tick()
    runs[0].reject('busy')
    await expect(first).rejects.toBe('busy')
    await tick()
    expect(runs).toHaveLength(2)
    runs[1].resolve('list')
    expect(await queued).toBe('list')
  })
})

describe('table pages', () => {
  const rows = byId([{ id: 9 }, { id: 2 }, { id: 5 }, { id: 3 }, { id: 7 }])
  it.each([
    // page, size, shown ids, clamped page
    [1, 2, [2, 3], 1],
    [3, 2, [9], 3],
    [4, 2, [9], 3],
    [0, 2, [2, 3], 1],
    [1, 50, [2, 3, 5, 7, 9], 1],
  ])('page %i of size %i', (page, size, ids, clamped) => {
    expect(pageRows(rows, page, size).map((r) => r.id)).toEqual(ids)
    expect(clampPage(page, rows.length, size)).toBe(clamped)
  })
  it('finds the page of a row; an empty list has one page', () => {
    expect(pageOfId(rows, 9, 2)).toBe(3)
    expect(pageOfId(rows, 4, 2)).toBe(0)
    expect(clampPage(5, 0, 50)).toBe(1)
    expect(byId(null)).toEqual([])
  })
})

describe('duplicate links', () => {
  const list = [
    { id: 2, name: 'Cross A', model: 3, ip: '10.0.0.5', port: 4001, address: '10.0.0.5:4001' },
    { id: 3, name: 'Cabinet', model: 2, address: '/dev/ttyUSB0' },
    { id: 4, name: 'Plain', model: 1, address: '' },
  ]
  it.each([
    ['same UDP address', { model: 3, ip: '10.0.0.5', port: 4001 }, undefined, 'Cross A'],
    ['same address written with zeros, port typed', { model: 3, ip: '010.0.0.005', port: '4001' }, undefined, 'Cross A'],
    ['another port', { model: 3, ip: '10.0.0.5', port: 4002 }, undefined, null],
    ['same serial port', { model: 2, address: '/dev/ttyUSB0' }, undefined, 'Cabinet'],
    ['a serial port named like the UDP address', { model: 2, address: '10.0.0.5:4001' }, undefined, null],
    ['the edited controller itself', { model: 2, address: '/dev/ttyUSB0' }, 3, null],
    ['no link', { model: 1 }, undefined, null],
  ])('%s', (_what, form, except, name) => {
    expect(findDuplicate(list, form, except)?.name ?? null).toBe(name)
  })
})

describe('form rules', () => {
  it.each([
    ['', 'error.required'],
    ['   ', 'error.required'],
    [undefined, 'error.required'],
    ['Cross A', ''],
    [`  ${'路'.repeat(64)}  `, ''],
    ['x'.repeat(65), 'list.name_too_long'],
  ])('name %j -> %j', (name, problem) => {
    expect(nameProblem(name)).toBe(problem)
  })
  it.each([
    [null, 'error.required'],
    ['', 'error.required'],
    [0, 'list.port_range'],
    ['0', 'list.port_range'],
    [65536, 'list.port_range'],
    ['70000', 'list.port_range'],
    ['-1', 'list.port_range'],
    ['40.5', 'list.port_range'],
    ['4001x', 'list.port_range'],
    [1, ''],
    ['65535', ''],
    [4001, ''],
  ])('port %j -> %j', (port, problem) => {
    expect(portProblem(port)).toBe(problem)
  })
  it('a form with a name too long and a port out of range fails on both, untouched', () => {
    const form = { name: 'n'.repeat(65), model: 3, ip: '127.0.0.1', port: '65536' }
    expect(validateAdd(form)).toEqual({ name: 'list.name_too_long', port: 'list.port_range' })
    expect(form.port).toBe('65536')
  })
  it('sends the name trimmed and the port as a number', () => {
    expect(formRecord({ name: '  Cross A ', model: 3, ip: '1.2.3.4', port: '4001', canalization: { type: 1 } })).toEqual({
      name: 'Cross A',
      model: 3,
      ip: '1.2.3.4',
      port: 4001,
      canalization: { type: 1 },
    })
  })
  it('edits a listed controller from its row', () => {
    const udp = { id: 5, name: 'A', model: 3, ip: '1.2.3.4', port: 4002, address: '1.2.3.4:4002', status: 1, canalization: { type: 1, left_in: 2, right_in: 3, sidewalk: 4, sidewalk2: 5 } }
    expect(editForm(udp)).toEqual({ name: 'A', model: 3, ip: '1.2.3.4', port: 4002, address: '', canalization: udp.canalization })
    const serial = editForm({ id: 6, name: 'S', model: 2, address: '/dev/ttyUSB1', canalization: { type: 0 } })
    expect(serial.address).toBe('/dev/ttyUSB1')
    expect(serial.port).toBe(4001)
    expect(serial.canalization.type).toBe(2)
    expect(serial.fixed_wait).toBe(false)
    expect(editForm({ id: 7, name: 'W', model: 2, address: '/dev/ttyS0', fixed_wait: true }).fixed_wait).toBe(true)
  })
  it('sends the fixed wait for a serial controller only', () => {
    expect(formRecord({ name: 'S', model: 2, address: '/dev/ttyS0', fixed_wait: true }).fixed_wait).toBe(true)
    expect(formRecord({ name: 'U', model: 3, ip: '1.2.3.4', port: 4001, fixed_wait: true })).not.toHaveProperty('fixed_wait')
  })
})

describe('sketch editing', () => {
  const c = { type: 2, left_in: 1, right_in: 3, sidewalk: 2, sidewalk2: 4 }
  it.each([
    ['type', 1, { ...c, type: 1 }],
    ['type', 3, c],
    ['left_in', 7, { ...c, left_in: 7 }],
    ['sidewalk2', '12', { ...c, sidewalk2: 12 }],
    ['right_in', 64, { ...c, right_in: 64 }],
    ['right_in', 65, c],
    ['sidewalk', 0, c],
    ['sidewalk', 2.5, c],
    ['sidewalk', null, c],
    ['colour', 1, c],
  ])('%s = %j', (key, value, after) => {
    expect(editCanalization(c, key, value)).toEqual(after)
  })
})

describe('reconnect reason and a selection that went away', () => {
  it.each([
    ['Conenct error :open /dev/ttyUSB9: no such file', 'open /dev/ttyUSB9: no such file'],
    ['busy', 'busy'],
    [undefined, ''],
  ])('%j -> %j', (text, reason) => {
    expect(reconnectReason(text)).toBe(reason)
  })
  it.each([
    [false, [{ id: 2 }], null],
    [{ id: 2 }, [{ id: 2 }], null],
    [{ id: 2 }, [{ id: 3 }], 2],
    [{ id: 2 }, null, 2],
  ])('selected %j in %j', (selected, list, gone) => {
    expect(goneSelection(selected, list)?.id ?? null).toBe(gone)
  })
})
