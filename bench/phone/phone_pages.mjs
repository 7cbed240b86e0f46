// The two pages of tavrix_phone_bench, each in a headless Chromium of its own at a phone's size
// (390 x 844 CSS pixels, three device pixels to each, touch): TavrixServer's page, signed in
// through its form, and noVNC's, which connects by itself. One small poller, the same in both,
// looks at the page's canvas after every animation frame and reports when the pixels it was
// told of show what they should. Before those two open, the Tavrix page signs in SIGNINS times
// over TLS_URL and as often over PLAIN_URL, in turn, each time in a fresh browser context (no
// cache, no TLS session kept), as a phone opening the page for the first time.
//
//   node phone_pages.mjs TLS_URL PLAIN_URL PASSWORD NOVNC_URL BOARD_X BOARD_Y BOARD_W BOARD_H
//                        BOARD_RGB SIGNINS
//
// The board is a rectangle of the desktop in one plain colour that both pages show: the first
// picture is there once it shows on a page. One line a message on descriptor 3, a socket the
// benchmark holds the other end of; PAGE is "tavrix" or "novnc", SCHEME "tls" or "plain":
//   -> "signin-time SCHEME LOAD_MS SOCKET_MS"
//                                       one timed sign-in: from the navigation's start, and from
//                                       the page's creating its WebSocket, to the first picture
//   -> "signin PAGE MS"                 from the WebSocket's open to the first picture
//   -> "ready W H RTT RTT"              both pages show the board; W x H: the Tavrix page's
//                                       canvas, which shows the desktop from its top-left corner
//                                       at 1:1; RTT: how closely each page's clock was matched
//   <- "watch ID PAGES X Y W H STEP TOLERANCE LOOK"
//                                       PAGES: tavrix, novnc or both; every STEP-th pixel of the
//                                       rectangle of the canvas (from STEP / 2), each channel
//                                       within TOLERANCE of LOOK: a colour "rrggbb", or
//                                       "tiles:OX:OY", the desktop's tiles (16 x 16 pixels each,
//                                       colours as installProbe's tileColour gives them) moved by
//                                       (OX, OY)
//   -> "armed ID"                       every page asked looks; the change may be made now
//   -> "seen PAGE ID NANOSECONDS"       the canvas showed it, at that CLOCK_MONOTONIC time
//   -> "missed PAGE ID"                 not within 2.5 s
//   <- "move ID DX OX OY"               a two-finger drag on the Tavrix page of DX CSS pixels
//                                       across; its view then shows the tiles moved by (OX, OY)
//   -> "moved ID MS"                    from the fingers' lift to the canvas showing that;
//                                       "-" when not within 2.5 s
//   <- "span start", "span stop"        the start and end of the span measured
//   -> "span PAGE BYTES TASK_S WALL_S"  for each page at the stop: the WebSocket payload bytes
//                                       received, the main thread's task time and the span
//   -> "stopped"                        after both
//   <- "reopen SCHEME"                  the Tavrix page closed and opened anew over PLAIN_URL
//                                       or TLS_URL
//   -> "reopened W H RTT"               it shows the board again; as in "ready"
// Ends, and closes both browsers, when the socket closes; on any failure says why on standard
// error and exits with status 1.
import {createRequire} from 'node:module';
import net from 'node:net';
import readline from 'node:readline';

import {Fingers, PHONE, screenBoxOf, twoFingerDrag} from '../../tests/web/browser_page.mjs';
import {matchClocks, monotonicNs} from '../latency/page_clock.mjs';

const CHROMIUM = '/usr/bin/chromium';
const WAIT_MS = 30000;
const WATCH_MS = 2500;
const MOVE_STEPS = 4;
// Larger areas are looked at in every 16th pixel across and down, each channel within 24 of
// what it should be, as lossy encodings need.
const SAMPLE_STEP = 16;
const TOLERANCE = 24;

// The browser tests' pinned puppeteer-core, which scripts/install-deps installs.
const require = createRequire(new URL('../../tests/web/package.json', import.meta.url));
const puppeteerModule = require('puppeteer-core');
const puppeteer = puppeteerModule.default ?? puppeteerModule;

