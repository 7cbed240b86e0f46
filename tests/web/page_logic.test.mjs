// The page's protocol and geometry rules, which run without a browser: the bytes of its
// messages, how it reads the server's, what the fast session's cache holds, where the view may
// go and which key a character is.
import assert from 'node:assert/strict';
import nodeCrypto from 'node:crypto';
import {describe, test} from 'node:test';

import {DesktopCache, judgeRectUpdate, BlockLayout, RECT_DRAW, RECT_IGNORED,
        RECT_STALE} from '../../web/desktop_cache.js';
import {fieldChange} from '../../web/keyboard.js';
import {closeText, CONNECTION_LOST, DESKTOP_IN_USE} from '../../web/session.js';
import {answerFields, deviceCredential, deviceName, fromBase64Url, fromHex, pairingCredential,
        passwordCredential, toHex} from '../../web/sign_in_proof.js';
import {clampViewOffset, fitView, letterbox, letterboxToDesktop, previewSize,
        previewToDesktop} from '../../web/view_geometry.js';
import {keyForCharacter, keyForName} from '../../web/virtual_keys.js';
import * as wire from '../../web/wire.js';
import {sharpZoom, storedZoom, storeZoom, zoomRange} from '../../web/zoom.js';

function message(type, payload) {
  const bytes = new Uint8Array(8 + payload.length);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, type, true);
  view.setInt32(4, payload.length, true);
  bytes.set(payload, 8);
  return bytes.buffer;
}

