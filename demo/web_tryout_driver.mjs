// The web client's part of the headless tryout: the page that TavrixServer serves, opened in a
// headless chromium the size of a phone held upright and used like a person would: sign in, tap
// into the terminal, drag the view with two fingers, open the preview and jump to the terminal,
// type a command. A screenshot of the page is kept after each step (web-NN-step.png).
//
//   node demo/web_tryout_driver.mjs URL FOLDER TERMINAL_X TERMINAL_Y  (the password on stdin)
//
// TERMINAL_X and TERMINAL_Y are the terminal's top-left corner on the desktop. Exit status 0
// when every step did what it should.
import fs from 'node:fs';
import path from 'node:path';

import {Fingers, PORTRAIT, browserProgram, eventually, launchBrowser, readView, screenBoxOf,
        signIn, sleep, tap, twoFingerDrag} from '../tests/web/browser_page.mjs';

const TYPED_TEXT = 'echo Hello from the browser';
// Where in the terminal the tap lands, from its top-left corner.
const INTO_TERMINAL = {x: 10, y: 60};
const DRAG = {dx: -200, dy: -150};
// Between two looks at a view that should be still.
const SETTLE_MS = 500;

class WebTryout {
  constructor(url, folder, terminal) {
    this.url = url;
    this.folder = folder;
    this.terminal = terminal;
  }

  async run(password) {
    this.browser = await launchBrowser('chromium');
    try {
      this.page = await this.browser.newPage();
      await this.page.setViewport(PORTRAIT);
      this.fingers = new Fingers(this.page);
      await this.signIn(password);
      await this.tapIntoTerminal();
      await this.drag();
      await this.previewAndJump();
      await this.type();
    } finally {
      await this.browser.close();
    }
  }

  say(text) {
    console.log(`tryout: in the browser, ${text}`);
  }

  async keep(name) {
    await this.page.screenshot({path: path.join(this.folder, `web-${name}.png`)});
  }

  // The blocks of a new view come one after another: the view is kept once they stopped coming.
  async keepView(name) {
    await this.settled();
    await this.keep(name);
  }

  // The view once the page has drawn it and `wanted` holds for it; the form's notice if the
  // page went back to it instead.
  shown(what, wanted = () => true) {
    return eventually(what, async () => {
      const notice = await this.page.$eval('#notice', (element) => element.textContent);
      if (notice !== '') {
        throw new Error(`${what}: the page says "${notice}"`);
      }
      const shown = await readView(this.page);
      return shown !== null && wanted(shown) ? shown : undefined;
    });
  }

  // Once two looks SETTLE_MS apart find the view the same: what changes there has been drawn.
  async settled() {
    let last = await this.shown('the view');
    await eventually('the view to settle', async () => {
      await sleep(SETTLE_MS);
      const now = await this.shown('the view');
      const same = sameView(now, last);
      last = now;
      return same;
    });
  }

  async signIn(password) {
    await signIn(this.page, this.url, password, () => this.keep('01-sign-in'));
    const {view} = await this.shown('the desktop after signing in', (s) => !s.preview);
    this.screenBox = await screenBoxOf(this.page);
    this.desktop = await this.page.evaluate(() => {
      const {reply} = window.tavrixPage.session;
      return {width: reply.desktopWidth, height: reply.desktopHeight};
    });
    await this.keepView('02-view');
    this.say(`signed in: the view of ${view.width} × ${view.height} at (${view.x}, ${view.y})`);
  }

  // A tap with one finger at a place on the desktop within the view: the pointer goes there, and
  // the terminal under it takes the keys typed later.
  async tapIntoTerminal() {
    const {view} = await this.shown('the view');
    const x = this.terminal.x + INTO_TERMINAL.x;
    const y = this.terminal.y + INTO_TERMINAL.y;
    if (x >= view.x + view.width || y >= view.y + view.height) {
      throw new Error(`the terminal at (${x}, ${y}) is out of the first view`);
    }
    await tap(this.fingers, this.screenBox.x + x - view.x + 0.5, this.screenBox.y + y - view.y + 0.5);
    await this.keepView('03-tapped');
    this.say(`a tap at (${x}, ${y}) on the desktop, in the terminal`);
  }

