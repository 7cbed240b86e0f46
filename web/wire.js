// The messages the page and TavrixServer exchange: one message per binary WebSocket message,
// each the 8-byte header (type, payload length) and its payload exactly as TavrixMobile sends
// and receives them on its TCP connection. Every field is little-endian.

export const PTYPE_INITIALIZATION = 0;
export const PTYPE_CLIENTSETTINGS = 1;
export const PTYPE_REQUESTFULLSHOT = 2;
export const PTYPE_MOUSEINPUT = 3;
export const PTYPE_KEYINPUT = 4;
export const PTYPE_VERIFYBLOCKS = 5;
export const PTYPE_SERVERREPLY = 6;
export const PTYPE_BLOCKUPDATE = 7;
export const PTYPE_SCREENPREVIEW = 8;
export const PTYPE_DROPMESSAGE = 9;
// The fast session our own server grants when the sign-in asks for it.
export const PTYPE_SESSIONGRANT = 10;
export const PTYPE_RECTUPDATE = 11;

// The ViewRequest's reserved field in the sign-in that asks for the fast session.
export const FAST_SESSION_ASK = 0x7a01;

// The page's own sign-in over its WebSocket: the server's challenge, the page's answer, and the
// device a pairing made.
export const PTYPE_SIGNINCHALLENGE = 12;
export const PTYPE_SIGNINANSWER = 13;
export const PTYPE_DEVICEPAIRED = 14;

// What a fast session of version 2 adds, each only where the grant's features name it.
export const PTYPE_WHEELINPUT = 15;
export const PTYPE_KEYSYMINPUT = 16;
export const PTYPE_CLIPBOARDTEXT = 17;
export const GRANT_WHEEL = 1;
export const GRANT_KEYSYMS = 2;
export const GRANT_CLIPBOARD = 4;
export const GRANT_PREVIEW_SIZE = 8;
// What a PTYPE_KEYSYMINPUT does with its key.
export const KEYSYM_PRESS = 1;
export const KEYSYM_RELEASE = 2;
export const KEYSYM_PRESS_AND_RELEASE = 3;
// The most clipboard text that crosses the wire, in UTF-8 bytes.
export const MAX_CLIPBOARD_TEXT = 1 << 20;
export const CLIPBOARD_HEADER_SIZE = 4;

// How the answer signs in: the password, a paired device's key, or a pairing code.
export const SIGN_IN_PASSWORD = 1;
export const SIGN_IN_DEVICE_KEY = 2;
export const SIGN_IN_PAIRING = 3;
export const CHALLENGE_SIZE = 32;
export const DEVICE_PAIRED_SIZE = 72;
const DEVICE_ID_SIZE = 8;
const DEVICE_NAME_SIZE = 64;

export const LEFT_BUTTON = 1;
export const RIGHT_BUTTON = 2;
export const SHIFT_MODIFIER = 1;
export const CONTROL_MODIFIER = 2;

const HEADER_SIZE = 8;
export const SERVER_REPLY_SIZE = 16;
export const BLOCK_UPDATE_HEADER_SIZE = 8;
export const PREVIEW_HEADER_SIZE = 4;
export const SESSION_GRANT_SIZE = 8;
export const RECT_UPDATE_HEADER_SIZE = 20;
// The picture formats a PTYPE_RECTUPDATE names.
export const RECT_FORMAT_PNG = 0;
export const RECT_FORMAT_JPEG = 1;
// The largest payload TavrixMobile accepts from the server.
export const MAX_PAYLOAD_FROM_SERVER = 64 << 20;
// What a sound reply may announce.
const MIN_BLOCK_SIZE = 4;
const MAX_BLOCK_SIZE = 160;
const MAX_DESKTOP_SIDE = 32768;
// Block indices travel in 16 bits.
const MAX_BLOCK_COUNT = 65536;
// Drop texts are at most this many bytes before their terminating zero.
const MAX_DROP_TEXT_LENGTH = 255;

// One whole message: header and payload (a Uint8Array, or nothing for an empty payload).
export function encodeMessage(type, payload = new Uint8Array(0)) {
  const bytes = new Uint8Array(HEADER_SIZE + payload.length);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, type, true);
  view.setInt32(4, payload.length, true);
  bytes.set(payload, HEADER_SIZE);
  return bytes;
}

function writeViewRequest(view, offset, request) {
  view.setInt32(offset, request.x, true);
  view.setInt32(offset + 4, request.y, true);
  view.setInt32(offset + 8, request.width, true);
  view.setInt32(offset + 12, request.height, true);
  view.setUint16(offset + 16, request.sequence, true);
  view.setUint16(offset + 18, request.reserved ?? 0, true);
}

