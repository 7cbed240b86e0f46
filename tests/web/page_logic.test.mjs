// The page's protocol and geometry rules, which run without a browser: the bytes of its
// messages, how it reads the server's, where the view may go and which key a character is.
import assert from 'node:assert/strict';
import nodeCrypto from 'node:crypto';
import {describe, test} from 'node:test';

import {closeText, CONNECTION_LOST, DESKTOP_IN_USE} from '../../web/session.js';
import {answerFields, deviceCredential, deviceName, fromBase64Url, fromHex, pairingCredential,
        passwordCredential, toHex} from '../../web/sign_in_proof.js';
import {clampViewOffset, fitView, previewToDesktop} from '../../web/view_geometry.js';
import {keyForCharacter, keyForName} from '../../web/virtual_keys.js';
import * as wire from '../../web/wire.js';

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

  test('named keys', () => {
    const cases = [
      ['Escape', 0x1b], ['Tab', 0x09], ['ArrowLeft', 0x25], ['ArrowDown', 0x28], ['F1', 0x70],
      ['F12', 0x7b], ['Backspace', 0x08], ['Enter', 0x0d], ['Delete', 0x2e], ['Shift', null],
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
