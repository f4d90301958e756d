import { ref } from 'vue'
import { applyPoll, initialLiveness } from '../logic/freshness.js'

// Whether a monitor's polls are answered: `begin()` numbers a poll as it is asked, `answered`
// files its outcome (answers older than the last one filed are dropped).
export function useLiveness() {
  const state = ref(initialLiveness())
  let asked = 0
  const begin = () => ++asked
  function answered(seq, ok, error) {
    const text = ok ? '' : typeof error === 'string' ? error : error?.message || String(error)
    state.value = applyPoll(state.value, { seq, ok, at: Date.now(), error: text })
  }
  return { state, begin, answered }
}
