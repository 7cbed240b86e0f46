// The page's text on the real TavrixServer on Xvfb, in Debian's chromium or Firefox as
// TAVRIX_BROWSER names it: characters no US key types arrive in a window on the desktop as
// their keysyms, and the clipboard goes both ways between the page's panel and programs on the
// desktop (xclip). Skipped, with exit code 77, only where that browser is not installed.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import {chosenBrowser, eventually, KEYBOARD_APPS, launchBrowser, PHONE,
        signIn} from './browser_page.mjs';
import {ServedDesktop} from './served_desktop.mjs';

const BROWSER = chosenBrowser();

const PASSWORD = 'text-desktop-secret';

describe('the page\'s text on the served desktop', () => {
  let desktop;
  let browser;
  let page;
  let keyboardApp;

  const panel = () => page.evaluate(() => ({
    status: document.getElementById('clipboard-status').textContent,
    desktop: document.getElementById('desktop-clipboard').value,
  }));

  before(async () => {
    desktop = await ServedDesktop.start(PASSWORD);
    browser = await launchBrowser(BROWSER);
    page = await browser.newPage();
    await page.setViewport(PHONE);
    keyboardApp = KEYBOARD_APPS[BROWSER].open(page);
    await signIn(page, desktop.url, PASSWORD);
    await eventually('signed in', () => page.evaluate(() => window.tavrixPage.session?.signedIn));
    await desktop.desk.openWindow(10, 10, 300, 300);
  });

  after(async () => {
    await browser?.close();
    await desktop?.stop();
  });

  test('"é€ß Привет 你好" and an emoji arrive in a window as their keysyms', async () => {
    await page.click('#keyboard');
    await keyboardApp.commit('é€ß Привет 你好😀');
    const expected = [
      'eacute', 'U20AC', 'ssharp', 'space', 'U041F', 'U0440', 'U0438', 'U0432', 'U0435', 'U0442',
      'space', 'U4F60', 'U597D', 'U0001F600',
    ];
    const typed = [];
    const pressed = () =>
        typed.filter((e) => e.kind === 'keydown' && !e.keysym.startsWith('Shift'));
    await eventually(`${expected.length} typed keys`, async () => {
      typed.push(...(await desktop.desk.windowInput(1, 1000)));
      return pressed().length >= expected.length;
    });
    assert.deepEqual(pressed().map((e) => e.keysym), expected);
  });

  test('the clipboard goes both ways between the panel and the desktop', async () => {
    await page.click('#clipboard-button');
    assert.equal((await panel()).status, '');
    // Copied on the desktop: shown in the panel.
    const copied = 'from the desktop: héllo € 你好 😀\nsecond line';
    desktop.copyOnDesktop(copied);
    await eventually('the desktop\'s clipboard in the panel',
                     async () => (await panel()).desktop === copied);
    // Sent from the panel: pasted on the desktop, from the clipboard and the primary selection.
    const sent = 'from the phone: ß Привет 你好 😀';
    await page.$eval('#phone-clipboard', (field, text) => { field.value = text; }, sent);
    await page.click('#clipboard-send');
    for (const selection of ['clipboard', 'primary']) {
      await eventually(`the text pasted from the desktop's ${selection}`,
                       async () => (await desktop.pasteOnDesktop(selection)) === sent);
    }
    // More than 1 MiB copied on the desktop: the panel says so, and shows none of it.
    desktop.copyOnDesktop('é'.repeat((1 << 19) + 1));
    await eventually('the notice of a desktop clipboard too large', async () =>
        (await panel()).status ===
            'The desktop\'s clipboard holds more than 1 MiB of text; it was not sent.');
    assert.equal((await panel()).desktop, '');
    // Signed in afresh, the panel has what the desktop's clipboard holds without a new copy.
    desktop.copyOnDesktop(copied);
    await eventually('the new copy in the panel', async () => (await panel()).desktop === copied);
    await signIn(page, desktop.url, PASSWORD);
    await eventually('signed in', () => page.evaluate(() => window.tavrixPage.session?.signedIn));
    await page.click('#clipboard-button');
    await eventually('the desktop\'s clipboard in the panel after the sign-in',
                     async () => (await panel()).desktop === copied);
  });
});
