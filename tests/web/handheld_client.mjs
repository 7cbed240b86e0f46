// A handheld's TCP connection to the server, signed in as TavrixMobile signs in: the password's
// digest and a view, answered by the server's reply. What the server sends after that is read and
// let go.
import crypto from 'node:crypto';
import net from 'node:net';

import * as wire from '../../web/wire.js';
import {WAIT_MS} from './browser_page.mjs';

const VIEW = {x: 0, y: 0, width: 320, height: 240, sequence: 1};

// Rejects with `what` unless `promise` settles within WAIT_MS.
function withDeadline(promise, what) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`not within ${WAIT_MS} ms: ${what}`)), WAIT_MS);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

export class HandheldClient {
  // The password is short: its digest is that of all its bytes.
  static async signIn(port, password) {
    const client = new HandheldClient(net.connect(port, '127.0.0.1'));
    const digest = crypto.createHash('md5').update(password).digest();
    client.socket.write(wire.initializationMessage(digest, VIEW));
    const type = await withDeadline(client.firstMessageType, 'the server answers the handheld');
    if (type !== wire.PTYPE_SERVERREPLY) {
      client.socket.destroy();
      throw new Error(`the server answered the handheld's sign-in with message type ${type}`);
    }
    return client;
  }

  constructor(socket) {
    this.socket = socket;
    this.closed = new Promise((resolve) => socket.on('close', resolve));
    this.firstMessageType = new Promise((resolve, reject) => {
      let received = Buffer.alloc(0);
      socket.on('data', (chunk) => {
        if (received !== null) {
          received = Buffer.concat([received, chunk]);
          if (received.length >= 4) {
            resolve(received.readUInt32LE(0));
            received = null;
          }
        }
      });
      socket.on('error', reject);
      socket.on('close', () => reject(new Error('the server closed the handheld connection')));
    });
  }

  // Hangs up, and returns once the server has closed its side too: by then it has let the
  // handheld go.
  async close() {
    this.socket.end();
    await withDeadline(this.closed, 'the server closes the handheld connection');
  }
}
