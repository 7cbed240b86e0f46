// The page in Debian's chromium, driven as a phone's user would: launching the browser through
// puppeteer-core, signing in, touching the screen and reading back what the canvas shows. Shared
// by the browser tests and the headless tryout.
import fs from 'node:fs';

export const CHROMIUM = '/usr/bin/chromium';
// Generous: the machine may be shared and the server may run under sanitizers.
export const WAIT_MS = 30000;
// A phone held upright, one device pixel per CSS pixel.
export const PORTRAIT = {width: 360, height: 640, isMobile: true, hasTouch: true,
                         deviceScaleFactor: 1};

export function chromiumInstalled() {
  return fs.existsSync(CHROMIUM);
}

// A headless chromium; the caller closes it.
export async function launchBrowser() {
  const {default: puppeteer} = await import('puppeteer-core').catch((error) => {
    throw new Error(
        `puppeteer-core is missing: scripts/install-deps installs it (${error.message})`);
  });
  return puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu'],
  });
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls `probe` until it returns something other than undefined or false, or fails with `what`.
export async function eventually(what, probe) {
  const deadline = Date.now() + WAIT_MS;
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (last !== undefined && last !== false) {
      return last;
    }
    await sleep(200);
  }
  throw new Error(`not within ${WAIT_MS} ms: ${what}`);
}

// What the page shows: its view of the desktop and the canvas's pixels, RGB top line first; null
// while it is not signed in or has not drawn its latest picture yet.
export function readView(page) {
  return page.evaluate(() => {
    const {session} = window.tavrixPage;
    const canvas = document.getElementById('view');
    if (!session?.signedIn || session.frame.dirty || canvas.width !== session.view.width ||
        canvas.height !== session.view.height) {
      return null;
    }
    const rgba = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const rgb = [];
    for (let i = 0; i < rgba.length; i += 4) {
      rgb.push(rgba[i], rgba[i + 1], rgba[i + 2]);
    }
    return {view: session.view, preview: session.frame.previewMode, rgb};
  });
}

// Opens the page and signs in through its form; `beforeSubmit` sees the filled-in form.
export async function signIn(page, url, password, beforeSubmit = async () => {}) {
  await page.goto(url);
  await page.type('#password', password);
  await beforeSubmit();
  await page.click('#sign-in-button');
}

// The drawing area on the page, in CSS pixels.
export function screenBoxOf(page) {
  return page.evaluate(() => {
    const box = document.getElementById('screen').getBoundingClientRect();
    return {x: box.x, y: box.y, width: box.width, height: box.height};
  });
}

// Real multi-touch through the DevTools protocol: each step a list of points in CSS pixels.
export async function touch(cdp, type, points) {
  await cdp.send('Input.dispatchTouchEvent',
                 {type, touchPoints: points.map((p, id) => ({x: p.x, y: p.y, id}))});
}

export async function tap(cdp, x, y) {
  await touch(cdp, 'touchStart', [{x, y}]);
  await touch(cdp, 'touchEnd', []);
}

// Two fingers side by side at `from`, moved together by (dx, dy) in `steps` steps, then lifted.
export async function twoFingerDrag(cdp, from, dx, dy, steps = 1) {
  const start = [from, {x: from.x + 60, y: from.y}];
  await touch(cdp, 'touchStart', start);
  for (let step = 1; step <= steps; ++step) {
    await touch(cdp, 'touchMove', start.map((p) => ({x: p.x + dx * step / steps,
                                                     y: p.y + dy * step / steps})));
  }
  await touch(cdp, 'touchEnd', []);
}
