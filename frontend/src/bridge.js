/*
 * The bridge between the pages and the back end. This is the only module that
 * knows how calls travel; pages use window.go.… and window.runtime alone.
 *
 * Installed on window:
 *   window.go.operation.Operation.<Method>(...args) -> Promise<result>
 *   window.go.main.App.Version()                    -> Promise<number>
 *   window.runtime.EventsOn(name, fn)  -> function that unsubscribes fn
 *   window.runtime.EventsOff(name)     removes every handler of name
 *   window.runtime.WindowSetTitle(title)
 *   window.runtime.WindowSetTheme("light" | "dark" | "system")
 *   window.runtime.SystemTheme()       -> Promise<"light" | "dark">
 *   window.runtime.SaveFile(name, text) -> Promise<path | name | null>: the window's save
 *                                          dialog; in a browser, a download
 * Every call resolves with the method's JSON result or rejects with the
 * error text (a plain string). An operation on a controller called without a
 * controller id is refused here with NO_CONTROLLER, nothing sent. traceCalls()
 * and recentFailure() tell the notices which call failed, for which controller.
 *
 * Wire protocol, desktop window (detected by
 * window.webkit.messageHandlers.quorvel):
 *   window.webkit.messageHandlers.quorvel.postMessage({name, args}) returns a
 *   Promise (a script message handler with reply) resolving with the JSON
 *   text {"result": …} or {"error": "text"}.
 *   name is "operation.Operation.<Method>", "main.App.Version", or a runtime
 *   verb: "runtime.WindowSetTitle" (args [title]), "runtime.WindowSetTheme"
 *   (args ["light"|"dark"|"system"]), "runtime.SystemTheme" (no args, result
 *   "light" or "dark").
 *   Events: the back end calls window.__quorvelEvent(name, data).
 *
 * Wire protocol, browser mode (quorvel --serve):
 *   The token arrives once as #token=… in the address; it is kept in
 *   sessionStorage and removed from the address bar.
 *   POST /api/call, body {"name", "args"}, header Authorization: Bearer TOKEN
 *     -> 200 {"result": …} | 200 {"error": "text"} | 400 {"error": "text"}.
 *   Events: EventSource /api/events?token=TOKEN, "event: online",
 *   "data: <status>"; "event: list", "data: <id>" when a controller joins or
 *   leaves the list.
 *   A page opened without a token (a bookmark, a new tab) or whose token is
 *   refused (401, the server started again) cannot call anything:
 *   accessProblem() says which, so the frame can say what to open instead.
 *   The bridge watches its own connection (connectionState(), onConnection()):
 *   'live'; 'down' when a call cannot reach the program (stopped); 'refused'
 *   when a call or the event stream is answered 401 (started again with a new
 *   token); 'events' when calls go through but the event stream was refused
 *   (503: too many pages) or dropped. The stream is opened again after a wait
 *   that doubles up to 30 s (logic/backoff.js); reconnectWith(text) takes the
 *   address (or token) the program printed and reloads the page with it.
 *   The window title is document.title; the window theme is the document's
 *   color-scheme, "system" following prefers-color-scheme.
 */

import { backoff } from './logic/backoff.js'

const OPERATION_METHODS = [
  // registry
  'LoadHistory', 'Get', 'Add', 'Delete', 'ReConnect', 'LoadComm', 'Edit',
  // monitoring and manual control
  'RunStatus_4590', 'RunModel_4590', 'ReadRunning', 'GPSTiming',
  'AppointPlan', 'AppointStage', 'AppointRunModel', 'QuitAppoint',
  // forces with an automatic release, pending releases, operator action log
  'AppointPlanTimed', 'AppointStageTimed', 'AppointRunModelTimed', 'PendingReleases', 'ActionLog',
  // basic settings
  'Time_4590', 'TimeZone_4590', 'TimeZoneSeconds_4590', 'ReadPhaseNum_4590', 'ReadPhaseConfig_4590', 'WritePhaseConfig_4590',
  'ReadCountDown_4590', 'WriteCountDown_4590',
  // stages and plans
  'ReadStage_4590', 'WriteStage_4590', 'ReadPlan_4590', 'WritePlan_4590',
  'ReadScheme_4590', 'WriteScheme_4590',
  // when the cached plans and stages were read, and dropping them to read again
  'CacheTimes', 'ForgetCache',
  // daily and annual plans
  'ReadDailyPlan_4590', 'WriteDailyPlan_4590', 'ReadYearPlan_4590', 'WriteYearPlan_4590',
  // configuration snapshots
  'TakeSnapshot', 'LoadSnapshot', 'CompareSnapshots', 'RestoreSnapshot', 'Fingerprints',
  // work on many controllers at once: jobs that answer at once, followed through FleetJob
  'FleetBackup', 'FleetDrift', 'FleetPushPreview', 'FleetPushApply', 'FleetJob', 'FleetCancel',
  'FleetSections', 'FleetFileName',
  // restores that did not finish
  'InterruptedRestores', 'ResumeRestore', 'RollBackRestore', 'DismissRestore',
  // protocol trace
  'TraceRows', 'TraceFrame', 'SaveTrace',
]

