// The controller a screen works on travels in its address (?id=3&at=127.0.0.1:4001), so that a
// reload, a bookmark or a second tab opens the same controller's screen, and a screen is never
// drawn without one: with none to be found it goes back to the list and says so. The address
// rides along because registry ids are given anew when the program starts again.
// The listed controller the query names: the id with the same address; failing that (the
// program started again and numbered them anew), the one controller at that address.
export function pickController(list, query) {
  const rows = (Array.isArray(list) ? list : []).filter(Boolean)
  const id = Number(query?.id)
  const at = query?.at
  const byId = rows.find((m) => m.id === id)
  if (byId && (at === undefined || byId.address === at)) return byId
  if (at === undefined || at === '') return null
  const atAddress = rows.filter((m) => m.address === at)
  return atAddress.length === 1 ? atAddress[0] : null
}

export const controllerQuery = (m) => ({ id: String(m.id), at: m.address ?? '' })

// Whether `query` already names `m` exactly.
export function namesController(query, m) {
  return !!m && query?.id === String(m.id) && query?.at === (m.address ?? '')
}

// The guard of every route with meta.controller. `session`: { store, startList, fetchList,
// readEdition, refuse(reason) }; refuse says why the list is shown instead.
export function controllerGuard(session) {
  return async (to) => {
    if (!to.matched.some((r) => r.meta?.controller)) return true
    const { store } = session
    // The side menu is drawn with the screen: the edition decides its items.
    await session.readEdition()
    let m = store.machine
    if (to.query.id !== undefined && !namesController(to.query, m)) {
      await session.startList()
      let list = store.machines
      m = pickController(list, to.query)
      if (!m) {
        // Not among the controllers this page knows: the registry may have changed since.
        try {
          list = await session.fetchList()
        } catch {
          /* judged on what the page holds */
        }
        m = pickController(list, to.query)
      }
      if (m) store.commit('select', m)
    }
    if (!m || m.model === 1) {
      session.refuse()
      return { path: '/search', replace: true }
    }
    // The address is brought to name the controller once the screen is entered (addressAfter):
    // a redirect here would be a second navigation, and a screen holding edits would ask twice
    // whether to give them up.
    return true
  }
}

// The location that names the selected controller, when `to` (a screen that needs one) does
// not yet; null otherwise. Used after each navigation, as a replace of the query alone.
export function addressAfter(to, machine) {
  if (!to.matched.some((r) => r.meta?.controller) || !machine || namesController(to.query, machine)) return null
  return { path: to.path, query: { ...to.query, ...controllerQuery(machine) }, hash: to.hash, replace: true }
}
