// Fingers and the mouse on the view. One finger is the stylus: the remote desktop's left button
// (or the right one, when latched), pressed where the finger starts to move or lifts, moved and
// released where the finger is; held still it is a long press, a right click. Two fingers that
// move together turn the desktop's wheel (where the session has one); held still first, or
// pinched, they drag the view over the desktop and zoom it, and the view is announced once they
// let go. In the preview, a tap jumps there.
import {LEFT_BUTTON, RIGHT_BUTTON} from './wire.js';

// A touch that moves this far presses; one that stays within it this long is a long press.
const PRESS_SLOP_CSS = 10;
export const LONG_PRESS_MS = 600;
// The long press's mark stays at least this long, so that it is seen.
const MARK_SHOWN_MS = 500;
// A tap this soon after the last one and this close to it lands on the same desktop point, so
// double clicks work with a finger.
const DOUBLE_TAP_MS = 500;
const DOUBLE_TAP_CSS = 24;
// Two fingers are a swipe (the wheel), a pan or a pinch by how they first move: apart or
// together by this much is a pinch; their middle moved this far is a swipe, or a pan when they
// had been still for PAN_HOLD_MS before.
const PINCH_CSS = 24;
const GESTURE_SLOP_CSS = 12;
export const PAN_HOLD_MS = 400;
// A swipe's travel for one wheel step, and the most steps one message carries.
export const WHEEL_STEP_CSS = 30;
const MAX_WHEEL_STEPS = 50;

function distance(a, b) {
  return Math.hypot(a.x - b.x, a.y - b.y);
}

function middle(a, b) {
  return {x: (a.x + b.x) / 2, y: (a.y + b.y) / 2};
}

function clamp(value, low, high) {
  return Math.min(Math.max(value, low), high);
}

