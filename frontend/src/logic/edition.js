// Controls that only some editions show, by the store's version.
export const edition = {
  monitorMenuItem: (v) => v === 2,
  specialDuty: (v) => v === 2,
  manualControls: (v) => v === 0 || v === 2,
  jumperRows: (v) => v === 0,
  fourthRightOfWayRow: (v) => v === 2,
}

const MENU = [
  { path: '/4590_monitor', key: 'menu.monitor', icon: 'Monitor', when: edition.monitorMenuItem },
  { path: '/4590_monitor_m', key: 'menu.monitor', icon: 'DataLine' },
  { path: '/4590_common', key: 'menu.common', icon: 'Setting' },
  { path: '/4590_plan', key: 'menu.plan', icon: 'Document' },
  { path: '/4590_daily_plan', key: 'menu.daily_plan', icon: 'Calendar' },
  { path: '/4590_dispatch', key: 'menu.dispatch', icon: 'Timer' },
  { path: '/4590_snapshot', key: 'snapshot.menu', icon: 'Files' },
]

// Side-menu items of the configuration area, top to bottom.
export function menuItems(version) {
  return MENU.filter((m) => !m.when || m.when(version)).map(({ path, key, icon }) => ({ path, key, icon }))
}
