import { describe, expect, it } from 'vitest'
import { timeZoneOptions, zoneChosen } from '../src/logic/timeZone.js'
import {
  countdownFromRead,
  countdownSaveRecord,
  countdownSetRecord,
  jumpersDistinct,
} from '../src/logic/countdown.js'
import {
  initialRightOfWay,
  loseStepRecords,
  minGreenRecords,
  phaseName,
  rightOfWayFromRead,
  rightOfWaySaveRecords,
  startUpRecords,
} from '../src/logic/rightOfWay.js'
import { clockDrift, driftColour, driftText, parseClockText } from '../src/logic/clockDrift.js'
import { messages } from '../src/i18n/index.js'
import { catalogueTexts, dictText } from '../src/logic/dict.js'
import { joinLabels } from '../src/logic/labels.js'

const { zhCn } = messages

// What travels over the bridge: the record as JSON (keys holding undefined vanish).
const wire = (x) => JSON.parse(JSON.stringify(x))
const KEEP = { start_up_gain_type_1: -1, start_up_gain_type_2: -1, start_up_gain_type_3: -1 }

describe('time-zone select', () => {
  it('offers the whole-hour zones west to east, UTC and "UTC 12" among them', () => {
    const whole = timeZoneOptions().filter((o) => Number.isInteger(o.value))
    expect(whole.map((o) => o.value)).toEqual(Array.from({ length: 27 }, (_, i) => i - 12))
    expect(whole.map((o) => o.label)).toEqual([
      ...Array.from({ length: 12 }, (_, i) => `UTC-${12 - i}`),
      'UTC',
      ...Array.from({ length: 11 }, (_, i) => `UTC+${i + 1}`),
      'UTC 12',
      'UTC+13',
      'UTC+14',
    ])
  })

  it.each([
    [8, true],
    [0, true],
    [-11, true],
    [undefined, false],
    ['', false],
    [null, false],
  ])('zone %j chosen: %j', (zone, chosen) => {
    expect(zoneChosen(zone)).toBe(chosen)
  })
})

describe('jumper test', () => {
  const fields = (a) => Object.fromEntries(a.map((v, i) => [`jumper_${i + 1}`, v]))
  it.each([
    ['four different values', [1, 2, 3, 4], true],
    ['four different values with 0', [0, 31, 7, 12], true],
    ['a repeat', [1, 2, 2, 4], false],
    ['all the same', [5, 5, 5, 5], false],
    // Never read or entered: no address at all, never a fifth distinct value.
    ['one value never read', [1, 2, 3, undefined], false],
    ['one value cleared', [0, 1, 2, null], false],
    ['nothing read or entered', [undefined, undefined, undefined, undefined], false],
  ])('%s', (_, values, ok) => {
    expect(jumpersDistinct(fields(values))).toBe(ok)
  })

  it('edition 2 has no jumper rows: only a read that returned four different addresses passes', () => {
    expect(jumpersDistinct(countdownFromRead(null))).toBe(false)
    expect(jumpersDistinct({})).toBe(false)
    const read = { type: 2, jumper: [{ phase: 4, address: 9 }, { phase: 2, address: 3 }, { phase: 1, address: 1 }, { phase: 3, address: 0 }] }
    expect(jumpersDistinct(countdownFromRead(read))).toBe(true)
    const short = { type: 2, jumper: [{ phase: 1, address: 1 }, { phase: 2, address: 2 }, { phase: 3, address: 3 }] }
    expect(jumpersDistinct(countdownFromRead(short))).toBe(false)
  })
})

