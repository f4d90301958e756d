// Points in time as the page shows them: the computer's local date and time, written the way
// the page's language writes them (2026/12/31 20:45:03 in Chinese, 12/31/2026, 20:45:03 in
// English), to the second. The files and events carry RFC 3339 text or milliseconds.
const LOCALES = { zhCn: 'zh-CN', en: 'en-US' }
const formats = new Map()

function formatter(lang, timeZone) {
  const key = `${lang}|${timeZone ?? ''}`
  let f = formats.get(key)
  if (!f) {
    f = new Intl.DateTimeFormat(LOCALES[lang] ?? LOCALES.zhCn, {
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
      hourCycle: 'h23',
      ...(timeZone ? { timeZone } : {}),
    })
    formats.set(key, f)
  }
  return f
}

// `value`: RFC 3339 text, milliseconds since the epoch or a Date. A value that is no point in
// time is given back as it came (the page shows what the file holds rather than nothing).
export function formatDateTime(value, lang, timeZone) {
  if (value === null || value === undefined || value === '') return ''
  const d = value instanceof Date ? value : new Date(value)
  if (Number.isNaN(d.getTime())) return String(value)
  return formatter(lang, timeZone).format(d)
}

// The time of day alone (20:45:03), for "as of" texts.
export function formatTime(value, lang, timeZone) {
  const d = value instanceof Date ? value : new Date(value)
  if (Number.isNaN(d.getTime())) return ''
  return new Intl.DateTimeFormat(LOCALES[lang] ?? LOCALES.zhCn, {
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hourCycle: 'h23',
    ...(timeZone ? { timeZone } : {}),
  }).format(d)
}
