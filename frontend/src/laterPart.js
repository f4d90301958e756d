// A loader of one part of the later chunk (laterParts.js), for a route or an async component.
export const laterPart = (name) => () => import('./laterParts.js').then((parts) => parts[name])
