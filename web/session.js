// One connection to TavrixServer over the WebSocket at /session: the sign-in, the server's
// messages, the picture of the view and everything the page sends, under TavrixMobile's rules.
import {DesktopCache} from './desktop_cache.js';
import {RemoteFrame} from './frame.js';
import {decodePicture, ImageDecoder} from './image_decoding.js';
import {NEEDS_SECURE_PAGE, answerFields} from './sign_in_proof.js';
import * as wire from './wire.js';

// The connected page sends its block versions this often.
const VERIFY_BLOCKS_INTERVAL_MS = 1500;
// The server is asked for a preview at most once in this time.
const FULL_SHOT_INTERVAL_MS = 3000;

// Texts the page shows when a connection ends without a drop message.
export const NOT_REACHED = 'Could not reach the server at %s.';
export const DESKTOP_IN_USE = 'The desktop is in use by another client.';
export const CONNECTION_LOST = 'The connection to the server was lost.';
// Drop texts of the server the page acts on: a device it forgot, a pairing code it refused.
export const DEVICE_FORGOTTEN = 'This device is no longer paired.';
export const PAIRING_REFUSED = 'This pairing code has expired or was already used.';
// The reason the server gives, with close code 1008, when another client is signed in.
const REFUSED_REASON = 'Another client is connected.';
const POLICY_VIOLATION = 1008;

// What the page says when its connection closes without a drop message. It goes by what the
// server said in the close, not by whether the socket was seen open: a browser that reads the
// server's answer to the handshake and its close together may never report the socket open.
export function closeText({signedIn, opened, code, reason}, host) {
  if (signedIn) {
    return reason || CONNECTION_LOST;
  }
  if (code === POLICY_VIOLATION && reason === REFUSED_REASON) {
    return DESKTOP_IN_USE;
  }
  if (reason) {
    return reason;
  }
  return opened ? CONNECTION_LOST : NOT_REACHED.replace('%s', host);
}

export class Session {
  // events: onSignedIn(desktop), onEnded(text), onFrame() when the picture changed,
  // onPaired(device) when a pairing made this a paired device {id, key, name}, and
  // onClipboardText({text, tooLarge}) when the desktop's clipboard text came.
  constructor(url, events) {
    this.url = url;
    this.events = events;
    this.decoder = new ImageDecoder();
    this.socket = null;
    this.signedIn = false;
    this.ended = false;
    this.reply = null;
    this.view = null;
    this.sequence = 0;  // advanced before every view the server is told
    // A grant came in the sign-in; the fast session holds from its PTYPE_SERVERREPLY on.
    this.granted = false;
    this.fast = false;
    // The extras the grant names (wire.GRANT_* bits); a version-1 grant names none.
    this.features = 0;
    // The picture of the view: a RemoteFrame in the base protocol, a DesktopCache in a fast
    // session.
    this.frame = null;
    // Blocks are placed in the order their messages came, whenever their images are decoded.
    this.placing = Promise.resolve();
    this.verifyTimer = 0;
    this.lastFullShot = null;
    this.credential = null;
    this.challenged = false;
  }

  // Opens the connection and signs in with the credential (sign_in_proof.js) and a view of this
  // size, once the server's challenge came.
  open(credential, viewSize) {
    this.view = {x: 0, y: 0, width: viewSize.width, height: viewSize.height};
    this.credential = credential;
    const socket = new WebSocket(this.url);
    this.socket = socket;
    socket.binaryType = 'arraybuffer';
    let opened = false;
    socket.onopen = () => {
      opened = true;
    };
    socket.onmessage = (event) => {
      if (event.data instanceof ArrayBuffer) {
        this.dispatch(event.data);
      }
    };
    socket.onclose = (event) => {
      this.end(closeText(
          {signedIn: this.signedIn, opened, code: event.code, reason: event.reason},
          new URL(this.url).host));
    };
  }

  // Ends the connection and reports why; only the first report of a connection counts.
  end(text) {
    if (this.ended) {
      return;
    }
    this.ended = true;
    this.signedIn = false;
    clearInterval(this.verifyTimer);
    if (this.socket) {
      this.socket.onclose = null;
      this.socket.close();
    }
    this.events.onEnded(text);
  }