describe('messages to the server', () => {
  test('PTYPE_INITIALIZATION carries the digest and the view, little-endian', () => {
    const digest = Uint8Array.from({length: 16}, (_, i) => 0xf0 + i);
    const bytes = wire.initializationMessage(
        digest, {x: 0, y: 0, width: 0x0168, height: 0x0255, sequence: 0xfffe});
    assert.deepEqual([...bytes], [
      0, 0, 0, 0, 36, 0, 0, 0,                  // type 0, length 36
      ...digest,                                 // the digest as MD5 gives it
      0, 0, 0, 0, 0, 0, 0, 0,                    // x, y
      0x68, 0x01, 0, 0, 0x55, 0x02, 0, 0,        // width, height
      0xfe, 0xff, 0, 0,                          // sequence, reserved
    ]);
    const asking = wire.initializationMessage(
        digest, {x: 0, y: 0, width: 1, height: 1, sequence: 1, reserved: wire.FAST_SESSION_ASK});
    assert.deepEqual([...asking.subarray(40)], [1, 0, 0x01, 0x7a]);
  });

  test('PTYPE_SIGNINANSWER carries the view, the method and each field at its place', () => {
    const bytes = wire.signInAnswerMessage(
        {x: 0, y: 0, width: 0x0168, height: 0x0255, sequence: 2},
        {method: wire.SIGN_IN_PAIRING, proof: new Uint8Array(32).fill(0xaa),
         token: new Uint8Array(16).fill(0xbb), deviceName: `${'x'.repeat(62)}é`});
    assert.equal(bytes.length, 8 + 144);
    const view = new DataView(bytes.buffer);
    assert.deepEqual([view.getUint32(0, true), view.getInt32(4, true)], [13, 144]);
    assert.deepEqual([view.getInt32(16, true), view.getInt32(20, true), view.getUint16(24, true)],
                     [0x0168, 0x0255, 2]);
    assert.equal(view.getUint32(28, true), wire.SIGN_IN_PAIRING);
    const payload = bytes.subarray(8);
    assert.ok(payload.subarray(24, 56).every((b) => b === 0xaa));
    assert.ok(payload.subarray(56, 64).every((b) => b === 0));  // no device id
    assert.ok(payload.subarray(64, 80).every((b) => b === 0xbb));
    // The name is cut before a character that would not fit in 63 bytes, and zero-padded.
    assert.equal(new TextDecoder().decode(payload.subarray(80, 142)), 'x'.repeat(62));
    assert.ok(payload.subarray(142).every((b) => b === 0));
  });

  test('the proof is HMAC-SHA256 of the challenge keyed by the digest or the device key', async () => {
    const challenge = nodeCrypto.randomBytes(32);
    const digest = nodeCrypto.createHash('md5').update('secret').digest();
    const device = {id: Uint8Array.of(1, 2, 3, 4, 5, 6, 7, 8), key: nodeCrypto.randomBytes(32)};
    const cases = [
      [passwordCredential(digest), digest, undefined],
      [deviceCredential(device), device.key, device.id],
    ];
    for (const [credential, key, deviceId] of cases) {
      const fields = await answerFields(credential, challenge);
      const expected = nodeCrypto.createHmac('sha256', key).update(challenge).digest();
      assert.deepEqual([...fields.proof], [...expected]);
      assert.equal(fields.deviceId, deviceId);
    }
    // A pairing sends a fresh key of its own, a different one each time, and no proof.
    const token = new Uint8Array(16).fill(7);
    const first = await answerFields(pairingCredential(token, 'Phone'), challenge);
    const second = await answerFields(pairingCredential(token, 'Phone'), challenge);
    assert.equal(first.proof.length, 32);
    assert.notDeepEqual([...first.proof], [...second.proof]);
    assert.equal(first.token, token);
  });

  test('each input message has its type, length and fields', () => {
    const cases = [
      [wire.clientSettingsMessage({x: 700, y: 500, width: 240, height: 268, sequence: 9}),
       [1, 0, 0, 0, 20, 0, 0, 0, 0xbc, 2, 0, 0, 0xf4, 1, 0, 0, 240, 0, 0, 0, 12, 1, 0, 0, 9, 0,
        0, 0]],
      [wire.mouseInputMessage(110, 220, wire.LEFT_BUTTON | wire.RIGHT_BUTTON),
       [3, 0, 0, 0, 12, 0, 0, 0, 110, 0, 0, 0, 220, 0, 0, 0, 3, 0, 0, 0]],
      [wire.keyInputMessage(0x41, wire.SHIFT_MODIFIER | wire.CONTROL_MODIFIER),
       [4, 0, 0, 0, 4, 0, 0, 0, 0x41, 0, 3, 0]],
      [wire.requestFullShotMessage(), [2, 0, 0, 0, 0, 0, 0, 0]],
      [wire.verifyBlocksMessage(Uint8Array.of(1, 0, 255)), [5, 0, 0, 0, 3, 0, 0, 0, 1, 0, 255]],
    ];
    for (const [bytes, expected] of cases) {
      assert.deepEqual([...bytes], expected);
    }
  });
});

