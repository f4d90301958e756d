import { describe, expect, it } from 'vitest'
import { backoff } from '../src/logic/backoff.js'
import { callKind, describeFailure, failureCause } from '../src/logic/failure.js'
import { formatDateTime } from '../src/logic/dates.js'
import { addressAfter, controllerGuard, pickController } from '../src/router/controllerRoute.js'
import { NO_CONTROLLER, installBridge, tokenIn, connectionState, onConnection } from '../src/bridge.js'

describe('backoff', () => {
  it('doubles from 1 s up to 30 s, spread by up to a fifth, and starts over after a success', () => {
    const none = backoff({ random: () => 0 })
    expect(Array.from({ length: 7 }, () => none.next())).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000])
    none.reset()
    expect(none.next()).toBe(1000)
    const most = backoff({ random: () => 0.999 })
    expect(most.next()).toBe(1200)
    expect(most.next()).toBe(2400)
  })
})

describe('failed calls in words', () => {
  const cross = { id: 3, name: 'Cross A', address: '127.0.0.1:4103' }
  it.each([
    ['read udp 127.0.0.1:4103: Connection refused', 'unreachable'],
    ['phases: read udp 127.0.0.1:4001: i/o timeout', 'no_answer'],
    ['no response', 'no_answer'],
    ['set error', 'rejected'],
    ['write timeZone error', 'rejected'],
    ['busy', 'busy'],
    ['network error: Failed to fetch', 'program_down'],
    ['HTTP 401', 'token_refused'],
    [NO_CONTROLLER, 'no_controller'],
    ['Conenct error : open /dev/ttyUSB0: no such file', 'link'],
    ['必填', null],
  ])('%j is %j', (text, cause) => expect(failureCause(text)).toBe(cause))

  it.each([
    ['ReadPlan_4590', [3], 'read'],
    ['RunStatus_4590', [3], 'read'],
    ['Time_4590', [3, 0], 'read'],
    ['Time_4590', [3, 1], 'write'],
    ['TimeZone_4590', [3, 1, 8], 'write'],
    ['WriteCountDown_4590', [3, {}], 'write'],
    ['AppointRunModel', [3, 49], 'command'],
    ['QuitAppoint', [3], 'command'],
    ['GPSTiming', [3], 'command'],
    [undefined, [], null],
  ])('%s(%j) is a %s', (method, args, kind) => expect(callKind(method, args)).toBe(kind))

  it('names what failed, for which controller, why and what to try', () => {
    expect(describeFailure('read udp 127.0.0.1:4103: Connection refused', { method: 'ReadPlan_4590', args: [3] }, cross)).toEqual({
      title: 'failure.read',
      cause: 'failure.cause.unreachable',
      advice: 'failure.try.unreachable',
      values: { name: 'Cross A', address: '127.0.0.1:4103' },
      kind: 'read',
    })
    // a time-out of a command is a command not confirmed, never "refused"
    const timeout = describeFailure('i/o timeout', { method: 'AppointRunModel', args: [3, 49] }, null)
    expect([timeout.title, timeout.cause]).toEqual(['failure.command_unnamed', 'failure.cause.no_answer_unaddressed'])
    // no controller at all: said so, whatever the call
    expect(describeFailure(NO_CONTROLLER, { method: 'AppointRunModel', args: [undefined, 49] }, null).title).toBe(null)
    // a page's own message is no call's failure, even when it quotes one
    expect(describeFailure('必填', undefined, null)).toBe(null)
    expect(describeFailure('Could not check with the controller: i/o timeout', null, cross)).toBe(null)
    // an unknown text of a known call: the sentence without a cause, the text beside it
    expect(describeFailure('strange', { method: 'WritePlan_4590', args: [3] }, cross).cause).toBe(null)
  })
})

