import { createRouter, createWebHistory } from 'vue-router'
import IndexView from '../views/IndexView.vue'
import { menuItems } from '../logic/edition.js'
import { useStore } from '../store/index.js'
import { laterPart } from '../laterPart.js'
import { addressAfter, controllerGuard } from './controllerRoute.js'
import { fetchList, readEdition, startList } from '../store/session.js'
import { i18n } from '../i18n/index.js'
import { notifyWarning } from '../logic/feedback.js'
// The list is the first screen: it comes with the frame rather than as a chunk fetched after
// the frame's script has run, so the first page is drawn without a second round trip.
import SearchView from '../views/SearchView.vue'

// Browser-history routing: the back end answers every route path with the page.
export const routes = [
  {
    path: '/',
    name: 'index',
    component: IndexView,
    redirect: '/search',
    children: [
      { path: '/search', name: 'search', component: SearchView },
      // Operations on the controllers ticked in the list (?ids=…), whichever is selected.
      { path: '/fleet', name: 'fleet', component: laterPart('FleetView') },
      {
        path: '/config4590',
        name: 'config4590',
        component: laterPart('Config4590View'),
        // Every screen of the area works on the selected controller (controllerRoute.js).
        meta: { controller: true },
        // The configuration area opens on its first screen, the monitor, not on an empty pane.
        redirect: (to) => ({ path: menuItems(useStore().version)[0].path, query: to.query }),
        children: [
          { path: '/4590_monitor', name: '4590_monitor', component: laterPart('MonitorView') },
          {
            path: '/4590_monitor_m',
            name: '4590_monitor_m',
            component: laterPart('MultipleMonitorView'),
          },
          { path: '/4590_common', name: '4590_common', component: laterPart('CommonView') },
          { path: '/4590_plan', name: '4590_plan', component: laterPart('PlanView') },
          {
            path: '/4590_daily_plan',
            name: '4590_daily_plan',
            component: laterPart('DailyPlanView'),
          },
          { path: '/4590_dispatch', name: '4590_dispatch', component: laterPart('DispatchView') },
          { path: '/4590_snapshot', name: '4590_snapshot', component: laterPart('SnapshotView') },
        ],
      },
    ],
  },
  // Anything else (/index.html when a shell loads the file by name) starts at the list.
  { path: '/:unknown(.*)*', redirect: '/' },
]

// The pages take the browser's history; the build's rendering of the first screen, memory.
export function makeRouter(history = createWebHistory('/')) {
  const router = createRouter({ history, routes })
  router.beforeEach(
    controllerGuard({
      get store() {
        return useStore()
      },
      startList,
      fetchList,
      readEdition,
      refuse: () => notifyWarning(i18n.global.t('frame.no_selection')),
    }),
  )
  router.afterEach((to, _from, failure) => {
    const named = !failure && addressAfter(to, useStore().machine)
    if (named) router.replace(named)
  })
  return router
}