describe('messages from the server', () => {
  test('only one whole message per WebSocket message is read', () => {
    assert.equal(wire.decodeMessage(new ArrayBuffer(7)), null);
    const whole = message(6, new Uint8Array(16));
    assert.equal(wire.decodeMessage(whole).type, 6);
    assert.equal(wire.decodeMessage(whole.slice(0, 23)), null);  // one byte short
    const negative = new Uint8Array(8);
    new DataView(negative.buffer).setInt32(4, -1, true);
    assert.equal(wire.decodeMessage(negative.buffer), null);
  });

  test('a block update names its image only when the lengths agree', () => {
    // Index 0x0102, version 7, imageLength 12, sequence 0x0304, as on the wire.
    const header = [2, 1, 7, 0, 12, 0, 4, 3];
    const drawn = wire.readBlockUpdate(Uint8Array.of(...header, ...new Array(12).fill(9)));
    assert.deepEqual([drawn.index, drawn.version, drawn.sequence, drawn.image.length],
                     [0x0102, 7, 0x0304, 12]);
    assert.equal(wire.readBlockUpdate(Uint8Array.of(...header, ...new Array(10).fill(9))).image,
                 null);
    assert.equal(wire.readPreviewImage(Uint8Array.of(3, 0, 0, 0, 1, 2, 3)).length, 3);
    assert.equal(wire.readPreviewImage(Uint8Array.of(4, 0, 0, 0, 1, 2, 3)), null);
  });

  test('a rectangle update names its fields, and its picture only when the lengths agree', () => {
    // Index 0x01020304, version 9, base 8, JPEG, at (0x0105, 0x0206), 0x0307 x 0x0408.
    const header = [4, 3, 2, 1, 9, 8, 1, 0, 5, 1, 6, 2, 7, 3, 8, 4, 3, 0, 0, 0];
    const rect = wire.readRectUpdate(Uint8Array.of(...header, 1, 2, 3));
    assert.deepEqual({...rect, image: [...rect.image]}, {
      index: 0x01020304, version: 9, baseVersion: 8, format: wire.RECT_FORMAT_JPEG, x: 0x0105,
      y: 0x0206, width: 0x0307, height: 0x0408, image: [1, 2, 3],
    });
    assert.equal(wire.readRectUpdate(Uint8Array.of(...header, 1, 2)).image, null);
    assert.equal(wire.readRectUpdate(Uint8Array.of(...header, 1, 2, 3, 4)).image, null);
  });

  test('a server reply is sound only within the limits both sides keep', () => {
    const reply = (blockSize, width, height) => ({blockSize, desktopWidth: width,
                                                  desktopHeight: height, useJpeg: 0});
    assert.ok(wire.isSoundReply(reply(4, 1, 1)));
    assert.ok(wire.isSoundReply(reply(160, 32768, 32768)));
    assert.ok(!wire.isSoundReply(reply(3, 1024, 768)));
    assert.ok(!wire.isSoundReply(reply(161, 1024, 768)));
    assert.ok(!wire.isSoundReply(reply(32, 0, 768)));
    assert.ok(!wire.isSoundReply(reply(32, 1024, 32769)));
    // 256 x 256 blocks is as many as a block index names; one row or column more is not.
    assert.ok(wire.isSoundReply(reply(4, 1023, 1023)));
    assert.ok(!wire.isSoundReply(reply(4, 1024, 1023)));
    assert.ok(!wire.isSoundReply(reply(4, 1023, 1024)));
    assert.ok(!wire.isSoundReply(reply(4, 32768, 32768)));
  });

  test('drop texts are shown as TavrixMobile shows them', () => {
    const text = (s) => new TextEncoder().encode(s);
    const cases = [
      [new Uint8Array(0), 'NULL drop message'],
      [Uint8Array.of(...text('Invalid password.'), 0), 'Invalid password.'],
      [Uint8Array.of(...text('100% %s'), 0, 65), '100% %s'],
      [Uint8Array.of(...text('x'.repeat(255)), 0), 'x'.repeat(255)],
      [text('x'.repeat(256)), 'Bad drop message'],
      [Uint8Array.of(...text('x'.repeat(256)), 0), 'Bad drop message'],
    ];
    for (const [payload, expected] of cases) {
      assert.equal(wire.dropMessageText(payload), expected);
    }
  });
});

