// The browser client in headless Chromium, for tavrix_latency_bench: signs in to TavrixServer,
// sizes the page so that its view is the one asked for, then reports when its canvas shows
// each change the benchmark paints on the desktop.
//
//   node browser_view.mjs URL PASSWORD WIDTH HEIGHT BACKGROUND
//
// One line a message on descriptor 3, a socket the benchmark holds the other end of:
//   -> "ready RTT"                     signed in, the view (0, 0, WIDTH, HEIGHT) shows BACKGROUND
//                                      (rrggbb) all over; RTT: how closely the page's clock was
//                                      matched to this process's, in ms
//   <- "watch ID X Y W H RRGGBB"       look for that colour over that rectangle of the view
//   -> "armed ID"                      the page is looking; the change may be painted now
//   -> "seen ID NANOSECONDS"           the canvas showed it, at that CLOCK_MONOTONIC time
// The page's own clock (performance.now()) is matched to CLOCK_MONOTONIC, which Node's
// hrtime and the benchmark's steady_clock both read, so the benchmark compares the time it
// painted with the time the page saw without the round trip between them.
// Ends, and closes the browser, when the socket closes; on any failure says why on standard
// error and exits with status 1.
import {createRequire} from 'node:module';
import net from 'node:net';
import readline from 'node:readline';

import {matchClocks, monotonicNs} from './page_clock.mjs';

const CHROMIUM = '/usr/bin/chromium';
const WAIT_MS = 30000;

// The browser tests' pinned puppeteer-core, which scripts/install-deps installs.
const require = createRequire(new URL('../../tests/web/package.json', import.meta.url));
const puppeteerModule = require('puppeteer-core');
const puppeteer = puppeteerModule.default ?? puppeteerModule;

const [url, password, width, height, background] = process.argv.slice(2);
const view = {x: 0, y: 0, width: Number(width), height: Number(height)};
const channel = new net.Socket({fd: 3, readable: true, writable: true});
const say = (line) => channel.write(`${line}\n`);

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function eventually(what, probe) {
  const deadline = Date.now() + WAIT_MS;
  while (Date.now() < deadline) {
    if (await probe()) {
      return;
    }
    await sleep(100);
  }
  throw new Error(`not within ${WAIT_MS} ms: ${what}`);
}

// True when the page's view is `view` and its canvas shows `rgb` over the whole of it.
function showsPlainView(page) {
  return page.evaluate((wanted, rgb) => {
    const session = window.tavrixPage?.session;
    const canvas = document.getElementById('view');
    const v = session?.view;
    if (!session?.signedIn || !v || v.x !== wanted.x || v.y !== wanted.y ||
        v.width !== wanted.width || v.height !== wanted.height ||
        canvas.width !== wanted.width || canvas.height !== wanted.height) {
      return false;
    }
    const data = canvas.getContext('2d').getImageData(0, 0, v.width, v.height).data;
    const colour = [rgb >> 16 & 255, rgb >> 8 & 255, rgb & 255];
    return data.every((value, i) => i % 4 === 3 || value === colour[i % 4]);
  }, view, parseInt(background, 16));
}

// The page's drawing area made exactly the view's size: the viewport grows or shrinks by what
// the key row and the like take. The page sees the new size a moment later.
async function fitDrawingArea(page) {
  const areaSize = () => page.evaluate(() => {
    const box = document.getElementById('screen').getBoundingClientRect();
    return {width: Math.floor(box.width), height: Math.floor(box.height)};
  });
  const area = await areaSize();
  const viewport = page.viewport();
  await page.setViewport({...viewport, width: viewport.width + view.width - area.width,
                          height: viewport.height + view.height - area.height});
  await eventually(`a drawing area of ${view.width} x ${view.height}`, async () => {
    const now = await areaSize();
    return now.width === view.width && now.height === view.height;
  });
}

// Looks at the watched pixels once every animation frame, just after the frame's own
// callbacks (the page draws its picture in one), and reports the first look that shows them.
function watch(page, id, x, y, w, h, rgb) {
  return page.evaluate((...args) => {
    const [watchId, left, top, across, down, colour] = args;
    const canvas = document.getElementById('view');
    const context = canvas.getContext('2d');
    const wanted = [colour >> 16 & 255, colour >> 8 & 255, colour & 255];
    const shows = () => {
      if (canvas.width < left + across || canvas.height < top + down) {
        return false;
      }
      const data = context.getImageData(left, top, across, down).data;
      return data.every((value, i) => i % 4 === 3 || value === wanted[i % 4]);
    };
    const afterFrame = new MessageChannel();
    afterFrame.port1.onmessage = () => {
      const now = performance.now();
      if (shows()) {
        afterFrame.port1.close();
        window.tavrixBenchSeen(watchId, now);
      } else {
        requestAnimationFrame(() => afterFrame.port2.postMessage(null));
      }
    };
    afterFrame.port2.postMessage(null);
  }, id, x, y, w, h, rgb);
}

async function main() {
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    // Over a pipe: the browser ends with this process, however it ends.
    pipe: true,
    args: ['--no-sandbox', '--disable-gpu'],
    // TavrixServer answers with the certificate it made itself, as a user accepts it once.
    acceptInsecureCerts: true,
  });
  channel.on('close', async () => {
    await browser.close();
    process.exit(0);
  });
  const page = await browser.newPage();
  await page.setViewport({width: view.width, height: view.height * 2, deviceScaleFactor: 1});
  let clocks = {offset: 0n};
  await page.exposeFunction('tavrixBenchSeen', (id, pageMs) => {
    say(`seen ${id} ${monotonicNs(clocks, pageMs)}`);
  });
  await page.goto(url);
  await page.type('#password', password);
  await page.click('#sign-in-button');
  await eventually('the page signs in', () =>
    page.evaluate(() => window.tavrixPage.session?.signedIn === true));
  await fitDrawingArea(page);
  await eventually(`the page shows the plain desktop over a view of ${width} x ${height}`,
                   () => showsPlainView(page));
  clocks = await matchClocks(page);
  say(`ready ${clocks.rttMs.toFixed(3)}`);

  readline.createInterface({input: channel}).on('line', async (line) => {
    const [command, id, ...numbers] = line.split(' ');
    if (command !== 'watch' || numbers.length !== 5) {
      throw new Error(`unknown command "${line}"`);
    }
    const [x, y, w, h] = numbers.slice(0, 4).map(Number);
    await watch(page, Number(id), x, y, w, h, parseInt(numbers[4], 16));
    say(`armed ${id}`);
  });
}

process.on('unhandledRejection', (error) => {
  console.error(`browser_view: ${error.stack ?? error}`);
  process.exit(1);
});
main().catch((error) => {
  console.error(`browser_view: ${error.stack ?? error}`);
  process.exit(1);
});