// PTYPE_INITIALIZATION: the 16 digest bytes and the first ViewRequest, whose reserved field
// (0 unless given) may ask for the fast session.
export function initializationMessage(digest, request) {
  const payload = new Uint8Array(36);
  payload.set(digest, 0);
  writeViewRequest(new DataView(payload.buffer), 16, request);
  return encodeMessage(PTYPE_INITIALIZATION, payload);
}

// PTYPE_SIGNINANSWER: the first ViewRequest, the method, the proof (or, pairing, the new key),
// the device's id, the pairing token and the device's name (UTF-8, cut to 63 bytes).
export function signInAnswerMessage(request, {method, proof, deviceId, token, deviceName}) {
  const payload = new Uint8Array(144);
  const view = new DataView(payload.buffer);
  writeViewRequest(view, 0, request);
  view.setUint32(20, method, true);
  payload.set(proof, 24);
  payload.set(deviceId ?? [], 56);
  payload.set(token ?? [], 64);
  payload.set(utf8Cut(deviceName ?? '', DEVICE_NAME_SIZE - 1), 80);
  return encodeMessage(PTYPE_SIGNINANSWER, payload);
}

// The text's UTF-8 bytes, at most `limit` of them, cut before a character that would not fit.
export function utf8Cut(text, limit) {
  const bytes = new TextEncoder().encode(text);
  if (bytes.length <= limit) {
    return bytes;
  }
  let end = limit;
  while (end > 0 && (bytes[end] & 0xc0) === 0x80) {
    --end;
  }
  return bytes.subarray(0, end);
}

// PTYPE_DEVICEPAIRED: the device's id (8 bytes) and the name the server keeps for it.
export function readDevicePaired(payload) {
  const name = payload.subarray(DEVICE_ID_SIZE);
  const end = name.indexOf(0);
  return {
    id: payload.slice(0, DEVICE_ID_SIZE),
    name: new TextDecoder().decode(end < 0 ? name : name.subarray(0, end)),
  };
}

// PTYPE_CLIENTSETTINGS: a ViewRequest {x, y, width, height, sequence}.
export function clientSettingsMessage(request) {
  const payload = new Uint8Array(20);
  writeViewRequest(new DataView(payload.buffer), 0, request);
  return encodeMessage(PTYPE_CLIENTSETTINGS, payload);
}

export function mouseInputMessage(x, y, buttons) {
  const payload = new Uint8Array(12);
  const view = new DataView(payload.buffer);
  view.setInt32(0, x, true);
  view.setInt32(4, y, true);
  view.setUint32(8, buttons, true);
  return encodeMessage(PTYPE_MOUSEINPUT, payload);
}

export function keyInputMessage(virtualKey, modifiers) {
  const payload = new Uint8Array(4);
  const view = new DataView(payload.buffer);
  view.setUint16(0, virtualKey, true);
  view.setUint16(2, modifiers, true);
  return encodeMessage(PTYPE_KEYINPUT, payload);
}

// The wheel turned by whole steps with the pointer at (x, y): vertical above 0 scrolls down,
// horizontal above 0 right.
export function wheelInputMessage(x, y, vertical, horizontal) {
  const payload = new Uint8Array(12);
  const view = new DataView(payload.buffer);
  view.setInt32(0, x, true);
  view.setInt32(4, y, true);
  view.setInt16(8, vertical, true);
  view.setInt16(10, horizontal, true);
  return encodeMessage(PTYPE_WHEELINPUT, payload);
}

// The X keysym of a character: Latin-1 is its own keysym, any other code point 0x01000000 + it.
export function keysymOfCodePoint(codePoint) {
  return (codePoint >= 0x20 && codePoint <= 0x7e) || (codePoint >= 0xa0 && codePoint <= 0xff)
    ? codePoint
    : 0x01000000 + codePoint;
}

export function keysymInputMessage(keysym, action) {
  const payload = new Uint8Array(8);
  const view = new DataView(payload.buffer);
  view.setUint32(0, keysym, true);
  view.setUint8(4, action);
  return encodeMessage(PTYPE_KEYSYMINPUT, payload);
}

// Text for the other side's clipboard: its UTF-8 bytes, or only its length when it is above
// MAX_CLIPBOARD_TEXT (the caller tells its user it was too large).
export function clipboardTextMessage(utf8) {
  const fits = utf8.length <= MAX_CLIPBOARD_TEXT;
  const payload = new Uint8Array(CLIPBOARD_HEADER_SIZE + (fits ? utf8.length : 0));
  new DataView(payload.buffer).setUint32(0, utf8.length, true);
  if (fits) {
    payload.set(utf8, CLIPBOARD_HEADER_SIZE);
  }
  return encodeMessage(PTYPE_CLIPBOARDTEXT, payload);
}

