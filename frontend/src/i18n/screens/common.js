// Texts of the common screen, one group in each catalogue.
export default {
  zhCn: {},
  en: {},
}
