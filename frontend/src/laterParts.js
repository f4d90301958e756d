// Every part of the pages the first screen (the list) does not draw. They make one chunk: the
// list fetches it once its first frame is painted (for its add/edit dialog), so every other
// screen is ready by the time it is opened, and one chunk packs far tighter than one per screen.
export { default as Config4590View } from './views/Config4590View.vue'
export { default as MonitorView } from './views/MonitorView.vue'
export { default as MultipleMonitorView } from './views/MultipleMonitorView.vue'
export { default as CommonView } from './views/CommonView.vue'
export { default as PlanView } from './views/PlanView.vue'
export { default as DailyPlanView } from './views/DailyPlanView.vue'
export { default as DispatchView } from './views/DispatchView.vue'
export { default as SnapshotView } from './views/SnapshotView.vue'
export { default as FleetView } from './views/FleetView.vue'
export { default as ControllerForm } from './components/ControllerForm.vue'
export { default as ReleaseNotes } from './components/ReleaseNotes.vue'
export { default as AccessAlert } from './components/AccessAlert.vue'
