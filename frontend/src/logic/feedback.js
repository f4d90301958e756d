import { h } from 'vue'
import { ElLoading, ElMessage } from 'element-plus'
import 'element-plus/es/components/loading/style/css'
import 'element-plus/es/components/message/style/css'
import { i18n } from '../i18n/index.js'
import { recentFailure, traceCalls } from '../bridge.js'
import { useStore } from '../store/index.js'
import { describeFailure } from './failure.js'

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

// A short word that all is well again (the program answers again), in the page's language.
export function notifyBack(text) {
  ElMessage({ type: 'success', message: text, duration: 3000, customClass: 'back-notice' })
}

export function notifyWarning(text) {
  ElMessage({ type: 'warning', message: text })
}

// "错误：" in Chinese, "Error: " in English: the word for error and the language's own colon.
export function errorWord() {
  const t = i18n.global.t
  return i18n.global.locale.value === 'zhCn' ? `${t('tip.error')}：` : `${t('tip.error')}: `
}

const asText = (e) => (typeof e === 'string' ? e : e?.message || String(e))

// The controller a failed call was for: its first argument when that is a listed controller's
// id, else the selected one.
function controllerOf(call) {
  let store
  try {
    store = useStore()
  } catch {
    return null
  }
  const id = call?.args?.[0]
  const listed = Number.isInteger(id) && (store.machines || []).find((m) => m && m.id === id)
  return listed || (store.machine && (!Number.isInteger(id) || store.machine.id === id) ? store.machine : null)
}

// The sentence of a failure described by describeFailure: what failed, why, what to try. Chinese
// runs its sentences together; English puts a blank between them.
export function failureSentence(failure, parts = ['title', 'cause', 'advice']) {
  const t = i18n.global.t
  const zh = i18n.global.locale.value === 'zhCn'
  const v = failure.values
  const title = parts.includes('title') && failure.title ? `${t(failure.title, v)}${zh ? '：' : ':'}` : null
  return [title, ...parts.filter((p) => p !== 'title').map((p) => failure[p] && t(failure[p], v))]
    .filter(Boolean)
    .join(zh ? '' : ' ')
}

// An error notice. A call's failure (the bridge's, the link's or the controller's words) is
// said as a sentence in the page's language: what failed, for which controller, why and what
// to try, with the technical text beside it for the log. A failed read stays until dismissed
// (what the screen shows was not read); any other notice may be closed or goes by itself.
// A text that is no call's failure (a page's own message) is shown as it is.
export function notifyError(text, call = recentFailure(text)) {
  const t = i18n.global.t
  const failure = describeFailure(text, call, controllerOf(call))
  if (!failure) {
    ElMessage({ type: 'error', message: `${errorWord()}${text}`, showClose: true })
    return
  }
  const sentence = failureSentence(failure)
  console.warn(`call failed: ${call?.method ?? '?'}: ${text}`)
  const sticky = failure.kind === 'read'
  const shown = `${errorWord()}${sentence}`
  // A notice that stays is put in the lower right corner, out of the way of the screens' own
  // controls; the same failure again replaces its notice, and only the latest few stay.
  if (sticky) {
    const key = `${shown}\n${text}`
    stickyNotices.get(key)?.close()
    stickyNotices.delete(key)
    while (stickyNotices.size >= MAX_STICKY) {
      const [oldest] = stickyNotices.keys()
      stickyNotices.get(oldest).close()
      stickyNotices.delete(oldest)
    }
    const handle = ElMessage({
      ...failureNotice(shown, text),
      duration: 0,
      placement: 'bottom-right',
      onClose: () => stickyNotices.get(key) === handle && stickyNotices.delete(key),
    })
    stickyNotices.set(key, handle)
    return
  }
  ElMessage({ ...failureNotice(shown, text), duration: 6000 })
}

const MAX_STICKY = 3
const stickyNotices = new Map()
const failureNotice = (sentence, text) => ({
  type: 'error',
  showClose: true,
  customClass: 'failure-notice',
  message: h('div', { class: 'failure' }, [
    h('div', { class: 'failure-sentence' }, sentence),
    h('div', { class: 'failure-detail' }, text),
  ]),
})

// Runs one back-end call the user started: overlay, notice, overlay closed. `success` and
// `error` pick the notices one at a time (a read shows only its error, say).
export async function withFeedback(call, { notice = true, success = notice, error = notice } = {}) {
  const loading = openLoading()
  let calls = []
  try {
    const traced = traceCalls(call)
    calls = traced.calls
    const result = await traced.value
    if (success) notifySuccess()
    return { ok: true, result }
  } catch (e) {
    const text = asText(e)
    if (error) notifyError(text, calls.find((c) => c.text === text) || recentFailure(text) || calls[0])
    return { ok: false, error: e }
  } finally {
    loading.close()
  }
}
