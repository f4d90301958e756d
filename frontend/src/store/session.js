import { markRaw } from 'vue'
import { coalesce } from '../logic/coalesce.js'
import { useStore } from './index.js'

// What the page asks the back end once for its whole life, and the one list fetch every part
// of the page shares: the router (a screen reached by its address must find its controller
// before it is drawn), the frame (events) and the screens (after a change).
const op = () => window.go.operation.Operation

// One Get in flight at a time, and one more after it when requests came meanwhile: a burst of
// "online" events costs two fetches, not one per event. Resolves with the list as fetched.
export const fetchList = coalesce(async () => {
  const list = await op().Get()
  // Read-only records, replaced whole by the next fetch: not made reactive one by one, which
  // for thousands of controllers would cost more than drawing the page of rows.
  useStore().commit('machines', Array.isArray(list) ? markRaw(list) : list)
  return list
})

// The back end reads the history file once a run; every page asks it to (a second page joins
// the list as it is, under the ids the other pages hold), then fetches the list.
let started = null
export function startList() {
  if (!started) {
    started = (async () => {
      try {
        await op().LoadHistory()
      } catch {
        /* not shown: the list says what there is */
      }
      try {
        await fetchList()
      } catch {
        /* not shown at start: the list stays as it was */
      }
    })()
  }
  return started
}

// The program's edition, read before any edition-bound control is drawn (the side menu's second
// monitor): once for a page opened on another screen, and again (`again`) each time the list opens.
// Resolves with whether it was read.
let edition = null
export function readEdition(again = false) {
  if (!edition || again) {
    edition = window.go.main.App.Version()
      .then((n) => {
        useStore().commit('version', n)
        return true
      })
      .catch(() => {
        // Not known: asked again by the next screen that needs it.
        edition = null
        return false
      })
  }
  return edition ?? Promise.resolve(false)
}
