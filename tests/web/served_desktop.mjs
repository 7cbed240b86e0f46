// The served desktop of one browser test run: Xvfb with a known picture, TavrixServer on it
// (headless, its settings written ahead beside a private copy of the program) and the desk
// helper that paints, captures and watches a test window there.
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';


export const DESKTOP_WIDTH = 1280;
export const DESKTOP_HEIGHT = 1024;
const START_TIMEOUT_MS = 30000;

function program(variable) {
  const file = process.env[variable];
  if (!file || !fs.existsSync(file)) {
    throw new Error(`${variable} must name the built program (run these tests through ctest)`);
  }
  return file;
}

// Resolves once `pattern` appears in what the child writes to the stream, or rejects when the
// child ends or the time runs out.
function waitForOutput(child, stream, pattern, what) {
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`${what}: no "${pattern}" in time:\n${seen}`)),
                             START_TIMEOUT_MS);
    child[stream].on('data', (chunk) => {
      seen += chunk;
      const match = seen.match(pattern);
      if (match) {
        clearTimeout(timer);
        resolve(match);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended (${code}) before "${pattern}":\n${seen}`));
    });
  });
}

async function freePort() {
  return new Promise((resolve) => {
    const listener = net.createServer();
    listener.listen(0, '127.0.0.1', () => {
      const {port} = listener.address();
      listener.close(() => resolve(port));
    });
  });
}

function runToEnd(file, args, input) {
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, {stdio: ['pipe', 'inherit', 'inherit']});
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`${file} ended ${code}`))));
    child.stdin.end(input);
  });
}

// The desk helper: one command a line, one answer a line.
class Desk {
  constructor(display) {
    this.child = spawn(program('TAVRIX_WEB_DESK_PROGRAM'), [display],
                       {stdio: ['pipe', 'pipe', 'inherit']});
    this.answers = [];
    this.waiting = [];
    readline.createInterface({input: this.child.stdout}).on('line', (line) => {
      const waiter = this.waiting.shift();
      if (waiter) {
        waiter(line);
      }
    });
  }

  async ask(command) {
    const answer = await new Promise((resolve) => {
      this.waiting.push(resolve);
      this.child.stdin.write(`${command}\n`);
    });
    if (!answer.startsWith('ok')) {
      throw new Error(`desk helper: "${command}" gave "${answer}"`);
    }
    return answer.slice(3);
  }

  async paint(x, y, width, height) {
    await this.ask(`paint ${x} ${y} ${width} ${height}`);
  }

  async fill(x, y, width, height, rgb) {
    await this.ask(`fill ${x} ${y} ${width} ${height} ${rgb.toString(16).padStart(6, '0')}`);
  }

  // The rectangle as the screen shows it: RGB bytes, top line first.
  async capture(x, y, width, height) {
    return Buffer.from(await this.ask(`capture ${x} ${y} ${width} ${height}`), 'hex');
  }

  async openWindow(x, y, width, height) {
    await this.ask(`window ${x} ${y} ${width} ${height}`);
  }

  // The window's events: [{kind, button, x, y, keysym}], at most `count`, within timeoutMs.
  async windowInput(count, timeoutMs) {
    const answer = await this.ask(`input ${count} ${timeoutMs}`);
    return answer === '' ? [] : answer.split(';').map((entry) => {
      const [kind, button, x, y, keysym] = entry.split(' ');
      return {kind, button: +button, x: +x, y: +y, keysym};
    });
  }

  async pointer() {
    const [x, y] = (await this.ask('pointer')).split(' ').map(Number);
    return {x, y};
  }

  stop() {
    this.child.stdin.end();
  }
}

export class ServedDesktop {
  // A start that fails on the way ends what it had started, so that nothing keeps the test alive.
  // serverArguments go to TavrixServer (--plain-web serves the page over plain HTTP).
  static async start(password, serverArguments = []) {
    const desktop = new ServedDesktop(serverArguments);
    try {
      await desktop.startAll(password);
    } catch (error) {
      await desktop.stop();
      throw error;
    }
    return desktop;
  }

  constructor(serverArguments) {
    this.serverArguments = serverArguments;
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrix-web-test-'));
    this.children = [];
  }

  spawnKept(file, args, options) {
    const child = spawn(file, args, options);
    this.children.push(child);
    return child;
  }

  async startAll(password) {
    const xvfb = this.spawnKept(
        'Xvfb', ['-displayfd', '1', '-screen', '0', `${DESKTOP_WIDTH}x${DESKTOP_HEIGHT}x24`,
                 '-nolisten', 'tcp', '-noreset'],
        {stdio: ['ignore', 'pipe', 'ignore']});
    const [, number] = await waitForOutput(xvfb, 'stdout', /(\d+)\n/, 'Xvfb');
    this.display = `:${number}`;
    this.desk = new Desk(this.display);
    await this.desk.paint(0, 0, DESKTOP_WIDTH, DESKTOP_HEIGHT);

    const serverFolder = path.join(this.folder, 'server');
    fs.mkdirSync(serverFolder);
    const serverProgram = path.join(serverFolder, 'TavrixServer');
    this.serverFolder = serverFolder;
    this.serverProgram = serverProgram;
    fs.copyFileSync(program('TAVRIX_SERVER_PROGRAM'), serverProgram);
    fs.chmodSync(serverProgram, 0o755);
    this.port = await freePort();
    await runToEnd(program('TAVRIX_PREFILL_PROGRAM'), ['server', serverFolder, `${this.port}`],
                   `${password}\n`);
    // The server serves the Xvfb, not a Wayland desktop the tests may run in.
    const env = {...process.env, DISPLAY: this.display, QT_QPA_PLATFORM: 'offscreen'};
    delete env.WAYLAND_DISPLAY;
    delete env.XDG_SESSION_TYPE;
    this.server = this.spawnKept(serverProgram, this.serverArguments,
                                 {stdio: ['ignore', 'ignore', 'pipe'], env});
    this.serverLog = '';
    this.server.stderr.on('data', (chunk) => { this.serverLog += chunk; });
    await waitForOutput(this.server, 'stderr', /Listening\./, 'TavrixServer');
  }

  // Over TLS, with the server's own certificate, unless it serves plain HTTP.
  get url() {
    const scheme = this.serverArguments.includes('--plain-web') ? 'http' : 'https';
    return `${scheme}://127.0.0.1:${this.port}/`;
  }

  // Runs the server's copy with these options to its end, as a user would in a terminal beside
  // the running server; gives its standard output.
  runCommand(args) {
    return new Promise((resolve, reject) => {
      const child = spawn(this.serverProgram, args, {stdio: ['ignore', 'pipe', 'pipe']});
      let output = '';
      let errors = '';
      child.stdout.on('data', (chunk) => { output += chunk; });
      child.stderr.on('data', (chunk) => { errors += chunk; });
      child.on('exit', (code) => (code === 0 ? resolve(output) : reject(new Error(
          `TavrixServer ${args.join(' ')} ended ${code}: ${errors}`))));
    });
  }

  // A program on the served desktop copies the text: xclip owns the X selection ("clipboard" or
  // "primary") until another owner takes it or the desktop stops.
  copyOnDesktop(text, selection = 'clipboard') {
    const copier = this.spawnKept('xclip', ['-quiet', '-selection', selection, '-i'],
                                  {stdio: ['pipe', 'ignore', 'ignore'], env: this.displayEnv()});
    copier.stdin.end(text);
  }

  // What a program on the served desktop pastes from the selection: its UTF-8 text, or null
  // while none is there.
  pasteOnDesktop(selection = 'clipboard') {
    return new Promise((resolve) => {
      const paster = spawn('xclip', ['-selection', selection, '-target', 'UTF8_STRING', '-o'],
                           {stdio: ['ignore', 'pipe', 'ignore'], env: this.displayEnv(),
                            timeout: START_TIMEOUT_MS});
      const chunks = [];
      paster.stdout.on('data', (chunk) => chunks.push(chunk));
      paster.on('exit', (code) => resolve(code === 0 ? Buffer.concat(chunks).toString() : null));
    });
  }

  displayEnv() {
    return {...process.env, DISPLAY: this.display};
  }

  // Ends the server as a crash or a pulled cable would: it says no goodbye.
  async killServer() {
    await ServedDesktop.end(this.server, 'SIGKILL');
  }

  static async end(child, signal = 'SIGTERM') {
    if (child.exitCode === null && child.signalCode === null) {
      const ended = new Promise((resolve) => child.on('exit', resolve));
      child.kill(signal);
      await ended;
    }
  }

  async stop() {
    this.desk?.stop();
    for (const child of this.children.reverse()) {
      await ServedDesktop.end(child);
    }
    fs.rmSync(this.folder, {recursive: true, force: true});
  }
}