export class PointerInput {
  // screen: the element the view fills; viewer: {view(), currentZoom(), zoomRange() ({min, max}),
  // inPreview(), sendMouse(x, y, buttons), hasWheel(), sendWheel(x, y, vertical, horizontal),
  // jumpFromPreview(css point), moveAndZoom(x, y, zoom) (announces), showGesture(dx, dy, scale)
  // (the picture's transient move while fingers are down)}; rightButton: its latch.
  constructor(screen, viewer, rightButton) {
    this.screen = screen;
    this.viewer = viewer;
    this.rightButton = rightButton;
    this.rightLatched = false;
    this.pointers = new Map();  // pointer id → {x, y} in CSS pixels of the screen
    this.stylus = null;         // {id, start, startTime, pressed, longPressed, button, snapped}
    this.gesture = null;  // {kind, startView, startZoom, startMiddle, startDistance, startTime,
                          //  next, wheelSent}
    this.buttons = 0;
    this.lastTap = null;  // {time, css, desktop}
    this.mark = document.createElement('div');
    this.mark.id = 'long-press-mark';
    this.mark.hidden = true;
    screen.append(this.mark);
    this.markShownAt = 0;
    rightButton.addEventListener('click', () => this.setRightLatch(!this.rightLatched));
    const options = {passive: false};
    screen.addEventListener('pointerdown', (event) => this.onDown(event), options);
    screen.addEventListener('pointermove', (event) => this.onMove(event), options);
    screen.addEventListener('pointerup', (event) => this.onUp(event), options);
    screen.addEventListener('pointercancel', (event) => this.onUp(event), options);
    screen.addEventListener('contextmenu', (event) => event.preventDefault());
    // Touches handled here make no gestures of the browser's own: Chromium would take a swipe
    // for a fling and swallow the next tap anywhere on the page, to stop it.
    for (const type of ['touchstart', 'touchmove']) {
      screen.addEventListener(type, (event) => event.preventDefault(), options);
    }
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
      this.startGesture(event.timeStamp);
      return;
    }
    if (this.pointers.size !== 1 || this.gesture !== null) {
      return;
    }
    // A mouse's own right button is the desktop's right button too.
    const right = this.rightLatched || (event.pointerType === 'mouse' && event.button === 2);
    const stylus = {id: event.pointerId, start: css, startTime: performance.now(), pressed: false,
                    longPressed: false, button: right ? RIGHT_BUTTON : LEFT_BUTTON,
                    snapped: null};
    this.stylus = stylus;
    const last = this.lastTap;
    if (last && stylus.startTime - last.time < DOUBLE_TAP_MS &&
        distance(last.css, css) < DOUBLE_TAP_CSS) {
      stylus.snapped = last.desktop;
    }
    if (event.pointerType === 'mouse') {
      this.press();
      return;
    }
    setTimeout(() => {
      if (this.stylus === stylus && !stylus.pressed) {
        this.longPress(stylus);
      }
    }, LONG_PRESS_MS);
  }

  onMove(event) {
    if (!this.pointers.has(event.pointerId)) {
      return;
    }
    event.preventDefault();
    const css = this.cssPoint(event);
    this.pointers.set(event.pointerId, css);
    if (this.gesture !== null) {
      this.followGesture(event.timeStamp);
      return;
    }
    const stylus = this.stylus;
    if (stylus === null || stylus.id !== event.pointerId || stylus.longPressed) {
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
    if (stylus.longPressed) {
      // The right click went out when it fired; the lift sends nothing.
      this.hideMark();
      return;
    }
    if (this.viewer.inPreview()) {
      this.setRightLatch(false);
      this.viewer.jumpFromPreview(css);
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

  // A finger held still: the right button pressed and released where it is, and a mark there
  // until the finger lifts.
  longPress(stylus) {
    stylus.longPressed = true;
    stylus.pressed = true;
    this.lastTap = null;
    this.setRightLatch(false);
    const point = this.viewPoint(stylus.start);
    if (this.viewer.inPreview() || !this.isInside(point)) {
      return;
    }
    const view = this.viewer.view();
    const at = stylus.snapped ?? {x: view.x + point.x, y: view.y + point.y};
    this.viewer.sendMouse(at.x, at.y, this.buttons | RIGHT_BUTTON);
    this.viewer.sendMouse(at.x, at.y, this.buttons);
    this.mark.style.left = `${stylus.start.x}px`;
    this.mark.style.top = `${stylus.start.y}px`;
    this.mark.hidden = false;
    this.markShownAt = performance.now();
  }

  hideMark() {
    const left = MARK_SHOWN_MS - (performance.now() - this.markShownAt);
    const shownAt = this.markShownAt;
    setTimeout(() => {
      if (this.markShownAt === shownAt) {
        this.mark.hidden = true;
      }
    }, Math.max(left, 0));
  }

  // A release outside the view is sent at its nearest point inside, so the button never
  // stays down on the desktop.
  release(stylus, css) {
    if ((this.buttons & stylus.button) === 0) {
      return;
    }
    const view = this.viewer.view();
    let point = this.viewPoint(css);
    point = {x: clamp(point.x, 0, view.width), y: clamp(point.y, 0, view.height)};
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

  // Times are the events' own, taken as the browser received them, so that a page busy for a
  // moment does not turn a swipe into a pan.
  startGesture(time) {
    // A stylus already pressed lets go where it is: the fingers now are a gesture.
    const stylus = this.stylus;
    if (stylus !== null && stylus.pressed && !stylus.longPressed) {
      this.release(stylus, this.pointers.get(stylus.id) ?? stylus.start);
    }
    this.stylus = null;
    this.lastTap = null;
    const [a, b] = [...this.pointers.values()];
    this.gesture = {
      // 'wheel' or 'view' once the fingers show which; without a wheel, always the view.
      kind: this.viewer.hasWheel() && !this.viewer.inPreview() ? null : 'view',
      startView: this.viewer.view(),
      startZoom: this.viewer.currentZoom(),
      startMiddle: middle(a, b),
      startDistance: Math.max(distance(a, b), 1),
      startTime: time,
      next: null,
      wheelSent: {x: 0, y: 0},
    };
    this.followGesture(time);
  }

  followGesture(time) {
    const gesture = this.gesture;
    if (this.pointers.size < 2) {
      return;
    }
    const [a, b] = [...this.pointers.values()];
    const now = middle(a, b);
    if (gesture.kind === null) {
      if (Math.abs(distance(a, b) - gesture.startDistance) >= PINCH_CSS) {
        gesture.kind = 'view';
      } else if (distance(now, gesture.startMiddle) >= GESTURE_SLOP_CSS) {
        const held = time - gesture.startTime >= PAN_HOLD_MS;
        gesture.kind = held ? 'view' : 'wheel';
      } else {
        return;
      }
    }
    if (gesture.kind === 'wheel') {
      this.turnWheel(now);
    } else {
      this.followView(a, b, now);
    }
  }

  // The content follows the fingers, as a phone's own pages do: fingers moving up scroll down.
  // Every WHEEL_STEP_CSS of travel since the fingers went down is one step, sent at the desktop
  // point under their middle.
  turnWheel(now) {
    const gesture = this.gesture;
    const steps = {
      x: Math.trunc((gesture.startMiddle.x - now.x) / WHEEL_STEP_CSS) - gesture.wheelSent.x,
      y: Math.trunc((gesture.startMiddle.y - now.y) / WHEEL_STEP_CSS) - gesture.wheelSent.y,
    };
    if (steps.x === 0 && steps.y === 0) {
      return;
    }
    const turn = {x: clamp(steps.x, -MAX_WHEEL_STEPS, MAX_WHEEL_STEPS),
                  y: clamp(steps.y, -MAX_WHEEL_STEPS, MAX_WHEEL_STEPS)};
    const view = this.viewer.view();
    const point = this.viewPoint(now);
    this.viewer.sendWheel(view.x + clamp(point.x, 0, view.width - 1),
                          view.y + clamp(point.y, 0, view.height - 1), turn.y, turn.x);
    gesture.wheelSent.x += turn.x;
    gesture.wheelSent.y += turn.y;
  }

  // The desktop point under the fingers' first middle stays under their middle now.
  followView(a, b, now) {
    const gesture = this.gesture;
    const range = this.viewer.zoomRange();
    const zoom =
        clamp(gesture.startZoom * distance(a, b) / gesture.startDistance, range.min, range.max);
    const start = gesture.startView;
    const x = start.x + gesture.startMiddle.x / gesture.startZoom - now.x / zoom;
    const y = start.y + gesture.startMiddle.y / gesture.startZoom - now.y / zoom;
    gesture.next = {x, y, zoom};
    this.viewer.showGesture((start.x - x) * zoom, (start.y - y) * zoom, zoom / gesture.startZoom);
  }

  endGesture() {
    const next = this.gesture.next;
    this.gesture = null;
    if (next !== null) {
      this.viewer.moveAndZoom(next.x, next.y, next.zoom);
    }
  }
}
