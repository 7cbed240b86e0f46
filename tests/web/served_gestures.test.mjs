// The page's gestures, key row and zoom in a real browser, Debian's chromium or Firefox as
// TAVRIX_BROWSER names it, signed in to the real TavrixServer on Xvfb, with what they do read
// back from a test window's X events and from the screen: a long press's right click, the wheel
// of a two-finger swipe, every key of the row at the narrowest phone, and the view at the
// screen's own pixels. Skipped, with exit
// code 77, only where that browser is not installed.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import {decode} from 'fast-png';

import {chosenBrowser, eventually, expectDesktopShown, Fingers, launchBrowser, PHONE, screenBoxOf,
        signIn, tap, twoFingerDrag, WAIT_MS} from './browser_page.mjs';
import {ServedDesktop} from './served_desktop.mjs';

const BROWSER = chosenBrowser();

const PASSWORD = 'gesture-desk-secret';
// The narrowest phone the key row is made for.
const NARROW = {width: 320, height: 640, isMobile: true, hasTouch: true, deviceScaleFactor: 2};
// The keysym each key of the row types.
const ROW_KEYSYMS = {
  Escape: 'Escape', Tab: 'Tab', Meta: 'Super_L', Delete: 'Delete', Home: 'Home', End: 'End',
  PageUp: 'Prior', PageDown: 'Next', ArrowLeft: 'Left', ArrowUp: 'Up', ArrowDown: 'Down',
  ArrowRight: 'Right',
  ...Object.fromEntries(Array.from({length: 12}, (_, i) => [`F${i + 1}`, `F${i + 1}`])),
};

