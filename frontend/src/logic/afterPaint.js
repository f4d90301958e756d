// Runs `fn` once the window has painted the frame being built now: work the first screen does
// not show (a dialog kept closed, the decorative background) then stays off the path to the
// first page drawn. Where nothing paints (tests in Node), it runs on the next task.
export function afterPaint(fn) {
  const next = () => setTimeout(fn, 0)
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(next)
  else next()
}
