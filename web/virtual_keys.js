// The virtual-key codes TavrixServer types, for the characters and keys of a US keyboard.

export const VK_BACK = 0x08;
export const VK_TAB = 0x09;
export const VK_RETURN = 0x0d;
export const VK_MENU = 0x12;  // Alt

// Keys by their name in KeyboardEvent.key.
const NAMED_KEYS = new Map([
  ['Backspace', VK_BACK], ['Tab', VK_TAB], ['Enter', VK_RETURN], ['Escape', 0x1b],
  ['PageUp', 0x21], ['PageDown', 0x22], ['End', 0x23], ['Home', 0x24],
  ['ArrowLeft', 0x25], ['ArrowUp', 0x26], ['ArrowRight', 0x27], ['ArrowDown', 0x28],
  ['Insert', 0x2d], ['Delete', 0x2e], ['Meta', 0x5b], ['ContextMenu', 0x5d],
  ...Array.from({length: 24}, (_, i) => [`F${i + 1}`, 0x70 + i]),
]);

// Characters that need a key of their own, and whether Shift gives them.
const CHARACTER_KEYS = new Map([
  [' ', [0x20, false]], ['\n', [VK_RETURN, false]], ['\t', [VK_TAB, false]],
  [';', [0xba, false]], [':', [0xba, true]], ['=', [0xbb, false]], ['+', [0xbb, true]],
  [',', [0xbc, false]], ['<', [0xbc, true]], ['-', [0xbd, false]], ['_', [0xbd, true]],
  ['.', [0xbe, false]], ['>', [0xbe, true]], ['/', [0xbf, false]], ['?', [0xbf, true]],
  ['`', [0xc0, false]], ['~', [0xc0, true]], ['[', [0xdb, false]], ['{', [0xdb, true]],
  ['\\', [0xdc, false]], ['|', [0xdc, true]], [']', [0xdd, false]], ['}', [0xdd, true]],
  ['\'', [0xde, false]], ['"', [0xde, true]],
  // The shifted digits.
  [')', [0x30, true]], ['!', [0x31, true]], ['@', [0x32, true]], ['#', [0x33, true]],
  ['$', [0x34, true]], ['%', [0x35, true]], ['^', [0x36, true]], ['&', [0x37, true]],
  ['*', [0x38, true]], ['(', [0x39, true]],
]);

// {virtualKey, shift} of one typed character; null for a character no US key types.
export function keyForCharacter(character) {
  if (character >= 'a' && character <= 'z') {
    return {virtualKey: character.charCodeAt(0) - 0x20, shift: false};
  }
  if (character >= 'A' && character <= 'Z') {
    return {virtualKey: character.charCodeAt(0), shift: true};
  }
  if (character >= '0' && character <= '9') {
    return {virtualKey: character.charCodeAt(0), shift: false};
  }
  const key = CHARACTER_KEYS.get(character === '\r' ? '\n' : character);
  return key ? {virtualKey: key[0], shift: key[1]} : null;
}

// The virtual key of a named key (KeyboardEvent.key), or null.
export function keyForName(name) {
  return NAMED_KEYS.get(name) ?? null;
}
