// The page: the sign-in form, the view of the remote desktop and what the user does with it.
import {ClipboardPanel} from './clipboard_panel.js';
import {Keyboard} from './keyboard.js';
import {passwordDigest} from './password_digest.js';
import {PointerInput} from './pointer_input.js';
import {DEVICE_FORGOTTEN, Session} from './session.js';
import {DAMAGED_PAIRING_ADDRESS, deviceCredential, deviceName, fromBase64Url, fromHex,
        pairingCredential, passwordCredential, toHex} from './sign_in_proof.js';
import {clampViewOffset, fitView, previewToDesktop} from './view_geometry.js';
import {GRANT_CLIPBOARD} from './wire.js';

// A change of the drawing area is announced once it has settled this long.
const RESIZE_SETTLE_MS = 150;
// Where this origin keeps the device a pairing made: {id, key} in hexadecimal, and its name.
const DEVICE_STORAGE_KEY = 'tavrix-device';
const PAIRING_FRAGMENT = '#pair=';
const PAIRING_TOKEN_BYTES = 16;

// The paired device this browser keeps for the server, or null.
function storedDevice() {
  try {
    const stored = JSON.parse(localStorage.getItem(DEVICE_STORAGE_KEY));
    const id = fromHex(stored?.id);
    const key = fromHex(stored?.key);
    return id?.length === 8 && key?.length === 32 ? {id, key, name: stored.name} : null;
  } catch {
    return null;
  }
}

function storeDevice(device) {
  localStorage.setItem(DEVICE_STORAGE_KEY, JSON.stringify(
      {id: toHex(device.id), key: toHex(device.key), name: device.name}));
}

// The pairing code of an address that ends in #pair=TOKEN, taken out of the address bar so that
// it is neither bookmarked nor sent again on a reload: undefined when there is none, null when
// it is no code.
function takePairingCode() {
  const fragment = location.hash;
  if (!fragment.startsWith(PAIRING_FRAGMENT)) {
    return undefined;
  }
  history.replaceState(null, '', location.pathname + location.search);
  const token = fromBase64Url(fragment.slice(PAIRING_FRAGMENT.length));
  return token?.length === PAIRING_TOKEN_BYTES ? token : null;
}

class TavrixPage {
  constructor() {
    this.form = document.getElementById('sign-in');
    this.password = document.getElementById('password');
    this.notice = document.getElementById('notice');
    this.desktop = document.getElementById('desktop');
    this.screen = document.getElementById('screen');
    this.canvas = document.getElementById('view');
    this.context = this.canvas.getContext('2d');
    this.session = null;
    this.zoom = 1;
    this.resizeTimer = 0;
    this.drawRequested = false;
    document.getElementById('server-name').textContent = `Server: ${location.host}`;
    // Served over plain HTTP (the owner allowed it): the user is told before signing in.
    document.getElementById('unencrypted').hidden = location.protocol !== 'http:';
    this.form.addEventListener('submit', (event) => {
      event.preventDefault();
      const credential = passwordCredential(passwordDigest(this.password.value));
      this.password.value = '';
      this.signIn(credential);
    });
    this.pointer = new PointerInput(this.screen, this, document.getElementById('right-button'));
    this.keyboard = new Keyboard(
        document.getElementById('typing'),
        {control: this.desktop.querySelector('[data-latch="control"]'),
         alt: this.desktop.querySelector('[data-latch="alt"]')},
        (key, modifiers) => this.session?.sendKey(key, modifiers),
        (keysym) => this.session?.sendKeysym(keysym) ?? false);
    this.clipboard = new ClipboardPanel(document.getElementById('clipboard-button'),
                                        (text) => this.session?.sendClipboardText(text) ?? false);
    this.bindKeyRow();
    const onResize = () => this.areaChanged();
    window.addEventListener('resize', onResize);
    window.addEventListener('orientationchange', onResize);
    window.visualViewport?.addEventListener('resize', onResize);
    this.signInAtOnce();
  }

  // A pairing address pairs this device; a paired device signs in by its key; else the form.
  signInAtOnce() {
    const token = takePairingCode();
    if (token === null) {
      this.showSignIn(DAMAGED_PAIRING_ADDRESS);
      return;
    }
    if (token !== undefined) {
      this.signIn(pairingCredential(token, deviceName(navigator.userAgent)));
      return;
    }
    const device = storedDevice();
    if (device !== null) {
      this.signIn(deviceCredential(device));
    }
  }

  bindKeyRow() {
    const typing = document.getElementById('typing');
    // iOS opens its keyboard only for a field focused within the user's own gesture.
    document.getElementById('keyboard').addEventListener('click', () => typing.focus());
    document.getElementById('preview').addEventListener('click', () => {
      this.session?.requestPreview();
    });
    for (const button of this.desktop.querySelectorAll('[data-key]')) {
      button.addEventListener('click', () => this.keyboard.pressNamed(button.dataset.key));
    }
    // The row's buttons never take the focus away from the typing field.
    for (const button of this.desktop.querySelectorAll('#keys button')) {
      button.addEventListener('pointerdown', (event) => event.preventDefault());
    }
  }

