// Texts of the snapshot screen, one group in each catalogue.
export default {
  zhCn: {},
  en: {},
}
