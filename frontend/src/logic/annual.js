// Annual-plan records as the annual-plan screen holds them.
import { rangeProblem } from './rules.js'

export function annualRecord(no) {
  return { no, priority: 1, week: [], day: [], month: [], daily_plan_no: 1 }
}

// The record a read gives: its first entry with missing lists made empty; null (nothing read)
// gives undefined, so the screen keeps what it shows.
export function recordFromRead(result) {
  if (result == null) return undefined
  const first = Array.isArray(result) ? result[0] : result
  if (!first || typeof first !== 'object') return undefined
  const list = (v) => (Array.isArray(v) ? v : [])
  return { ...first, week: list(first.week), day: list(first.day), month: list(first.month) }
}

// Findings before an annual plan is saved. Errors: no daily plan chosen, a priority left blank
// or outside 0..255. Warnings: a list with nothing ticked (the plan then applies to no day at
// all) and priority 255, the end of the range.
export const ANNUAL_ERRORS = new Set(['annual_no_daily', 'annual_no_priority', 'annual_bad_priority'])

export function annualFindings(record) {
  const findings = []
  const daily = record?.daily_plan_no
  if (!(Number.isInteger(daily) && daily >= 1 && daily <= 8)) findings.push({ kind: 'annual_no_daily' })
  const problem = rangeProblem(record?.priority, 0, 255)
  if (problem === 'blank') findings.push({ kind: 'annual_no_priority' })
  else if (problem) findings.push({ kind: 'annual_bad_priority', value: record.priority, min: 0, max: 255 })
  else if (record.priority === 255) findings.push({ kind: 'annual_priority_255' })
  for (const list of ['week', 'day', 'month'])
    if (!(Array.isArray(record?.[list]) && record[list].length)) findings.push({ kind: `annual_no_${list}` })
  return findings
}

// The record as the controller would hold it, for telling unsaved edits.
export function annualKey(record) {
  const sorted = (v) => (Array.isArray(v) ? [...v].sort((a, b) => a - b) : [])
  return JSON.stringify([record?.priority ?? null, sorted(record?.week), sorted(record?.day), sorted(record?.month), record?.daily_plan_no ?? null])
}