const TOKEN_KEY = 'quorvel.token'

// Operations whose first argument is the controller they act on. A call of one without a
// controller (a screen opened with nothing selected) is refused here, before anything is sent:
// the back end would answer an unknown id with an empty result and no error, which a screen
// would take for success.
const CONTROLLER_METHODS = new Set([
  'RunStatus_4590', 'RunModel_4590', 'ReadRunning', 'GPSTiming',
  'AppointPlan', 'AppointStage', 'AppointRunModel', 'QuitAppoint',
  'AppointPlanTimed', 'AppointStageTimed', 'AppointRunModelTimed', 'ActionLog',
  'Time_4590', 'TimeZone_4590', 'ReadPhaseConfig_4590', 'WritePhaseConfig_4590',
  'ReadCountDown_4590', 'WriteCountDown_4590',
  'ReadStage_4590', 'WriteStage_4590', 'ReadPlan_4590', 'WritePlan_4590',
  'ReadScheme_4590', 'WriteScheme_4590',
  'ReadDailyPlan_4590', 'WriteDailyPlan_4590', 'ReadYearPlan_4590', 'WriteYearPlan_4590',
  'TakeSnapshot', 'RestoreSnapshot',
])
export const NO_CONTROLLER = 'no controller selected'
const isControllerId = (id) => Number.isInteger(id) && id > 0

// Per window: null, 'missing' (browser mode without a token) or 'refused'.
const access = new WeakMap()
export function accessProblem(win = globalThis.window) {
  return access.get(win) ?? null
}

// Per window: the connection as the bridge last saw it (see the header).
const connections = new WeakMap()
function connectionOf(win) {
  // No window (the build's drawing of the first screen): live, and nothing to hear of.
  if (!win) return { state: 'live', since: 0, listeners: new Set() }
  let c = connections.get(win)
  if (!c) {
    c = { state: 'live', since: Date.now(), listeners: new Set() }
    connections.set(win, c)
  }
  return c
}
export function connectionState(win = globalThis.window) {
  const { state, since } = connectionOf(win)
  return { state, since }
}
export function onConnection(fn, win = globalThis.window) {
  const c = connectionOf(win)
  c.listeners.add(fn)
  return () => c.listeners.delete(fn)
}
function setConnection(win, state) {
  const c = connectionOf(win)
  if (c.state === state) return
  c.state = state
  c.since = Date.now()
  for (const fn of c.listeners) {
    try {
      fn({ state, since: c.since })
    } catch (e) {
      console.error(e)
    }
  }
}

// The calls a piece of page code starts while it runs (synchronously), with how each failed,
// so that a notice can say which operation failed for which controller. The failures of the
// last moments are kept too, for calls started later in an async task.
let tracing = null
const recentFailures = []
export function traceCalls(fn) {
  const calls = []
  const outer = tracing
  tracing = calls
  try {
    return { value: fn(), calls }
  } finally {
    tracing = outer
  }
}
export function recentFailure(text, within = 5000) {
  const now = Date.now()
  for (let i = recentFailures.length - 1; i >= 0; i--) {
    const f = recentFailures[i]
    if (now - f.at > within) break
    if (f.text === text) return f
  }
  return null
}
function traced(method, args, promise) {
  const record = { method, args, text: null, at: 0 }
  tracing?.push(record)
  return promise.catch((e) => {
    record.text = typeof e === 'string' ? e : String(e?.message ?? e)
    record.at = Date.now()
    recentFailures.push(record)
    if (recentFailures.length > 32) recentFailures.shift()
    throw e
  })
}

