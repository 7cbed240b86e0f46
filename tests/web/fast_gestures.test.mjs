// The page's gestures, preview and zoom in a real browser, Debian's chromium or Firefox as
// TAVRIX_BROWSER names it, at a current phone's size, against the stand-in server of the fast
// session (fast_session_server.mjs) granting the second version's features as each test says:
// the wheel from a two-finger swipe, the pan beside it, the long press, the letterboxed preview
// and the zoom's range and memory. Skipped, with exit code 77, only where that browser is not
// installed.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import {chosenBrowser, eventually, Fingers, launchBrowser, PAN_HOLD_WAIT_MS, PHONE, screenBoxOf,
        sleep, tap} from './browser_page.mjs';
import {FastSessionServer, GRANT_PREVIEW_SIZE, GRANT_WHEEL, pngOf, PTYPE_CLIENTSETTINGS,
        PTYPE_MOUSEINPUT, PTYPE_REQUESTFULLSHOT, PTYPE_SCREENPREVIEW, PTYPE_SIGNINANSWER,
        PTYPE_WHEELINPUT} from './fast_session_server.mjs';

const BROWSER = chosenBrowser();

const PASSWORD = 'gesture-page-secret';
// A wide desktop, so that a phone's preview of it needs bars and its view at the phone's own
// pixels fits across it.
const DESKTOP = {width: 1920, height: 1080, blockSize: 64};

function pointerOf(payload) {
  return {x: payload.readInt32LE(0), y: payload.readInt32LE(4), buttons: payload.readUInt32LE(8)};
}

function wheelOf(payload) {
  return {x: payload.readInt32LE(0), y: payload.readInt32LE(4), vertical: payload.readInt16LE(8),
          horizontal: payload.readInt16LE(10)};
}

