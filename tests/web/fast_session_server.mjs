// A stand-in server of the fast session for the page's tests: it serves the page from web/ and
// speaks the messages of its WebSocket at /session, granting the fast session when asked (or
// not, as told). Its desktop is a known picture in memory; what it sends is up to the test,
// with the bookkeeping of a real server at hand: the version of each block and the version it
// counts the page as holding, which the page's tables correct.
import {encode} from 'fast-png';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {WebSocketServer} from 'ws';

import {sleep, WAIT_MS} from './browser_page.mjs';

export const PTYPE_CLIENTSETTINGS = 1;
export const PTYPE_REQUESTFULLSHOT = 2;
export const PTYPE_MOUSEINPUT = 3;
export const PTYPE_VERIFYBLOCKS = 5;
export const PTYPE_SERVERREPLY = 6;
export const PTYPE_BLOCKUPDATE = 7;
export const PTYPE_SCREENPREVIEW = 8;
export const PTYPE_DROPMESSAGE = 9;
export const PTYPE_SESSIONGRANT = 10;
export const PTYPE_RECTUPDATE = 11;
export const PTYPE_SIGNINCHALLENGE = 12;
export const PTYPE_SIGNINANSWER = 13;
export const PTYPE_WHEELINPUT = 15;
export const PTYPE_KEYSYMINPUT = 16;
export const PTYPE_CLIPBOARDTEXT = 17;
export const FAST_SESSION_ASK = 0x7a01;
export const GRANT_WHEEL = 1;
export const GRANT_KEYSYMS = 2;
export const GRANT_CLIPBOARD = 4;
export const GRANT_PREVIEW_SIZE = 8;
export const MAX_CLIPBOARD_TEXT = 1 << 20;

const WEB_FOLDER = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'web');
const SERVED_FILES = {
  '/': 'index.html',
  '/md5.js': 'node_modules/js-md5/build/md5.modern.mjs',
};
const CONTENT_TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css'
};

export function message(type, payload = new Uint8Array(0)) {
  const bytes = Buffer.alloc(8 + payload.length);
  bytes.writeUInt32LE(type, 0);
  bytes.writeInt32LE(payload.length, 4);
  bytes.set(payload, 8);
  return bytes;
}

// A PTYPE_CLIPBOARDTEXT announcing textLength bytes and carrying `text` (UTF-8 bytes).
export function clipboardMessage(textLength, text = Buffer.alloc(0)) {
  const payload = Buffer.alloc(4 + text.length);
  payload.writeUInt32LE(textLength, 0);
  payload.set(text, 4);
  return message(PTYPE_CLIPBOARDTEXT, payload);
}

// A PTYPE_RECTUPDATE of these fields and picture bytes; imageLength is the picture's unless
// given.
export function rectUpdateMessage(
    {index, version, baseVersion = 0, format = 0, x, y, width, height, imageLength}, picture) {
  const payload = Buffer.alloc(20 + picture.length);
  payload.writeUInt32LE(index, 0);
  payload.writeUInt8(version, 4);
  payload.writeUInt8(baseVersion, 5);
  payload.writeUInt8(format, 6);
  payload.writeUInt16LE(x, 8);
  payload.writeUInt16LE(y, 10);
  payload.writeUInt16LE(width, 12);
  payload.writeUInt16LE(height, 14);
  payload.writeUInt32LE(imageLength ?? picture.length, 16);
  payload.set(picture, 20);
  return message(PTYPE_RECTUPDATE, payload);
}

// An RGB picture (3 bytes a pixel, top line first) as a PNG: a palette image when `palette`.
export function pngOf(width, height, rgb, {palette = false} = {}) {
  if (!palette) {
    return encode({width, height, data: rgb, channels: 3, depth: 8});
  }
  const colours = new Map();
  const indices = new Uint8Array(width * height);
  for (let i = 0; i < indices.length; ++i) {
    const key = rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2];
    if (!colours.has(key)) {
      colours.set(key, colours.size);
    }
    indices[i] = colours.get(key);
  }
  if (colours.size > 256) {
    throw new Error(`${colours.size} colours are too many for a palette`);
  }
  const table = [...colours.keys()].map((key) => [key >> 16, (key >> 8) & 255, key & 255]);
  return encode({width, height, data: indices, channels: 1, depth: 8, palette: table});
}

