// The browser client in a real browser, Debian's chromium or Firefox as TAVRIX_BROWSER names it
// (chromium when it names none), driven through puppeteer-core at a phone's size and signed in
// to the real TavrixServer on Xvfb whose desktop shows a known asymmetric picture. Skipped, with
// exit code 77, only where that browser is not installed.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import http from 'node:http';
import {after, before, describe, test} from 'node:test';

import {chosenBrowser, eventually, expectDesktopShown, Fingers, KEYBOARD_APPS, launchBrowser, PHONE,
        screenBoxOf, signIn, sleep, tap, twoFingerDrag, WAIT_MS} from './browser_page.mjs';
import {HandheldClient} from './handheld_client.mjs';
import {DESKTOP_HEIGHT, DESKTOP_WIDTH, ServedDesktop} from './served_desktop.mjs';

const BROWSER = chosenBrowser();

const PASSWORD = 'web-page-secret';
const LANDSCAPE = {...PHONE, width: PHONE.height, height: PHONE.width, isLandscape: true};
const DESKTOP_IN_USE = 'The desktop is in use by another client.';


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
  let fingers;
  let keyboardApp;
  let screenBox;

  // The point to touch for the view's pixel (x, y) at one desktop pixel per CSS pixel: inside
  // that pixel, whole CSS pixels as touches have them.
  const at = (x, y) => ({x: Math.ceil(screenBox.x + x), y: Math.ceil(screenBox.y + y)});
  const tapView = (x, y) => tap(fingers, at(x, y).x, at(x, y).y);

  before(async () => {
    desktop = await ServedDesktop.start(PASSWORD);
    browser = await launchBrowser(BROWSER);
    page = await browser.newPage();
    await page.setViewport(PHONE);
    fingers = new Fingers(page);
    keyboardApp = KEYBOARD_APPS[BROWSER].open(page);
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
        const socket = new WebSocket('wss://127.0.0.1:${desktop.port}/session');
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
    // Served over TLS, the form does not warn of an unencrypted connection.
    assert.equal(await page.evaluate(() => location.protocol), 'https:');
    assert.equal(await page.evaluate(() => document.getElementById('unencrypted').hidden), true);
  });

  test('a page opened while a handheld is signed in is told that the desktop is in use',
       async () => {
         const handheld = await HandheldClient.signIn(desktop.port, PASSWORD);
         try {
           await signIn(page, desktop.url, PASSWORD);
           assert.equal(await noticeOf(page), DESKTOP_IN_USE);
         } finally {
           await handheld.close();
         }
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
      assert.equal(await noticeOf(second), DESKTOP_IN_USE);
    } finally {
      await second.close();
    }
    await expectDesktopShown(page, desk());
  });

  test('two fingers drag the view, which then shows the desktop there', async () => {
    const sequence = () => page.evaluate(() => window.tavrixPage.session.sequence);
    const before = await sequence();
    await twoFingerDrag(fingers, {x: 200, y: 300}, -150, -100, 5);
    const view = await expectDesktopShown(page, desk(), (v) => v.x === 150 && v.y === 100);
    assert.equal(view.width, Math.floor(screenBox.width));
    // One new view for the whole drag, not one for every step of it.
    assert.equal(await sequence(), (before + 1) & 0xffff);
  });

  test('the view never leaves the desktop', async () => {
    // Touches stay on the phone's screen, which WebDriver requires.
    await twoFingerDrag(fingers, {x: 20, y: 100}, 300, 300);
    await expectDesktopShown(page, desk(), (v) => v.x === 0 && v.y === 0);
  });

  test('a pinch zooms in, and the view becomes the drawing area divided by the zoom', async () => {
    await fingers.press([{x: 100, y: 200}, {x: 200, y: 200}]);
    await fingers.move([{x: 50, y: 200}, {x: 250, y: 200}]);
    await fingers.lift();
    const view = await expectDesktopShown(
        page, desk(), (v) => v.width === Math.floor(screenBox.width / 2));
    assert.equal(view.height, Math.floor(screenBox.height / 2));
    // Back to one desktop pixel per CSS pixel.
    await fingers.press([{x: 50, y: 200}, {x: 250, y: 200}]);
    await fingers.move([{x: 100, y: 200}, {x: 200, y: 200}]);
    await fingers.lift();
    await expectDesktopShown(page, desk(), (v) => v.width === Math.floor(screenBox.width));
  });

  test('the preview shows the whole desktop in its own shape, and a tap in it jumps there',
       async () => {
         const view = await page.evaluate(() => window.tavrixPage.session.view);
         await page.click('#preview');
         const shown = await eventually('the preview', () => page.evaluate(() => {
           const {frame} = window.tavrixPage.session;
           const canvas = document.getElementById('view');
           const {x, y, width, height} = canvas.getBoundingClientRect();
           return frame.previewMode && !frame.dirty &&
               {width: canvas.width, height: canvas.height, box: {x, y, width, height}};
         }));
         // The desktop's shape within a pixel, one device pixel to each of the picture's.
         const {box} = shown;
         assert.ok(Math.abs(shown.height - shown.width * DESKTOP_HEIGHT / DESKTOP_WIDTH) <= 1,
                   JSON.stringify(shown));
         assert.ok(Math.abs(box.width * PHONE.deviceScaleFactor - shown.width) < 1 &&
                   Math.abs(box.height * PHONE.deviceScaleFactor - shown.height) < 1,
                   JSON.stringify(shown));
         const tapAt = {x: Math.round(box.x + box.width / 3), y: Math.round(box.y + box.height / 2)};
         await tap(fingers, tapAt.x, tapAt.y);
         const expectX = Math.min(Math.floor((tapAt.x - box.x) / box.width * DESKTOP_WIDTH),
                                  DESKTOP_WIDTH - view.width);
         const expectY = Math.min(Math.floor((tapAt.y - box.y) / box.height * DESKTOP_HEIGHT),
                                  DESKTOP_HEIGHT - view.height);
         await expectDesktopShown(page, desk(), (v) => v.x === expectX && v.y === expectY);
       });

  test('taps and a drag reach a window on the desktop as press, motion and release', async () => {
    // Back to the desktop's top-left corner, where the test window opens: drags across the
    // screen, as many as it takes to cross the desktop.
    const across = {x: 300, y: Math.floor(screenBox.height) - 20};
    for (let drag = 0; drag < Math.ceil(DESKTOP_WIDTH / across.x); ++drag) {
      await twoFingerDrag(fingers, at(10, 10), across.x, across.y);
    }
    await expectDesktopShown(page, desk(), (v) => v.x === 0 && v.y === 0);
    await desk().openWindow(10, 10, 300, 300);

    // The second tap, close by and soon after, lands on the first one's point: a double click.
    await tapView(50, 60);
    await tapView(53, 58);
    let events = await desk().windowInput(4, WAIT_MS);
    assert.deepEqual(events.map((e) => [e.kind, e.button, e.x, e.y]), [
      ['press', 1, 40, 50], ['release', 1, 40, 50], ['press', 1, 40, 50], ['release', 1, 40, 50],
    ]);
    // Past the double tap's time, a tap lands where it is.
    await sleep(1000);
    await tapView(53, 58);
    events = await desk().windowInput(2, WAIT_MS);
    assert.deepEqual(events.map((e) => [e.kind, e.x, e.y]), [['press', 43, 48], ['release', 43, 48]]);

    // A drag: pressed where it starts, moved, released where it ends.
    await fingers.press([at(100, 100)]);
    for (let step = 1; step <= 10; ++step) {
      await fingers.move([at(100 + 10 * step, 100 + 5 * step)]);
    }
    await eventually('the pointer follows the drag', async () => {
      const pointer = await desk().pointer();
      return pointer.x === 200 && pointer.y === 150;
    });
    await fingers.lift();
    events = await desk().windowInput(2, WAIT_MS);
    assert.deepEqual(events.map((e) => [e.kind, e.button, e.x, e.y]),
                     [['press', 1, 90, 90], ['release', 1, 190, 140]]);

    // The right button, latched for the next tap.
    await page.click('#right-button');
    await tapView(30, 30);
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

  test('a word composed the way phone keyboards do arrives as its keys once committed',
       {skip: KEYBOARD_APPS[BROWSER].noComposition}, async () => {
         await page.click('#keyboard');
         await keyboardApp.compose('wo');
         await keyboardApp.compose('wor');
         await keyboardApp.commit('world');
         assert.deepEqual(await typedKeysyms(5), ['w', 'o', 'r', 'l', 'd']);
       });

  test('a committed word and its correction arrive as their keys', async () => {
    await page.click('#keyboard');
    await keyboardApp.commit('world');
    assert.deepEqual(await typedKeysyms(5), ['w', 'o', 'r', 'l', 'd']);
    // An autocorrection replaces the word: what went is erased, what came is typed.
    await page.evaluate(() => {
      const field = document.getElementById('typing');
      field.setSelectionRange(field.value.length - 5, field.value.length);
    });
    await keyboardApp.commit('word');
    assert.deepEqual(await typedKeysyms(3), ['BackSpace', 'BackSpace', 'd']);
  });

  test('Control latched on the key row goes with the next key only', async () => {
    await page.click('[data-latch="control"]');
    // F5 is on the row's other page, Tab back on the first.
    await page.click('#more-keys');
    await page.click('[data-key="F5"]');
    await page.click('#more-keys');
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

// Behind a TLS proxy the owner lets the server serve plain HTTP: the page says that its own
// connection is not encrypted, and its WebSocket goes plain too.
describe('the browser client served plain', () => {
  let desktop;
  let browser;

  before(async () => {
    desktop = await ServedDesktop.start(PASSWORD, ['--plain-web']);
    browser = await launchBrowser(BROWSER);
  });

  after(async () => {
    await browser?.close();
    await desktop?.stop();
  });

  test('the form warns of the unencrypted connection, and the session opens over ws:',
       async () => {
         const page = await browser.newPage();
         await page.setViewport(PHONE);
         await signIn(page, desktop.url, PASSWORD, async () => {
           const banner = await page.$eval('#unencrypted', (element) => ({
             shown: element.checkVisibility(), text: element.textContent}));
           assert.equal(banner.shown, true);
           assert.match(banner.text, /not encrypted/);
         });
         await expectDesktopShown(page, desktop.desk);
         assert.match(await page.evaluate(() => window.tavrixPage.session.url), /^ws:\/\//);
       });
});
