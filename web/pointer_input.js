// Fingers and the mouse on the view. One finger is the stylus: the remote desktop's left button
// (or the right one, when latched), pressed, moved and released where the finger is. Two
// fingers drag the view over the desktop and pinch it between 1 and 3 CSS pixels per desktop
// pixel; the view is announced once they let go. In the preview, a tap jumps there.
import {LEFT_BUTTON, RIGHT_BUTTON} from './wire.js';

// A touch waits this long, or until it moves this far, before it presses: a second finger
// within that time makes it a gesture instead.
const PRESS_DELAY_MS = 120;
const PRESS_SLOP_CSS = 8;
// A tap this soon after the last one and this close to it lands on the same desktop point, so
// double clicks work with a finger.
const DOUBLE_TAP_MS = 500;
const DOUBLE_TAP_CSS = 24;
export const MIN_ZOOM = 1;
export const MAX_ZOOM = 3;

function distance(a, b) {
  return Math.hypot(a.x - b.x, a.y - b.y);
}

function middle(a, b) {
  return {x: (a.x + b.x) / 2, y: (a.y + b.y) / 2};
}

export class PointerInput {
  // screen: the element the view fills; viewer: {view(), currentZoom(), inPreview(), sendMouse(x, y,
  // buttons), jumpFromPreview(point), moveAndZoom(x, y, zoom) (announces), showGesture(dx, dy,
  // scale) (the picture's transient move while fingers are down)}; rightButton: its latch.
  constructor(screen, viewer, rightButton) {
    this.screen = screen;
    this.viewer = viewer;
    this.rightButton = rightButton;
    this.rightLatched = false;
    this.pointers = new Map();  // pointer id → {x, y} in CSS pixels of the screen
    this.stylus = null;         // {id, start, startTime, pressed, button, snapped}
    this.gesture = null;        // {startView, startZoom, startMiddle, startDistance, next}
    this.buttons = 0;
    this.lastTap = null;        // {time, css, desktop}
    rightButton.addEventListener('click', () => this.setRightLatch(!this.rightLatched));
    const options = {passive: false};
    screen.addEventListener('pointerdown', (event) => this.onDown(event), options);
    screen.addEventListener('pointermove', (event) => this.onMove(event), options);
    screen.addEventListener('pointerup', (event) => this.onUp(event), options);
    screen.addEventListener('pointercancel', (event) => this.onUp(event), options);
    screen.addEventListener('contextmenu', (event) => event.preventDefault());
  }

  setRightLatch(on) {
    this.rightLatched = on;
    this.rightButton.classList.toggle('latched', on);
  }

  cssPoint(event) {
    const box = this.screen.getBoundingClientRect();
    return {x: event.clientX - box.left, y: event.clientY - box.top};
  }

  // The point in the view, in desktop pixels counted from the view's top-left corner.
  viewPoint(css) {
    const zoom = this.viewer.currentZoom();
    return {x: Math.floor(css.x / zoom), y: Math.floor(css.y / zoom)};
  }

  isInside(point) {
    const view = this.viewer.view();
    return point.x >= 0 && point.x <= view.width && point.y >= 0 && point.y <= view.height;
  }

  onDown(event) {
    event.preventDefault();
    this.screen.setPointerCapture?.(event.pointerId);
    const css = this.cssPoint(event);
    this.pointers.set(event.pointerId, css);
    if (this.pointers.size === 2 && event.pointerType === 'touch') {
      this.startGesture();
      return;
    }
    if (this.pointers.size !== 1 || this.gesture !== null) {
      return;
    }
    // A mouse's own right button is the desktop's right button too.
    const right = this.rightLatched || (event.pointerType === 'mouse' && event.button === 2);
    this.stylus = {id: event.pointerId, start: css, startTime: performance.now(), pressed: false,
                   button: right ? RIGHT_BUTTON : LEFT_BUTTON, snapped: null};
    const last = this.lastTap;
    if (last && this.stylus.startTime - last.time < DOUBLE_TAP_MS &&
        distance(last.css, css) < DOUBLE_TAP_CSS) {
      this.stylus.snapped = last.desktop;
    }
    if (event.pointerType === 'mouse') {
      this.press();
    } else {
      const stylus = this.stylus;
      setTimeout(() => {
        if (this.stylus === stylus && !stylus.pressed) {
          this.press();
        }
      }, PRESS_DELAY_MS);
    }
  }

