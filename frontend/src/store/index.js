import { defineStore } from 'pinia'
import { initialState, mutations, getters } from './mutations.js'

// The one store of the pages, in memory only. Mutations are committed by
// name (store.commit('machines', list)); getters are read by name
// (store.get('select')).
export const useStore = defineStore('main', {
  state: initialState,
  actions: {
    commit(name, payload) {
      const m = mutations[name]
      if (!m) throw new Error(`unknown mutation ${name}`)
      m(this.$state, payload)
    },
    get(name) {
      return getters[name](this.$state)
    },
  },
})