describe('pairing', () => {
  test('the code of the address decodes from base64url, and nothing else does', () => {
    const token = Uint8Array.from({length: 16}, (_, i) => 0xf8 + i);
    const text = Buffer.from(token).toString('base64url');
    assert.deepEqual([...fromBase64Url(text)], [...token]);
    for (const bad of ['ab+c', 'ab/c', 'abc=', 'a', 'ab cd']) {
      assert.equal(fromBase64Url(bad), null, bad);
    }
    assert.deepEqual([...fromHex(toHex(token))], [...token]);
    for (const bad of ['abc', 'XY', null, 12]) {
      assert.equal(fromHex(bad), null, String(bad));
    }
  });

  test('a device is named after its browser and system', () => {
    const cases = [
      ['Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) ' +
       'Chrome/124.0 Mobile Safari/537.36', 'Chrome on Android'],
      ['Mozilla/5.0 (Android 14; Mobile; rv:125.0) Gecko/125.0 Firefox/125.0', 'Firefox on Android'],
      ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like ' +
       'Gecko) Version/17.4 Mobile/15E148 Safari/604.1', 'Safari on iPhone'],
      ['Mozilla/5.0 (iPad; CPU OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) ' +
       'CriOS/124.0 Mobile/15E148 Safari/604.1', 'Chrome on iPad'],
      ['Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0', 'Firefox on Linux'],
      ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) ' +
       'Chrome/124.0 Safari/537.36 Edg/124.0', 'Edge on Windows'],
      ['curl/8.0', 'A browser'],
    ];
    for (const [userAgent, name] of cases) {
      assert.equal(deviceName(userAgent), name, userAgent);
    }
  });

  test('PTYPE_DEVICEPAIRED gives the id and the name', () => {
    const payload = new Uint8Array(72);
    payload.set([1, 2, 3, 4, 5, 6, 7, 8]);
    payload.set(new TextEncoder().encode('Firefox on Android'), 8);
    const paired = wire.readDevicePaired(payload);
    assert.deepEqual([...paired.id], [1, 2, 3, 4, 5, 6, 7, 8]);
    assert.equal(paired.name, 'Firefox on Android');
  });
});

// A desktop of 100 x 70 in blocks of 32: 4 x 3 blocks, the last column 4 wide, the last row 6
// high.
const REPLY = {blockSize: 32, desktopWidth: 100, desktopHeight: 70, useJpeg: 0};

function rect(fields) {
  return {index: 0, version: 1, baseVersion: 0, format: wire.RECT_FORMAT_PNG, x: 0, y: 0,
          width: 32, height: 32, image: new Uint8Array(1), ...fields};
}

// Tile canvases and the page's canvas that note what is drawn on them.
function drawingSurface(width, height) {
  const surface = {width, height, drawn: []};
  surface.getContext = () => ({
    fillRect() {},
    drawImage: (image, ...place) => surface.drawn.push([image.name ?? 'tile', ...place]),
  });
  return surface;
}

function bitmap(width, height, name = 'picture') {
  return {width, height, name, closed: false, close() { this.closed = true; }};
}