describe('countdown records', () => {
  const read = {
    type: 2,
    baudrate: 9600,
    flash_time: 4,
    second: 10,
    jumper: [
      { phase: 1, address: 1 },
      { phase: 2, address: 2 },
      { phase: 3, address: 3 },
      { phase: 4, address: 4 },
    ],
  }
  const afterRead = countdownFromRead(read)

  it('a read replaces the state and fills the jumper fields by phase', () => {
    const old = { type: 1, jumper_1: 30, jumper_4: 31 }
    const state = countdownFromRead({ type: 0, jumper: [{ phase: 4, address: 7 }] })
    expect(state).toEqual({ type: 0, jumper: [{ phase: 4, address: 7 }], jumper_4: 7 })
    expect(state).not.toHaveProperty('jumper_1')
    expect(old.jumper_1).toBe(30)
  })

  it.each([
    ['type', afterRead, { type: 2 }],
    ['type', { type: 0 }, { type: 0 }],
    ['baudrate', { ...afterRead, baudrate: 2400 }, { type: -1, baudrate: 2400 }],
    ['flash_time', { ...afterRead, flash_time: 10 }, { type: -1, flash_time: 10 }],
    ['second', { ...afterRead, second: 19 }, { type: -1, second: 19 }],
    [
      'jumper',
      { jumper_1: 5, jumper_2: 6, jumper_3: 7, jumper_4: 8 },
      { type: -1, jumper: [{ phase: 1, address: 5 }, { phase: 2, address: 6 }, { phase: 3, address: 7 }, { phase: 4, address: 8 }] },
    ],
  ])('set button of %s', (row, state, sent) => {
    expect(wire(countdownSetRecord(row, state))).toEqual(sent)
  })

  it.each([
    [
      'after a read, jumpers edited',
      { ...afterRead, jumper_2: 20 },
      {
        ...read,
        jumper: [{ phase: 1, address: 1 }, { phase: 2, address: 20 }, { phase: 3, address: 3 }, { phase: 4, address: 4 }],
        jumper_1: 1,
        jumper_2: 20,
        jumper_3: 3,
        jumper_4: 4,
      },
    ],
    [
      // No read: no "type" key, which the back end takes as working mode 0.
      'jumpers entered without a read',
      { jumper_1: 0, jumper_2: 1, jumper_3: 2, jumper_4: 3 },
      {
        jumper: [{ phase: 1, address: 0 }, { phase: 2, address: 1 }, { phase: 3, address: 2 }, { phase: 4, address: 3 }],
        jumper_1: 0,
        jumper_2: 1,
        jumper_3: 2,
        jumper_4: 3,
      },
    ],
  ])('save %s', (_, state, sent) => {
    expect(wire(countdownSaveRecord(state))).toEqual(sent)
  })
})

describe('right-of-way records', () => {
  const filled = () => {
    const s = initialRightOfWay()
    s.lose[1] = { 1: 3, 2: 3, 3: 2 }
    s.lose[2] = { 1: 5, 2: 2, 3: 0 }
    s.lose[3] = { 1: 4, 2: 3, 3: 1 }
    s.lose[4] = { 1: 6, 2: 2, 3: 0 }
    s.minGreen = { 1: 15, 2: 8, 3: 0, 4: 9 }
    s.startUp = { 1: { lamp: 49, time: 6 }, 2: { lamp: 16, time: 4 }, 3: { lamp: null, time: 0 } }
    return s
  }

  it.each([
    ['losing step 1 of phase 2', (s) => loseStepRecords(s, 2, 1), [{ no: 2, lose_type_1: 33, lose_time_1: 5, ...KEEP }]],
    ['losing step 2 of phase 3', (s) => loseStepRecords(s, 3, 2), [{ no: 3, lose_type_2: 48, lose_time_2: 3, ...KEEP }]],
    ['losing step 3 of phase 4', (s) => loseStepRecords(s, 4, 3), [{ no: 4, lose_type_3: 16, lose_time_3: 0, ...KEEP }]],
    ['minimum green of phase 1', (s) => minGreenRecords(s, 1), [{ no: 1, min_green: 15, ...KEEP }]],
    [
      'start-up step 1',
      (s) => startUpRecords(s, 1),
      [{ no: 1, start_up_gain_type_1: 49, start_up_gain_time_1: 6, start_up_gain_type_2: -1, start_up_gain_type_3: -1 }],
    ],
    [
      'start-up step 3 with no lamp chosen sends lamp 0',
      (s) => startUpRecords(s, 3),
      [{ no: 1, start_up_gain_type_1: -1, start_up_gain_type_2: -1, start_up_gain_type_3: 0, start_up_gain_time_3: 0 }],
    ],
    [
      'a cleared time is sent as 0',
      (s) => loseStepRecords({ ...s, lose: { ...s.lose, 1: { 1: null, 2: 3, 3: 2 } } }, 1, 1),
      [{ no: 1, lose_type_1: 33, lose_time_1: 0, ...KEEP }],
    ],
  ])('set button of %s', (_, build, sent) => {
    expect(wire(build(filled()))).toEqual(sent)
  })

  const losing = (no, t1, t2, t3, green) => ({
    no,
    lose_type_1: 33,
    lose_time_1: t1,
    lose_type_2: 48,
    lose_time_2: t2,
    lose_type_3: 16,
    lose_time_3: t3,
    min_green: green,
  })
  const startUp = (a, b, c) => ({
    start_up_gain_type_1: a[0],
    start_up_gain_time_1: a[1],
    start_up_gain_type_2: b[0],
    start_up_gain_time_2: b[1],
    start_up_gain_type_3: c[0],
    start_up_gain_time_3: c[1],
  })

  it.each([
    [
      'of the filled panel',
      filled(),
      [
        { ...losing(1, 3, 3, 2, 15), ...startUp([49, 6], [16, 4], [0, 0]) },
        losing(2, 5, 2, 0, 8),
        losing(3, 4, 3, 1, 0),
        losing(4, 6, 2, 0, 9),
      ],
    ],
    [
      'before any read: every start-up lamp 0',
      initialRightOfWay(),
      [{ ...losing(1, 0, 0, 0, 0), ...startUp([0, 0], [0, 0], [0, 0]) }, losing(2, 0, 0, 0, 0), losing(3, 0, 0, 0, 0), losing(4, 0, 0, 0, 0)],
    ],
  ])('save %s', (_, state, sent) => {
    expect(wire(rightOfWaySaveRecords(state))).toEqual(sent)
  })

  it('a read fills the same fields whatever order its records arrive in', () => {
    const records = [
      { no: 1, lose_time_1: 3, lose_time_2: 3, lose_time_3: 2, min_green: 15, ...startUp([49, 6], [16, 4], [0, 0]) },
      { no: 2, lose_time_1: 5, lose_time_2: 2, lose_time_3: 0, min_green: 8 },
      { no: 3, lose_time_1: 4, lose_time_2: 3, lose_time_3: 1, min_green: 0 },
      { no: 4, lose_time_1: 6, lose_time_2: 2, lose_time_3: 0, min_green: 9 },
      // Another phase's record changes nothing.
      { no: 5, lose_time_1: 99, min_green: 99, ...startUp([17, 99], [17, 99], [17, 99]) },
    ]
    const orders = [
      [0, 1, 2, 3, 4],
      [4, 3, 2, 1, 0],
      [2, 4, 0, 3, 1],
      [1, 0, 4, 3, 2],
    ]
    for (const order of orders) {
      const state = rightOfWayFromRead(order.map((i) => records[i]))
      expect(state, String(order)).toEqual(filled())
    }
  })

  it('a read of nothing leaves the initial values', () => {
    expect(rightOfWayFromRead(null)).toEqual(initialRightOfWay())
  })

  it('names the phases motor 1, pedestrian 1, motor 2, pedestrian 2', () => {
    const dict = (name, code) => dictText(catalogueTexts(zhCn), name, code)
    expect([1, 2, 3, 4].map((p) => phaseName(p, dict))).toEqual(['机动1', '人行1', '机动2', '人行2'])
  })
})

