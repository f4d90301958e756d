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
 * error text (a plain string).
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
 *   The window title is document.title; the window theme is the document's
 *   color-scheme, "system" following prefers-color-scheme.
 */

const OPERATION_METHODS = [
  // registry
  'LoadHistory', 'Get', 'Add', 'Delete', 'ReConnect', 'LoadComm', 'Edit',
  // monitoring and manual control
  'RunStatus_4590', 'RunModel_4590', 'ReadRunning', 'GPSTiming',
  'AppointPlan', 'AppointStage', 'AppointRunModel', 'QuitAppoint',
  // forces with an automatic release, pending releases, operator action log
  'AppointPlanTimed', 'AppointStageTimed', 'AppointRunModelTimed', 'PendingReleases', 'ActionLog',
  // basic settings
  'Time_4590', 'TimeZone_4590', 'TimeZoneSeconds_4590', 'ReadPhaseConfig_4590', 'WritePhaseConfig_4590',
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
  // restores that did not finish
  'InterruptedRestores', 'ResumeRestore', 'RollBackRestore', 'DismissRestore',
  // protocol trace
  'TraceRows', 'TraceFrame', 'SaveTrace',
]

const TOKEN_KEY = 'quorvel.token'

// Per window: null, 'missing' (browser mode without a token) or 'refused'.
const access = new WeakMap()
export function accessProblem(win = globalThis.window) {
  return access.get(win) ?? null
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
  const call = async (name, args = []) => {
    let res
    try {
      res = await win.fetch('/api/call', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
        body: JSON.stringify({ name, args }),
      })
    } catch (e) {
      throw `network error: ${e?.message || e}`
    }
    if (res.status === 401) access.set(win, token ? 'refused' : 'missing')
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

  const events = new Set()
  let source = null
  const listen = (name) => {
    if (events.has(name)) return
    events.add(name)
    // Without a token the stream would only be refused, again and again.
    if (!token) return
    if (!source) source = new win.EventSource(`/api/events?token=${encodeURIComponent(token)}`)
    source.addEventListener(name, (e) => handlers.emit(name, parseEventData(e.data)))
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

export function installBridge(win = window) {
  const t = win.webkit?.messageHandlers?.quorvel ? desktopTransport(win) : browserTransport(win)
  const Operation = {}
  for (const m of OPERATION_METHODS) {
    Operation[m] = (...args) => t.call(`operation.Operation.${m}`, args)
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
  return win.go
}