const [tavrixUrl, plainUrl, password, novncUrl, ...boardArgs] = process.argv.slice(2);
const [boardX, boardY, boardWidth, boardHeight] = boardArgs.slice(0, 4).map(Number);
const signInCount = Number(boardArgs[5]);
// A timed sign-in refused because the server still holds the one before gets this many tries,
// this far apart.
const SIGNIN_TRIES = 3;
const SIGNIN_RETRY_MS = 1000;
const board = {x: boardX, y: boardY, width: boardWidth, height: boardHeight,
               step: SAMPLE_STEP, tolerance: TOLERANCE, look: boardArgs[4]};
const channel = new net.Socket({fd: 3, readable: true, writable: true});
const say = (line) => channel.write(`${line}\n`);

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function eventually(what, probe) {
  const deadline = Date.now() + WAIT_MS;
  while (Date.now() < deadline) {
    const result = await probe();
    if (result !== undefined && result !== null && result !== false) {
      return result;
    }
    await sleep(100);
  }
  throw new Error(`not within ${WAIT_MS} ms: ${what}`);
}

// The poller, put into each page before its own scripts run. selector names the page's canvas;
// signIn is the first watch, which ends when the first WebSocket closes before it is seen. A
// watch's time is the page's clock when seen (from the navigation's start), or the time since
// the last finger lifted or the WebSocket opened. With a password, the page's form is filled in
// and sent as soon as the page's own scripts have run, with no round trip to the driver.
function installProbe(selector, signIn, password) {
  // The tile at column tx, row ty; the benchmark's tile window paints the same.
  const tileColour = (tx, ty) =>
    ((tx % 4) * 64 + 32) << 16 | ((ty % 4) * 64 + 32) << 8 | ((tx >> 2) + (ty >> 2)) % 4 * 64 + 32;
  const watches = new Map();
  const marks = {created: null, open: null, lift: null, closed: false};
  let looking = false;
  if (password) {
    document.addEventListener('DOMContentLoaded', () => {
      document.getElementById('password').value = password;
      document.getElementById('sign-in').requestSubmit();
    });
  }
  window.addEventListener('pointerup', () => {
    marks.lift = performance.now();
  }, true);
  // Every socket the page makes is still the browser's own, as pages check.
  window.WebSocket = new Proxy(window.WebSocket, {
    construct(target, args) {
      const socket = Reflect.construct(target, args);
      marks.created ??= performance.now();
      socket.addEventListener('open', () => {
        marks.open ??= performance.now();
      });
      socket.addEventListener('close', () => {
        marks.closed = true;
      });
      return socket;
    },
  });
  const wanted = (watch, x, y) => watch.tiles ?
      tileColour((x + watch.tiles.x) >> 4, (y + watch.tiles.y) >> 4) :
      watch.rgb;
  const near = (data, i, rgb, tolerance) =>
    Math.abs(data[i] - (rgb >> 16 & 255)) <= tolerance &&
    Math.abs(data[i + 1] - (rgb >> 8 & 255)) <= tolerance &&
    Math.abs(data[i + 2] - (rgb & 255)) <= tolerance;
  const shows = (canvas, context, watch) => {
    const right = watch.x + watch.width;
    const bottom = watch.y + watch.height;
    if (canvas.width < right || canvas.height < bottom) {
      return false;
    }
    const first = watch.step >> 1;
    for (let y = watch.y + first; y < bottom; y += watch.step) {
      const row = context.getImageData(watch.x, y, watch.width, 1).data;
      for (let x = first; x < watch.width; x += watch.step) {
        if (!near(row, x * 4, wanted(watch, watch.x + x, y), watch.tolerance)) {
          return false;
        }
      }
    }
    return true;
  };
  // Just after the frame's own callbacks, in which both pages draw.
  const afterFrame = new MessageChannel();
  afterFrame.port1.onmessage = () => {
    const now = performance.now();
    const canvas = document.querySelector(selector);
    const context = canvas?.getContext('2d');
    for (const [id, watch] of watches) {
      if (context && shows(canvas, context, watch)) {
        watches.delete(id);
        const from = watch.from === 'clock' ? 0 : marks[watch.from];
        window.phoneSeen(id, now - from, now - marks.created);
      } else if (now > watch.deadline || (id === 'signin' && marks.closed)) {
        watches.delete(id);
        window.phoneMissed(id);
      }
    }
    looking = watches.size > 0;
    if (looking) {
      requestAnimationFrame(() => afterFrame.port2.postMessage(null));
    }
  };
  const watch = (id, sought) => {
    watches.set(id, {...sought, deadline: performance.now() + sought.timeoutMs});
    if (!looking) {
      looking = true;
      afterFrame.port2.postMessage(null);
    }
  };
  window.phoneProbe = {watch};
  watch('signin', signIn);
}

