// Runs `fn` once the window has painted the frame being built now: work the first screen does
// not show (a dialog kept closed, the decorative background) then stays off the path to the
// first page drawn. Where nothing paints (tests in Node), it runs on the next task.
export function afterPaint(fn) {
  const next = () => setTimeout(fn, 0)
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(next)
  else next()
}

// Runs `fn` once the window has painted and then has time to spare (no input waiting, the frame's
// work done): work drawn ahead of need, out of sight. Without idle callbacks, after the paint.
export function whenIdle(fn) {
  afterPaint(() => {
    if (typeof requestIdleCallback === 'function') requestIdleCallback(() => fn(), { timeout: 2000 })
    else fn()
  })
}
