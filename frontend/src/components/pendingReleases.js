import { reactive } from 'vue'

// The back end's pending automatic releases, shared by every widget that shows them (the list's
// tags, the monitors): fetched once for all of them when the first one appears, again on every
// "manual" event and every 15 s, and counted down locally each second while any is shown.
const state = reactive({ list: [], fetchedAt: 0, now: Date.now() })
let users = 0
let ticker = null
let refresher = null
let unsubscribe = null

export async function refreshPending() {
  try {
    const list = await window.go.operation.Operation.PendingReleases()
    state.list = list || []
    state.fetchedAt = Date.now()
    state.now = state.fetchedAt
  } catch {
    // the last list stays
  }
}

export function usePendingReleases() {
  users += 1
  if (users === 1) {
    refreshPending()
    unsubscribe = window.runtime?.EventsOn?.('manual', refreshPending)
    // Nothing counts down while nothing is pending: the tags stay still.
    ticker = setInterval(() => {
      if (state.list.length) state.now = Date.now()
    }, 1000)
    refresher = setInterval(refreshPending, 15000)
  }
  return state
}

export function releasePendingReleases() {
  users -= 1
  if (users > 0) return
  clearInterval(ticker)
  clearInterval(refresher)
  if (typeof unsubscribe === 'function') unsubscribe()
  unsubscribe = null
}
