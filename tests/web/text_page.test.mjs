// The page's text in a real browser, Debian's chromium or Firefox as TAVRIX_BROWSER names it,
// against the stand-in server (fast_session_server.mjs): any character a phone's keyboard or
// input method gives, composition included, and the clipboard panel both ways, each only where
// the grant names it. Skipped, with exit code 77, only where that browser is not installed.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import {chosenBrowser, eventually, KEYBOARD_APPS, launchBrowser, PORTRAIT,
        signIn} from './browser_page.mjs';
import {clipboardMessage, FastSessionServer, GRANT_CLIPBOARD, GRANT_KEYSYMS, GRANT_PREVIEW_SIZE,
        GRANT_WHEEL, MAX_CLIPBOARD_TEXT, message, PTYPE_CLIPBOARDTEXT, PTYPE_DROPMESSAGE,
        PTYPE_KEYSYMINPUT} from './fast_session_server.mjs';

const BROWSER = chosenBrowser();

const PASSWORD = 'text-page-secret';
const DESKTOP = {width: 800, height: 600, blockSize: 32};
const ALL_FEATURES = GRANT_WHEEL | GRANT_KEYSYMS | GRANT_CLIPBOARD | GRANT_PREVIEW_SIZE;
const PTYPE_KEYINPUT = 4;
const VK_SPACE = 0x20;
const VK_BACK = 0x08;

// The panel's texts, as the page shows them.
const DESKTOP_TEXT_TOO_LARGE =
    'The desktop\'s clipboard holds more than 1 MiB of text; it was not sent.';
const PHONE_TEXT_TOO_LARGE = 'That text is more than 1 MiB; copy less to send it to the desktop.';
const CLIPBOARD_UNREACHABLE = 'This server cannot reach the desktop\'s clipboard.';

// The bytes of the page's typing messages: a virtual key without modifiers, a keysym pressed
// and released.
const key = (virtualKey) => [PTYPE_KEYINPUT, 0, 0, 0, 4, 0, 0, 0, virtualKey, 0, 0, 0];
const keysym = (value) => [PTYPE_KEYSYMINPUT, 0, 0, 0, 8, 0, 0, 0, value & 255, (value >> 8) & 255,
                           (value >> 16) & 255, value >>> 24, 3, 0, 0, 0];

// "é€ß Привет 你好" and an emoji as the page sends them: the spaces by their key, Latin-1 as
// its own keysym, the rest as 0x01000000 + the code point, the emoji as one code point.
const WORLD_TEXT = 'é€ß Привет 你好😀';
const WORLD_TYPED = [
  keysym(0xe9), keysym(0x10020ac), keysym(0xdf), key(VK_SPACE),
  keysym(0x100041f), keysym(0x1000440), keysym(0x1000438), keysym(0x1000432),
  keysym(0x1000435), keysym(0x1000442), key(VK_SPACE),
  keysym(0x1004f60), keysym(0x100597d), keysym(0x101f600),
];

// The way keyboard apps deliver a composition, scripted as each browser's events come: the
// field's text after each step and the event sent with it.
const COMPOSITIONS = {
  // Android's keyboards compose the whole word, then commit it; the space comes as text.
  'Android, a word composed and committed': {
    before: '', typed: 'Привет ', steps: [
      ['compositionstart'], ...['П', 'Пр', 'При', 'Прив', 'Приве', 'Привет'].flatMap(
          (text) => [['compositionupdate', text], ['insertCompositionText', text]]),
      ['compositionend', 'Привет'], ['insertText', 'Привет '],
    ]},
  // iOS replaces the pinyin by its characters right before compositionend.
  'iOS, pinyin turned into its characters': {
    before: '', typed: '你好', steps: [
      ['compositionstart'], ...['n', 'ni', 'nih', 'niha', 'nihao'].flatMap(
          (text) => [['compositionupdate', text], ['insertCompositionText', text]]),
      ['deleteCompositionText', ''], ['insertFromComposition', '你好'], ['compositionend', '你好'],
    ]},
  // Firefox sends an input event on both sides of compositionend.
  'Firefox, the commit reported twice': {
    before: '', typed: 'café', steps: [
      ['compositionstart'], ['compositionupdate', 'caf'], ['insertCompositionText', 'caf'],
      ['compositionupdate', 'café'], ['insertCompositionText', 'café'],
      ['compositionend', 'café'], ['input', 'café'],
    ]},
  // Android takes a word back into a composition to correct it: only what changed goes.
  'Android, a word taken back and corrected': {
    before: 'hello ', erased: 3, typed: 'p', steps: [
      ['deleteContentBackward', 'hello'], ['compositionstart'],
      ['compositionupdate', 'hell'], ['insertCompositionText', 'hell'],
      ['compositionupdate', 'help'], ['insertCompositionText', 'help'],
      ['compositionend', 'help'],
    ]},
};