  // The drawing area in CSS pixels: the page's visible part, less the key row.
  areaSize() {
    const box = this.screen.getBoundingClientRect();
    return {width: Math.max(1, Math.floor(box.width)), height: Math.max(1, Math.floor(box.height))};
  }

  signIn(credential) {
    this.session?.close();
    this.clipboard.clear();
    this.notice.textContent = '';
    this.form.hidden = true;
    this.desktop.hidden = false;
    this.followVisualViewport();
    this.zoom = 1;
    const area = this.areaSize();
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const session = new Session(`${scheme}//${location.host}/session`, {
      onSignedIn: (desktop) => {
        // The first view was the whole area; it stays within the desktop from now on.
        const fitted = this.areaSize();
        session.announceView(fitView(0, 0, fitted.width, fitted.height, this.zoom, desktop));
        this.layOut();
        this.clipboard.setReachable(session.grants(GRANT_CLIPBOARD));
      },
      onClipboardText: (clipboard) => this.clipboard.showDesktopText(clipboard),
      onEnded: (text) => {
        // A device the server forgot signs in by password from now on.
        if (text === DEVICE_FORGOTTEN) {
          localStorage.removeItem(DEVICE_STORAGE_KEY);
        }
        this.showSignIn(text);
      },
      onPaired: (device) => storeDevice(device),
      onFrame: () => this.requestDraw(),
    });
    this.session = session;
    session.open(credential, area);
  }

  showSignIn(text) {
    this.session = null;
    this.clipboard.clear();
    this.desktop.hidden = true;
    this.form.hidden = false;
    this.notice.textContent = text;
    this.password.focus();
  }

  // The page's layout follows the visible area, which an on-screen keyboard makes smaller.
  followVisualViewport() {
    const visible = window.visualViewport;
    this.desktop.style.height = visible ? `${visible.height}px` : '';
    this.desktop.style.top = visible ? `${visible.offsetTop}px` : '';
  }

  areaChanged() {
    this.followVisualViewport();
    clearTimeout(this.resizeTimer);
    this.resizeTimer = setTimeout(() => this.moveAndZoom(null, null, this.zoom), RESIZE_SETTLE_MS);
  }

  // The PointerInput's viewer: ---------------------------------------------------------------

  view() {
    return this.session?.view ?? {x: 0, y: 0, width: 1, height: 1};
  }

  currentZoom() {
    return this.zoom;
  }

  inPreview() {
    return this.session?.frame?.previewMode ?? false;
  }

  sendMouse(x, y, buttons) {
    this.session?.sendMouse(x, y, buttons);
  }

  jumpFromPreview(point) {
    const session = this.session;
    if (!session?.signedIn) {
      return;
    }
    const view = session.view;
    const desktop = session.reply;
    session.announceView({
      ...view,
      x: clampViewOffset(previewToDesktop(point.x, view.width, desktop.desktopWidth), view.width,
                         desktop.desktopWidth),
      y: clampViewOffset(previewToDesktop(point.y, view.height, desktop.desktopHeight),
                         view.height, desktop.desktopHeight),
    });
  }

  // Moves the view's top-left corner to (x, y) on the desktop (null: where it is) at this zoom,
  // sized to the drawing area, and announces it when it changed.
  moveAndZoom(x, y, zoom) {
    const session = this.session;
    this.zoom = zoom;
    if (session?.signedIn) {
      const area = this.areaSize();
      const desktop = {width: session.reply.desktopWidth, height: session.reply.desktopHeight};
      session.announceView(
          fitView(x ?? session.view.x, y ?? session.view.y, area.width, area.height, zoom, desktop));
    }
    this.layOut();
  }

  showGesture(dx, dy, scale) {
    this.canvas.style.transform = `translate(${dx}px, ${dy}px) scale(${scale})`;
  }

  // ------------------------------------------------------------------------------------------

  layOut() {
    const view = this.view();
    this.canvas.style.transform = '';
    this.canvas.style.width = `${view.width * this.zoom}px`;
    this.canvas.style.height = `${view.height * this.zoom}px`;
    this.requestDraw();
  }

  requestDraw() {
    if (!this.drawRequested) {
      this.drawRequested = true;
      requestAnimationFrame(() => this.draw());
    }
  }

  draw() {
    this.drawRequested = false;
    const frame = this.session?.frame;
    if (!frame || !frame.dirty) {
      return;
    }
    // A canvas of a new size is blank: drawn whole.
    const resized =
        this.canvas.width !== frame.view.width || this.canvas.height !== frame.view.height;
    if (resized) {
      this.canvas.width = frame.view.width;
      this.canvas.height = frame.view.height;
      this.layOut();
    }
    frame.drawTo(this.context, resized);
  }
}

// Reachable from the browser's console, and from the browser tests, which read the view.
window.tavrixPage = new TavrixPage();
