import { onBeforeUnmount, ref, shallowRef } from 'vue'
import { applyEvent, applyReport, waitingRows } from '../logic/fleet.js'
import { notifyError, withFeedback } from '../logic/feedback.js'

// One fleet job of a screen: started by a call that answers at once with { job }, followed row
// by row through the "fleet" events, and asked for its report (FleetJob) whenever an event says
// it has ended, or every second when no event comes (the event stream of a browser page may
// drop; the report is the truth). `rows` are the job's rows in the order of the ids, `report`
// the last report, `running` until the engine says the job is over.
const POLL_MS = 1000

export function useFleetJob() {
  const op = () => window.go.operation.Operation
  const rows = ref([])
  const report = shallowRef(null)
  const running = ref(false)
  let job = null
  let wake = null

  const off = window.runtime?.EventsOn?.('fleet', (e) => {
    if (job === null || !e || e.job !== job) return
    rows.value = applyEvent(rows.value, job, e)
    if (e.finished) wake?.()
  })
  onBeforeUnmount(() => {
    off?.()
    job = null
    wake?.()
  })

  // Starts a job with `call()` (FleetBackup(ids, folder), …) over `ids`; resolves with the final
  // report, or null when the job did not start (its error already shown).
  async function start(ids, call) {
    if (running.value) return null
    rows.value = waitingRows(ids)
    report.value = null
    running.value = true
    try {
      const r = await withFeedback(call, { notice: false })
      if (!r.ok) {
        notifyError(typeof r.error === 'string' ? r.error : String(r.error?.message ?? r.error))
        rows.value = []
        return null
      }
      job = r.result?.job ?? null
      if (job === null) return null
      const mine = job
      for (;;) {
        const rep = await op().FleetJob(mine)
        if (job !== mine) return null // left the screen, or another job took its place
        rows.value = applyReport(rows.value, rep)
        report.value = rep
        if (!rep?.running) return rep
        await new Promise((resolve) => {
          const timer = setTimeout(resolve, POLL_MS)
          wake = () => {
            clearTimeout(timer)
            resolve()
          }
        })
        wake = null
      }
    } catch (e) {
      // The report could not be fetched (the program out of reach): what the rows say is what
      // was last heard, and the job may still be running there.
      notifyError(typeof e === 'string' ? e : String(e?.message ?? e))
      return null
    } finally {
      running.value = false
    }
  }

  function cancel() {
    if (job !== null && running.value) op().FleetCancel(job).catch(() => {})
  }

  function clear() {
    rows.value = []
    report.value = null
  }

  return { rows, report, running, start, cancel, clear }
}
