// The page in a real browser, driven as a phone's user would: launching Debian's chromium or
// Firefox through puppeteer-core, signing in, touching the screen and reading back what the canvas
// shows. Shared by the browser tests and the headless tryout.
import fs from 'node:fs';
import path from 'node:path';

// Generous: the machine may be shared and the server may run under sanitizers.
export const WAIT_MS = 30000;
// A phone held upright, one device pixel per CSS pixel.
export const PORTRAIT = {width: 360, height: 640, isMobile: true, hasTouch: true,
                         deviceScaleFactor: 1};
// A current phone held upright: its CSS pixels, three device pixels to each.
export const PHONE = {width: 390, height: 844, isMobile: true, hasTouch: true,
                      deviceScaleFactor: 3};

// The browsers puppeteer-core drives: the programs looked for on PATH, the variable that names
// one elsewhere, and how it is launched. Chromium speaks the DevTools protocol and runs without
// its sandbox, which needs user namespaces that root in a container lacks; Firefox speaks
// WebDriver BiDi, headless in the fresh profile folder puppeteer makes for it.
export const BROWSERS = {
  chromium: {programs: ['chromium'], variable: 'TAVRIX_CHROMIUM',
             launch: {browser: 'chrome', args: ['--no-sandbox', '--disable-gpu']}},
  firefox: {programs: ['firefox-esr', 'firefox'], variable: 'TAVRIX_FIREFOX',
            launch: {browser: 'firefox', protocol: 'webDriverBiDi'}},
};

function isProgram(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// Where the browser's program is: the file its variable names, or the first of its programs on
// PATH; null where it is not installed.
export function browserProgram(name) {
  const {programs, variable} = BROWSERS[name];
  if (process.env[variable]) {
    return isProgram(process.env[variable]) ? process.env[variable] : null;
  }
  const folders = (process.env.PATH ?? '').split(path.delimiter).filter(Boolean);
  for (const program of programs) {
    const found = folders.map((folder) => path.join(folder, program)).find(isProgram);
    if (found) {
      return found;
    }
  }
  return null;
}

// The browser TAVRIX_BROWSER names, chromium where it names none, for a test program to run in.
// A name of no browser here ends the program with status 2; a browser not installed, or a file
// of `alsoNeeded` missing, skips it with status 77 and says what to install.
export function chosenBrowser(alsoNeeded = []) {
  const name = process.env.TAVRIX_BROWSER || 'chromium';
  if (!(name in BROWSERS)) {
    console.error(`TAVRIX_BROWSER names "${name}": name one of ${Object.keys(BROWSERS)}`);
    process.exit(2);
  }
  if (browserProgram(name) === null) {
    console.log(`SKIPPED: ${name} is not installed (scripts/install-deps installs it), nor ` +
                `named by ${BROWSERS[name].variable}`);
    process.exit(77);
  }
  const missing = alsoNeeded.find((file) => !fs.existsSync(file));
  if (missing !== undefined) {
    console.log(`SKIPPED: ${missing} is not installed (scripts/install-deps --test installs it)`);
    process.exit(77);
  }
  return name;
}

// The browser, headless; the caller closes it. It accepts the certificate the server made for
// itself, as a phone's user does once on the browser's warning page.
export async function launchBrowser(name) {
  const {default: puppeteer} = await import('puppeteer-core').catch((error) => {
    throw new Error(
        `puppeteer-core is missing: scripts/install-deps installs it (${error.message})`);
  });
  const executablePath = browserProgram(name);
  if (executablePath === null) {
    throw new Error(`${name} is not installed (scripts/install-deps installs it)`);
  }
  return puppeteer.launch(
      {...BROWSERS[name].launch, executablePath, headless: true, acceptInsecureCerts: true});
}

// How text comes from a phone's keyboard app. Chromium takes an input method's composition and
// its commit through the DevTools protocol. WebDriver BiDi has no input method: in Firefox the
// text goes in as the editing command a commit is, and no composition can be shown first.
export const KEYBOARD_APPS = {
  chromium: {
    noComposition: false,
    open: (page) => {
      const cdp = page.createCDPSession();
      return {
        compose: async (text) => (await cdp).send(
            'Input.imeSetComposition',
            {text, selectionStart: text.length, selectionEnd: text.length}),
        commit: async (text) => (await cdp).send('Input.insertText', {text}),
      };
    },
  },
  firefox: {
    noComposition: 'WebDriver BiDi has no input method, so Firefox is given no composition',
    open: (page) => ({
      commit: (text) => page.evaluate((t) => document.execCommand('insertText', false, t), text),
    }),
  },
};

// The address of the page of the server on this port, as the tests open it.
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

// What the page shows: its view of the desktop and the canvas's pixels, RGB bytes top line first;
// null while it is not signed in or has not drawn its latest picture yet. A preview the server
// scaled to the size the page asked for fills a canvas of its own size (`picture`), which lies
// at `box` on the page, between bars. The pixels come out of the page as base64 text, which
// both protocols carry quickly, unlike an array of numbers.
export async function readView(page) {
  const shown = await page.evaluate(() => {
    const {session} = window.tavrixPage;
    const canvas = document.getElementById('view');
    const picture = session?.signedIn ? window.tavrixPage.sizedPreview() ?? session.view : null;
    if (picture === null || session.frame.dirty || canvas.width !== picture.width ||
        canvas.height !== picture.height) {
      return null;
    }
    const rgba = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const rgb = new Uint8Array(rgba.length / 4 * 3);
    for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) {
      rgb.set(rgba.subarray(i, i + 3), j);
    }
    let text = '';
    for (let i = 0; i < rgb.length; i += 0x8000) {
      text += String.fromCharCode(...rgb.subarray(i, i + 0x8000));
    }
    const {x, y, width, height} = canvas.getBoundingClientRect();
    return {view: session.view, preview: session.frame.previewMode, rgb: btoa(text),
            picture: {width: canvas.width, height: canvas.height}, box: {x, y, width, height}};
  });
  return shown && {...shown, rgb: Buffer.from(shown.rgb, 'base64')};
}

