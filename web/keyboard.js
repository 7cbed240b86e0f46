// Typing: the phone's on-screen keyboard through a hidden text field, a hardware keyboard, and
// the row of keys a phone keyboard lacks, all sent as TavrixServer's virtual-key codes.
//
// On-screen keyboards compose words and correct them after the fact, and many report no key
// at all (Android gives "Unidentified"), so the text field's content is what counts: after
// every change the page sends Backspace for each character that went away and the keys of
// each character that came.
import {keyForCharacter, keyForName, VK_BACK, VK_MENU} from './virtual_keys.js';
import {CONTROL_MODIFIER, SHIFT_MODIFIER} from './wire.js';

// The field is emptied after this many characters outside a composition, so it stays short.
const FIELD_KEEPS = 32;

export class Keyboard {
  // send(virtualKey, modifiers); latchButtons: {control, alt, shift} buttons that latch for the
  // next key.
  constructor(field, latchButtons, send) {
    this.field = field;
    this.latchButtons = latchButtons;
    this.sendKey = send;
    this.latched = Object.fromEntries(Object.keys(latchButtons).map((name) => [name, false]));
    this.known = '';  // the field's content as last sent
    this.composing = false;
    field.addEventListener('compositionstart', () => { this.composing = true; });
    field.addEventListener('compositionend', () => {
      this.composing = false;
      this.followField();
    });
    field.addEventListener('input', () => this.followField());
    field.addEventListener('keydown', (event) => this.onKeyDown(event));
    for (const [name, button] of Object.entries(latchButtons)) {
      button.addEventListener('click', () => this.setLatch(name, !this.latched[name]));
    }
  }

  setLatch(name, on) {
    this.latched[name] = on;
    this.latchButtons[name].classList.toggle('latched', on);
  }

  // One key press with Shift as asked and the latched modifiers, which then let go.
  press(virtualKey, shift) {
    const modifiers = (shift || this.latched.shift ? SHIFT_MODIFIER : 0) |
                      (this.latched.control ? CONTROL_MODIFIER : 0);
    if (this.latched.alt) {
      this.sendKey(VK_MENU, modifiers);
    }
    this.sendKey(virtualKey, modifiers);
    for (const name of Object.keys(this.latched)) {
      this.setLatch(name, false);
    }
  }

  pressNamed(name) {
    const key = keyForName(name);
    if (key !== null) {
      this.press(key, false);
    }
  }

  typeText(text) {
    for (const character of text) {
      const key = keyForCharacter(character);
      if (key !== null) {
        this.press(key.virtualKey, key.shift);
      }
    }
  }

  // Sends what changed in the field since the last time, once no composition is under way.
  followField() {
    if (this.composing) {
      return;
    }
    const now = this.field.value;
    let common = 0;
    while (common < now.length && common < this.known.length && now[common] === this.known[common]) {
      ++common;
    }
    for (let gone = [...this.known.slice(common)].length; gone > 0; --gone) {
      this.press(VK_BACK, false);
    }
    this.typeText(now.slice(common));
    this.known = now;
    if (now.length > FIELD_KEEPS) {
      this.field.value = '';
      this.known = '';
    }
  }

  // Keys that change no text (Escape, arrows, F-keys; Backspace and Enter in an empty field)
  // and keys with Control, Alt or Meta held go out as keys; the rest waits for the text.
  onKeyDown(event) {
    if (event.isComposing || this.composing) {
      return;
    }
    const named = keyForName(event.key);
    const withModifier = event.ctrlKey || event.altKey || event.metaKey;
    if (named !== null && (named !== VK_BACK || this.field.value === '') || withModifier) {
      const key = named ?? (event.key.length === 1 ? keyForCharacter(event.key) : null);
      if (key === null) {
        return;
      }
      event.preventDefault();
      if (event.ctrlKey) {
        this.setLatch('control', true);
      }
      if (event.altKey) {
        this.setLatch('alt', true);
      }
      if (typeof key === 'number') {
        this.press(key, event.shiftKey);
      } else {
        this.press(key.virtualKey, key.shift || event.shiftKey);
      }
    }
  }
}
