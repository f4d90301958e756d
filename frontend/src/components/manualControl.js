import { computed, h, onBeforeUnmount, ref } from 'vue'
import { useI18n } from 'vue-i18n'
import { ElMessageBox } from 'element-plus'
import 'element-plus/es/components/message-box/style/css'
import { dict } from '../i18n/index.js'
import { notifyError, withFeedback } from '../logic/feedback.js'
import {
  commandText,
  formatLeft,
  MAX_HOLD_SECONDS,
  MAX_RELEASE_MINUTES,
  needsConfirmation,
  pendingFor,
  timeLeft,
} from '../logic/manual.js'
import { refreshPending, releasePendingReleases, usePendingReleases } from './pendingReleases.js'

// Manual control of the selected controller for the monitors: the special modes, plans and
// stages ask first, naming the controller, what is forced, how long a stage is held and when it
// is released; any force that would replace a pending automatic release says so; a number typed
// out of range is refused with its range and nothing is sent; a force with "release after" > 0
// goes to the timed form of its call, otherwise the plain call is made. Every call has the
// loading overlay and the success or error notice.
export function useManualControl(machine) {
  const { t } = useI18n()
  const op = () => window.go.operation.Operation
  const pending = usePendingReleases()
  onBeforeUnmount(releasePendingReleases)

  const release = computed(() => pendingFor(pending.list, machine()?.id))
  const left = computed(() => timeLeft(release.value, pending.fetchedAt, pending.now))
  // Bumped after every command, so that the action log reads itself again.
  const sent = ref(0)

  async function ask(lines) {
    try {
      await ElMessageBox.confirm(
        h(
          'div',
          lines.map((l) => h('p', l)),
        ),
        t('monitor.confirm_title'),
        {
          confirmButtonText: t('button.confirm'),
          cancelButtonText: t('button.cancel'),
          type: 'warning',
          customClass: 'manual-confirm',
        },
      )
      return true
    } catch {
      return false
    }
  }

  // Refuses, with the field and its range, a "release after" or a hold time (when given) that
  // is not a whole number in range; true when refused, and then nothing is to be sent.
  function inputsRefused({ minutes, hold = 0 }) {
    const bad = (field, max) => {
      notifyError(t('monitor.bad_input', { field: t(field), range: t('monitor.range', { min: 0, max }) }))
      return true
    }
    if (hold === null || hold === undefined) return bad('message.stage_time', MAX_HOLD_SECONDS)
    if (minutes === null || minutes === undefined) return bad('monitor.release_after', MAX_RELEASE_MINUTES)
    return false
  }

  // Asks when it must; false when the operator cancelled. Special modes, plans and stages always
  // ask; any force says when it will be released and whether it replaces a pending release.
  async function confirmForce(what, special, minutes, extra = []) {
    const name = machine()?.name ?? ''
    const lines = [
      special ? t('monitor.confirm_mode', { name, mode: what }) : t('monitor.confirm_force', { name, what }),
      ...extra,
      minutes > 0 ? t('monitor.confirm_release', { minutes }) : t('monitor.confirm_no_release'),
    ]
    if (release.value) lines.push(t('monitor.confirm_replace', { left: formatLeft(left.value) }))
    if (!special && !extra.length && !release.value) return true
    return ask(lines)
  }

  async function send(call) {
    const outcome = await withFeedback(call)
    sent.value += 1
    refreshPending()
    return outcome
  }

  function describe(command, value) {
    const { key, values } = commandText(command, value, dict)
    return t(key, values)
  }

  async function forceMode(mode, minutes = 0) {
    const id = machine()?.id
    if (inputsRefused({ minutes })) return null
    if (!(await confirmForce(dict('run_mode', mode), needsConfirmation(mode), minutes))) return null
    return send(() => (minutes > 0 ? op().AppointRunModelTimed(id, mode, minutes) : op().AppointRunModel(id, mode)))
  }

  async function forcePlan(plan, minutes = 0) {
    const id = machine()?.id
    if (inputsRefused({ minutes })) return null
    const lines = [t('message.monitor_control_tips')]
    if (!(await confirmForce(describe('AppointPlan', plan), false, minutes, lines))) return null
    return send(() => (minutes > 0 ? op().AppointPlanTimed(id, plan, minutes) : op().AppointPlan(id, plan)))
  }

  // `stage.time` is null while the hold time typed is not a whole number in range.
  async function forceStage(stage, minutes = 0) {
    const id = machine()?.id
    if (inputsRefused({ minutes, hold: stage.time })) return null
    const hold = stage.time > 0 ? t('monitor.confirm_hold', { time: stage.time }) : t('monitor.confirm_hold_forever')
    if (!(await confirmForce(describe('AppointStage', stage), false, minutes, [hold]))) return null
    return send(() => (minutes > 0 ? op().AppointStageTimed(id, stage, minutes) : op().AppointStage(id, stage)))
  }

  function quit() {
    const id = machine()?.id
    return send(() => op().QuitAppoint(id))
  }

  return { release, left, sent, forceMode, forcePlan, forceStage, quit, describe, inputsRefused }
}