  close() {
    this.ended = true;
    this.signedIn = false;
    clearInterval(this.verifyTimer);
    this.socket?.close();
  }

  send(bytes) {
    if (this.signedIn && this.socket.readyState === WebSocket.OPEN) {
      this.socket.send(bytes);
    }
  }

  dispatch(buffer) {
    const message = wire.decodeMessage(buffer);
    if (message === null) {
      return;  // not one whole message: read past, as TavrixMobile reads past a negative length
    }
    if (message.length > wire.MAX_PAYLOAD_FROM_SERVER) {
      this.end(`Message too long (${message.type}, ${message.length})`);
      return;
    }
    switch (this.expects(message.type) ? message.type : null) {
      case wire.PTYPE_SIGNINCHALLENGE:
        this.onChallenge(message);
        break;
      case wire.PTYPE_DEVICEPAIRED:
        this.onDevicePaired(message);
        break;
      case wire.PTYPE_SERVERREPLY:
        this.onServerReply(message);
        break;
      case wire.PTYPE_SESSIONGRANT:
        this.onSessionGrant(message);
        break;
      case wire.PTYPE_BLOCKUPDATE:
        this.onImageMessage(message, wire.BLOCK_UPDATE_HEADER_SIZE, 'PTYPE_BLOCKUPDATE',
                            (payload) => this.onBlockUpdate(payload));
        break;
      case wire.PTYPE_RECTUPDATE:
        this.onImageMessage(message, wire.RECT_UPDATE_HEADER_SIZE, 'PTYPE_RECTUPDATE',
                            (payload) => this.onRectUpdate(payload));
        break;
      case wire.PTYPE_SCREENPREVIEW:
        this.onImageMessage(message, wire.PREVIEW_HEADER_SIZE, 'PTYPE_SCREENPREVIEW',
                            (payload) => this.onScreenPreview(payload));
        break;
      case wire.PTYPE_CLIPBOARDTEXT:
        this.onClipboardText(message);
        break;
      case wire.PTYPE_DROPMESSAGE:
        this.end(wire.dropMessageText(message.payload));
        break;
      default:
        this.end(`Unknown message type (${message.type}, ${message.length})`);
    }
  }

  // The server's one challenge, which comes first: answered with the credential's proof.
  onChallenge(message) {
    if (this.challenged || message.length !== wire.CHALLENGE_SIZE) {
      this.end(`Bad PTYPE_SIGNINCHALLENGE (${message.length})`);
      return;
    }
    this.challenged = true;
    const challenge = message.payload.slice();
    answerFields(this.credential, challenge).then((fields) => {
      if (this.ended) {
        return;
      }
      if (fields === null) {
        this.end(NEEDS_SECURE_PAGE);
        return;
      }
      this.sequence = (this.sequence + 1) & 0xffff;
      this.socket.send(wire.signInAnswerMessage(
          {...this.view, sequence: this.sequence, reserved: wire.FAST_SESSION_ASK}, fields));
    }, (error) => this.end(`Could not sign in: ${error.message}`));
  }

  // A pairing worked: the page keeps its device, which signs in by its key from now on.
  onDevicePaired(message) {
    if (this.signedIn || this.credential?.method !== wire.SIGN_IN_PAIRING ||
        message.length !== wire.DEVICE_PAIRED_SIZE) {
      this.end(`Bad PTYPE_DEVICEPAIRED (${message.length})`);
      return;
    }
    const {id, name} = wire.readDevicePaired(message.payload);
    this.events.onPaired?.({id, key: this.credential.key, name});
  }

  // A grant only comes before the sign-in's reply; each kind of session has its block message.
  expects(type) {
    switch (type) {
      case wire.PTYPE_SESSIONGRANT:
        return !this.signedIn;
      case wire.PTYPE_BLOCKUPDATE:
        return !this.fast;
      case wire.PTYPE_RECTUPDATE:
        return this.fast;
      case wire.PTYPE_CLIPBOARDTEXT:
        return this.grants(wire.GRANT_CLIPBOARD);
      default:
        return true;
    }
  }