// A watch's description as the page's poller takes it.
function soughtPicture(x, y, width, height, step, tolerance, look, from, timeoutMs) {
  const sought = {x, y, width, height, step, tolerance, from, timeoutMs, rgb: 0, tiles: null};
  if (look.startsWith('tiles:')) {
    const [, tx, ty] = look.split(':').map(Number);
    sought.tiles = {x: tx, y: ty};
  } else {
    sought.rgb = parseInt(look, 16);
  }
  return sought;
}

class PhonePage {
  constructor(name, selector, browser, page, cdp) {
    this.name = name;
    this.selector = selector;
    this.browser = browser;
    this.page = page;
    this.cdp = cdp;
    this.clocks = {offset: 0n, rttMs: 0};
    this.bytes = 0;
    this.pending = new Map();  // watch id → resolve({seen: page ms} or {missed})
  }

  // A page of its own browser, its poller in place before url loads; the Tavrix page signs in
  // with password.
  static async open(name, url, selector, password = null) {
    const browser = await launchBrowser();
    const page = await browser.newPage();
    await page.setViewport(PHONE);
    const cdp = await page.createCDPSession();
    const phonePage = new PhonePage(name, selector, browser, page, cdp);
    await cdp.send('Performance.enable', {timeDomain: 'threadTicks'});
    await cdp.send('Network.enable');
    cdp.on('Network.webSocketFrameReceived', ({response}) => {
      phonePage.bytes += Buffer.byteLength(response.payloadData,
                                           response.opcode === 1 ? 'utf8' : 'base64');
    });
    await installPoller(page, selector, 'open', password,
                        (id, outcome) => phonePage.settle(id, outcome));
    const signedIn = phonePage.expect('signin');
    await page.goto(url);
    return {page: phonePage, signedIn};
  }

  settle(id, outcome) {
    const resolve = this.pending.get(id);
    this.pending.delete(id);
    resolve?.(outcome);
  }

  expect(id) {
    return new Promise((resolve) => this.pending.set(id, resolve));
  }

  // Arms a watch; once the page looks, gives {outcome}, a promise that settles when the canvas
  // shows it or the watch ends.
  async watch(id, sought) {
    const outcome = this.expect(id);
    await this.page.evaluate((watchId, watchSought) => {
      window.phoneProbe.watch(watchId, watchSought);
    }, id, sought);
    return {outcome};
  }

  // What the canvas shows at the board's middle, for a report.
  describeCanvas() {
    return this.page.evaluate((selector, x, y) => {
      const canvas = document.querySelector(selector);
      if (!canvas) {
        return `no canvas "${selector}"`;
      }
      const [r, g, b] = canvas.getContext('2d').getImageData(x, y, 1, 1).data;
      return `its canvas of ${canvas.width} x ${canvas.height} shows ` +
          `rgb(${r}, ${g}, ${b}) at (${x}, ${y})`;
    }, this.selector, board.x + (board.width >> 1), board.y + (board.height >> 1));
  }

  async taskSeconds() {
    const {metrics} = await this.cdp.send('Performance.getMetrics');
    return metrics.find((metric) => metric.name === 'TaskDuration')?.value ?? 0;
  }

  async close() {
    await closeBrowser(this.browser);
  }
}

// Every browser open, closed when the benchmark's socket closes.
const browsers = new Set();