describe('the fast session\'s rectangles and cache', () => {
  test('a rectangle is drawn only when sound and on the version held', () => {
    const versions = new Uint8Array(12);
    versions[1] = 5;
    const cases = [
      // What it is, its fields, what becomes of it.
      ['a whole block', {}, RECT_DRAW],
      ['the last column\'s block, cut at the desktop', {index: 3, x: 96, width: 4}, RECT_DRAW],
      ['the corner block', {index: 11, x: 96, y: 64, width: 4, height: 6}, RECT_DRAW],
      ['JPEG', {format: wire.RECT_FORMAT_JPEG}, RECT_DRAW],
      ['a part on the version held', {index: 1, baseVersion: 5, x: 40, width: 3}, RECT_DRAW],
      ['a part on another version', {index: 1, baseVersion: 4, x: 40, width: 3}, RECT_STALE],
      ['a part of a block not held', {baseVersion: 3, width: 3}, RECT_STALE],
      ['a part with baseVersion 0', {index: 1, x: 40, width: 3}, RECT_IGNORED],
      ['a block beyond the desktop\'s edge', {index: 3, x: 96}, RECT_IGNORED],
      ['a rectangle across two blocks', {x: 16}, RECT_IGNORED],
      ['no width', {width: 0}, RECT_IGNORED],
      ['version 0', {version: 0}, RECT_IGNORED],
      ['an unknown format', {format: 2}, RECT_IGNORED],
      ['an index outside the grid', {index: 12}, RECT_IGNORED],
      ['a length other than imageLength + 20', {image: null}, RECT_IGNORED],
    ];
    const layout = new BlockLayout(REPLY);
    for (const [what, fields, outcome] of cases) {
      assert.equal(judgeRectUpdate(rect(fields), layout, versions), outcome, what);
    }
    // Where the desktop is a multiple of the block size, the extra column lies wholly outside.
    const even = new BlockLayout({...REPLY, desktopWidth: 96});
    assert.equal(judgeRectUpdate(rect({index: 3, x: 96, width: 1}), even, versions), RECT_IGNORED);
  });

  test('rectangles are drawn in the order they came, each on the version the one before gives',
       () => {
         const cache = new DesktopCache(REPLY, {x: 10, y: 0, width: 50, height: 50},
                                        {makeSurface: drawingSurface});
         const whole = cache.accept(rect({index: 1, x: 32}));
         const part = cache.accept(rect({index: 1, version: 2, baseVersion: 1, x: 40, width: 8}));
         assert.equal(cache.versions[1], 2);
         assert.equal(cache.place(whole, bitmap(32, 32, 'whole')), true);
         assert.equal(cache.place(part, bitmap(8, 32, 'part')), true);
         const [tile] = cache.tiles.values();
         assert.deepEqual(tile.surface.drawn, [['whole', 32, 0], ['part', 40, 0]]);
         assert.equal(cache.versions[1], 2);
         // The view, composed from the tile's part under it; then only what changed.
         const canvas = drawingSurface(50, 50);
         cache.drawTo(canvas.getContext());
         assert.deepEqual(canvas.drawn, [['tile', 10, 0, 50, 50, 0, 0, 50, 50]]);
         assert.equal(cache.dirty, false);
         const again = cache.accept(rect({index: 1, version: 3, baseVersion: 2, x: 50, width: 14}));
         assert.equal(cache.place(again, bitmap(14, 32)), true);
         canvas.drawn = [];
         cache.drawTo(canvas.getContext());
         assert.deepEqual(canvas.drawn, [['tile', 50, 0, 10, 32, 40, 0, 10, 32]]);
       });

  test('a block is held only as far as its pictures were drawn', () => {
    const cases = [
      // What came for block 0, in order, each with its picture (null: did not decode; an
      // unsound rectangle has none), and the version held once all are placed.
      ['a failed picture takes the rectangle drawn on it along',
       [[{}, null], [{version: 2, baseVersion: 1, width: 8}, bitmap(8, 32)]], 0],
      ['a whole block after a failure is held', [[{}, null], [{version: 3}, bitmap(32, 32)]], 3],
      ['a picture of another size is not drawn', [[{}, bitmap(32, 32)],
                                                   [{version: 2}, bitmap(16, 32)]], 0],
      ['an unsound rectangle after a drawn one', [[{}, bitmap(32, 32)], [{version: 0}]], 0],
      ['a stale rectangle after a drawn one', [[{}, bitmap(32, 32)],
                                               [{version: 4, baseVersion: 3, width: 4}]], 0],
    ];
    for (const [what, arrivals, held] of cases) {
      const cache = new DesktopCache(REPLY, {x: 0, y: 0, width: 50, height: 50},
                                     {makeSurface: drawingSurface});
      const accepted = arrivals.map(([fields, picture]) => [cache.accept(rect(fields)), picture]);
      for (const [entry, picture] of accepted) {
        if (entry !== null) {
          cache.place(entry, picture);
        }
      }
      assert.equal(cache.versions[0], held, what);
      assert.ok(accepted.every(([, picture]) => !picture || picture.closed), `${what}: closed`);
    }
  });

  test('beyond its budget the cache drops the least recently seen tiles outside the view',
       () => {
         // Blocks of 64, tiles of 4 x 4 blocks, a budget of three tiles.
         const reply = {blockSize: 64, desktopWidth: 1024, desktopHeight: 512, useJpeg: 0};
         const cols = 17;
         const cache = new DesktopCache(reply, {x: 0, y: 0, width: 100, height: 100},
                                        {makeSurface: drawingSurface, budgetPixels: 3 * 256 * 256});
         const drawBlock = (col, row) => {
           const index = row * cols + col;
           cache.place(cache.accept(rect({index, x: col * 64, y: row * 64, width: 64, height: 64})),
                       bitmap(64, 64));
           return index;
         };
         const inView = drawBlock(0, 0);
         const first = drawBlock(4, 0);
         const second = drawBlock(8, 0);
         const surfaces = [...cache.tiles.values()].map((tile) => tile.surface);
         const third = drawBlock(12, 0);
         // The tile of the view stays; the one seen least recently beside it goes.
         assert.equal(cache.versions.filter((v) => v !== 0).length, 3);
         assert.equal(cache.versions[first], 0);
         assert.equal(surfaces[1].width, 0, 'its pixels let go');
         assert.ok(cache.usedPixels <= cache.budgetPixels);
         // Seen again in a moved view, the second tile outlasts the one the view left.
         cache.moveView({x: 520, y: 0, width: 100, height: 100});
         cache.drawTo(drawingSurface(100, 100).getContext());
         drawBlock(0, 4);
         assert.deepEqual([inView, second, third].map((i) => cache.versions[i] !== 0),
                          [false, true, true]);
         // A rectangle on a block of a dropped tile is stale now.
         assert.equal(cache.accept(rect({index: first, baseVersion: 1, x: 256, width: 8})), null);
       });
});