// The desktop's picture: RGB, top line first, with every pixel telling where it is.
class Picture {
  constructor(width, height) {
    this.width = width;
    this.height = height;
    this.rgb = new Uint8Array(width * height * 3);
    this.fill(0, 0, width, height, (x, y) => [x & 255, y & 255, (x >> 8) * 64 + (y >> 8) * 16 + 8]);
  }

  // Paints the area with colour(x, y) -> [r, g, b].
  fill(left, top, width, height, colour) {
    for (let y = top; y < top + height; ++y) {
      for (let x = left; x < left + width; ++x) {
        this.rgb.set(colour(x, y), (y * this.width + x) * 3);
      }
    }
  }

  crop(left, top, width, height) {
    const out = new Uint8Array(width * height * 3);
    for (let y = 0; y < height; ++y) {
      const from = ((top + y) * this.width + left) * 3;
      out.set(this.rgb.subarray(from, from + width * 3), y * width * 3);
    }
    return out;
  }
}

export class FastSessionServer {
  // Listens on a free loopback port. A sign-in that asks is granted while `grant` is true, with
  // the version-2 grant's `features`, or the version-1 grant while they are null.
  static async start({password, width, height, blockSize}) {
    const server = new FastSessionServer(password, width, height, blockSize);
    await new Promise((resolve) => server.http.listen(0, '127.0.0.1', resolve));
    server.url = `http://127.0.0.1:${server.http.address().port}/`;
    return server;
  }

  constructor(password, width, height, blockSize) {
    this.digest = crypto.createHash('md5').update(password).digest();
    this.blockSize = blockSize;
    this.cols = Math.floor(width / blockSize) + 1;
    this.rows = Math.floor(height / blockSize) + 1;
    this.desktop = new Picture(width, height);
    this.grant = true;
    this.features = null;
    this.socket = null;
    this.received = [];
    this.http = http.createServer((request, response) => this.serveFile(request, response));
    this.webSockets = new WebSocketServer({noServer: true});
    this.http.on('upgrade', (request, socket, head) => {
      if (request.url !== '/session') {
        socket.destroy();
        return;
      }
      this.webSockets.handleUpgrade(request, socket, head, (ws) => this.accept(ws));
    });
  }

  async stop() {
    this.socket?.terminate();
    this.webSockets.close();
    await new Promise((resolve) => this.http.close(resolve));
  }

  serveFile(request, response) {
    const name = SERVED_FILES[request.url] ??
        (/^\/[a-z_]+\.(js|css)$/.test(request.url) ? request.url.slice(1) : null);
    const file = name && path.join(WEB_FOLDER, name);
    if (!file || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {'Content-Type': CONTENT_TYPES[path.extname(file)]});
    response.end(fs.readFileSync(file));
  }

  // A new connection: the page of the moment. The one before it is closed.
  accept(ws) {
    this.socket?.terminate();
    this.socket = ws;
    this.received = [];
    this.versions = new Uint8Array(this.cols * this.rows);
    this.counted = new Uint8Array(this.cols * this.rows);
    this.view = null;
    this.ask = null;
    ws.on('message', (data) => this.onMessage(Buffer.from(data)));
    // The page signs in by answering a challenge of the connection's own.
    this.challenge = crypto.randomBytes(32);
    this.send(PTYPE_SIGNINCHALLENGE, this.challenge);
  }