// The browser of one page, which accepts the certificate TavrixServer made for itself, as a
// phone's user does once on the browser's warning page. The switch as well as puppeteer's
// acceptInsecureCerts: with that alone, a browser opened later in the run had its page's
// WebSockets refused the certificate, again and again as the page tried anew.
async function launchBrowser() {
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    // Over a pipe: the browser ends with this process, however it ends.
    pipe: true,
    acceptInsecureCerts: true,
    args: ['--no-sandbox', '--disable-gpu', '--ignore-certificate-errors'],
  });
  browsers.add(browser);
  return browser;
}

async function closeBrowser(browser) {
  browsers.delete(browser);
  await browser.close();
}

// One sign-in of the Tavrix page at url in a fresh context of browser: {ms, socketMs} from the
// navigation's start and from the WebSocket's creation to the first picture, or {missed}.
async function signInOnce(browser, url) {
  const context = await browser.createBrowserContext();
  try {
    const page = await context.newPage();
    await page.setViewport(PHONE);
    let settle;
    const outcome = new Promise((resolve) => {
      settle = resolve;
    });
    await installPoller(page, '#view', 'clock', password,
                        (id, result) => id === 'signin' && settle(result));
    await page.goto(url);
    return await outcome;
  } finally {
    await context.close();
  }
}

// The timed sign-ins, over TLS and plain in turn, each said as it comes.
async function timeSignIns() {
  const browser = await launchBrowser();
  const urls = {tls: tavrixUrl, plain: plainUrl};
  for (let n = 0; n < signInCount; ++n) {
    for (const [scheme, url] of Object.entries(urls)) {
      let outcome = {missed: true};
      for (let tries = 0; tries < SIGNIN_TRIES && outcome.missed; ++tries) {
        if (tries > 0) {
          await sleep(SIGNIN_RETRY_MS);
        }
        outcome = await signInOnce(browser, url);
      }
      if (outcome.missed) {
        throw new Error(`the Tavrix page at ${url} did not show the desktop in ` +
                        `${SIGNIN_TRIES} tries`);
      }
      say(`signin-time ${scheme} ${outcome.ms.toFixed(1)} ${outcome.socketMs.toFixed(1)}`);
    }
  }
  await closeBrowser(browser);
}

// The page opened and showing its first picture: {page, ms}, ms from its WebSocket's open. The
// Tavrix page may find the server still holding the sign-in before, and gets its tries.
async function openShown(name, url, selector, signInPassword = null) {
  for (let tries = 1; ; ++tries) {
    const {page, signedIn} = await PhonePage.open(name, url, selector, signInPassword);
    const outcome = await signedIn;
    if (!outcome.missed) {
      return {page, ms: outcome.ms};
    }
    const canvas = await page.describeCanvas();
    await page.close();
    if (tries === SIGNIN_TRIES) {
      throw new Error(`the ${name} page did not show the desktop in ${tries} tries: ${canvas}`);
    }
    await sleep(SIGNIN_RETRY_MS);
  }
}

// Puts the poller into page, its sign-in watch timed from `from`; each outcome goes to
// settle(id, outcome): {ms, socketMs} (ms as the watch is timed, socketMs since the page created
// its WebSocket) or {missed: true}.
async function installPoller(page, selector, from, password, settle) {
  await page.exposeFunction('phoneSeen', (id, ms, socketMs) => settle(id, {ms, socketMs}));
  await page.exposeFunction('phoneMissed', (id) => settle(id, {missed: true}));
  const signIn = soughtPicture(board.x, board.y, board.width, board.height, board.step,
                               board.tolerance, board.look, from, WAIT_MS);
  await page.evaluateOnNewDocument(installProbe, selector, signIn, password);
}

// The canvas size of the Tavrix page once it has drawn its view.
function tavrixCanvas(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('view');
    return canvas && canvas.width > 1 ? {width: canvas.width, height: canvas.height} : null;
  });
}