describe('dates', () => {
  it.each([
    ['2026-12-31T20:45:03Z', 'zhCn', 'Asia/Shanghai', '2027/01/01 04:45:03'],
    ['2026-12-31T20:45:03Z', 'en', 'UTC', '12/31/2026, 20:45:03'],
    ['2026-03-05T08:09:10-05:00', 'zhCn', 'UTC', '2026/03/05 13:09:10'],
    [Date.UTC(2026, 0, 2, 3, 4, 5), 'en', 'UTC', '01/02/2026, 03:04:05'],
    ['not a time', 'en', 'UTC', 'not a time'],
    ['', 'zhCn', 'UTC', ''],
  ])('%j in %s (%s) is %j', (value, lang, zone, text) => expect(formatDateTime(value, lang, zone)).toBe(text))
})

describe('the controller in the address', () => {
  const list = [
    { id: 2, name: 'A', address: '127.0.0.1:4001', model: 3 },
    { id: 3, name: 'B', address: '127.0.0.1:4002', model: 3 },
    { id: 4, name: 'C', address: 'none', model: 1 },
  ]
  it.each([
    ['the id at its address', { id: '3', at: '127.0.0.1:4002' }, 'B'],
    ['an id without an address', { id: '2' }, 'A'],
    ['ids given anew: the one at the address', { id: '9', at: '127.0.0.1:4001' }, 'A'],
    ['the id now names another controller', { id: '2', at: '127.0.0.1:4002' }, 'B'],
    ['nothing there', { id: '9', at: '10.0.0.1:1' }, null],
    ['no query', {}, null],
  ])('%s', (_what, query, name) => expect(pickController(list, query)?.name ?? null).toBe(name))

  function session(machine, machines = list, version = 0) {
    const s = {
      store: {
        version,
        machine,
        machines,
        commit(name, v) {
          if (name === 'select') this.machine = v
        },
      },
      refused: 0,
      startList: async () => {},
      fetchList: async () => machines,
      readEdition: async () => {},
      refuse: () => (s.refused += 1),
    }
    return s
  }
  const to = (path, query = {}) => ({ path, query, hash: '', matched: [{ meta: { controller: true } }] })

  it('puts the selected controller in the address, finds it after a reload, else goes back to the list', async () => {
    // entered with the selection; the address is then brought to name it
    let s = session(list[1])
    expect(await controllerGuard(s)(to('/4590_plan'))).toBe(true)
    expect(addressAfter(to('/4590_plan'), list[1])).toEqual({
      path: '/4590_plan',
      query: { id: '3', at: '127.0.0.1:4002' },
      hash: '',
      replace: true,
    })
    expect(addressAfter(to('/4590_plan', { id: '3', at: '127.0.0.1:4002' }), list[1])).toBe(null)
    // a reload: nothing selected, the address names it
    s = session(false)
    expect(await controllerGuard(s)(to('/4590_monitor_m', { id: '3', at: '127.0.0.1:4002' }))).toBe(true)
    expect(s.store.machine.name).toBe('B')
    // nothing selected, nothing named; a controller that went; one without a link
    for (const [m, query] of [
      [false, {}],
      [false, { id: '7', at: '10.1.1.1:1' }],
      [list[2], {}],
    ]) {
      s = session(m)
      expect(await controllerGuard(s)(to('/4590_monitor_m', query))).toEqual({ path: '/search', replace: true })
      expect(s.refused).toBe(1)
    }
    s = session(list[0])
    // routes that need no controller pass
    expect(await controllerGuard(s)({ path: '/search', query: {}, matched: [{ meta: {} }] })).toBe(true)
  })
})

