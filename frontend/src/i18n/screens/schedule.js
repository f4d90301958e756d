// Texts of the schedule screen, one group in each catalogue.
export default {
  zhCn: {},
  en: {},
}