describe('the page\'s gestures on the served desktop', () => {
  let desktop;
  let browser;
  let page;
  let fingers;

  const desk = () => desktop.desk;

  // The keysyms of the next `count` keys pressed in the test window.
  async function pressedKeysyms(count) {
    const pressed = [];
    await eventually(`${count} pressed keys`, async () => {
      const events = await desk().windowInput(1, 1000);
      pressed.push(...events.filter((e) => e.kind === 'keydown').map((e) => e.keysym));
      return pressed.length >= count;
    });
    return pressed;
  }

  before(async () => {
    desktop = await ServedDesktop.start(PASSWORD);
    browser = await launchBrowser(BROWSER);
    page = await browser.newPage();
    await page.setViewport(PHONE);
    fingers = new Fingers(page);
    await signIn(page, desktop.url, PASSWORD);
    await eventually('signed in', () => page.evaluate(() => window.tavrixPage.session?.signedIn));
    await desk().openWindow(10, 10, 300, 300);
  });

  after(async () => {
    await browser?.close();
    await desktop?.stop();
  });

  test('a long press gives the right button where it is, and its lift nothing', async () => {
    await expectDesktopShown(page, desk(), (v) => v.x === 0 && v.y === 0);
    const box = await screenBoxOf(page);
    await fingers.press([{x: box.x + 100, y: box.y + 100}]);
    let events = await desk().windowInput(2, WAIT_MS);
    assert.deepEqual(events.map((e) => [e.kind, e.button, e.x, e.y]),
                     [['press', 3, 90, 90], ['release', 3, 90, 90]]);
    await fingers.lift();
    // What comes next is the tap after it: the lift clicked nothing.
    await tap(fingers, box.x + 150, box.y + 160);
    events = await desk().windowInput(2, WAIT_MS);
    assert.deepEqual(events.map((e) => [e.kind, e.button, e.x, e.y]),
                     [['press', 1, 140, 150], ['release', 1, 140, 150]]);
  });

  test('two fingers swiped turn the wheel: X buttons 4 and 5 up and down, 6 and 7 left and right',
       async () => {
         const box = await screenBoxOf(page);
         const cases = [
           // The fingers' travel (95 CSS pixels: three steps of 30) and the button it clicks.
           [0, -95, 5],
           [0, 95, 4],
           [-95, 0, 7],
           [95, 0, 6],
         ];
         for (const [dx, dy, button] of cases) {
           // Two fingers 60 CSS pixels apart with their middle over the window.
           await twoFingerDrag(fingers, {x: box.x + 120, y: box.y + 150}, dx, dy, 5, {swipe: true});
           const events = await desk().windowInput(6, WAIT_MS);
           assert.deepEqual(events.map((e) => [e.kind, e.button]),
                            Array(3).fill([['press', button], ['release', button]]).flat(),
                            `travel ${dx}, ${dy}`);
         }
         // The view stayed where it was.
         assert.deepEqual(await page.evaluate(() => {
           const {x, y} = window.tavrixPage.session.view;
           return {x, y};
         }), {x: 0, y: 0});
       });

  test('every key of the row is on a 320 × 640 screen at most two taps away, and types its key',
       async () => {
         // Right after the swipes before it, the first tap counts too: the browser took none of
         // them for a fling of its own to stop.
         await page.setViewport(NARROW);
         const expected = [];
         for (const turn of [false, true]) {
           if (turn) {
             await page.tap('#more-keys');
           }
           // Every button shown lies wholly on the screen, in at most three lines, once the
           // page has followed the screen's size.
           const shown = await eventually('the row on the screen', () => page.evaluate((screen) => {
             const buttons = [...document.querySelectorAll('#keys button')]
                 .filter((button) => button.offsetParent !== null).map((button) => {
                   const box = button.getBoundingClientRect();
                   return {key: button.dataset.key, left: box.left, top: box.top,
                           right: box.right, bottom: box.bottom};
                 });
             const onScreen = buttons.every((b) => b.left >= 0 && b.top >= 0 &&
                                            b.right <= screen.width && b.bottom <= screen.height);
             return onScreen && buttons;
           }, NARROW));
           assert.ok(new Set(shown.map((b) => b.top)).size <= 3, 'lines of keys');
           for (const {key} of shown.filter((b) => b.key !== undefined)) {
             await page.tap(`[data-key="${key}"]`);
             expected.push(ROW_KEYSYMS[key]);
           }
         }
         assert.deepEqual(new Set(expected), new Set(Object.values(ROW_KEYSYMS)));
         assert.deepEqual(await pressedKeysyms(expected.length), expected);
         // Shift latched goes with the next key only.
         await page.tap('[data-latch="shift"]');
         await page.tap('[data-key="F3"]');
         await page.tap('[data-key="F4"]');
         assert.deepEqual(await pressedKeysyms(3), ['Shift_L', 'F3', 'F4']);
         await page.tap('#more-keys');
         await page.setViewport(PHONE);
       });

  test('at the smallest zoom a screen of 3 device pixels per CSS pixel shows 1170 desktop ' +
           'pixels across, each on one device pixel',
       async () => {
         const box = await screenBoxOf(page);
         await fingers.press([{x: 100, y: 300}, {x: 300, y: 300}]);
         await fingers.move([{x: 190, y: 300}, {x: 210, y: 300}]);
         await fingers.lift();
         const view = await expectDesktopShown(page, desk(), (v) => v.width === 1170);
         assert.equal(view.height % PHONE.deviceScaleFactor, 0, 'whole CSS pixels high');
         // The screen's own device pixels over the whole view, as the browser shows them.
         const shot = decode(await page.screenshot({
           clip: {x: box.x, y: box.y, width: 390, height: view.height / PHONE.deviceScaleFactor},
           captureBeyondViewport: false,
         }));
         assert.deepEqual([shot.width, shot.height], [view.width, view.height]);
         const want = await desk().capture(view.x, view.y, view.width, view.height);
         const differing = Array.from({length: view.width * view.height}, (_, i) => i).find(
             (i) => [0, 1, 2].some((c) => shot.data[i * shot.channels + c] !== want[3 * i + c]));
         assert.equal(differing, undefined,
                      `device pixel (${differing % view.width}, ` +
                          `${Math.floor(differing / view.width)}) differs from the desktop's`);
         await page.evaluate(() => window.tavrixPage.moveAndZoom(0, 0, 1));
       });
});