// Waits until the canvas equals the desktop under the view, pixel for pixel, as the desk
// helper (served_desktop.mjs) captures it; returns the view.
export async function expectDesktopShown(page, desk, where = () => true) {
  let mismatch = 'nothing shown';
  try {
    return await eventually('the page shows the desktop under its view', async () => {
      const shown = await readView(page);
      if (shown === null || shown.preview || !where(shown.view)) {
        return undefined;
      }
      const {x, y, width, height} = shown.view;
      const desktop = await desk.capture(x, y, width, height);
      const differing = shown.rgb.findIndex((value, i) => value !== desktop[i]);
      if (differing < 0) {
        return shown.view;
      }
      const pixel = Math.floor(differing / 3);
      mismatch = `view ${JSON.stringify(shown.view)}: pixel (${pixel % width}, ` +
                 `${Math.floor(pixel / width)}) differs`;
      return undefined;
    });
  } catch (error) {
    throw new Error(`${error.message}; last: ${mismatch}`);
  }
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

// Fingers on the page's touch screen, through puppeteer's touchscreen, which both browsers take.
// Fingers that go down, move or lift together are sent together, so that a second finger comes
// within the page's wait for a gesture. Puppeteer rounds each point to whole CSS pixels.
export class Fingers {
  constructor(page) {
    this.page = page;
    this.down = [];
  }

  async press(points) {
    this.down.push(...await Promise.all(
        points.map((p) => this.page.touchscreen.touchStart(p.x, p.y))));
  }

  // Moves the fingers down, in the order they went down, to the points.
  async move(points) {
    await Promise.all(points.map((p, i) => this.down[i].move(p.x, p.y)));
  }

  async lift() {
    await Promise.all(this.down.map((finger) => finger.end()));
    this.down = [];
  }
}

export async function tap(fingers, x, y) {
  await fingers.press([{x, y}]);
  await fingers.lift();
}

// How long two fingers are held still before they drag the view in place of turning the wheel:
// the page's 400 ms, and more.
export const PAN_HOLD_WAIT_MS = 900;

// Two fingers side by side at `from`, moved together by (dx, dy) in `steps` steps, then lifted:
// held still first, a pan of the view; at once, a swipe that turns the desktop's wheel (where
// the session has one).
export async function twoFingerDrag(fingers, from, dx, dy, steps = 1, {swipe = false} = {}) {
  const start = [from, {x: from.x + 60, y: from.y}];
  await fingers.press(start);
  if (!swipe) {
    await sleep(PAN_HOLD_WAIT_MS);
  }
  for (let step = 1; step <= steps; ++step) {
    await fingers.move(start.map((p) => ({x: p.x + dx * step / steps,
                                          y: p.y + dy * step / steps})));
  }
  await fingers.lift();
}