// The token in what the operator pasted: the address the program printed (…/#token=T) or T.
export function tokenIn(text) {
  const s = String(text ?? '').trim()
  const m = /[#&]token=([^&\s]*)/.exec(s)
  if (m) return decodeURIComponent(m[1])
  return /^[A-Za-z0-9._~+/=-]+$/.test(s) ? s : ''
}

// Opens the pages again with the address or token the program printed at its (new) start:
// the same screen when it is this page's address, else the printed address.
export function reconnectWith(text, win = globalThis.window) {
  const token = tokenIn(text)
  if (!token) return false
  let target = null
  try {
    target = /^https?:\/\//i.test(String(text).trim()) ? new URL(String(text).trim()) : null
  } catch {
    target = null
  }
  if (target && target.origin !== win.location.origin) {
    win.location.assign(target.href)
    return true
  }
  try {
    win.sessionStorage.setItem(TOKEN_KEY, token)
  } catch {
    /* storage refused: the address carries it */
  }
  win.location.hash = `token=${encodeURIComponent(token)}`
  win.location.reload()
  return true
}

// Turns a reply envelope into the call's outcome.
export function settle(reply) {
  let body = reply
  if (typeof reply === 'string') {
    try {
      body = JSON.parse(reply)
    } catch {
      throw 'bad reply from back end'
    }
  }
  if (body && typeof body === 'object' && 'error' in body && body.error != null && body.error !== '') {
    throw String(body.error)
  }
  return body && typeof body === 'object' && 'result' in body ? body.result : null
}

// Takes #token=… out of the address (once) and keeps it for the tab's life.
export function takeToken(win) {
  const m = /(?:^#|&)token=([^&]*)/.exec(win.location.hash || '')
  if (m) {
    const token = decodeURIComponent(m[1])
    try {
      win.sessionStorage.setItem(TOKEN_KEY, token)
    } catch {
      /* storage refused: the token still serves this page */
    }
    win.history.replaceState(win.history.state, '', win.location.pathname + win.location.search)
    return token
  }
  try {
    return win.sessionStorage.getItem(TOKEN_KEY) || ''
  } catch {
    return ''
  }
}

function makeHandlers() {
  const handlers = new Map()
  return {
    on(name, fn) {
      if (!handlers.has(name)) handlers.set(name, new Set())
      handlers.get(name).add(fn)
      return () => handlers.get(name)?.delete(fn)
    },
    off(name) {
      handlers.delete(name)
    },
    emit(name, data) {
      for (const fn of handlers.get(name) || []) {
        try {
          fn(data)
        } catch (e) {
          console.error(e)
        }
      }
    },
  }
}

function parseEventData(text) {
  try {
    return JSON.parse(text)
  } catch {
    return text
  }
}

function desktopTransport(win) {
  const port = win.webkit.messageHandlers.quorvel
  const handlers = makeHandlers()
  win.__quorvelEvent = (name, data) => handlers.emit(name, data)
  const call = async (name, args = []) => settle(await port.postMessage({ name, args }))
  return {
    call,
    // The window's own bridge does not drop: there is nothing to retry.
    retryNow: async () => {},
    handlers,
    setTitle: (title) => call('runtime.WindowSetTitle', [title]),
    setTheme: (mode) => call('runtime.WindowSetTheme', [mode]),
    systemTheme: () => call('runtime.SystemTheme', []),
    saveFile: (name, text) => call('runtime.SaveFile', [name, text]),
  }
}

function browserTransport(win) {
  const token = takeToken(win)
  if (!token) access.set(win, 'missing')
  const handlers = makeHandlers()
  // What the calls last found (reached, 'down' or 'refused') and whether the stream is open.
  let reach = 'reached'
  let stream = 'open'
  const update = () => {
    if (!token) return
    setConnection(win, reach !== 'reached' ? reach : stream === 'open' ? 'live' : 'events')
  }
  const call = async (name, args = []) => {
    let res
    try {
      res = await win.fetch('/api/call', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
        body: JSON.stringify({ name, args }),
      })
    } catch (e) {
      reach = 'down'
      update()
      throw `network error: ${e?.message || e}`
    }
    if (res.status === 401) access.set(win, token ? 'refused' : 'missing')
    const back = reach !== 'reached' && res.status !== 401
    reach = res.status === 401 ? 'refused' : 'reached'
    update()
    // The program answers again: its stream need not wait for the end of the current wait.
    if (back && retry) {
      win.clearTimeout(retry)
      open()
    }
    const text = await res.text()
    let body
    try {
      body = JSON.parse(text)
    } catch {
      throw `HTTP ${res.status}`
    }
    if (!res.ok && !(body && body.error)) throw `HTTP ${res.status}`
    return settle(body)
  }

  // The event stream. EventSource gives up for good on an answer other than 200 (401, 503 when
  // the program serves as many streams as it will) and retries on its own, quietly, when a
  // stream drops; either way the page would go on showing old states as live. So every error
  // closes it, a call asks the program whether it is there and takes this page's token, and the
  // stream is opened again after a growing wait; the pages hear of each change of the
  // connection and fetch what they show again once it is live.
  const events = new Set()
  const waits = backoff()
  let source = null
  let retry = null
  const attach = (name) =>
    source?.addEventListener(name, (e) => handlers.emit(name, parseEventData(e.data)))
  const open = () => {
    retry = null
    source = new win.EventSource(`/api/events?token=${encodeURIComponent(token)}`)
    for (const name of events) attach(name)
    source.onopen = () => {
      waits.reset()
      reach = 'reached'
      stream = 'open'
      update()
    }
    source.onerror = () => {
      source?.close?.()
      source = null
      stream = 'closed'
      update()
      // A call tells a stopped program (down) from a new token (refused) from a full stream cap.
      call('main.App.Version', []).catch(() => {})
      // Only the printed address helps a refused token: no point asking again with this one.
      retry = win.setTimeout(() => (reach === 'refused' ? (retry = null) : open()), waits.next())
    }
  }
  const listen = (name) => {
    if (events.has(name)) return
    events.add(name)
    // Without a token the stream would only be refused, again and again.
    if (!token) return
    if (!source && !retry) open()
    else attach(name)
  }
  // The banner's "retry now".
  const retryNow = () => {
    if (!token || source) return call('main.App.Version', []).then(() => {})
    if (retry) win.clearTimeout(retry)
    open()
    return call('main.App.Version', []).then(() => {})
  }

  const dark = win.matchMedia ? win.matchMedia('(prefers-color-scheme: dark)') : null
  const systemTheme = () => (dark && dark.matches ? 'dark' : 'light')
  let mode = 'system'
  const apply = () => {
    const scheme = mode === 'system' ? systemTheme() : mode
    const root = win.document.documentElement
    root.style.colorScheme = scheme
    root.dataset.windowTheme = scheme
  }
  dark?.addEventListener?.('change', () => mode === 'system' && apply())

  return {
    call,
    retryNow,
    handlers: {
      on(name, fn) {
        listen(name)
        return handlers.on(name, fn)
      },
      off: handlers.off,
    },
    setTitle: async (title) => {
      win.document.title = title
    },
    setTheme: async (m) => {
      mode = m === 'dark' || m === 'light' ? m : 'system'
      apply()
    },
    systemTheme: async () => systemTheme(),
    saveFile: async (name, text) => {
      const url = win.URL.createObjectURL(new win.Blob([text], { type: 'application/x-yaml' }))
      const a = win.document.createElement('a')
      a.href = url
      a.download = name
      win.document.body.appendChild(a)
      a.click()
      a.remove()
      win.setTimeout(() => win.URL.revokeObjectURL(url), 10000)
      return name
    },
  }
}

// Asks the program at once whether it is back, rather than at the end of the current wait.
const retryNows = new WeakMap()
export function retryConnection(win = globalThis.window) {
  return retryNows.get(win)?.() ?? Promise.resolve()
}

export function installBridge(win = window) {
  const t = win.webkit?.messageHandlers?.quorvel ? desktopTransport(win) : browserTransport(win)
  const Operation = {}
  for (const m of OPERATION_METHODS) {
    const controller = CONTROLLER_METHODS.has(m)
    Operation[m] = (...args) =>
      traced(
        m,
        args,
        controller && !isControllerId(args[0])
          ? Promise.reject(NO_CONTROLLER)
          : t.call(`operation.Operation.${m}`, args),
      )
  }
  win.go = {
    operation: { Operation },
    main: { App: { Version: () => t.call('main.App.Version', []) } },
  }
  win.runtime = {
    EventsOn: (name, fn) => t.handlers.on(name, fn),
    EventsOff: (name) => t.handlers.off(name),
    WindowSetTitle: (title) => t.setTitle(title),
    WindowSetTheme: (mode) => t.setTheme(mode),
    SystemTheme: () => t.systemTheme(),
    SaveFile: (name, text) => t.saveFile(name, text),
  }
  retryNows.set(win, t.retryNow)
  return win.go
}
