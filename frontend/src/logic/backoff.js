// Waits between attempts to reach the program again (the event stream): doubling from the
// first wait up to a ceiling, so that a page left open while the program is stopped asks a few
// times a minute, not many times a second; each wait is spread by up to a fifth (`random`), so
// that the pages refused together by the stream cap do not all come back at the same moment.
export const FIRST_WAIT_MS = 1000
export const LONGEST_WAIT_MS = 30000

export function backoff({ first = FIRST_WAIT_MS, longest = LONGEST_WAIT_MS, random = Math.random } = {}) {
  let base = 0
  return {
    // The wait before the next attempt.
    next() {
      base = base ? Math.min(base * 2, longest) : first
      return Math.round(base * (1 + random() / 5))
    },
    // An attempt went through: the next trouble starts from the first wait again.
    reset() {
      base = 0
    },
  }
}