  onSessionGrant(message) {
    if (message.length !== wire.SESSION_GRANT_SIZE) {
      this.end(`Bad PTYPE_SESSIONGRANT (${message.length})`);
      return;
    }
    this.granted = true;
    const view = new DataView(message.payload.buffer, message.payload.byteOffset, 4);
    this.features = view.getUint16(0, true) >= 2 ? view.getUint16(2, true) : 0;
  }

  // Whether the fast session holds and its grant names the feature.
  grants(feature) {
    return this.fast && (this.features & feature) !== 0;
  }

  onClipboardText(message) {
    const clipboard = wire.readClipboardText(message.payload);
    if (clipboard === null) {
      this.end(`Bad PTYPE_CLIPBOARDTEXT (${message.length})`);
      return;
    }
    this.events.onClipboardText?.(clipboard);
  }

  onServerReply(message) {
    if (message.length !== wire.SERVER_REPLY_SIZE) {
      this.end(`Bad PTYPE_SERVERREPLY (${message.length})`);
      return;
    }
    const reply = wire.readServerReply(message.payload);
    if (!wire.isSoundReply(reply)) {
      this.end(`Bad PTYPE_SERVERREPLY (block size ${reply.blockSize}, desktop ` +
               `${reply.desktopWidth} x ${reply.desktopHeight})`);
      return;
    }
    this.reply = reply;
    this.view = {...this.view, x: 0, y: 0};
    if (this.fast) {
      // A new desktop size or block size: what was seen of the old one is gone.
      this.frame.release();
    }
    this.fast ||= this.granted;
    this.frame = this.fast ? new DesktopCache(reply, this.view) : new RemoteFrame(this.view, reply);
    const firstReply = !this.signedIn;
    this.signedIn = true;
    if (firstReply) {
      this.verifyTimer = setInterval(() => this.sendVerifyBlocks(), VERIFY_BLOCKS_INTERVAL_MS);
    }
    this.events.onSignedIn({width: reply.desktopWidth, height: reply.desktopHeight});
    this.events.onFrame();
  }

  // Too short for its header ends the connection; a length that disagrees with the header is
  // dropped.
  onImageMessage(message, headerSize, name, apply) {
    if (message.length < headerSize) {
      this.end(`Bad ${name} (${message.length})`);
      return;
    }
    apply(message.payload);
  }

  onBlockUpdate(payload) {
    const block = wire.readBlockUpdate(payload);
    const frame = this.frame;
    if (block.image === null || frame === null || block.index >= frame.versions.length) {
      return;
    }
    if (block.sequence !== this.sequence) {
      // Cut for an earlier view: the zero makes the next verification ask for it again.
      frame.versions[block.index] = 0;
      return;
    }
    const size = this.reply.blockSize;
    const decoded = this.decoder.decode(block.image, this.reply.useJpeg !== 0, size, size);
    this.placeInOrder(decoded, (image) => {
      // The view may have moved while the image was decoded: then it belongs to no frame.
      if (frame === this.frame) {
        frame.placeBlock(size, block.index, block.version, image);
      }
    });
  }

  // Checked at its arrival, drawn once decoded in the order the rectangles came.
  onRectUpdate(payload) {
    const rect = wire.readRectUpdate(payload);
    const cache = this.frame;
    const entry = cache.accept(rect);
    if (entry === null) {
      return;
    }
    const decoded = decodePicture(
        rect.image, rect.format === wire.RECT_FORMAT_JPEG ? 'image/jpeg' : 'image/png');
    this.placing = this.placing.then(() => decoded)
                       .then((bitmap) => {
                         if (cache !== this.frame || this.ended) {
                           bitmap?.close();
                         } else if (cache.place(entry, bitmap)) {
                           this.events.onFrame();
                         }
                       })
                       .catch((error) => console.error(error));
  }

