// The edits of an accordion of numbered plan panels (daily plans, annual plans): which panels
// hold edits not yet saved, against the copy last read or saved, and the questions before such
// edits are given up (another panel opened, or the screen left).
import { reactive } from 'vue'
import { onBeforeRouteLeave } from 'vue-router'
import { confirmDiscard } from '../common/confirmations.js'

// `contents` maps a panel number to what it shows; `key(value)` is its comparable form (what the
// controller would hold); `copy(value)` a deep copy; `name(n)` the panel's title; `open` the ref
// of the open panel.
export function usePanelEdits({ panels, contents, key, copy, name, open, t }) {
  const held = reactive({})
  const heldCopies = {}
  const dirty = (n) => key(contents[n]) !== held[n]
  function hold(n) {
    held[n] = key(contents[n])
    heldCopies[n] = copy(contents[n])
  }
  panels.forEach(hold)

  const editedNames = () => panels.filter(dirty).map(name).join(t('common.list_sep'))

  // For the accordion's before-collapse: leaving the open panel with edits asks first; the edits
  // given up are dropped, so the panel shows what the controller holds.
  async function beforeCollapse() {
    const n = open.value
    if (!n || !dirty(n)) return true
    if (!(await confirmDiscard(t, name(n)))) return false
    contents[n] = copy(heldCopies[n])
    return true
  }

  // Before something replaces every panel (a read of all): true to go on.
  const mayDiscardAll = () => (panels.some(dirty) ? confirmDiscard(t, editedNames()) : true)

  onBeforeRouteLeave(mayDiscardAll)
  return { dirty, hold, beforeCollapse, mayDiscardAll }
}
