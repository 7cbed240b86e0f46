// The browser client in Debian's chromium (through puppeteer-core), signed in to the real
// TavrixServer on Xvfb whose desktop shows a known asymmetric picture. Skipped, with exit code
// 77, only where chromium is not installed.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import http from 'node:http';
import {after, before, describe, test} from 'node:test';

import {CHROMIUM, PORTRAIT, WAIT_MS, chromiumInstalled, eventually, launchBrowser, readView,
        screenBoxOf, signIn, sleep, tap, touch, twoFingerDrag} from './browser_page.mjs';
import {DESKTOP_HEIGHT, DESKTOP_WIDTH, ServedDesktop} from './served_desktop.mjs';

if (!chromiumInstalled()) {
  console.log(`SKIPPED: ${CHROMIUM} is not installed (scripts/install-deps installs it)`);
  process.exit(77);
}

const PASSWORD = 'web-page-secret';
const LANDSCAPE = {...PORTRAIT, width: 640, height: 360, isLandscape: true};

// Waits until the canvas equals the desktop under the view, pixel for pixel; returns the view.
async function expectDesktopShown(page, desk, where = () => true) {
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

function noticeOf(page) {
  return eventually('a notice on the sign-in form', () => page.evaluate(() => {
    const form = document.getElementById('sign-in');
    const text = document.getElementById('notice').textContent;
    return !form.hidden && text !== '' ? text : undefined;
  }));
}

describe('the browser client', () => {
  let desktop;
  let browser;
  let page;
  let cdp;
  let screenBox;

  before(async () => {
    desktop = await ServedDesktop.start(PASSWORD);
    browser = await launchBrowser();
    page = await browser.newPage();
    await page.setViewport(PORTRAIT);
    cdp = await page.createCDPSession();
  });

  after(async () => {
    await browser?.close();
    await desktop?.stop();
  });

  test('a page of another port cannot open the session, and the server reports it', async () => {
    // Another site on this machine, whose page tries the server's session.
    const site = http.createServer((request, response) => {
      response.writeHead(200, {'Content-Type': 'text/html'});
      response.end(`<script>
        const socket = new WebSocket('ws://127.0.0.1:${desktop.port}/session');
        socket.onopen = () => { window.outcome = 'opened'; };
        socket.onclose = (event) => { window.outcome ??= 'closed ' + event.code; };
      </script>`);
    });
    await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
    const origin = `http://127.0.0.1:${site.address().port}`;
    const other = await browser.newPage();
    try {
      await other.goto(`${origin}/`);
      const outcome = await eventually('the WebSocket ends',
                                       () => other.evaluate(() => window.outcome));
      assert.equal(outcome, 'closed 1006');
      await eventually('the server reports the refusal', () => desktop.serverLog.includes(
          `Refused a WebSocket from 127.0.0.1 opened by a page of another site, "${origin}".`));
    } finally {
      await other.close();
      site.close();
    }
  });

  test('a wrong password shows "Invalid password." and the form again', async () => {
    await signIn(page, desktop.url, 'not-the-password');
    assert.equal(await noticeOf(page), 'Invalid password.');
  });

  test('signed in, the canvas equals the desktop under the view', async () => {
    await signIn(page, desktop.url, PASSWORD);
    const view = await expectDesktopShown(page, desk());
    screenBox = await screenBoxOf(page);
    // One desktop pixel per CSS pixel, the whole drawing area.
    assert.deepEqual(view, {x: 0, y: 0, width: Math.floor(screenBox.width),
                            height: Math.floor(screenBox.height)});
  });

  test('a change on the desktop reaches the canvas', async () => {
    await desk().fill(20, 30, 50, 40, 0x12ab34);
    await expectDesktopShown(page, desk());
    await desk().paint(20, 30, 50, 40);
    await expectDesktopShown(page, desk());
  });

  test('the page reports its block versions every 1.5 s', async () => {
    await page.evaluate(() => {
      const {socket} = window.tavrixPage.session;
      window.verifications = 0;
      const send = socket.send.bind(socket);
      socket.send = (bytes) => {
        window.verifications += new DataView(bytes.buffer).getUint32(0, true) === 5 ? 1 : 0;
        send(bytes);
      };
    });
    await eventually('two PTYPE_VERIFYBLOCKS',
                     () => page.evaluate(() => window.verifications >= 2));
  });

  test('a second client is told that the desktop is in use', async () => {
    const second = await browser.newPage();
    try {
      await signIn(second, desktop.url, PASSWORD);
      assert.match(await noticeOf(second), /in use/);
    } finally {
      await second.close();
    }
    await expectDesktopShown(page, desk());
  });

  test('two fingers drag the view, which then shows the desktop there', async () => {
    const sequence = () => page.evaluate(() => window.tavrixPage.session.sequence);
    const before = await sequence();
    await twoFingerDrag(cdp, {x: 200, y: 300}, -150, -100, 5);
    const view = await expectDesktopShown(page, desk(), (v) => v.x === 150 && v.y === 100);
    assert.equal(view.width, Math.floor(screenBox.width));
    // One new view for the whole drag, not one for every step of it.
    assert.equal(await sequence(), (before + 1) & 0xffff);
  });

  test('the view never leaves the desktop', async () => {
    await twoFingerDrag(cdp, {x: 100, y: 100}, 300, 300);
    await expectDesktopShown(page, desk(), (v) => v.x === 0 && v.y === 0);
  });

  test('a pinch zooms in, and the view becomes the drawing area divided by the zoom', async () => {
    await touch(cdp, 'touchStart', [{x: 100, y: 200}, {x: 200, y: 200}]);
    await touch(cdp, 'touchMove', [{x: 50, y: 200}, {x: 250, y: 200}]);
    await touch(cdp, 'touchEnd', []);
    const view = await expectDesktopShown(
        page, desk(), (v) => v.width === Math.floor(screenBox.width / 2));
    assert.equal(view.height, Math.floor(screenBox.height / 2));
    // Back to one desktop pixel per CSS pixel, which is as far as it goes.
    await touch(cdp, 'touchStart', [{x: 50, y: 200}, {x: 250, y: 200}]);
    await touch(cdp, 'touchMove', [{x: 140, y: 200}, {x: 160, y: 200}]);
    await touch(cdp, 'touchEnd', []);
    await expectDesktopShown(page, desk(), (v) => v.width === Math.floor(screenBox.width));
  });

  test('the preview shows, and a tap in it jumps there', async () => {
    await page.click('#preview');
    const view = await eventually('the preview', async () => {
      const shown = await readView(page);
      return shown?.preview ? shown.view : undefined;
    });
    const tapX = Math.floor(view.width / 2);
    const tapY = Math.floor(view.height / 2);
    await tap(cdp, screenBox.x + tapX + 0.5, screenBox.y + tapY + 0.5);
    const expectX = Math.min(Math.trunc(Math.fround(Math.fround(DESKTOP_WIDTH / view.width) * tapX)),
                             DESKTOP_WIDTH - view.width);
    const expectY = Math.min(
        Math.trunc(Math.fround(Math.fround(DESKTOP_HEIGHT / view.height) * tapY)),
        DESKTOP_HEIGHT - view.height);
    await expectDesktopShown(page, desk(), (v) => v.x === expectX && v.y === expectY);
  });

  test('taps and a drag reach a window on the desktop as press, motion and release', async () => {
    // Back to the desktop's top-left corner, where the test window opens.
    await twoFingerDrag(cdp, {x: 100, y: 100}, 2000, 2000);
    await expectDesktopShown(page, desk(), (v) => v.x === 0 && v.y === 0);
    await desk().openWindow(10, 10, 300, 300);

    // The second tap, close by and soon after, lands on the first one's point: a double click.
    await tap(cdp, screenBox.x + 50, screenBox.y + 60);
    await tap(cdp, screenBox.x + 53, screenBox.y + 58);
    let events = await desk().windowInput(4, WAIT_MS);
    assert.deepEqual(events.map((e) => [e.kind, e.button, e.x, e.y]), [
      ['press', 1, 40, 50], ['release', 1, 40, 50], ['press', 1, 40, 50], ['release', 1, 40, 50],
    ]);
    // Past the double tap's time, a tap lands where it is.
    await sleep(1000);
    await tap(cdp, screenBox.x + 53, screenBox.y + 58);
    events = await desk().windowInput(2, WAIT_MS);
    assert.deepEqual(events.map((e) => [e.kind, e.x, e.y]), [['press', 43, 48], ['release', 43, 48]]);

    // A drag: pressed where it starts, moved, released where it ends.
    await touch(cdp, 'touchStart', [{x: screenBox.x + 100, y: screenBox.y + 100}]);
    for (let step = 1; step <= 10; ++step) {
      await touch(cdp, 'touchMove', [{x: screenBox.x + 100 + 10 * step,
                                      y: screenBox.y + 100 + 5 * step}]);
    }
    await eventually('the pointer follows the drag', async () => {
      const pointer = await desk().pointer();
      return pointer.x === 200 && pointer.y === 150;
    });
    await touch(cdp, 'touchEnd', []);
    events = await desk().windowInput(2, WAIT_MS);
    assert.deepEqual(events.map((e) => [e.kind, e.button, e.x, e.y]),
                     [['press', 1, 90, 90], ['release', 1, 190, 140]]);

    // The right button, latched for the next tap.
    await page.click('#right-button');
    await tap(cdp, screenBox.x + 30, screenBox.y + 30);
    events = await desk().windowInput(2, WAIT_MS);
    assert.deepEqual(events.map((e) => [e.kind, e.button]), [['press', 3], ['release', 3]]);
  });

  // The keysyms of the keys pressed in the test window, Shift left out, once `count` came.
  async function typedKeysyms(count) {
    const typed = [];
    const pressed = () => typed.filter((e) => e.kind === 'keydown' && !e.keysym.startsWith('Shift'));
    await eventually(`${count} typed keys`, async () => {
      typed.push(...(await desk().windowInput(1, 1000)));
      return pressed().length >= count;
    });
    return pressed().map((e) => e.keysym);
  }

  test('typed text arrives with the right keysyms', async () => {
    await page.click('#keyboard');
    await page.keyboard.type('Hi, 5!');
    await page.click('[data-key="Escape"]');
    assert.deepEqual(await typedKeysyms(7), ['H', 'i', 'comma', 'space', '5', 'exclam', 'Escape']);
  });

  test('composed and corrected words arrive as their keys', async () => {
    await page.click('#keyboard');
    // A word composed the way phone keyboards do, then committed.
    await cdp.send('Input.imeSetComposition', {text: 'wo', selectionStart: 2, selectionEnd: 2});
    await cdp.send('Input.imeSetComposition', {text: 'wor', selectionStart: 3, selectionEnd: 3});
    await cdp.send('Input.insertText', {text: 'world'});
    assert.deepEqual(await typedKeysyms(5), ['w', 'o', 'r', 'l', 'd']);
    // An autocorrection replaces the word: what went is erased, what came is typed.
    await page.evaluate(() => {
      const field = document.getElementById('typing');
      field.setSelectionRange(field.value.length - 5, field.value.length);
    });
    await cdp.send('Input.insertText', {text: 'word'});
    assert.deepEqual(await typedKeysyms(3), ['BackSpace', 'BackSpace', 'd']);
  });

  test('Control latched on the key row goes with the next key only', async () => {
    await page.click('[data-latch="control"]');
    await page.click('[data-key="F5"]');
    await page.click('[data-key="Tab"]');
    assert.deepEqual(await typedKeysyms(3), ['Control_L', 'F5', 'Tab']);
  });

  test('a turned phone gets a view of the new shape', async () => {
    await page.setViewport(LANDSCAPE);
    const view = await expectDesktopShown(page, desk(), (v) => v.width > v.height);
    const box = await page.evaluate(() => {
      const area = document.getElementById('screen').getBoundingClientRect();
      return {width: area.width, height: area.height};
    });
    assert.deepEqual([view.width, view.height], [Math.floor(box.width), Math.floor(box.height)]);
  });

  test('a password is cut to 63 bytes of UTF-8, before a character that would not fit', async () => {
    const password = `${'x'.repeat(62)}é`;
    const digest = await page.evaluate(async (text) => {
      const {passwordDigest} = await import('/password_digest.js');
      return [...passwordDigest(text)];
    }, password);
    assert.deepEqual(digest, [...crypto.createHash('md5').update('x'.repeat(62)).digest()]);
  });

  test('a server that goes away is reported, with the form to sign in again', async () => {
    await desktop.killServer();
    assert.equal(await noticeOf(page), 'The connection to the server was lost.');
    assert.ok(await page.$eval('#password', (field) => !field.disabled));
  });

  function desk() {
    return desktop.desk;
  }
});
