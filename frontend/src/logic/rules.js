// Validation of the add-controller form.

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

// Rules in the form the toolkit's form expects; t is the catalogue's lookup,
// called at validation time so messages follow the language.
export function addFormRules(t) {
  const required = (trigger) => ({
    trigger,
    validator: (_rule, value, cb) => (present(value) ? cb() : cb(new Error(t('error.required')))),
  })
  return {
    model: [required('change')],
    ip: [
      {
        trigger: 'blur',
        validator: (_rule, value, cb) => (isIPv4(value) ? cb() : cb(new Error(t('error.ip')))),
      },
    ],
    port: [required('blur')],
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
  if (!present(form.model)) errors.model = 'error.required'
  if (fields.includes('ip') && !isIPv4(form.ip)) errors.ip = 'error.ip'
  if (fields.includes('port') && !present(form.port)) errors.port = 'error.required'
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
