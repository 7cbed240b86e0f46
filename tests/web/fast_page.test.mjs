// The page's fast session in a real browser, Debian's chromium or Firefox as TAVRIX_BROWSER names
// it, against a stand-in server (fast_session_server.mjs) that grants it and sends what each test
// chooses: whole blocks and changed rectangles as PNG, upright, drawn pixel for pixel where
// they belong, the cache across view moves, and what the page does with unsound rectangles.
// Skipped, with exit code 77, only where that browser is not installed.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import {chosenBrowser, eventually, launchBrowser, PORTRAIT, readView,
        signIn} from './browser_page.mjs';
import {FAST_SESSION_ASK, FastSessionServer, message, pngOf, PTYPE_BLOCKUPDATE,
        PTYPE_CLIENTSETTINGS, PTYPE_REQUESTFULLSHOT, PTYPE_SCREENPREVIEW,
        PTYPE_SERVERREPLY, PTYPE_SESSIONGRANT, PTYPE_SIGNINANSWER, PTYPE_VERIFYBLOCKS,
        rectUpdateMessage} from './fast_session_server.mjs';

const BROWSER = chosenBrowser();

const PASSWORD = 'fast-page-secret';
// Neither side a multiple of the block size, so the last column and row of blocks are cut.
const DESKTOP = {
  width: 1000,
  height: 900,
  blockSize: 32
};

