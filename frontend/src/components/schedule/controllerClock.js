import { onBeforeUnmount, ref } from 'vue'
import { clockOffset } from '../../logic/clockOffset.js'

// The controller's clock, read once when a screen opens and then followed on this computer's
// clock. `now` stays null while it is not known (no answer, no controller).
export function useControllerClock(readClock) {
  const now = ref(null)
  let offset = null
  const tick = () => {
    if (offset !== null) now.value = new Date(Date.now() + offset)
  }
  const timer = setInterval(tick, 20000)
  onBeforeUnmount(() => clearInterval(timer))
  readClock()
    .then((text) => {
      offset = clockOffset(text)
      tick()
    })
    .catch(() => {})
  return now
}
