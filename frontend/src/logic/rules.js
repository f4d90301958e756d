// Validation of the add and edit controller form.

// Four decimal parts joined by dots; each part is 250-255, 200-249, a
// three-digit number starting with 0 or 1 (007, 192), or one or two digits
// without a leading zero (0-99).
const PART = '(25[0-5]|2[0-4]\\d|[01]\\d\\d|[1-9]?\\d)'
export const IPV4 = new RegExp(`^(${PART}\\.){3}${PART}$`)

export function isIPv4(text) {
  return typeof text === 'string' && IPV4.test(text)
}

function present(v) {
  return !(v === undefined || v === null || (typeof v === 'string' && v.trim() === ''))
}

export const NAME_MAX = 64

// A name is required and at most 64 characters once trimmed; the key of its problem or ''.
export function nameProblem(name) {
  if (typeof name !== 'string' || name.trim() === '') return 'error.required'
  return [...name.trim()].length > NAME_MAX ? 'list.name_too_long' : ''
}

// A port is a whole number 1 to 65535, typed or given as a number; never brought into range.
export function portNumber(port) {
  if (typeof port === 'number') return Number.isInteger(port) && port >= 1 && port <= 65535 ? port : null
  if (typeof port !== 'string' || !/^\s*\d+\s*$/.test(port)) return null
  const n = Number(port.trim())
  return n >= 1 && n <= 65535 ? n : null
}
export function portProblem(port) {
  if (!present(port)) return 'error.required'
  return portNumber(port) === null ? 'list.port_range' : ''
}

// Rules in the form the toolkit's form expects; t is the catalogue's lookup,
// called at validation time so messages follow the language.
export function addFormRules(t) {
  const required = (trigger) => ({
    trigger,
    validator: (_rule, value, cb) => (present(value) ? cb() : cb(new Error(t('error.required')))),
  })
  const by = (problem, trigger) => ({
    trigger,
    validator: (_rule, value, cb) => {
      const key = problem(value)
      return key ? cb(new Error(t(key, { max: NAME_MAX }))) : cb()
    },
  })
  return {
    name: [by(nameProblem, 'blur')],
    model: [required('change')],
    ip: [
      {
        trigger: 'blur',
        validator: (_rule, value, cb) => (isIPv4(value) ? cb() : cb(new Error(t('error.ip')))),
      },
    ],
    port: [by(portProblem, 'blur')],
    address: [required('change')],
  }
}

// The fields validated for a model: serial controllers need a port name,
// the others an address and port.
export function shownFields(model) {
  return model === 2 ? ['name', 'model', 'address'] : ['name', 'model', 'ip', 'port']
}

// Checks a form record the way the dialog does; returns {field: key} for
// every failing field that is shown.
export function validateAdd(form) {
  const errors = {}
  const fields = shownFields(form.model)
  if (nameProblem(form.name)) errors.name = nameProblem(form.name)
  if (!present(form.model)) errors.model = 'error.required'
  if (fields.includes('ip') && !isIPv4(form.ip)) errors.ip = 'error.ip'
  if (fields.includes('port') && portProblem(form.port)) errors.port = portProblem(form.port)
  if (fields.includes('address') && !present(form.address)) errors.address = 'error.required'
  return errors
}

export function defaultAddForm() {
  return {
    port: 4001,
    model: 3,
    canalization: { type: 2, left_in: 1, right_in: 3, sidewalk: 2, sidewalk2: 4 },
  }
}

// The record sent to Add or Edit: the form as it stands, its name trimmed and its port a number.
export function formRecord(form) {
  const record = JSON.parse(JSON.stringify(form))
  if (typeof record.name === 'string') record.name = record.name.trim()
  // The fixed wait is a serial line's; a network controller never carries it.
  if (record.model !== 2) delete record.fixed_wait
  if (record.port !== undefined && portNumber(record.port) !== null) record.port = portNumber(record.port)
  return record
}

// The edit form of a listed controller.
export function editForm(row) {
  const c = row?.canalization || {}
  return {
    name: row?.name ?? '',
    model: row?.model,
    ip: row?.ip ?? '',
    port: row?.port || 4001,
    // For UDP the back end fills the address in from ip and port.
    address: row?.model === 2 ? (row?.address ?? '') : '',
    canalization: c.type === 1 || c.type === 2 ? { ...c } : defaultAddForm().canalization,
    // A serial controller's choice of the fixed wait stays what it was unless changed.
    ...(row?.model === 2 ? { fixed_wait: row?.fixed_wait === true } : {}),
  }
}

// ---- number fields of the configuration screens ----

// Values that travel as two bytes and read back as signed 16-bit numbers: anything above this
// would come back negative.
export const INT16_MAX = 32767

// Why a number field cannot be sent as shown: 'blank' (nothing entered), 'range' (not a whole
// number within min..max), or '' when it can. The value is never brought into range: what the
// screen shows is what is sent, or nothing is.
export function rangeProblem(value, min, max) {
  if (value === undefined || value === null || value === '') return 'blank'
  const n = typeof value === 'number' ? value : Number(value)
  if (!Number.isInteger(n) || n < min || n > max) return 'range'
  return ''
}