  async drag() {
    const {view} = await this.shown('the view');
    const centre = {x: this.screenBox.x + this.screenBox.width / 2 - 30,
                    y: this.screenBox.y + this.screenBox.height / 2};
    await twoFingerDrag(this.fingers, centre, DRAG.dx, DRAG.dy, 5);
    const to = {x: clamp(view.x - DRAG.dx, view.width, this.desktop.width),
                y: clamp(view.y - DRAG.dy, view.height, this.desktop.height)};
    await this.shown(`the view dragged to (${to.x}, ${to.y})`,
                     (s) => !s.preview && s.view.x === to.x && s.view.y === to.y);
    await this.keepView('04-dragged');
    this.say(`two fingers dragged the view to (${to.x}, ${to.y})`);
  }

  // The whole desktop in the view; a tap on the terminal there brings the view to it.
  async previewAndJump() {
    await this.page.click('#preview');
    const {view, box} =
        await this.shown('the preview of the whole desktop', (s) => s.preview);
    await this.keepView('05-preview');
    this.say('the preview of the whole desktop appeared');

    // The preview lies where the page put it: over the view, or between bars in its own shape.
    const tapX = Math.floor(this.terminal.x * box.width / this.desktop.width);
    const tapY = Math.floor(this.terminal.y * box.height / this.desktop.height);
    await tap(this.fingers, box.x + tapX + 0.5, box.y + tapY + 0.5);
    // As near the terminal's corner as a CSS pixel of the preview tells.
    const to = {x: clamp(this.terminal.x, view.width, this.desktop.width),
                y: clamp(this.terminal.y, view.height, this.desktop.height)};
    const slack = {x: Math.ceil(this.desktop.width / box.width),
                   y: Math.ceil(this.desktop.height / box.height)};
    const jumped = await this.shown(
        'the view at the terminal after a tap in the preview',
        (s) => !s.preview && Math.abs(s.view.x - to.x) <= slack.x &&
               Math.abs(s.view.y - to.y) <= slack.y);
    await this.keepView('06-jumped');
    this.say(`a tap in the preview jumped to (${jumped.view.x}, ${jumped.view.y})`);
  }

  // Typed through the page's typing field, as a phone's keyboard does; the terminal shows it.
  async type() {
    const before = await this.shown('the view');
    await this.page.click('#keyboard');
    await this.page.keyboard.type(`${TYPED_TEXT}\n`);
    await this.shown('the typed text in the view', (s) => !sameView(s, before));
    await this.keepView('07-typed');
    this.say(`"${TYPED_TEXT}" typed, and the terminal shows it`);
  }
}

function sameView(a, b) {
  return a.view.x === b.view.x && a.view.y === b.view.y && a.rgb.length === b.rgb.length &&
         a.rgb.every((value, i) => value === b.rgb[i]);
}

// The view's offset on one side, kept on the desktop.
function clamp(offset, viewSide, desktopSide) {
  return Math.max(0, Math.min(offset, desktopSide - viewSide));
}

function readStdin() {
  return fs.readFileSync(0, 'utf8').split('\n')[0];
}

const [url, folder, terminalX, terminalY] = process.argv.slice(2);
if (terminalY === undefined) {
  console.error('usage: node demo/web_tryout_driver.mjs URL FOLDER TERMINAL_X TERMINAL_Y ' +
                '(the password on stdin)');
  process.exit(2);
}
if (browserProgram('chromium') === null) {
  console.error('tryout: chromium is not installed (scripts/install-deps installs it)');
  process.exit(1);
}
fs.mkdirSync(folder, {recursive: true});
try {
  await new WebTryout(url, folder, {x: +terminalX, y: +terminalY}).run(readStdin());
} catch (error) {
  console.error(`tryout: in the browser, ${error.message}`);
  process.exit(1);
}
