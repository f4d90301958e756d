// Texts of the plan screen, one group in each catalogue.
export default {
  zhCn: {},
  en: {},
}
