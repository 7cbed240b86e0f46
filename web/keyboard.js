// Typing: the phone's on-screen keyboard through a hidden text field, a hardware keyboard, and
// the row of keys a phone keyboard lacks. What a US keyboard types goes as TavrixServer's
// virtual-key codes; any other character as its keysym, where the session allows it.
//
// On-screen keyboards compose words and correct them after the fact, and many report no key
// at all (Android gives "Unidentified"), so the text field's content is what counts: after
// every change the page sends Backspace for each character that went away and the keys of
// each character that came. While an input method composes, nothing goes: the text it
// commits is sent once the composition ends.
import {keyForCharacter, keyForName, VK_BACK, VK_MENU} from './virtual_keys.js';
import {CONTROL_MODIFIER, keysymOfCodePoint, SHIFT_MODIFIER} from './wire.js';

// The field is emptied after this many characters outside a composition, so it stays short.
const FIELD_KEEPS = 32;

// What turned the field's text `before` into `after`: how many characters (code points) went
// from its end and the text that came in their place. A surrogate pair is never split.
export function fieldChange(before, after) {
  let common = 0;
  while (common < after.length && common < before.length && after[common] === before[common]) {
    ++common;
  }
  if (common > 0 && isHighSurrogate(before.charCodeAt(common - 1))) {
    --common;
  }
  return {erased: [...before.slice(common)].length, typed: after.slice(common)};
}

function isHighSurrogate(unit) {
  return unit >= 0xd800 && unit <= 0xdbff;
}

// Control characters other than those with keys of their own, and halves of a surrogate pair
// left alone, are no text to type.
function isTypable(codePoint) {
  return codePoint >= 0x20 && !(codePoint >= 0x7f && codePoint < 0xa0) &&
         !(codePoint >= 0xd800 && codePoint <= 0xdfff);
}

export class Keyboard {
  // send(virtualKey, modifiers); latchButtons: {control, alt, shift} buttons that latch for the
  // next key; sendKeysym(keysym) types a character no virtual key types (false where it cannot).
  constructor(field, latchButtons, send, sendKeysym) {
    this.field = field;
    this.latchButtons = latchButtons;
    this.sendKey = send;
    this.sendKeysym = sendKeysym;
    this.latched = Object.fromEntries(Object.keys(latchButtons).map((name) => [name, false]));
    this.known = '';  // the field's content as last sent
    this.composing = false;
    field.addEventListener('compositionstart', () => { this.composing = true; });
    // The field holds the committed text by compositionend; an input event that some browsers
    // send after it finds nothing new.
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
    this.letGoOfLatches();
  }

  letGoOfLatches() {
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

  // Each character by its key, or by its keysym; the latched modifiers, which a keysym cannot
  // carry, let go after it as after a key.
  typeText(text) {
    for (const character of text) {
      const key = keyForCharacter(character);
      const codePoint = character.codePointAt(0);
      if (key !== null) {
        this.press(key.virtualKey, key.shift);
      } else if (isTypable(codePoint) && this.sendKeysym(keysymOfCodePoint(codePoint))) {
        this.letGoOfLatches();
      }
    }
  }

  // Sends what changed in the field since the last time, once no composition is under way.
  followField() {
    if (this.composing) {
      return;
    }
    const now = this.field.value;
    const {erased, typed} = fieldChange(this.known, now);
    for (let gone = erased; gone > 0; --gone) {
      this.press(VK_BACK, false);
    }
    this.typeText(typed);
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