// What the page sends for typed text, as above.
function typedBytes(text) {
  const bytes = [];
  for (const character of text) {
    const codePoint = character.codePointAt(0);
    if (character === ' ') {
      bytes.push(key(VK_SPACE));
    } else if (/[a-z]/.test(character)) {
      bytes.push(key(codePoint - 0x20));
    } else {
      bytes.push(keysym(codePoint <= 0xff ? codePoint : 0x1000000 + codePoint));
    }
  }
  return bytes;
}

function noticeOf(page) {
  return eventually('a notice on the sign-in form', () => page.evaluate(() => {
    const form = document.getElementById('sign-in');
    const text = document.getElementById('notice').textContent;
    return !form.hidden && text !== '' ? text : undefined;
  }));
}

describe('the page\'s text', () => {
  let server;
  let browser;
  let page;
  let keyboardApp;

  async function signInWith(features) {
    server.features = features;
    await signIn(page, server.url, PASSWORD);
    await eventually('signed in', () => page.evaluate(() => window.tavrixPage.session?.signedIn));
  }

  // The typing messages the page sent from message `from` on, once `count` came.
  async function typingSince(from, count) {
    const typing = () => server.received.slice(from).filter(
        (m) => m.type === PTYPE_KEYINPUT || m.type === PTYPE_KEYSYMINPUT);
    await eventually(`${count} typing messages`, () => typing().length >= count);
    return typing().map((m) => [...message(m.type, m.payload)]);
  }

  // The clipboard messages the page sent from message `from` on, once `count` came.
  async function clipboardSince(from, count) {
    const sent = () => server.received.slice(from).filter((m) => m.type === PTYPE_CLIPBOARDTEXT);
    await eventually(`${count} clipboard messages`, () => sent().length >= count);
    return sent().map((m) => m.payload);
  }

  const panel = () => page.evaluate(() => ({
    shown: !document.getElementById('clipboard').hidden,
    status: document.getElementById('clipboard-status').textContent,
    desktop: document.getElementById('desktop-clipboard').value,
    phone: document.getElementById('phone-clipboard').value,
  }));
  const statusIs = (text) => eventually(`the panel says "${text}"`,
                                        async () => (await panel()).status === text);

  before(async () => {
    server = await FastSessionServer.start({password: PASSWORD, ...DESKTOP});
    browser = await launchBrowser(BROWSER);
    page = await browser.newPage();
    await page.setViewport(PORTRAIT);
    keyboardApp = KEYBOARD_APPS[BROWSER].open(page);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test('characters no US key types go as their keysyms, the rest as keys', async () => {
    await signInWith(ALL_FEATURES);
    await page.click('#keyboard');
    const from = server.received.length;
    await keyboardApp.commit(WORLD_TEXT);
    assert.deepEqual(await typingSince(from, WORLD_TYPED.length), WORLD_TYPED);
    // Control latched on the key row lets go after a keysym, which cannot carry it.
    const next = server.received.length;
    await page.click('[data-latch="control"]');
    await keyboardApp.commit('ëa');
    assert.deepEqual(await typingSince(next, 2), [keysym(0xeb), key(0x41)]);
  });

  test('where the grant names no keysyms, only what US keys type is sent', async () => {
    // A version-1 grant names nothing; a version-2 grant may name other features only.
    for (const features of [null, ALL_FEATURES & ~GRANT_KEYSYMS]) {
      await signInWith(features);
      await page.click('#keyboard');
      const from = server.received.length;
      await keyboardApp.commit(`${WORLD_TEXT} ok`);
      assert.deepEqual(await typingSince(from, 5),
                       [key(VK_SPACE), key(VK_SPACE), key(VK_SPACE), key(0x4f), key(0x4b)],
                       `features ${features}`);
    }
  });

  test('a composition sends its committed text once, and nothing of it before', async () => {
    await signInWith(ALL_FEATURES);
    for (const [what, {before, erased = 0, typed, steps}] of Object.entries(COMPOSITIONS)) {
      // The field as the keyboard app found it, already sent.
      await page.evaluate((text) => {
        const field = document.getElementById('typing');
        field.value = text;
        window.tavrixPage.keyboard.known = text;
        field.focus();
      }, before);
      const from = server.received.length;
      await page.evaluate((keyboardSteps) => {
        const field = document.getElementById('typing');
        let composing = false;
        for (const [step, text] of keyboardSteps) {
          if (step.startsWith('composition')) {
            composing = step !== 'compositionend';
            field.dispatchEvent(new CompositionEvent(step, {data: text ?? ''}));
            continue;
          }
          const inputType = step === 'input' ? 'insertText' : step;
          field.dispatchEvent(new InputEvent('beforeinput', {inputType, data: text}));
          field.value = text;
          field.dispatchEvent(
              new InputEvent('input', {inputType, data: text, isComposing: composing}));
        }
      }, steps);
      const expected = [...Array(erased).fill(key(VK_BACK)), ...typedBytes(typed)];
      assert.deepEqual(await typingSince(from, expected.length), expected, what);
      // Nothing more comes: a key typed after it is the next message.
      await keyboardApp.commit('z');
      assert.deepEqual(await typingSince(from, expected.length + 1), [...expected, key(0x5a)],
                       what);
    }
  });

  test('an input method\'s composition goes once committed',
       {skip: KEYBOARD_APPS[BROWSER].noComposition}, async () => {
         await page.click('#keyboard');
         const from = server.received.length;
         for (const text of ['n', 'ni', 'nih', 'niha', 'nihao']) {
           await keyboardApp.compose(text);
         }
         await keyboardApp.commit('你好');
         await keyboardApp.compose('П');
         await keyboardApp.commit('Привет');
         const expected = typedBytes('你好Привет');
         assert.deepEqual(await typingSince(from, expected.length), expected);
       });

  test('the panel shows the desktop\'s clipboard as it comes, and copies it', async () => {
    await signInWith(ALL_FEATURES);
    await page.click('#clipboard-button');
    assert.deepEqual(await panel(), {shown: true, status: '', desktop: '', phone: ''});
    // The copy goes through the browser's clipboard, which the test watches.
    await page.evaluate(() => {
      window.copied = [];
      const writeText = navigator.clipboard.writeText.bind(navigator.clipboard);
      navigator.clipboard.writeText = (text) => {
        window.copied.push(text);
        return writeText(text);
      };
    });
    for (const text of ['first', 'héllo € 你好 😀\nsecond line']) {
      server.sendBytes(clipboardMessage(Buffer.byteLength(text), Buffer.from(text)));
      await eventually('the desktop\'s text shown', async () => (await panel()).desktop === text);
    }
    await page.click('#clipboard-copy');
    await statusIs('Copied to the phone\'s clipboard.');
    assert.deepEqual(await page.evaluate(() => window.copied), ['héllo € 你好 😀\nsecond line']);
    // Refused by the browser: the text is selected and copied as the phone's menu would.
    await page.evaluate(() => {
      navigator.clipboard.writeText = () =>
          Promise.reject(new DOMException('refused', 'NotAllowedError'));
      document.getElementById('clipboard-status').textContent = '';
    });
    await page.click('#clipboard-copy');
    await statusIs('Copied to the phone\'s clipboard.');
    assert.deepEqual(await page.$eval('#desktop-clipboard', (field) => [
      document.activeElement === field, field.selectionStart, field.selectionEnd]),
                     [true, 0, 'héllo € 你好 😀\nsecond line'.length]);
    // Too large to come: the notice, and none of the earlier text.
    server.sendBytes(clipboardMessage(MAX_CLIPBOARD_TEXT + 1));
    await statusIs(DESKTOP_TEXT_TOO_LARGE);
    assert.equal((await panel()).desktop, '');
  });

  test('the panel\'s text goes to the desktop\'s clipboard, up to 1 MiB of UTF-8', async () => {
    const cases = [
      // The text, and the clipboard message's payload the page sends for it.
      ['héllo 你好 😀', Buffer.concat([Buffer.from([18, 0, 0, 0]), Buffer.from('héllo 你好 😀')]),
       'Sent to the desktop\'s clipboard.'],
      ['', Buffer.alloc(4), 'Sent to the desktop\'s clipboard.'],
      // Two bytes a character: exactly the most that goes, and one character more.
      ['é'.repeat(MAX_CLIPBOARD_TEXT / 2), null, 'Sent to the desktop\'s clipboard.'],
      ['é'.repeat(MAX_CLIPBOARD_TEXT / 2 + 1), Buffer.from([2, 0, 16, 0]), PHONE_TEXT_TOO_LARGE],
    ];
    for (const [text, payload, status] of cases) {
      await page.evaluate((value) => {
        document.getElementById('phone-clipboard').value = value;
        document.getElementById('clipboard-status').textContent = '';
      }, text);
      const from = server.received.length;
      await page.click('#clipboard-send');
      await statusIs(status);
      const [sent] = await clipboardSince(from, 1);
      const whole = Buffer.alloc(4);
      whole.writeUInt32LE(Buffer.byteLength(text), 0);
      assert.ok(sent.equals(payload ?? Buffer.concat([whole, Buffer.from(text)])),
                `${sent.length} bytes for ${Buffer.byteLength(text)}`);
    }
  });

  test('"Paste from phone" sends the phone\'s clipboard where the browser gives it', async () => {
    // The phone's clipboard, as the browser hands it over or refuses it.
    const giveClipboard = (text) => page.evaluate((given) => {
      navigator.clipboard.readText = () =>
          given === null ? Promise.reject(new DOMException('refused', 'NotAllowedError')) :
                           Promise.resolve(given);
    }, text);
    await giveClipboard('from the phone: ß');
    let from = server.received.length;
    await page.click('#clipboard-paste');
    const [sent] = await clipboardSince(from, 1);
    assert.equal(sent.subarray(4).toString(), 'from the phone: ß');
    assert.equal((await panel()).phone, 'from the phone: ß');
    await giveClipboard(null);
    from = server.received.length;
    await page.click('#clipboard-paste');
    await statusIs(
        'The browser did not give the phone\'s clipboard: paste into the field and tap Send.');
    // Nothing went: the next clipboard message is the one the Send button sends.
    await page.click('#clipboard-send');
    assert.equal((await clipboardSince(from, 1)).length, 1);
  });

  test('text that comes to a closed panel marks its button; sign-out empties it', async () => {
    const fresh = () => page.$eval('#clipboard-button', (button) => button.classList.contains(
        'fresh'));
    await page.click('#clipboard-close');
    const text = 'desktop text';
    server.sendBytes(clipboardMessage(text.length, Buffer.from(text)));
    await eventually('the button marked', fresh);
    await page.click('#clipboard-button');
    assert.deepEqual([await fresh(), (await panel()).desktop], [false, text]);
    server.sendBytes(message(PTYPE_DROPMESSAGE, Buffer.from('Bye.\0')));
    assert.equal(await noticeOf(page), 'Bye.');
    assert.deepEqual(await panel(),
                     {shown: false, status: CLIPBOARD_UNREACHABLE, desktop: '', phone: ''});
  });

  test('without the grant, the panel says so and clipboard text ends the session', async () => {
    for (const features of [null, ALL_FEATURES & ~GRANT_CLIPBOARD]) {
      await signInWith(features);
      await page.click('#clipboard-button');
      assert.deepEqual(await panel(),
                       {shown: true, status: CLIPBOARD_UNREACHABLE, desktop: '', phone: ''});
      assert.ok(await page.$eval('#clipboard-send', (button) => button.disabled));
      server.sendBytes(clipboardMessage(2, Buffer.from('hi')));
      assert.equal(await noticeOf(page), 'Unknown message type (17, 6)');
    }
  });

  test('a clipboard message of the wrong length ends the session', async () => {
    const cases = [
      // The payload, and the length the notice names.
      [Buffer.from([1, 0, 0]), 3],
      [clipboardMessage(5, Buffer.from('four')).subarray(8), 8],
      [clipboardMessage(3, Buffer.from('four')).subarray(8), 8],
      [clipboardMessage(MAX_CLIPBOARD_TEXT + 1, Buffer.from('x')).subarray(8), 5],
    ];
    for (const [payload, length] of cases) {
      await signInWith(ALL_FEATURES);
      server.sendBytes(message(PTYPE_CLIPBOARDTEXT, payload));
      assert.equal(await noticeOf(page), `Bad PTYPE_CLIPBOARDTEXT (${length})`);
    }
  });
});
