// Two catalogue texts shown as one label: run together in Chinese ("信号机时间"), a blank
// between them in English ("Device Time").
export function joinLabels(lang, ...texts) {
  return texts.join(lang === 'zhCn' ? '' : ' ')
}