describe('the bridge without a controller, and its connection', () => {
  function browserWindow() {
    const storage = new Map()
    const timers = []
    const win = {
      location: { hash: '#token=t1', pathname: '/search', search: '', origin: 'http://127.0.0.1:1' },
      sessionStorage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, v) },
      history: { state: null, replaceState: () => (win.location.hash = '') },
      calls: [],
      answer: 200,
      streams: [],
      setTimeout: (fn, ms) => timers.push({ fn, ms }),
      clearTimeout: () => {},
      timers,
    }
    win.fetch = async (_url, init) => {
      win.calls.push(JSON.parse(init.body).name)
      if (win.answer === 'down') throw new TypeError('Failed to fetch')
      return { status: win.answer, ok: win.answer === 200, text: async () => JSON.stringify(win.answer === 200 ? { result: 0 } : { error: 'x' }) }
    }
    win.EventSource = class {
      constructor(url) {
        this.url = url
        win.streams.push(this)
      }
      addEventListener() {}
      close() {
        this.closed = true
      }
    }
    return win
  }
  const settled = () => new Promise((r) => setTimeout(r, 0))

  it('refuses a controller operation without a controller, sending nothing', async () => {
    const win = browserWindow()
    installBridge(win)
    await expect(win.go.operation.Operation.AppointRunModel(undefined, 49)).rejects.toBe(NO_CONTROLLER)
    await expect(win.go.operation.Operation.QuitAppoint(false)).rejects.toBe(NO_CONTROLLER)
    expect(win.calls).toEqual([])
    await win.go.operation.Operation.QuitAppoint(3)
    expect(win.calls).toEqual(['operation.Operation.QuitAppoint'])
  })

  it('tells a refused stream from a stopped program and a new token, and opens the stream again', async () => {
    const win = browserWindow()
    installBridge(win)
    const seen = []
    onConnection((c) => seen.push(c.state), win)
    win.runtime.EventsOn('online', () => {})
    expect(win.streams).toHaveLength(1)
    // the stream refused (503) while calls go through
    win.streams[0].onerror()
    await settled()
    expect(connectionState(win).state).toBe('events')
    expect(win.streams[0].closed).toBe(true)
    expect(win.timers.map((t) => t.ms)[0]).toBeGreaterThanOrEqual(1000)
    // the program stops: the probe cannot reach it
    win.answer = 'down'
    win.timers.shift().fn()
    win.streams[1].onerror()
    await settled()
    expect(connectionState(win).state).toBe('down')
    // it is back: the stream opens, all is live
    win.answer = 200
    win.timers.shift().fn()
    win.streams[2].onopen()
    expect(connectionState(win).state).toBe('live')
    // started again with a new token: refused, and no more attempts with this one
    win.answer = 401
    win.streams[2].onerror()
    await settled()
    expect(connectionState(win).state).toBe('refused')
    win.timers.shift().fn()
    expect(win.streams).toHaveLength(3)
    expect(seen).toEqual(['events', 'down', 'live', 'events', 'refused'])
  })

  it('opens the stream at once when a call finds the program back', async () => {
    const win = browserWindow()
    installBridge(win)
    win.runtime.EventsOn('online', () => {})
    win.answer = 'down'
    win.streams[0].onerror()
    await settled()
    expect(connectionState(win).state).toBe('down')
    expect(win.streams).toHaveLength(1)
    win.answer = 200
    await win.go.operation.Operation.Get()
    expect(win.streams).toHaveLength(2)
    win.streams[1].onopen()
    expect(connectionState(win).state).toBe('live')
  })

  it.each([
    ['http://127.0.0.1:4567/#token=abc', 'abc'],
    ['  abc-DEF_1  ', 'abc-DEF_1'],
    ['http://127.0.0.1:4567/', ''],
    ['', ''],
  ])('finds the token in %j', (text, token) => expect(tokenIn(text)).toBe(token))
})

describe('kept language and theme', () => {
  it('reads back what was kept, and the first choice for anything else or no storage', async () => {
    const { storedLanguage, storedTheme, keepLanguage, keepTheme } = await import('../src/logic/preferences.js')
    const kept = new Map()
    globalThis.localStorage = { getItem: (k) => kept.get(k) ?? null, setItem: (k, v) => kept.set(k, v) }
    try {
      expect([storedLanguage(), storedTheme()]).toEqual(['zhCn', 'blue'])
      keepLanguage('en')
      keepTheme('dark')
      expect([storedLanguage(), storedTheme()]).toEqual(['en', 'dark'])
      kept.set('quorvel.language', 'fr')
      expect(storedLanguage()).toBe('zhCn')
      globalThis.localStorage = {
        getItem: () => {
          throw new Error('refused')
        },
        setItem: () => {
          throw new Error('refused')
        },
      }
      keepTheme('dark')
      expect(storedTheme()).toBe('blue')
    } finally {
      delete globalThis.localStorage
    }
  })
})