// A received clipboard message as {text, tooLarge}; null when its length breaks the rule.
export function readClipboardText(payload) {
  if (payload.length < CLIPBOARD_HEADER_SIZE) {
    return null;
  }
  const textLength = new DataView(payload.buffer, payload.byteOffset).getUint32(0, true);
  const tooLarge = textLength > MAX_CLIPBOARD_TEXT;
  if (payload.length !== CLIPBOARD_HEADER_SIZE + (tooLarge ? 0 : textLength)) {
    return null;
  }
  const text = new TextDecoder().decode(payload.subarray(CLIPBOARD_HEADER_SIZE));
  return {text, tooLarge};
}

// Without a size, the server sends the preview at a size of its own; with one (where the grant
// names GRANT_PREVIEW_SIZE), at that size.
export function requestFullShotMessage(size = null) {
  if (size === null) {
    return encodeMessage(PTYPE_REQUESTFULLSHOT);
  }
  const payload = new Uint8Array(4);
  const view = new DataView(payload.buffer);
  view.setUint16(0, size.width, true);
  view.setUint16(2, size.height, true);
  return encodeMessage(PTYPE_REQUESTFULLSHOT, payload);
}

export function verifyBlocksMessage(versions) {
  return encodeMessage(PTYPE_VERIFYBLOCKS, versions);
}

// A received WebSocket message as {type, length, payload}; null when its bytes are not one
// whole message (shorter than a header, or other than the length its header names).
export function decodeMessage(buffer) {
  if (buffer.byteLength < HEADER_SIZE) {
    return null;
  }
  const view = new DataView(buffer);
  const type = view.getUint32(0, true);
  const length = view.getInt32(4, true);
  if (length < 0 || HEADER_SIZE + length !== buffer.byteLength) {
    return null;
  }
  return {type, length, payload: new Uint8Array(buffer, HEADER_SIZE, length)};
}

function dataView(payload) {
  return new DataView(payload.buffer, payload.byteOffset, payload.byteLength);
}

export function readServerReply(payload) {
  const view = dataView(payload);
  return {
    blockSize: view.getInt32(0, true),
    desktopWidth: view.getInt32(4, true),
    desktopHeight: view.getInt32(8, true),
    useJpeg: view.getInt32(12, true),
  };
}

export function isSoundReply(reply) {
  return reply.blockSize >= MIN_BLOCK_SIZE && reply.blockSize <= MAX_BLOCK_SIZE &&
         reply.desktopWidth >= 1 && reply.desktopWidth <= MAX_DESKTOP_SIDE &&
         reply.desktopHeight >= 1 && reply.desktopHeight <= MAX_DESKTOP_SIDE &&
         (Math.floor(reply.desktopWidth / reply.blockSize) + 1) *
             (Math.floor(reply.desktopHeight / reply.blockSize) + 1) <= MAX_BLOCK_COUNT;
}

// A PTYPE_BLOCKUPDATE of at least its header's length: the header and the image bytes it names;
// image is null when the message's length disagrees with imageLength.
export function readBlockUpdate(payload) {
  const view = dataView(payload);
  const imageLength = view.getUint16(4, true);
  return {
    index: view.getUint16(0, true),
    version: view.getUint8(2),
    sequence: view.getUint16(6, true),
    image: imageLength + BLOCK_UPDATE_HEADER_SIZE === payload.length ?
        payload.subarray(BLOCK_UPDATE_HEADER_SIZE) :
        null,
  };
}

// A PTYPE_RECTUPDATE of at least its header's length: the header's fields and the picture they
// name; image is null when the message's length disagrees with imageLength.
export function readRectUpdate(payload) {
  const view = dataView(payload);
  const imageLength = view.getUint32(16, true);
  return {
    index: view.getUint32(0, true),
    version: view.getUint8(4),
    baseVersion: view.getUint8(5),
    format: view.getUint8(6),
    x: view.getUint16(8, true),
    y: view.getUint16(10, true),
    width: view.getUint16(12, true),
    height: view.getUint16(14, true),
    image: imageLength + RECT_UPDATE_HEADER_SIZE === payload.length ?
        payload.subarray(RECT_UPDATE_HEADER_SIZE) :
        null,
  };
}

// A PTYPE_SCREENPREVIEW of at least its header's length: the image, or null as above.
export function readPreviewImage(payload) {
  const imageLength = dataView(payload).getUint32(0, true);
  return imageLength + PREVIEW_HEADER_SIZE === payload.length ?
      payload.subarray(PREVIEW_HEADER_SIZE) :
      null;
}

// The text a PTYPE_DROPMESSAGE gives, as TavrixMobile reports it.
export function dropMessageText(payload) {
  if (payload.length === 0) {
    return 'NULL drop message';
  }
  const searched = payload.subarray(0, Math.min(payload.length, MAX_DROP_TEXT_LENGTH + 1));
  const end = searched.indexOf(0);
  if (end < 0) {
    return 'Bad drop message';
  }
  return new TextDecoder().decode(searched.subarray(0, end));
}
