import { ref } from 'vue'
import { forcibleStages } from '../logic/manual.js'
import { notifyError, notifySuccess, openLoading } from '../logic/feedback.js'

// The plans and stages the multiple monitor offers for forcing, with when the back end's copy
// of each was read from (or written to) the controller. The first load takes what the back end
// has cached; `reread` drops that copy and reads both lists from the controller again.
export function useControllerCopy(machine, isShown) {
  const op = () => window.go.operation.Operation
  const plans = ref([])
  const stages = ref([])
  // ISO-8601 times from CacheTimes, null while no copy was read.
  const plansAt = ref(null)
  const stagesAt = ref(null)

  async function readTimes(id) {
    try {
      const times = (await op().CacheTimes(id)) || {}
      return { plans: times.plans ?? null, stages: times.stages ?? null }
    } catch {
      return { plans: null, stages: null }
    }
  }

  // Plans, then stages (not waited for) once the plans came. Resolves when the plan read has
  // settled; read failures leave the lists as they were.
  async function load() {
    const id = machine()?.id
    try {
      const list = await op().ReadPlan_4590(id)
      if (!isShown()) return
      plans.value = list || []
      plansAt.value = (await readTimes(id)).plans
      op()
        .ReadStage_4590(id)
        .then(async (got) => {
          if (!isShown()) return
          stages.value = forcibleStages(got)
          stagesAt.value = (await readTimes(id)).stages
        })
        .catch(() => {})
    } catch {
      // no plans, no stages: the radio groups stay empty; the status still updates
    }
  }

  // Both lists read afresh from the controller, under the loading overlay. Resolves to
  // { plans, stages }: true for each list now read from the controller, or the error text of
  // its read. With `notice`, the success or the error notice follows.
  async function reread({ notice = true } = {}) {
    const id = machine()?.id
    const loading = openLoading()
    const outcome = { plans: true, stages: true }
    try {
      await op().ForgetCache(id)
      try {
        plans.value = (await op().ReadPlan_4590(id)) || []
      } catch (e) {
        outcome.plans = errorText(e)
      }
      try {
        stages.value = forcibleStages(await op().ReadStage_4590(id))
      } catch (e) {
        outcome.stages = errorText(e)
      }
    } catch (e) {
      outcome.plans = outcome.stages = errorText(e)
    } finally {
      // A list that could not be read is still the copy read before, at its own time.
      const times = await readTimes(id)
      if (outcome.plans === true) plansAt.value = times.plans
      if (outcome.stages === true) stagesAt.value = times.stages
      loading.close()
    }
    const failed = [outcome.plans, outcome.stages].find((o) => o !== true)
    if (notice && failed) notifyError(failed)
    else if (notice) notifySuccess()
    return outcome
  }

  return { plans, stages, plansAt, stagesAt, load, reread }
}

function errorText(e) {
  return typeof e === 'string' ? e : e?.message || String(e)
}
