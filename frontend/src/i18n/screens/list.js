// Texts of the list screen, one group in each catalogue.
export default {
  zhCn: {},
  en: {},
}
