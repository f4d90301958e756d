// Coalesced runs of one task (fetching the controller list): at most one run in flight, and at
// most one more queued behind it for every request that came in meanwhile. A burst of requests
// so costs two runs, not one per request, and every request's promise settles with a run that
// started after the request was made, so nothing shown is older than the last request by more
// than one run.
export function coalesce(task) {
  let inFlight = null // settles (never rejects) when the current run has ended
  let queued = null // the run after it, shared by every request made meanwhile

  function run() {
    const result = Promise.resolve().then(task)
    inFlight = result.then(
      () => {},
      () => {},
    )
    const mine = inFlight
    inFlight.then(() => {
      if (inFlight === mine) inFlight = null
    })
    return result
  }

  return function request() {
    if (!inFlight) return run()
    if (!queued) {
      queued = inFlight.then(() => {
        queued = null
        return run()
      })
    }
    return queued
  }
}
