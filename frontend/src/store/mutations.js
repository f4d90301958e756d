import zhCnToolkit from 'element-plus/es/locale/lang/zh-cn.mjs'
import enToolkit from 'element-plus/es/locale/lang/en.mjs'

export const toolkitLocales = { zhCn: zhCnToolkit, en: enToolkit }

export function initialState() {
  return {
    version: 2,
    mask: false,
    locale: zhCnToolkit,
    light_status: [16, 33, 48, 49],
    machine: false,
    machines: [],
    // The link to the program as the bridge sees it: 'live', 'down', 'refused' or 'events'
    // (bridge.js); `since` is when it last changed. Anything but 'live' makes what the page
    // shows stale.
    connection: { state: 'live', since: 0 },
  }
}

// The store's mutations as plain functions of the state, so they test without
// a page.
export const mutations = {
  locale(state, lang) {
    state.locale = lang === 'zhCn' ? zhCnToolkit : enToolkit
  },
  select(state, m) {
    state.machine = m || false
  },
  machines(state, list) {
    // Get answers null for an empty registry.
    state.machines = Array.isArray(list) ? list : []
    if (state.machine) {
      const fresh = state.machines.find((x) => x && x.id === state.machine.id)
      if (fresh) state.machine = fresh
    }
  },
  mask(state, flag) {
    state.mask = !!flag
  },
  version(state, n) {
    state.version = n
  },
  connection(state, c) {
    state.connection = { state: c?.state ?? 'live', since: c?.since ?? 0 }
  },
}

export const getters = {
  select: (state) => state.machine,
  machines: (state) => state.machines,
  // Whether what the page shows can no longer be trusted to be current.
  stale: (state) => state.connection.state !== 'live',
}
