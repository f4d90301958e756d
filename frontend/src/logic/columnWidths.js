// Widths of a table's columns for `room` pixels, as the toolkit's table lays them out: a column
// with a `width` keeps it; the others (at least `minWidth`, 80 when not given) share what is
// left in proportion to their minimum, the first taking the pixels rounding leaves over. When
// the room is too small (or not measured yet: 0), every column has its fixed or minimum width
// and the table scrolls sideways.
export function columnWidths(columns, room) {
  const min = (c) => c.width ?? c.minWidth ?? 80
  const widths = columns.map(min)
  const flex = columns.map((c, i) => (c.width == null ? i : -1)).filter((i) => i >= 0)
  const spare = room - widths.reduce((a, b) => a + b, 0)
  if (spare <= 0 || !flex.length) return widths
  const flexMin = flex.reduce((sum, i) => sum + widths[i], 0)
  let given = 0
  for (const i of flex.slice(1)) {
    const extra = Math.floor((widths[i] * spare) / flexMin)
    widths[i] += extra
    given += extra
  }
  widths[flex[0]] += spare - given
  return widths
}
