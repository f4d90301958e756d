import { ElLoading, ElMessage } from 'element-plus'
import 'element-plus/es/components/loading/style/css'
import 'element-plus/es/components/message/style/css'
import { i18n } from '../i18n/index.js'

// The toolkit keeps one full-screen overlay; several calls may be open at
// once (one-click start), so it closes only when the last of them settles.
let open = 0
let overlay = null

export function openLoading() {
  open += 1
  if (!overlay) {
    overlay = ElLoading.service({
      lock: true,
      fullscreen: true,
      text: 'Loading',
      background: 'rgba(0, 0, 0, 0.7)',
    })
  }
  let closed = false
  return {
    close() {
      if (closed) return
      closed = true
      open -= 1
      if (open === 0 && overlay) {
        overlay.close()
        overlay = null
      }
    },
  }
}

export function notifySuccess() {
  ElMessage({ type: 'success', message: i18n.global.t('tip.success'), duration: 1500 })
}

export function notifyWarning(text) {
  ElMessage({ type: 'warning', message: text })
}

export function notifyError(text) {
  ElMessage({ type: 'error', message: `${i18n.global.t('tip.error')}:${text}` })
}

// Runs one back-end call the user started: overlay, notice, overlay closed. `success` and
// `error` pick the notices one at a time (a read shows only its error, say).
export async function withFeedback(call, { notice = true, success = notice, error = notice } = {}) {
  const loading = openLoading()
  try {
    const result = await call()
    if (success) notifySuccess()
    return { ok: true, result }
  } catch (e) {
    if (error) notifyError(typeof e === 'string' ? e : e?.message || String(e))
    return { ok: false, error: e }
  } finally {
    loading.close()
  }
}