describe('where the view may go', () => {
  test('offsets stay on the desktop, from its start when it is the smaller', () => {
    const cases = [
      // offset, view side, desktop side, kept
      [700, 240, 1024, 700],
      [800, 240, 1024, 784],
      [-5, 240, 1024, 0],
      [10, 320, 300, 0],
    ];
    for (const [offset, side, desktopSide, kept] of cases) {
      assert.equal(clampViewOffset(offset, side, desktopSide), kept);
    }
  });

  test('a preview tap scales to the desktop in single precision', () => {
    const cases = [
      // tapped offset, view side, desktop side, desktop offset
      [120, 240, 1024, 512],
      [240, 240, 1024, 1024],
      [134, 268, 768, 384],
      [0, 320, 1280, 0],
    ];
    for (const [offset, side, desktopSide, expected] of cases) {
      assert.equal(previewToDesktop(offset, side, desktopSide), expected);
    }
  });

  test('the view is the drawing area divided by the zoom, within the desktop', () => {
    const desktop = {width: 1280, height: 1024};
    assert.deepEqual(fitView(0, 0, 360, 597, 1, desktop), {x: 0, y: 0, width: 360, height: 597});
    assert.deepEqual(fitView(100, 50, 360, 597, 2, desktop),
                     {x: 100, y: 50, width: 180, height: 298});
    assert.deepEqual(fitView(2000, 2000, 360, 597, 3, desktop),
                     {x: 1160, y: 825, width: 120, height: 199});
    assert.deepEqual(fitView(5, 5, 1600, 1200, 1, desktop),
                     {x: 0, y: 0, width: 1280, height: 1024});
    // At one device pixel per desktop pixel the view has every device pixel across.
    const wide = {width: 4000, height: 4000};
    assert.equal(fitView(0, 0, 390, 801, 1 / 3, wide).width, 1170);
    assert.equal(fitView(0, 0, 400, 801, 1 / 2.625, wide).width, 1050);
    assert.equal(fitView(0, 0, 411, 801, 2 / 2.625, wide).width, 525);
    // Cut to span whole CSS pixels: 1023 desktop pixels are 341 CSS pixels at 1/3, 1024 are not.
    assert.deepEqual(fitView(0, 5, 390, 801, 1 / 3, {width: 1920, height: 1024}),
                     {x: 0, y: 1, width: 1170, height: 1023});
    assert.equal(fitView(0, 0, 400, 801, 1 / 2.625, {width: 1001, height: 1000}).width, 987);
  });
});