describe('clock drift', () => {
  const at = (text, ms = 0) => parseClockText(text).getTime() + ms

  it.each([
    ['2024-03-05 08:09:10', at('2024-03-05 08:09:10', 400), 0],
    ['2024-03-05 08:09:13', at('2024-03-05 08:09:10', 999), 3],
    ['2024-03-05 08:07:00', at('2024-03-05 08:09:10', 10), -130],
    ['2024-03-05 08:10:40', at('2024-03-05 08:09:10'), 90],
    // Across midnight and a month's end.
    ['2024-03-01 00:00:05', at('2024-02-29 23:59:55', 500), 10],
  ])('%s read at its moment gives %d s', (text, answered, seconds) => {
    expect(clockDrift(text, answered)).toBe(seconds)
  })

  it.each([['2024-13-05 08:09:10'], ['2024-02-30 08:09:10'], ['65535-255-00 00:00:00'], [''], [null], ['08:09:10']])(
    'no drift from %j',
    (text) => {
      expect(clockDrift(text, Date.now())).toBeNull()
    },
  )

  it.each([
    [0, '0 s', 'green'],
    [3, '+3 s', 'amber'],
    [2, '+2 s', 'green'],
    [-2, '\u22122 s', 'green'],
    [-130, '\u22122 min 10 s', 'red'],
    [60, '+1 min', 'amber'],
    [-61, '\u22121 min 1 s', 'red'],
    [90, '+1 min 30 s', 'red'],
    [3600 + 5, '+1 h 5 s', 'red'],
    [-(2 * 86400 + 3 * 3600), '\u22122 d 3 h', 'red'],
  ])('%d s reads %s in %s', (seconds, text, colour) => {
    expect(driftText(seconds)).toBe(text)
    expect(driftColour(seconds)).toBe(colour)
  })

  it('takes its unit words from the catalogue', () => {
    expect(driftText(-130, { d: '天', h: '小时', min: '分', s: '秒' })).toBe('\u22122 分 10 秒')
  })
})

describe('joined labels', () => {
  it.each([
    ['zhCn', ['信号机', '时间'], '信号机时间'],
    ['en', ['Device', 'Time'], 'Device Time'],
    ['en', ['Timer', 'Communication Baud Rate'], 'Timer Communication Baud Rate'],
  ])('%s %j', (lang, texts, label) => {
    expect(joinLabels(lang, ...texts)).toBe(label)
  })
})