  onMove(event) {
    if (!this.pointers.has(event.pointerId)) {
      return;
    }
    event.preventDefault();
    const css = this.cssPoint(event);
    this.pointers.set(event.pointerId, css);
    if (this.gesture !== null) {
      this.followGesture();
      return;
    }
    const stylus = this.stylus;
    if (stylus === null || stylus.id !== event.pointerId) {
      return;
    }
    if (!stylus.pressed) {
      if (distance(css, stylus.start) < PRESS_SLOP_CSS) {
        return;
      }
      this.press();
    }
    // A snapped tap stays on its point while the finger stays close.
    if (stylus.snapped && distance(css, stylus.start) < DOUBLE_TAP_CSS) {
      return;
    }
    stylus.snapped = null;
    const point = this.viewPoint(css);
    if (this.isInside(point) && !this.viewer.inPreview()) {
      this.sendAt(point);
    }
  }

  onUp(event) {
    if (!this.pointers.has(event.pointerId)) {
      return;
    }
    event.preventDefault();
    const css = this.cssPoint(event);
    this.pointers.delete(event.pointerId);
    if (this.gesture !== null) {
      if (this.pointers.size === 0) {
        this.endGesture();
      }
      return;
    }
    const stylus = this.stylus;
    if (stylus === null || stylus.id !== event.pointerId) {
      return;
    }
    this.stylus = null;
    if (this.viewer.inPreview()) {
      this.setRightLatch(false);
      const point = this.viewPoint(css);
      if (this.isInside(point)) {
        this.viewer.jumpFromPreview(point);
      }
      return;
    }
    if (!stylus.pressed) {
      this.press(stylus);
    }
    this.release(stylus, css);
  }

  // Sends the stylus-down where the touch began, or on the last tap's point.
  press(stylus = this.stylus) {
    stylus.pressed = true;
    if (this.viewer.inPreview()) {
      return;
    }
    const point = this.viewPoint(stylus.start);
    if (!this.isInside(point)) {
      return;
    }
    this.buttons |= stylus.button;
    this.sendAt(point, stylus.snapped);
  }

  // A release outside the view is sent at its nearest point inside, so the button never
  // stays down on the desktop.
  release(stylus, css) {
    if ((this.buttons & stylus.button) === 0) {
      return;
    }
    const view = this.viewer.view();
    let point = this.viewPoint(css);
    point = {x: Math.min(Math.max(point.x, 0), view.width),
             y: Math.min(Math.max(point.y, 0), view.height)};
    const snapped = stylus.snapped && distance(css, stylus.start) < DOUBLE_TAP_CSS ?
        stylus.snapped :
        null;
    this.buttons &= ~stylus.button;
    const desktop = this.sendAt(point, snapped);
    this.lastTap = {time: performance.now(), css, desktop};
    this.setRightLatch(false);
  }

  // Sends the buttons at a view point (or at a desktop point given); returns the desktop point.
  sendAt(point, desktop = null) {
    const view = this.viewer.view();
    const at = desktop ?? {x: view.x + point.x, y: view.y + point.y};
    this.viewer.sendMouse(at.x, at.y, this.buttons);
    return at;
  }

  startGesture() {
    // A stylus already pressed lets go where it is: the fingers now move the view.
    const stylus = this.stylus;
    if (stylus !== null && stylus.pressed) {
      this.release(stylus, this.pointers.get(stylus.id) ?? stylus.start);
    }
    this.stylus = null;
    this.lastTap = null;
    const [a, b] = [...this.pointers.values()];
    this.gesture = {
      startView: this.viewer.view(),
      startZoom: this.viewer.currentZoom(),
      startMiddle: middle(a, b),
      startDistance: Math.max(distance(a, b), 1),
      next: null,
    };
    this.followGesture();
  }

  // The desktop point under the fingers' first middle stays under their middle now.
  followGesture() {
    const gesture = this.gesture;
    if (this.pointers.size < 2) {
      return;
    }
    const [a, b] = [...this.pointers.values()];
    const zoom = Math.min(Math.max(gesture.startZoom * distance(a, b) / gesture.startDistance,
                                   MIN_ZOOM), MAX_ZOOM);
    const now = middle(a, b);
    const start = gesture.startView;
    const x = start.x + gesture.startMiddle.x / gesture.startZoom - now.x / zoom;
    const y = start.y + gesture.startMiddle.y / gesture.startZoom - now.y / zoom;
    gesture.next = {x, y, zoom};
    this.viewer.showGesture((start.x - x) * zoom, (start.y - y) * zoom, zoom / gesture.startZoom);
  }

  endGesture() {
    const next = this.gesture.next;
    this.gesture = null;
    this.viewer.moveAndZoom(next.x, next.y, next.zoom);
  }
}