  onMessage(bytes) {
    const type = bytes.readUInt32LE(0);
    const payload = bytes.subarray(8);
    this.received.push({type, payload});
    if (type === PTYPE_SIGNINANSWER) {
      // The view, the method (1: the password) and the proof: HMAC-SHA256 of the challenge keyed
      // by the password's digest.
      this.view = readView(payload, 0);
      this.ask = payload.readUInt16LE(18);
      const proof = crypto.createHmac('sha256', this.digest).update(this.challenge).digest();
      if (payload.readUInt32LE(20) !== 1 || !payload.subarray(24, 56).equals(proof)) {
        this.send(PTYPE_DROPMESSAGE, Buffer.from('Invalid password.\0'));
        return;
      }
      if (this.grant && this.ask === FAST_SESSION_ASK) {
        const grant = Buffer.alloc(8);
        grant.writeUInt16LE(this.features === null ? 1 : 2, 0);
        grant.writeUInt16LE(this.features ?? 0, 2);
        this.send(PTYPE_SESSIONGRANT, grant);
      }
      const reply = Buffer.alloc(16);
      reply.writeInt32LE(this.blockSize, 0);
      reply.writeInt32LE(this.desktop.width, 4);
      reply.writeInt32LE(this.desktop.height, 8);
      this.send(PTYPE_SERVERREPLY, reply);
    } else if (type === PTYPE_CLIENTSETTINGS) {
      this.view = readView(payload, 0);
    } else if (type === PTYPE_VERIFYBLOCKS) {
      // An entry that differs from the count makes the block one to send whole.
      payload.forEach((held, i) => {
        if (held !== this.counted[i]) {
          this.counted[i] = 0;
        }
      });
    }
  }

  send(type, payload) {
    this.socket.send(message(type, payload));
  }

  sendBytes(bytes) {
    this.socket.send(bytes);
  }

  // The next message of this type from the page that no earlier call took; when `fresh`, one
  // that comes after the call.
  async take(type, {fresh = false} = {}) {
    const deadline = Date.now() + WAIT_MS;
    const from = fresh ? this.received.length : 0;
    while (Date.now() < deadline) {
      const found = this.received.slice(from).find((m) => m.type === type && !m.taken);
      if (found) {
        found.taken = true;
        return found;
      }
      await sleep(50);
    }
    throw new Error(`not within ${WAIT_MS} ms: a message of type ${type} from the page`);
  }

  // The block's part of the desktop.
  blockRect(index) {
    const x = (index % this.cols) * this.blockSize;
    const y = Math.floor(index / this.cols) * this.blockSize;
    return {
      x,
      y,
      width: Math.max(0, Math.min(this.blockSize, this.desktop.width - x)),
      height: Math.max(0, Math.min(this.blockSize, this.desktop.height - y))
    };
  }

  // The blocks of the grid that overlap the area and lie on the desktop.
  blocksOver(area) {
    const blocks = [];
    for (let index = 0; index < this.cols * this.rows; ++index) {
      const b = this.blockRect(index);
      if (b.width > 0 && b.height > 0 && b.x < area.x + area.width && area.x < b.x + b.width &&
          b.y < area.y + area.height && area.y < b.y + b.height) {
        blocks.push(index);
      }
    }
    return blocks;
  }

  // Sends the area of the desktop as one rectangle of its block at the block's next version,
  // drawn on the version counted now (0: the area must be the whole block).
  sendRect(index, area, {palette = false} = {}) {
    const baseVersion = this.counted[index];
    const version = this.versions[index] % 255 + 1;
    const picture = pngOf(
        area.width, area.height, this.desktop.crop(area.x, area.y, area.width, area.height),
        {palette});
    this.sendBytes(rectUpdateMessage({index, version, baseVersion, ...area}, picture));
    this.versions[index] = version;
    this.counted[index] = version;
  }

  // Sends every block of the view that the page is not counted as holding, whole; returns how
  // many.
  sendLacking() {
    const lacking = this.blocksOver(this.view).filter((index) => this.counted[index] === 0);
    for (const index of lacking) {
      this.sendRect(index, this.blockRect(index));
    }
    return lacking.length;
  }
}

function readView(payload, offset) {
  return {
    x: payload.readInt32LE(offset),
    y: payload.readInt32LE(offset + 4),
    width: payload.readInt32LE(offset + 8),
    height: payload.readInt32LE(offset + 12)
  };
}
