// Shared by the end-to-end tests of the configuration screens: screenshots (with
// QUORVEL_SCREENS=DIR, as docs/screens/ holds them), the loading overlay, leaving a screen that
// may ask about unsaved edits, and accordion panels.
import { mkdirSync } from 'node:fs'
import path from 'node:path'
import { eventually } from './harness.mjs'

const SCREENS = process.env.QUORVEL_SCREENS ? path.resolve(process.env.QUORVEL_SCREENS) : null
const SIZES = [
  [1280, 800],
  [800, 600],
]

// Pictures of what the page shows at both window sizes: DIR/NAME-WxH.png.
export async function screenshots(page, name) {
  if (!SCREENS) return
  mkdirSync(SCREENS, { recursive: true })
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height })
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
    await page.screenshot({ path: path.join(SCREENS, `${name}-${width}x${height}.png`) })
  }
  await page.setViewportSize({ width: 1000, height: 750 })
}

export const overlayGone = (page) =>
  eventually(async () => (await page.locator('.el-loading-mask.is-fullscreen').count()) === 0, 10000, 'overlay closed')

// Leaves the screen at `from`; one holding edits not yet sent asks first, and they are given up.
export async function leaveDiscarding(page, from) {
  if (new URL(page.url()).pathname !== from) return
  await page.evaluate(() => {
    window.__quorvel.router.push('/config4590')
  })
  const away = async () => new URL(page.url()).pathname !== from
  await eventually(async () => (await away()) || (await page.locator('.discard-box').isVisible()), 5000, 'left or asked')
  if (!(await away())) await page.locator('.discard-box button', { hasText: /放弃修改|Discard changes/ }).click()
  await eventually(away, 5000, 'left')
}

// Opens the accordion panel of class "panel-NAME" unless it is open already.
export async function openPanel(page, name) {
  const item = page.locator(`.panel-${name}`)
  if (!(await item.locator('.el-collapse-item__header.is-active').count())) await item.locator('.el-collapse-item__header').click()
  await item.locator('.el-collapse-item__wrap').waitFor({ state: 'visible' })
}