describe('the page\'s gestures in a fast session', () => {
  let server;
  let browser;
  let page;
  let fingers;

  // Everything the page sent so far counts as seen; returns what it sends from now on, by type.
  function watch() {
    const from = server.received.length;
    server.received.forEach((m) => { m.taken = true; });
    return (type) => server.received.slice(from).filter((m) => m.type === type);
  }

  async function signInWith(features) {
    server.features = features;
    await page.goto(server.url);
    await page.type('#password', PASSWORD);
    await page.click('#sign-in-button');
    await eventually('signed in', () => page.evaluate(() => window.tavrixPage.session?.signedIn));
  }

  // Two fingers 60 px apart, their middle at `from`, moved together by (dx, dy) in five steps,
  // at once or after being held still.
  async function twoFingers(from, dx, dy, {hold = false} = {}) {
    const start = [{x: from.x - 30, y: from.y}, {x: from.x + 30, y: from.y}];
    await fingers.press(start);
    if (hold) {
      await sleep(PAN_HOLD_WAIT_MS);
    }
    for (let step = 1; step <= 5; ++step) {
      await fingers.move(start.map((p) => ({x: p.x + dx * step / 5, y: p.y + dy * step / 5})));
    }
    await fingers.lift();
  }

  const moveViewTo = (x, y) => page.evaluate((...to) => window.tavrixPage.moveAndZoom(...to), x, y,
                                             1);

  before(async () => {
    server = await FastSessionServer.start({password: PASSWORD, ...DESKTOP});
    browser = await launchBrowser(BROWSER);
    page = await browser.newPage();
    await page.setViewport(PHONE);
    fingers = new Fingers(page);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test('two fingers swiped together turn the wheel under their middle, both ways on both axes',
       async () => {
         await signInWith(GRANT_WHEEL | GRANT_PREVIEW_SIZE);
         const cases = [
           // The fingers' travel, and the wheel steps it makes (30 CSS pixels each): the
           // content follows the fingers, so fingers moving up scroll down.
           [{dx: 0, dy: -95}, {vertical: 3, horizontal: 0}],
           [{dx: 0, dy: 95}, {vertical: -3, horizontal: 0}],
           [{dx: -95, dy: 0}, {vertical: 0, horizontal: 3}],
           [{dx: 65, dy: -65}, {vertical: 2, horizontal: -2}],
         ];
         await moveViewTo(100, 50);
         const view = await page.evaluate(() => window.tavrixPage.session.view);
         const from = {x: 150, y: 400};
         for (const [{dx, dy}, steps] of cases) {
           const sent = watch();
           await twoFingers(from, dx, dy);
           const wheel = await eventually(
               `wheel steps ${JSON.stringify(steps)}`, () => {
                 const turns = sent(PTYPE_WHEELINPUT).map((m) => wheelOf(m.payload));
                 const vertical = turns.reduce((sum, t) => sum + t.vertical, 0);
                 const horizontal = turns.reduce((sum, t) => sum + t.horizontal, 0);
                 return vertical === steps.vertical && horizontal === steps.horizontal && turns;
               });
           for (const message of sent(PTYPE_WHEELINPUT)) {
             assert.equal(message.payload.length, 12);
           }
           // The last step goes out where the fingers ended: the desktop point under them.
           const last = wheel.at(-1);
           assert.deepEqual([last.x, last.y], [view.x + from.x + dx, view.y + from.y + dy]);
           // Neither a click nor a move of the view.
           assert.deepEqual(sent(PTYPE_MOUSEINPUT), []);
           assert.deepEqual(sent(PTYPE_CLIENTSETTINGS), []);
         }
       });

  test('two fingers held still and then dragged pan the view; without a wheel a swipe does',
       async () => {
         const cases = [
           // The grant's features and whether the fingers were held still first.
           [GRANT_WHEEL, true],
           [0, false],
           [null, false],
         ];
         for (const [features, hold] of cases) {
           const what = `features ${features}, held ${hold}`;
           await signInWith(features);
           await moveViewTo(0, 0);
           const sent = watch();
           await twoFingers({x: 200, y: 400}, -150, -100, {hold});
           const settings = (await server.take(PTYPE_CLIENTSETTINGS)).payload;
           assert.deepEqual([settings.readInt32LE(0), settings.readInt32LE(4)], [150, 100], what);
           assert.deepEqual(sent(PTYPE_WHEELINPUT), [], what);
           assert.deepEqual(sent(PTYPE_MOUSEINPUT), [], what);
         }
       });

  test('a long press clicks the right button where it is, shows it, and its lift sends nothing',
       async () => {
         await signInWith(GRANT_WHEEL | GRANT_PREVIEW_SIZE);
         await moveViewTo(0, 0);
         const sent = watch();
         await fingers.press([{x: 50, y: 60}]);
         const down = pointerOf((await server.take(PTYPE_MOUSEINPUT)).payload);
         const up = pointerOf((await server.take(PTYPE_MOUSEINPUT)).payload);
         assert.deepEqual([down, up], [{x: 50, y: 60, buttons: 2}, {x: 50, y: 60, buttons: 0}]);
         assert.ok(await page.evaluate(() => !document.getElementById('long-press-mark').hidden));
         // Moved after it fired, the finger drags nothing; lifted, it clicks nothing.
         await fingers.move([{x: 120, y: 130}]);
         await fingers.lift();
         await eventually('the mark gone', () => page.evaluate(
             () => document.getElementById('long-press-mark').hidden));
         // A tap after it is a left click of its own, and all that came besides the right click.
         await tap(fingers, 200, 210);
         await eventually('the tap', () => sent(PTYPE_MOUSEINPUT).length >= 4);
         assert.deepEqual(sent(PTYPE_MOUSEINPUT).map((m) => pointerOf(m.payload)), [
           {x: 50, y: 60, buttons: 2}, {x: 50, y: 60, buttons: 0},
           {x: 200, y: 210, buttons: 1}, {x: 200, y: 210, buttons: 0},
         ]);
       });

  test('the preview is asked at the desktop\'s shape in device pixels and letterboxed',
       async () => {
         await signInWith(GRANT_WHEEL | GRANT_PREVIEW_SIZE);
         const area = await screenBoxOf(page);
         await page.click('#preview');
         const asked = (await server.take(PTYPE_REQUESTFULLSHOT)).payload;
         assert.equal(asked.length, 4);
         const size = {width: asked.readUInt16LE(0), height: asked.readUInt16LE(2)};
         // As wide as the phone's 1170 device pixels, and as high as the desktop's shape gives.
         assert.equal(size.width, Math.round(area.width * PHONE.deviceScaleFactor));
         assert.ok(Math.abs(size.height - size.width * DESKTOP.height / DESKTOP.width) <= 1,
                   JSON.stringify(size));

         const rgb = new Uint8Array(size.width * size.height * 3);
         for (let i = 0; i < size.width * size.height; ++i) {
           rgb.set([i % size.width & 255, Math.floor(i / size.width) & 255, 99], i * 3);
         }
         const png = pngOf(size.width, size.height, rgb);
         const payload = Buffer.alloc(4 + png.length);
         payload.writeUInt32LE(png.length, 0);
         payload.set(png, 4);
         server.send(PTYPE_SCREENPREVIEW, payload);
         const shown = await eventually('the preview shown at its own size', () => page.evaluate(
             () => {
               const {session} = window.tavrixPage;
               const canvas = document.getElementById('view');
               if (!session.frame.previewMode || session.frame.dirty) {
                 return undefined;
               }
               const rgba = canvas.getContext('2d')
                                .getImageData(0, 0, canvas.width, canvas.height).data;
               const box = canvas.getBoundingClientRect();
               return {width: canvas.width, height: canvas.height,
                       box: {x: box.x, y: box.y, width: box.width, height: box.height},
                       rgb: Array.from(rgba.filter((_, i) => i % 4 !== 3))};
             }));
         assert.deepEqual([shown.width, shown.height], [size.width, size.height]);
         assert.ok(Buffer.from(shown.rgb).equals(Buffer.from(rgb)), 'the preview\'s pixels');
         // One device pixel of the screen to each of the picture's, in the middle of the area.
         const {box} = shown;
         const ratio = PHONE.deviceScaleFactor;
         assert.ok(Math.abs(box.width * ratio - size.width) < 1, JSON.stringify(box));
         assert.ok(Math.abs(box.height * ratio - size.height) < 1, JSON.stringify(box));
         const bars = [box.y - area.y, area.y + area.height - box.y - box.height];
         assert.ok(bars[0] > 0 && Math.abs(bars[0] - bars[1]) <= 1, JSON.stringify(bars));
         assert.ok(Math.abs(box.x - area.x) < 1, JSON.stringify(box));

         // A tap on the bar above does nothing; a tap on the picture moves the view's corner
         // to the desktop point tapped.
         const sent = watch();
         await tap(fingers, Math.round(area.width / 2), Math.round(area.y + bars[0] / 2));
         const at = {x: Math.round(box.x + box.width / 4), y: Math.round(box.y + box.height / 2)};
         await tap(fingers, at.x, at.y);
         const settings = (await server.take(PTYPE_CLIENTSETTINGS)).payload;
         const view = {width: settings.readInt32LE(8), height: settings.readInt32LE(12)};
         const expected = {
           x: Math.min(Math.floor((at.x - box.x) / box.width * DESKTOP.width),
                       DESKTOP.width - view.width),
           y: Math.min(Math.floor((at.y - box.y) / box.height * DESKTOP.height),
                       DESKTOP.height - view.height),
         };
         assert.deepEqual({x: settings.readInt32LE(0), y: settings.readInt32LE(4)}, expected);
         assert.equal(sent(PTYPE_CLIENTSETTINGS).length, 1);
         assert.deepEqual(sent(PTYPE_MOUSEINPUT), []);
       });

  test('a pinch zooms from the screen\'s own pixels to 3, and the zoom is kept for the next ' +
           'sign-in',
       async () => {
         await signInWith(GRANT_WHEEL | GRANT_PREVIEW_SIZE);
         await moveViewTo(0, 0);
         const area = await screenBoxOf(page);
         const cases = [
           // The fingers' distance before and after, and the view's width at the zoom they give:
           // one device pixel per desktop pixel at most, 3 CSS pixels per desktop pixel at least.
           [200, 20, Math.floor(area.width * PHONE.deviceScaleFactor)],
           [20, 300, Math.floor(area.width / 3)],
           [300, 100, Math.floor(area.width)],
         ];
         for (const [before, afterwards, width] of cases) {
           const what = `pinched from ${before} to ${afterwards}`;
           watch();
           await fingers.press([{x: 200 - before / 2, y: 400}, {x: 200 + before / 2, y: 400}]);
           await fingers.move(
               [{x: 200 - afterwards / 2, y: 400}, {x: 200 + afterwards / 2, y: 400}]);
           await fingers.lift();
           const settings = (await server.take(PTYPE_CLIENTSETTINGS)).payload;
           assert.equal(settings.readInt32LE(8), width, what);
           // The canvas spans whole device pixels, one to each at the smallest zoom.
           const canvas = await eventually('the canvas at the new view', () => page.evaluate(
               (w) => {
                 const view = document.getElementById('view');
                 const box = view.getBoundingClientRect();
                 return view.width === w && {width: box.width, backing: view.width};
               }, width));
           const devicePixels = canvas.width * PHONE.deviceScaleFactor / canvas.backing;
           assert.ok(Math.abs(devicePixels - Math.round(devicePixels)) < 1e-6,
                     `${what}: ${devicePixels} device pixels to a desktop pixel`);
           // Signed in again, the page asks for the view at the zoom it had.
           await page.reload();
           watch();
           await page.type('#password', PASSWORD);
           await page.click('#sign-in-button');
           const answer = (await server.take(PTYPE_SIGNINANSWER)).payload;
           assert.equal(answer.readInt32LE(8), width, `${what}, signed in again`);
           await eventually('signed in', () => page.evaluate(
               () => window.tavrixPage.session?.signedIn));
         }
       });
});