async function main() {
  channel.on('close', async () => {
    await Promise.all([...browsers].map((browser) => browser.close()));
    process.exit(0);
  });
  await timeSignIns();
  const opened = await Promise.all([
    openShown('tavrix', tavrixUrl, '#view', password),
    openShown('novnc', novncUrl, '#noVNC_container canvas'),
  ]);
  // pages[0] is the Tavrix page, opened anew on "reopen".
  const pages = opened.map(({page}) => page);
  for (const {page, ms} of opened) {
    say(`signin ${page.name} ${ms.toFixed(1)}`);
  }
  let canvas = await eventually('the Tavrix page sizes its canvas',
                                () => tavrixCanvas(pages[0].page));
  for (const page of pages) {
    page.clocks = await matchClocks(page.page);
  }
  say(`ready ${canvas.width} ${canvas.height} ${pages[0].clocks.rttMs.toFixed(3)} ` +
      `${pages[1].clocks.rttMs.toFixed(3)}`);

  const byName = {tavrix: () => [pages[0]], novnc: () => [pages[1]], both: () => pages};
  let span = null;
  const commands = {
    async watch(id, which, ...args) {
      const [x, y, width, height, step, tolerance] = args.slice(0, 6).map(Number);
      const sought =
          soughtPicture(x, y, width, height, step, tolerance, args[6], 'clock', WATCH_MS);
      const watched = byName[which]();
      const armed = await Promise.all(watched.map((page) => page.watch(id, sought)));
      say(`armed ${id}`);
      armed.forEach(({outcome}, i) => {
        const {name, clocks} = watched[i];
        outcome.then(({ms, missed}) => say(missed ? `missed ${name} ${id}` :
            `seen ${name} ${id} ${monotonicNs(clocks, ms)}`));
      });
    },
    async move(id, dx, ox, oy) {
      const tavrix = pages[0];
      const box = await screenBoxOf(tavrix.page);
      const sought = soughtPicture(0, 0, canvas.width, canvas.height, SAMPLE_STEP, TOLERANCE,
                                   `tiles:${ox}:${oy}`, 'lift', WATCH_MS);
      const {outcome} = await tavrix.watch(id, sought);
      const from = {x: box.x + box.width / 2 - 30 - Number(dx) / 2, y: box.y + box.height / 2};
      await twoFingerDrag(new Fingers(tavrix.page), from, Number(dx), 0, MOVE_STEPS);
      const {ms, missed} = await outcome;
      say(`moved ${id} ${missed ? '-' : ms.toFixed(1)}`);
    },
    async span(what) {
      const now = () => Promise.all(pages.map(async (page) => ({
        bytes: page.bytes, task: await page.taskSeconds(), wall: performance.now() / 1000})));
      if (what === 'start') {
        span = await now();
        return;
      }
      const end = await now();
      pages.forEach((page, i) => {
        say(`span ${page.name} ${end[i].bytes - span[i].bytes} ` +
            `${(end[i].task - span[i].task).toFixed(4)} ${(end[i].wall - span[i].wall).toFixed(3)}`);
      });
      say('stopped');
    },
    async reopen(scheme) {
      await pages[0].close();
      const url = scheme === 'plain' ? plainUrl : tavrixUrl;
      pages[0] = (await openShown('tavrix', url, '#view', password)).page;
      canvas = await eventually('the Tavrix page sizes its canvas',
                                () => tavrixCanvas(pages[0].page));
      pages[0].clocks = await matchClocks(pages[0].page);
      say(`reopened ${canvas.width} ${canvas.height} ${pages[0].clocks.rttMs.toFixed(3)}`);
    },
  };
  readline.createInterface({input: channel}).on('line', (line) => {
    const [command, ...args] = line.split(' ');
    if (!Object.hasOwn(commands, command)) {
      throw new Error(`unknown command "${line}"`);
    }
    commands[command](...args).catch((error) => {
      console.error(`phone_pages: ${error.stack ?? error}`);
      process.exit(1);
    });
  });
}

process.on('unhandledRejection', (error) => {
  console.error(`phone_pages: ${error.stack ?? error}`);
  process.exit(1);
});
main().catch((error) => {
  console.error(`phone_pages: ${error.stack ?? error}`);
  process.exit(1);
});