  onScreenPreview(payload) {
    const bytes = wire.readPreviewImage(payload);
    if (bytes === null || this.frame === null) {
      return;
    }
    const frame = this.frame;
    if (this.fast) {
      // Upright: shown as it is.
      const decoded = decodePicture(bytes, this.reply.useJpeg !== 0 ? 'image/jpeg' : 'image/png');
      this.placeInOrder(decoded, (bitmap) => {
        if (frame === this.frame) {
          frame.showPreview(bitmap);
        } else {
          bitmap.close();
        }
      });
      return;
    }
    const decoded = this.decoder.decode(bytes, this.reply.useJpeg !== 0, 1 << 15, 1 << 15);
    this.placeInOrder(decoded, (image) => {
      if (frame === this.frame) {
        frame.showPreview(image);
      }
    });
  }

  placeInOrder(decoded, place) {
    this.placing = this.placing.then(() => decoded)
                       .then((image) => {
                         if (image !== null && !this.ended) {
                           place(image);
                           this.events.onFrame();
                         }
                       })
                       // One image that went wrong must not hold up all the later ones.
                       .catch((error) => console.error(error));
  }

  sendVerifyBlocks() {
    if (this.frame !== null) {
      this.send(wire.verifyBlocksMessage(this.frame.versions));
    }
  }

  // Moves or resizes the view (already kept on the desktop) and tells the server. In the base
  // protocol the frame's blocks belong to the old view, so every version starts again at 0; a
  // fast session shows the new view at once from its cache and tells what it holds.
  announceView(view) {
    if (!this.signedIn) {
      return;
    }
    const same = view.x === this.view.x && view.y === this.view.y &&
                 view.width === this.view.width && view.height === this.view.height;
    if (same && !this.frame.previewMode) {
      return;
    }
    this.view = {...view};
    if (this.fast) {
      this.frame.moveView(this.view);
    } else {
      const earlier = this.frame;
      this.frame = new RemoteFrame(this.view, this.reply);
      this.frame.keepPixelsOf(earlier);
    }
    this.sequence = (this.sequence + 1) & 0xffff;
    this.send(wire.clientSettingsMessage({...this.view, sequence: this.sequence}));
    if (this.fast) {
      this.sendVerifyBlocks();
    }
    this.events.onFrame();
  }

  sendMouse(x, y, buttons) {
    this.send(wire.mouseInputMessage(x, y, buttons));
  }

  // Wheel steps at a desktop point; only where the grant names the wheel.
  sendWheel(x, y, vertical, horizontal) {
    if (this.grants(wire.GRANT_WHEEL)) {
      this.send(wire.wheelInputMessage(x, y, vertical, horizontal));
    }
  }

  sendKey(virtualKey, modifiers) {
    this.send(wire.keyInputMessage(virtualKey, modifiers));
  }

  // Types a character no virtual key types; false where the grant does not name keysyms.
  sendKeysym(keysym) {
    if (!this.grants(wire.GRANT_KEYSYMS)) {
      return false;
    }
    this.send(wire.keysymInputMessage(keysym, wire.KEYSYM_PRESS_AND_RELEASE));
    return true;
  }

  // Gives the desktop's clipboard this text; false, and only its length sent, when it is above
  // wire.MAX_CLIPBOARD_TEXT.
  sendClipboardText(text) {
    const utf8 = new TextEncoder().encode(text);
    if (this.grants(wire.GRANT_CLIPBOARD)) {
      this.send(wire.clipboardTextMessage(utf8));
    }
    return utf8.length <= wire.MAX_CLIPBOARD_TEXT;
  }

  // Asks for the preview of the whole desktop, at `size` ({width, height}) where the grant
  // allows one; false when one was asked for less than 3 s ago, and the request is dropped.
  requestPreview(size = null) {
    const now = performance.now();
    if (!this.signedIn ||
        (this.lastFullShot !== null && now - this.lastFullShot < FULL_SHOT_INTERVAL_MS)) {
      return false;
    }
    this.lastFullShot = now;
    this.send(wire.requestFullShotMessage(this.grants(wire.GRANT_PREVIEW_SIZE) ? size : null));
    return true;
  }
}
