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

  // The lists named in `lists` ("plans", "stages") read afresh from the controller, under the
  // loading overlay; the back end's copy of both is dropped first, so a list not named here is
  // read from the controller the next time it is asked for. Resolves to { plans, stages }: true
  // for each list now read from the controller, else the error text of its read (or null when
  // it was not asked for). With `notice`, the success or the error notice follows.
  async function reread({ lists = ['plans', 'stages'], notice = true } = {}) {
    const id = machine()?.id
    const loading = openLoading()
    const outcome = { plans: null, stages: null }
    const reads = {
      plans: async () => (plans.value = (await op().ReadPlan_4590(id)) || []),
      stages: async () => (stages.value = forcibleStages(await op().ReadStage_4590(id))),
    }
    try {
      await op().ForgetCache(id)
      for (const list of lists) {
        try {
          await reads[list]()
          outcome[list] = true
        } catch (e) {
          outcome[list] = errorText(e)
        }
      }
    } catch (e) {
      for (const list of lists) outcome[list] = errorText(e)
    } finally {
      // A list that could not be read is still the copy read before, at its own time.
      const times = await readTimes(id)
      if (outcome.plans === true) plansAt.value = times.plans
      if (outcome.stages === true) stagesAt.value = times.stages
      loading.close()
    }
    const failed = lists.map((l) => outcome[l]).find((o) => o !== true)
    if (notice && failed) notifyError(failed)
    else if (notice) notifySuccess()
    return outcome
  }

  return { plans, stages, plansAt, stagesAt, load, reread }
}

function errorText(e) {
  return typeof e === 'string' ? e : e?.message || String(e)
}