describe('the preview and the zoom', () => {
  test('the preview is asked at the desktop\'s shape within the area, capped', () => {
    const cases = [
      // desktop, the area's device pixels, the size asked
      [[1920, 1080], [1170, 2403], [1170, 658]],
      [[1080, 1920], [2532, 1170], [658, 1170]],
      [[1280, 1024], [2000, 2000], [1280, 1024]],
      [[8192, 2048], [9000, 9000], [4096, 1024]],
      [[32768, 1], [390, 800], [390, 1]],
    ];
    for (const [[width, height], [areaWidth, areaHeight], asked] of cases) {
      const size = previewSize({width, height}, {width: areaWidth, height: areaHeight});
      assert.deepEqual([size.width, size.height], asked, `${width} x ${height}`);
    }
  });

  test('the preview lies centred between bars on whole device pixels; taps on the bars miss',
       () => {
         const box = letterbox({width: 1170, height: 658}, {width: 390, height: 801}, 3);
         // (801 × 3 − 658) / 2 device pixels above, the half pixel left over below.
         assert.deepEqual(box, {left: 0, top: 872 / 3, width: 390, height: 658 / 3});
         // A picture larger than the area is shrunk into it.
         assert.deepEqual(letterbox({width: 800, height: 400}, {width: 200, height: 200}, 1),
                          {left: 0, top: 50, width: 200, height: 100});
         const desktop = {width: 1920, height: 1080};
         const cases = [
           // CSS point, desktop point
           [{x: 0, y: box.top}, {x: 0, y: 0}],
           [{x: 195, y: box.top + box.height / 2}, {x: 960, y: 540}],
           [{x: 389.9, y: box.top + box.height - 0.01}, {x: 1919, y: 1079}],
           [{x: 100, y: box.top - 1}, null],
           [{x: 100, y: box.top + box.height + 0.5}, null],
         ];
         for (const [point, expected] of cases) {
           assert.deepEqual(letterboxToDesktop(point, box, desktop), expected, JSON.stringify(point));
         }
       });

  test('the zoom goes from one device pixel to 3 CSS pixels per desktop pixel, sharp', () => {
    assert.deepEqual(zoomRange(3), {min: 1 / 3, max: 3});
    assert.deepEqual(zoomRange(2.625), {min: 1 / 2.625, max: 7 / 2.625});
    const cases = [
      // zoom, device pixel ratio, the sharp zoom
      [0.1, 3, 1 / 3], [0.5, 3, 2 / 3], [1, 3, 1], [1.2, 3, 4 / 3], [9, 3, 3], [1.4, 1, 1],
      [2.6, 1, 3], [0.2, 1, 1], [1, 2.625, 3 / 2.625], [5, 2.625, 7 / 2.625],
    ];
    for (const [zoom, ratio, sharp] of cases) {
      assert.equal(sharpZoom(zoom, ratio), sharp, `${zoom} at ${ratio}`);
    }
  });

  test('the last zoom is kept, and what cannot be a zoom gives 1', () => {
    const kept = new Map();
    const storage = {getItem: (key) => kept.get(key) ?? null,
                     setItem: (key, value) => kept.set(key, value)};
    assert.equal(storedZoom(storage, 3), 1);
    storeZoom(storage, 1 / 3);
    assert.equal(storedZoom(storage, 3), 1 / 3);
    // Kept on a screen of other pixels, it is made sharp for this one.
    assert.equal(storedZoom(storage, 1), 1);
    for (const text of ['', 'abc', '-2', '0', 'Infinity']) {
      kept.set('tavrix-zoom', text);
      assert.equal(storedZoom(storage, 3), 1, text);
    }
  });
});

