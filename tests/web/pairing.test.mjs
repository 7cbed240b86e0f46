// Pairing a phone in a real browser, Debian's chromium or Firefox as TAVRIX_BROWSER names it:
// the QR code `TavrixServer --pair` prints in a terminal, read back with zbarimg, opens the page
// that pairs itself; later visits sign in by the device's key; a used or expired code and a
// forgotten device are refused, and the password form stays the way in. Skipped, with exit code
// 77, where that browser or zbarimg is not installed.
import assert from 'node:assert/strict';
import {execFile} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';
import zlib from 'node:zlib';

import {DEVICE_FORGOTTEN, PAIRING_REFUSED} from '../../web/session.js';
import {DAMAGED_PAIRING_ADDRESS} from '../../web/sign_in_proof.js';
import {SIGN_IN_DEVICE_KEY, SIGN_IN_PAIRING, SIGN_IN_PASSWORD} from '../../web/wire.js';
import {chosenBrowser, eventually, launchBrowser, PHONE, readView,
        signIn} from './browser_page.mjs';
import {ServedDesktop} from './served_desktop.mjs';

const ZBARIMG = '/usr/bin/zbarimg';
const BROWSER = chosenBrowser([ZBARIMG]);

const PASSWORD = 'pairing-secret';

// The QR code in what `--pair` printed, as the terminal shows it: each character two rows of
// modules, '▀' the upper one dark, '▄' the lower, '█' both; as a greyscale PNG, dark on light,
// `scale` pixels to a module.
function terminalCodeToPng(output, scale = 4) {
  const lines = output.split('\n').filter((line) => /^[ ▀▄█]+$/.test(line) && line.length > 20);
  assert.ok(lines.length > 10, `no QR code in:\n${output}`);
  const width = [...lines[0]].length;
  const rows = [];
  for (const line of lines) {
    const cells = [...line];
    assert.equal(cells.length, width, 'every line of the code is as wide');
    rows.push(cells.map((c) => c === '▀' || c === '█'), cells.map((c) => c === '▄' || c === '█'));
  }
  const pixels = Buffer.alloc((width * scale + 1) * rows.length * scale);
  let at = 0;
  for (const row of rows) {
    for (let repeat = 0; repeat < scale; ++repeat) {
      pixels[at++] = 0;  // no filter
      for (const dark of row) {
        pixels.fill(dark ? 0 : 255, at, at + scale);
        at += scale;
      }
    }
  }
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const typed = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(typed));
    return Buffer.concat([length, typed, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width * scale, 0);
  header.writeUInt32BE(rows.length * scale, 4);
  header.set([8, 0, 0, 0, 0], 8);  // 8-bit greyscale
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
                        chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(pixels)),
                        chunk('IEND', Buffer.alloc(0))]);
}

function readQrCode(file) {
  return new Promise((resolve, reject) => {
    execFile(ZBARIMG, ['--quiet', '--raw', file], (error, stdout) => {
      return error ? reject(error) : resolve(stdout.trim());
    });
  });
}

function noticeOf(page) {
  return eventually('a notice on the sign-in form', () => page.evaluate(() => {
    const form = document.getElementById('sign-in');
    const text = document.getElementById('notice').textContent;
    return !form.hidden && text !== '' ? text : undefined;
  }));
}

// How the page signed in, once it shows the desktop.
async function signedInBy(page) {
  await eventually('the page shows the desktop', async () => (await readView(page)) !== null);
  return page.evaluate(() => window.tavrixPage.session.credential.method);
}

function storedDevice(page) {
  return page.evaluate(() => JSON.parse(localStorage.getItem('tavrix-device')));
}

