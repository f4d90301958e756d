import { reactive } from 'vue'

// The fingerprint of each controller's last snapshot, by id, shared by every row of the list:
// fetched once and then kept current by the "fingerprint" event, so a long list costs one call.
export const fingerprints = reactive({})
let started = false

export function watchFingerprints(win = window) {
  if (started) return
  started = true
  win.runtime.EventsOn('fingerprint', (e) => {
    if (e && e.id != null) fingerprints[e.id] = e.fingerprint
  })
  win.go.operation.Operation.Fingerprints()
    .then((all) => Object.assign(fingerprints, all || {}))
    .catch(() => {
      started = false
    })
}