describe('keys', () => {
  test('typed characters become US keys, with Shift where the character needs it', () => {
    const cases = [
      ['a', 0x41, false], ['Z', 0x5a, true], ['0', 0x30, false], ['!', 0x31, true],
      [')', 0x30, true], [' ', 0x20, false], ['\n', 0x0d, false], [';', 0xba, false],
      [':', 0xba, true], ['"', 0xde, true], ['~', 0xc0, true], ['|', 0xdc, true],
    ];
    for (const [character, virtualKey, shift] of cases) {
      assert.deepEqual(keyForCharacter(character), {virtualKey, shift}, character);
    }
    assert.equal(keyForCharacter('é'), null);
  });

  test('the typing field\'s change is what went from its end and what came', () => {
    const cases = [
      // Before, after, characters erased, text typed.
      ['', 'hello', 0, 'hello'], ['hello', 'help', 2, 'p'], ['hello', 'hello', 0, ''],
      ['abc', '', 3, ''], ['é€', 'é€ß', 0, 'ß'],
      // Pairs of one high surrogate: the whole emoji goes and the whole other one comes.
      ['a😀', 'a😁', 1, '😁'], ['😀😀', '😀', 1, ''], ['x😀y', 'x😀z', 1, 'z'],
    ];
    for (const [before, after, erased, typed] of cases) {
      assert.deepEqual(fieldChange(before, after), {erased, typed}, `${before} -> ${after}`);
    }
  });

  test('a character\'s keysym: Latin-1 as itself, any other code point above 0x01000000', () => {
    const cases = [
      [0x20, 0x20], [0x7e, 0x7e], [0xa0, 0xa0], [0xe9, 0xe9], [0xff, 0xff], [0x7f, 0x0100007f],
      [0x100, 0x01000100], [0x20ac, 0x010020ac], [0x1f600, 0x0101f600], [0x10ffff, 0x0110ffff],
    ];
    for (const [codePoint, keysym] of cases) {
      assert.equal(wire.keysymOfCodePoint(codePoint), keysym, codePoint.toString(16));
    }
  });

  test('named keys', () => {
    const cases = [
      ['Escape', 0x1b], ['Tab', 0x09], ['ArrowLeft', 0x25], ['ArrowDown', 0x28], ['F1', 0x70],
      ['F12', 0x7b], ['Backspace', 0x08], ['Enter', 0x0d], ['Delete', 0x2e], ['Shift', null],
      ['Meta', 0x5b], ['Home', 0x24], ['End', 0x23], ['PageUp', 0x21], ['PageDown', 0x22],
    ];
    for (const [name, virtualKey] of cases) {
      assert.equal(keyForName(name), virtualKey, name);
    }
  });
});

describe('the text of a connection that closes without a drop message', () => {
  const host = '127.0.0.1:21920';
  const cases = [
    // Firefox may fire no open when the handshake's answer and the close come in one read.
    {close: {signedIn: false, opened: false, code: 1008, reason: 'Another client is connected.'},
     text: DESKTOP_IN_USE},
    {close: {signedIn: false, opened: true, code: 1008, reason: 'Another client is connected.'},
     text: DESKTOP_IN_USE},
    {close: {signedIn: false, opened: false, code: 1006, reason: ''},
     text: 'Could not reach the server at 127.0.0.1:21920.'},
    {close: {signedIn: false, opened: true, code: 1006, reason: ''}, text: CONNECTION_LOST},
    {close: {signedIn: false, opened: true, code: 1008, reason: 'The server ended the connection.'},
     text: 'The server ended the connection.'},
    {close: {signedIn: true, opened: true, code: 1008, reason: 'Timeout detected.'},
     text: 'Timeout detected.'},
    {close: {signedIn: true, opened: true, code: 1006, reason: ''}, text: CONNECTION_LOST},
  ];
  for (const {close, text} of cases) {
    test(`${JSON.stringify(close)} says "${text}"`, () => {
      assert.equal(closeText(close, host), text);
    });
  }
});