describe('pairing a phone', () => {
  let desktop;
  let browser;
  let page;

  // A page of its own for each step; the one before is closed and its client gone first, so
  // that the server takes the next at once.
  async function freshPage() {
    if (page) {
      const ended = desktop.serverLog.split('Disconnected.').length;
      const signedIn = await page.evaluate(() => {
        const session = window.tavrixPage?.session;
        const wasSignedIn = session?.signedIn ?? false;
        session?.close();
        return wasSignedIn;
      });
      if (signedIn) {
        await eventually('the server sees the page go',
                         () => desktop.serverLog.split('Disconnected.').length > ended)
            .catch((error) => { throw new Error(`${error.message}:\n${desktop.serverLog}`); });
      }
      await page.close();
    }
    page = await browser.newPage();
    await page.setViewport(PHONE);
    return page;
  }

  before(async () => {
    desktop = await ServedDesktop.start(PASSWORD);
    browser = await launchBrowser(BROWSER);
  });

  after(async () => {
    await browser?.close();
    await desktop?.stop();
  });

  test('the QR code --pair prints opens the page, which pairs and keeps its device', async () => {
    const output = await desktop.runCommand(['--pair']);
    const printed = output.match(/^https:\/\/\S+\/#pair=[A-Za-z0-9_-]{22}$/m)?.[0];
    assert.ok(printed, output);
    const png = path.join(desktop.folder, 'pair.png');
    fs.writeFileSync(png, terminalCodeToPng(output));
    const scanned = await readQrCode(png);
    assert.equal(scanned, printed);
    const address = new URL(scanned);
    assert.equal(address.protocol, 'https:');
    assert.equal(address.port, `${desktop.port}`);

    // The phone's address of the machine, mapped to the test server's loopback address.
    await freshPage();
    await page.goto(`${desktop.url}${address.hash}`);
    assert.equal(await signedInBy(page), SIGN_IN_PAIRING);
    assert.equal(await page.evaluate(() => location.hash), '');
    const device = await eventually('the page keeps its device', () => storedDevice(page));
    assert.match(device.id, /^[0-9a-f]{16}$/);
    assert.match(device.key, /^[0-9a-f]{64}$/);

    const listed = await desktop.runCommand(['--list-devices']);
    assert.match(listed, new RegExp(`^${device.id}  ${device.name}  \\(paired .*, last seen never\\)$`, 'm'));
    assert.match(device.name, BROWSER === 'firefox' ? /^Firefox on / : /^Chrome on /);
  });

  test('a reload signs in by the device key', async () => {
    await page.reload();
    assert.equal(await signedInBy(page), SIGN_IN_DEVICE_KEY);
    const {id} = await storedDevice(page);
    const listed = await desktop.runCommand(['--list-devices']);
    assert.doesNotMatch(listed, new RegExp(`^${id} .*last seen never`, 'm'));
  });

  test('a used code, an expired one and a damaged address are refused', async () => {
    const used = (await desktop.runCommand(['--pair'])).match(/#pair=\S+/m)[0];
    await freshPage();
    await page.goto(`${desktop.url}${used}`);
    assert.equal(await signedInBy(page), SIGN_IN_PAIRING);

    // The same code again, and a code whose five minutes are over, as the file holds it.
    const expired = 'AAAAAAAAAAAAAAAAAAAAAA';
    fs.appendFileSync(path.join(desktop.serverFolder, 'pairing-codes'),
                      `${expired} ${Math.floor(Date.now() / 1000) - 1}\n`);
    for (const fragment of [used, `#pair=${expired}`]) {
      await freshPage();
      await page.goto(`${desktop.url}${fragment}`);
      assert.equal(await noticeOf(page), PAIRING_REFUSED, fragment);
    }
    // An address cut short on its way to the phone never reaches the server.
    await freshPage();
    await page.goto(`${desktop.url}${used.slice(0, -3)}`);
    assert.equal(await noticeOf(page), DAMAGED_PAIRING_ADDRESS);
    assert.equal(await page.evaluate(() => location.hash), '');
  });

  test('a forgotten device is refused, forgets its key and signs in by password', async () => {
    await freshPage();
    await page.goto(desktop.url);
    assert.equal(await signedInBy(page), SIGN_IN_DEVICE_KEY);
    const {id} = await storedDevice(page);
    assert.match(await desktop.runCommand(['--forget', id]), /can no longer sign in/);
    assert.doesNotMatch(await desktop.runCommand(['--list-devices']), new RegExp(id));

    await freshPage();
    await page.goto(desktop.url);
    assert.equal(await noticeOf(page), DEVICE_FORGOTTEN);
    assert.equal(await storedDevice(page), null);
    await signIn(page, desktop.url, PASSWORD);
    assert.equal(await signedInBy(page), SIGN_IN_PASSWORD);
  });
});
