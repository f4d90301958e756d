import { describe, expect, it } from 'vitest'
import { settle, takeToken, installBridge, accessProblem } from '../src/bridge.js'

// A window with just what the token handling touches.
function fakeWindow(hash, stored) {
  const storage = new Map(stored ? [['quorvel.token', stored]] : [])
  const win = {
    location: { hash, pathname: '/search', search: '' },
    sessionStorage: {
      getItem: (k) => storage.get(k) ?? null,
      setItem: (k, v) => storage.set(k, v),
    },
    history: {
      state: null,
      replaceState: (_s, _t, url) => {
        win.replaced = url
        win.location.hash = ''
      },
    },
  }
  return { win, storage }
}

describe('browser-mode token', () => {
  it.each([
    ['#token=abc123', null, 'abc123', '/search'],
    ['#token=a%2Bb', null, 'a+b', '/search'],
    ['#x=1&token=t2', 'old', 't2', '/search'],
    ['', 'kept', 'kept', undefined],
    ['', null, '', undefined],
  ])('hash %j, stored %j -> %j', (hash, stored, token, replaced) => {
    const { win, storage } = fakeWindow(hash, stored)
    expect(takeToken(win)).toBe(token)
    expect(win.replaced).toBe(replaced)
    if (replaced) expect(storage.get('quorvel.token')).toBe(token)
  })
})

describe('browser-mode access', () => {
  // A browser window whose server answers every call with `status`.
  function browserWindow(hash, status) {
    const { win } = fakeWindow(hash, null)
    win.fetched = []
    win.opened = []
    win.fetch = async (url, init) => {
      win.fetched.push(init.headers.Authorization)
      const body = status === 401 ? { error: 'unauthorized' } : { result: [] }
      return { status, ok: status === 200, text: async () => JSON.stringify(body) }
    }
    win.EventSource = class {
      constructor(url) {
        win.opened.push(url)
      }
      addEventListener() {}
    }
    return win
  }

  it.each([
    ['with its token, answered', '#token=t1', 200, null, null, 1],
    ['with its token, refused (the server started again)', '#token=old', 401, null, 'refused', 1],
    ['without a token', '', 401, 'missing', 'missing', 0],
  ])('%s', async (_what, hash, status, before, after, streams) => {
    const win = browserWindow(hash, status)
    installBridge(win)
    expect(accessProblem(win)).toBe(before)
    win.runtime.EventsOn('online', () => {})
    win.runtime.EventsOn('list', () => {})
    await win.go.operation.Operation.Get().catch(() => {})
    expect(accessProblem(win)).toBe(after)
    // no event stream that could only be refused, one for every event otherwise
    expect(win.opened).toHaveLength(streams)
  })
})

describe('desktop transport', () => {
  it('sends {name, args} and settles on the JSON reply', async () => {
    const sent = []
    const win = {
      webkit: {
        messageHandlers: {
          quorvel: {
            postMessage: async (msg) => {
              sent.push(msg)
              if (msg.name === 'operation.Operation.ReConnect') return '{"error":"Conenct error :no such port"}'
              if (msg.name === 'main.App.Version') return '{"result":0}'
              return JSON.stringify({ result: msg.args })
            },
          },
        },
      },
    }
    const go = installBridge(win)
    await expect(go.operation.Operation.AppointRunModel(2, 49)).resolves.toEqual([2, 49])
    await expect(go.main.App.Version()).resolves.toBe(0)
    await expect(go.operation.Operation.ReConnect(3)).rejects.toBe('Conenct error :no such port')
    await win.runtime.WindowSetTheme('dark')
    expect(sent.map((m) => m.name)).toEqual([
      'operation.Operation.AppointRunModel',
      'main.App.Version',
      'operation.Operation.ReConnect',
      'runtime.WindowSetTheme',
    ])
    expect(sent[3].args).toEqual(['dark'])

    const got = []
    const off = win.runtime.EventsOn('online', (d) => got.push(d))
    win.__quorvelEvent('online', 1)
    win.__quorvelEvent('other', 5)
    off()
    win.__quorvelEvent('online', 0)
    expect(got).toEqual([1])
  })
})

describe('bridge replies', () => {
  it.each([
    ['{"result":[1,2]}', [1, 2]],
    [{ result: 0 }, 0],
    ['{"result":null}', null],
    ['{}', null],
    [{ error: '' , result: 5 }, 5],
  ])('%j resolves to %j', (reply, out) => {
    expect(settle(reply)).toEqual(out)
  })

  it.each([
    ['{"error":"no response"}', 'no response'],
    [{ error: 'read error' }, 'read error'],
    ['not json', 'bad reply from back end'],
  ])('%j rejects with %j', (reply, text) => {
    expect(() => settle(reply)).toThrow(text)
  })
})