// What the page's canvas shows of its view equals `expected(view)` (RGB, top line first).
async function expectShown(page, expected, where = () => true) {
  let mismatch = 'nothing shown';
  try {
    return await eventually('the page shows the expected picture', async () => {
      const shown = await readView(page);
      if (shown === null || !where(shown)) {
        return undefined;
      }
      const want = expected(shown.view);
      const differing = shown.rgb.findIndex((value, i) => value !== want[i]);
      if (differing < 0) {
        return shown.view;
      }
      const pixel = Math.floor(differing / 3);
      mismatch = `view ${JSON.stringify(shown.view)}: pixel (${pixel % shown.view.width}, ` +
          `${Math.floor(pixel / shown.view.width)}) differs`;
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

describe('the page in a fast session', () => {
  let server;
  let browser;
  let page;

  const desktopUnder = (view) => server.desktop.crop(view.x, view.y, view.width, view.height);
  const expectDesktop = (where) =>
      expectShown(page, desktopUnder, (s) => !s.preview && (!where || where(s.view)));
  // The desktop under the view, but for the area, which shows `old` (its pixels as they were).
  const desktopBut = (area, old) => (view) => {
    const want = desktopUnder(view);
    for (let y = 0; y < area.height; ++y) {
      want.set(old.subarray(y * area.width * 3, (y + 1) * area.width * 3),
               ((area.y + y - view.y) * view.width + area.x - view.x) * 3);
    }
    return want;
  };
  // The page's first table that comes from now on (the server corrects its counts by it).
  const nextTable = async () => (await server.take(PTYPE_VERIFYBLOCKS, {fresh: true})).payload;

  // Moves the view as a drag or a pinch would and returns the table the page sent right after
  // telling it.
  async function moveView(x, y, zoom = 1) {
    await page.evaluate((...to) => window.tavrixPage.moveAndZoom(...to), x, y, zoom);
    const settings = await server.take(PTYPE_CLIENTSETTINGS);
    const next = await eventually(
        'a message after the new view',
        () => server.received[server.received.indexOf(settings) + 1]);
    assert.equal(next.type, PTYPE_VERIFYBLOCKS, 'a table right after the new view');
    next.taken = true;
    return next.payload;
  }

  // Signs in afresh; the page is granted unless told otherwise.
  async function signInAgain({grant = true} = {}) {
    server.grant = grant;
    await signIn(page, server.url, PASSWORD);
    await eventually('signed in', () => page.evaluate(() => window.tavrixPage.session?.signedIn));
  }

  before(async () => {
    server = await FastSessionServer.start({password: PASSWORD, ...DESKTOP});
    browser = await launchBrowser(BROWSER);
    page = await browser.newPage();
    await page.setViewport(PORTRAIT);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test(
      'the page asks, and granted draws the whole blocks of its view where they belong',
      async () => {
        await signInAgain();
        const answer = await server.take(PTYPE_SIGNINANSWER);
        assert.equal(answer.payload.readUInt16LE(18), FAST_SESSION_ASK);
        // Until the page has drawn anything, its table holds nothing.
        assert.ok((await nextTable()).every((held) => held === 0));
        assert.ok(server.sendLacking() > 0);
        const view = await expectDesktop();
        // Held now: every block of the view, at the version sent, and nothing else.
        const table = await nextTable();
        const inView = new Set(server.blocksOver(view));
        table.forEach((held, i) => assert.equal(held, inView.has(i) ? server.versions[i] : 0));
      });

  test(
      'changed rectangles, palette and RGB PNG, are drawn over what the page holds, in order',
      async () => {
        // Three colours across four blocks, the first block's rectangle drawn twice: the later
        // over the earlier, each on the version the one before it gives.
        const colours = [[250, 10, 10], [10, 250, 10], [10, 10, 250]];
        server.desktop.fill(20, 24, 60, 20, (x) => colours[Math.floor(x / 20) % 3]);
        server.sendRect(0, {x: 20, y: 24, width: 12, height: 8}, {palette: true});
        server.desktop.fill(24, 28, 4, 4, () => [255, 255, 255]);
        server.sendRect(0, {x: 20, y: 24, width: 12, height: 8});
        server.sendRect(1, {x: 32, y: 24, width: 32, height: 8}, {palette: true});
        server.sendRect(server.cols, {x: 20, y: 32, width: 12, height: 12});
        server.sendRect(server.cols + 1, {x: 32, y: 32, width: 32, height: 12}, {palette: true});
        server.sendRect(2, {x: 64, y: 24, width: 16, height: 8});
        server.sendRect(server.cols + 2, {x: 64, y: 32, width: 16, height: 12}, {palette: true});
        await expectDesktop();
        const table = await nextTable();
        for (const index of [0, 1, 2, server.cols, server.cols + 1, server.cols + 2]) {
          assert.equal(table[index], server.versions[index], `block ${index}`);
        }
        assert.equal(table[0], 3);
      });

  test(
      'a view move shows the cache at once, and a move back needs nothing from the server',
      async () => {
        const home = server.view;
        const away = {x: 400, y: 300};
        await moveView(away.x, away.y);
        assert.ok(server.sendLacking() > 0);
        await expectDesktop((v) => v.x === away.x && v.y === away.y);
        const seen = new Set([...server.blocksOver(home), ...server.blocksOver(server.view)]);
        // Back where it was: the table holds every block of the view, and the page shows it
        // from its cache without a single rectangle sent.
        await moveView(0, 0);
        assert.equal(server.sendLacking(), 0);
        await expectDesktop((v) => v.x === 0 && v.y === 0);
        // Zoomed in and out again, all of it from the cache.
        const {width} = server.view;
        await moveView(0, 0, 2);
        assert.equal(server.sendLacking(), 0);
        await expectDesktop((v) => v.width === Math.floor(width / 2));
        await moveView(0, 0);
        assert.equal(server.sendLacking(), 0);
        await expectDesktop((v) => v.width === width);
        // Between the two: only the blocks neither view showed are lacking.
        const table = await moveView(200, 150);
        for (const index of server.blocksOver(server.view)) {
          assert.equal(table[index] !== 0, seen.has(index), `block ${index}`);
        }
        assert.ok(server.sendLacking() > 0);
        await expectDesktop((v) => v.x === 200 && v.y === 150);
        await moveView(0, 0);
        await expectDesktop((v) => v.x === 0 && v.y === 0);
      });

  test(
      'a rectangle on a version the page does not hold is not drawn, and its block is asked ' +
          'for again whole',
      async () => {
        const area = {x: 0, y: 0, width: 32, height: 32};
        const before = desktopUnder(area);
        server.desktop.fill(0, 0, 32, 32, () => [200, 100, 0]);
        const picture = pngOf(32, 32, server.desktop.crop(0, 0, 32, 32));
        const held = server.counted[0];
        server.sendBytes(rectUpdateMessage(
            {index: 0, version: held + 2, baseVersion: held + 1, x: 0, y: 0, width: 32, height: 32},
            picture));
        // A rectangle sent behind it shows that the page went past it.
        server.desktop.fill(100, 0, 8, 8, () => [1, 2, 3]);
        server.sendRect(3, {x: 100, y: 0, width: 8, height: 8});
        await expectShown(page, desktopBut(area, before));
        const table = await nextTable();
        assert.equal(table[0], 0);
        server.sendLacking();
        await expectDesktop();
      });

  test('unsound rectangles are not drawn and their blocks count as not held', async () => {
    const cases = [
      // What is wrong, the block whose changed pixels it carries, the message's fields over a
      // sound whole block's, and its picture when not the block's.
      ['the length is not imageLength + 20', 1, {imageLength: 1}],
      ['the rectangle leaves its block', 2, {x: 2 * 32 + 1}],
      ['baseVersion 0 but not the whole block', 3, {width: 31}],
      ['version 0', 4, {version: 0}],
      ['a format the page does not know', 5, {format: 2}],
      ['a picture that does not decode', 6, {}, Buffer.from('not a picture')],
      ['a picture of another size', 7, {}, pngOf(16, 32, new Uint8Array(16 * 32 * 3))],
      ['an index outside the grid', 8, {index: server.cols * server.rows}],
    ];
    // Blocks 1 to 8, all inside the view.
    const changed = {x: 32, y: 0, width: 8 * 32, height: 32};
    const before = desktopUnder(changed);
    server.desktop.fill(changed.x, changed.y, changed.width, changed.height, () => [90, 90, 200]);
    for (const [, index, fields, picture] of cases) {
      const block = server.blockRect(index);
      server.sendBytes(rectUpdateMessage(
          {index, version: 7, ...block, ...fields},
          picture ?? pngOf(32, 32, server.desktop.crop(block.x, block.y, 32, 32))));
    }
    // A rectangle sent behind them shows that the page went past them.
    server.desktop.fill(0, 40, 8, 8, () => [3, 2, 1]);
    server.sendRect(server.cols, {x: 0, y: 40, width: 8, height: 8});
    await expectShown(page, desktopBut(changed, before));
    const table = await nextTable();
    for (const [what, index, fields] of cases) {
      // The message outside the grid names no block: the one whose picture it carried stays.
      assert.equal(table[index], fields.index === undefined ? 0 : server.versions[index], what);
    }
    assert.notEqual(table[8], 0);
    assert.ok(await page.evaluate(() => window.tavrixPage.session.signedIn));
    // The blocks asked for again come whole; the one still held gets its change.
    server.sendRect(8, server.blockRect(8));
    server.sendLacking();
    await expectDesktop();
  });

  test('the preview comes upright and is shown as it is', async () => {
    await page.click('#preview');
    await server.take(PTYPE_REQUESTFULLSHOT);
    const {view} = server;
    // Every pixel tells where it is, so a picture shown upside down or shifted differs.
    const preview = new Uint8Array(view.width * view.height * 3);
    for (let i = 0; i < view.width * view.height; ++i) {
      preview.set([i % view.width & 255, Math.floor(i / view.width) & 255, 77], i * 3);
    }
    const png = pngOf(view.width, view.height, preview);
    const payload = Buffer.alloc(4 + png.length);
    payload.writeUInt32LE(png.length, 0);
    payload.set(png, 4);
    server.send(PTYPE_SCREENPREVIEW, payload);
    await expectShown(page, () => preview, (s) => s.preview);
    // Out of the preview, the view is the cache's again.
    await moveView(0, 0);
    await expectDesktop();
  });

  test('a new server reply starts an empty cache', async () => {
    const reply = Buffer.alloc(16);
    reply.writeInt32LE(DESKTOP.blockSize, 0);
    reply.writeInt32LE(DESKTOP.width, 4);
    reply.writeInt32LE(DESKTOP.height, 8);
    server.send(PTYPE_SERVERREPLY, reply);
    await expectShown(page, (view) => new Uint8Array(view.width * view.height * 3));
    assert.ok((await nextTable()).every((held) => held === 0));
    server.counted.fill(0);
    server.sendLacking();
    await expectDesktop();
  });

  test('not granted, the page tells a new view as the base protocol does', async () => {
    // What the page sends as it moves its view, in that one step.
    const sentOnMove = (x) => page.evaluate((vx) => {
      const {socket} = window.tavrixPage.session;
      const types = [];
      const send = socket.send;
      socket.send = (bytes) => {
        types.push(new DataView(bytes.buffer).getUint32(0, true));
        send.call(socket, bytes);
      };
      window.tavrixPage.moveAndZoom(vx, 0, 1);
      socket.send = send;
      return types;
    }, x);
    assert.deepEqual(await sentOnMove(64), [PTYPE_CLIENTSETTINGS, PTYPE_VERIFYBLOCKS]);
    await signInAgain({grant: false});
    assert.deepEqual(await sentOnMove(64), [PTYPE_CLIENTSETTINGS]);
  });

  test('messages a session does not expect end it, with what came', async () => {
    const cases = [
      // Granted or not, the message sent once signed in, and what the page then says.
      [true, message(11, Buffer.alloc(12)), 'Bad PTYPE_RECTUPDATE (12)'],
      [true, message(PTYPE_SESSIONGRANT, Buffer.alloc(8)), 'Unknown message type (10, 8)'],
      [true, message(PTYPE_BLOCKUPDATE, Buffer.alloc(8)), 'Unknown message type (7, 8)'],
      [false, message(11, Buffer.alloc(20)), 'Unknown message type (11, 20)'],
    ];
    for (const [grant, bytes, text] of cases) {
      await signInAgain({grant});
      server.sendBytes(bytes);
      assert.equal(await noticeOf(page), text);
    }
  });
});
