// A failed call in words an operator can act on: what failed (a read, a change, a manual
// command), for which controller, why as far as the text tells, and what to try; the back end's
// own text stays beside it for the log. Pure: it returns catalogue keys and their values.
import { NO_CONTROLLER } from '../bridge.js'

// What a call does, by the operation's name; the flag forms read when the flag is 0.
const FLAGGED = new Set(['Time_4590', 'TimeZone_4590'])
export function callKind(method, args = []) {
  if (!method) return null
  if (FLAGGED.has(method)) return Number(args[1]) === 0 ? 'read' : 'write'
  if (/^(Appoint|QuitAppoint|GPSTiming)/.test(method)) return 'command'
  if (/^(Write|Restore|Add|Edit|Delete|ReConnect|FleetPushApply)/.test(method)) return 'write'
  return 'read'
}

// Why, from the text: the link's, the client's and the bridge's words.
const CAUSES = [
  ['no_controller', (s) => s === NO_CONTROLLER],
  ['program_down', (s) => /^network error/i.test(s)],
  ['token_refused', (s) => /^HTTP 401\b|^unauthori[sz]ed$/i.test(s)],
  ['busy', (s) => s === 'busy'],
  ['no_answer', (s) => /i\/o timeout|no response|timed? ?out|deadline/i.test(s)],
  ['unreachable', (s) => /connection refused|ECONNREFUSED|network is unreachable|no route to host/i.test(s)],
  ['rejected', (s) => /^(read error|write error|set error|write timeZone error|ip error)\b/.test(s)],
  ['link', (s) => /^Conenct error/.test(s)],
  ['bad_reply', (s) => /^(error address|bad reply)/.test(s)],
]
export function failureCause(text) {
  const s = String(text ?? '').trim()
  for (const [cause, test] of CAUSES) if (test(s)) return cause
  return null
}

// { title, cause, advice }: keys (with `values`) of the sentence, or null when the text is not a
// known call's failure (a page's own message, already in the page's language), which is shown as
// it is.
// `call` is { method, args } when known; `controller` the record the call was for, if any.
export function describeFailure(text, call, controller) {
  // Only a call's own text: a page's message that quotes one ("could not check …: i/o timeout")
  // is already a sentence.
  const kind = callKind(call?.method, call?.args)
  if (!kind) return null
  const cause = failureCause(text)
  const name = controller?.name || controller?.address || ''
  const values = { name, address: controller?.address || '' }
  const scope = cause === 'no_controller' || cause === 'program_down' || cause === 'token_refused'
  return {
    title: scope ? null : `failure.${kind}${name ? '' : '_unnamed'}`,
    // an unknown cause is left to the technical text beside the sentence
    cause: cause && `failure.cause.${cause}${(cause === 'no_answer' || cause === 'unreachable') && !values.address ? '_unaddressed' : ''}`,
    advice: `failure.try.${cause ?? 'other'}`,
    values,
    kind,
  }
}
