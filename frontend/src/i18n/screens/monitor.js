// Texts of the monitor screen, one group in each catalogue.
export default {
  zhCn: {},
  en: {},
}
