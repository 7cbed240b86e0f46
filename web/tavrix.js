// The page: the sign-in form, the view of the remote desktop and what the user does with it.
import {ClipboardPanel} from './clipboard_panel.js';
import {KeyRow} from './key_row.js';
import {Keyboard} from './keyboard.js';
import {passwordDigest} from './password_digest.js';
import {PointerInput} from './pointer_input.js';
import {DEVICE_FORGOTTEN, Session} from './session.js';
import {DAMAGED_PAIRING_ADDRESS, deviceCredential, deviceName, fromBase64Url, fromHex,
        pairingCredential, passwordCredential, toHex} from './sign_in_proof.js';
import {clampViewOffset, fitView, letterbox, letterboxToDesktop, previewSize,
        previewToDesktop} from './view_geometry.js';
import {GRANT_CLIPBOARD, GRANT_PREVIEW_SIZE, GRANT_WHEEL} from './wire.js';
import {sharpZoom, storedZoom, storeZoom, zoomRange} from './zoom.js';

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
    // Where the preview picture of its own size lies on the screen, while it shows.
    this.previewBox = null;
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
         alt: this.desktop.querySelector('[data-latch="alt"]'),
         shift: this.desktop.querySelector('[data-latch="shift"]')},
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
      this.session?.requestPreview(this.previewSize());
    });
    this.keyRow = new KeyRow(document.getElementById('keys'), document.getElementById('more-keys'));
    const help = document.getElementById('help');
    document.getElementById('help-button').addEventListener('click', () => {
      help.hidden = !help.hidden;
    });
    help.addEventListener('click', () => { help.hidden = true; });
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
    this.zoom = storedZoom(localStorage, devicePixelRatio);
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
    session.open(credential, fitView(0, 0, area.width, area.height, this.zoom,
                                     {width: Infinity, height: Infinity}));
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

  zoomRange() {
    return zoomRange(devicePixelRatio);
  }

  hasWheel() {
    return this.session?.grants(GRANT_WHEEL) ?? false;
  }

  sendWheel(x, y, vertical, horizontal) {
    this.session?.sendWheel(x, y, vertical, horizontal);
  }

  inPreview() {
    return this.session?.frame?.previewMode ?? false;
  }

  sendMouse(x, y, buttons) {
    this.session?.sendMouse(x, y, buttons);
  }

  // A tap on the preview (a CSS point of the screen) moves the view's corner there; a tap on
  // the bars beside a letterboxed preview does nothing.
  jumpFromPreview(css) {
    const session = this.session;
    if (!session?.signedIn) {
      return;
    }
    const view = session.view;
    const desktop = {width: session.reply.desktopWidth, height: session.reply.desktopHeight};
    let target;
    if (this.previewBox !== null) {
      target = letterboxToDesktop(css, this.previewBox, desktop);
    } else {
      const point = {x: Math.floor(css.x / this.zoom), y: Math.floor(css.y / this.zoom)};
      const inside =
          point.x >= 0 && point.x <= view.width && point.y >= 0 && point.y <= view.height;
      target = inside ? {x: previewToDesktop(point.x, view.width, desktop.width),
                         y: previewToDesktop(point.y, view.height, desktop.height)} :
                        null;
    }
    if (target === null) {
      return;
    }
    session.announceView({
      ...view,
      x: clampViewOffset(target.x, view.width, desktop.width),
      y: clampViewOffset(target.y, view.height, desktop.height),
    });
  }

  // The preview's size to ask for: the desktop's shape within the drawing area's device pixels.
  previewSize() {
    const reply = this.session?.reply;
    if (!reply) {
      return null;
    }
    const area = this.areaSize();
    return previewSize({width: reply.desktopWidth, height: reply.desktopHeight},
                       {width: Math.round(area.width * devicePixelRatio),
                        height: Math.round(area.height * devicePixelRatio)});
  }

  // The preview picture the server scaled to the size asked for, while it shows; null
  // otherwise (then the preview fills the view, as in a session that cannot ask a size).
  sizedPreview() {
    const session = this.session;
    const frame = session?.frame;
    return (session?.grants(GRANT_PREVIEW_SIZE) ?? false) && frame.previewMode ? frame.preview : null;
  }

  // Moves the view's top-left corner to (x, y) on the desktop (null: where it is) at this zoom,
  // sized to the drawing area, and announces it when it changed.
  moveAndZoom(x, y, zoom) {
    const session = this.session;
    this.zoom = sharpZoom(zoom, devicePixelRatio);
    storeZoom(localStorage, this.zoom);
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

  // The canvas over whole device pixels: the view at the zoom from the top-left corner, or the
  // preview of its own size centred between bars.
  layOut() {
    const style = this.canvas.style;
    style.transform = '';
    const picture = this.sizedPreview();
    if (picture) {
      const box = letterbox(picture, this.areaSize(), devicePixelRatio);
      this.previewBox = box;
      style.left = `${box.left}px`;
      style.top = `${box.top}px`;
      style.width = `${box.width}px`;
      style.height = `${box.height}px`;
    } else {
      const view = this.view();
      const devicePixels = this.zoom * devicePixelRatio;
      this.previewBox = null;
      style.left = '';
      style.top = '';
      style.width = `${Math.round(view.width * devicePixels) / devicePixelRatio}px`;
      style.height = `${Math.round(view.height * devicePixels) / devicePixelRatio}px`;
    }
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
    const picture = this.sizedPreview();
    const size = picture ?? frame.view;
    const resized = this.canvas.width !== size.width || this.canvas.height !== size.height;
    if (resized) {
      this.canvas.width = size.width;
      this.canvas.height = size.height;
    }
    if (resized || (picture !== null) !== (this.previewBox !== null)) {
      this.layOut();
    }
    frame.drawTo(this.context, resized);
  }
}

// Reachable from the browser's console, and from the browser tests, which read the view.
window.tavrixPage = new TavrixPage();
