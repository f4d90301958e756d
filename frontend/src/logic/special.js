// Special-duty mode: the run modes an operator may force from the list.
export const SPECIAL_MODES = [49, 50, 51, 52, 53]

// Rows that one-click start sends to: an id and a chosen mode.
export function startable(row) {
  return !!(row && row.id && row.special_model)
}
