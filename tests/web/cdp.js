// A small driver of Chromium through its DevTools protocol, over --remote-debugging-pipe (the
// browser reads commands on its descriptor 3 and writes answers on 4, each a JSON text ended by
// a NUL byte): start the browser headless, open a page, run JavaScript in it, send real key and
// pointer events, follow downloads. No package, nothing that downloads a browser.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// The browser to drive: $CHROMIUM, else chromium on PATH.
function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch (_) {
        // not here
      }
    }
  }
  return null;
}

class Browser {
  constructor(child, profile) {
    this.child = child;
    this.profile = profile;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
    this.buffer = '';
    this.exited = false;
    this.stderr = '';
    child.stdio[4].on('data', (chunk) => this.receive(chunk));
    child.stderr.on('data', (d) => {
      if (this.stderr.length < 65536) this.stderr += d;
    });
    child.on('exit', () => {
      this.exited = true;
      for (const { reject } of this.pending.values()) reject(new Error('the browser has ended'));
      this.pending.clear();
    });
  }

  // Starts the browser; throws with the reason where it cannot start.
  static async launch(options = {}) {
    const exe = findChromium();
    if (!exe) throw new Error('no chromium on PATH');
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'appform-chromium-'));
    const args = [
      '--headless=new', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run',
      '--no-default-browser-check', '--disable-quic', '--mute-audio',
      '--remote-debugging-pipe', '--user-data-dir=' + profile,
      ...(options.args || []),
    ];
    // Chromium's sandbox does not start as root; a user's browser keeps it.
    if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
    args.push('about:blank');
    const child = spawn(exe, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
    const browser = new Browser(child, profile);
    try {
      await withTimeout(browser.send('Browser.getVersion'), 30000, 'the browser did not answer');
    } catch (err) {
      await browser.close();
      throw new Error(err.message + (browser.stderr ? ': ' + browser.stderr.trim().split('\n').pop() : ''));
    }
    return browser;
  }

  receive(chunk) {
    this.buffer += chunk.toString('utf8');
    let end;
    while ((end = this.buffer.indexOf('\0')) >= 0) {
      const text = this.buffer.slice(0, end);
      this.buffer = this.buffer.slice(end + 1);
      const message = JSON.parse(text);
      if (message.id !== undefined) {
        const waiter = this.pending.get(message.id);
        if (!waiter) continue;
        this.pending.delete(message.id);
        if (message.error) {
          waiter.reject(new Error(waiter.method + ': ' + message.error.message));
        } else {
          waiter.resolve(message.result);
        }
      } else {
        for (const l of this.listeners.slice()) l(message);
      }
    }
  }

  send(method, params = {}, sessionId = undefined) {
    if (this.exited) return Promise.reject(new Error('the browser has ended'));
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.child.stdio[3].write(JSON.stringify(message) + '\0');
    });
  }

  // Calls `fn` with every event; returns a function that stops it.
  on(fn) {
    this.listeners.push(fn);
    return () => {
      this.listeners = this.listeners.filter((l) => l !== fn);
    };
  }

  // The next event `method` (of the session, if given) for which `pred` holds.
  waitEvent(method, { sessionId, pred = () => true, timeout = 30000 } = {}) {
    return withTimeout(new Promise((resolve) => {
      const off = this.on((m) => {
        if (m.method === method && (!sessionId || m.sessionId === sessionId) && pred(m.params)) {
          off();
          resolve(m.params);
        }
      });
    }), timeout, 'no ' + method + ' within ' + timeout + ' ms');
  }

  async newPage() {
    const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
    const page = new Page(this, targetId, sessionId);
    await page.send('Page.enable');
    await page.send('Runtime.enable');
    return page;
  }

  async close() {
    if (!this.exited) {
      try {
        await withTimeout(this.send('Browser.close'), 5000, 'close');
      } catch (_) {
        this.child.kill('SIGKILL');
      }
      if (!this.exited) await new Promise((r) => this.child.once('exit', r));
    }
    fs.rmSync(this.profile, { recursive: true, force: true });
  }
}

// What the keys are to the protocol: the DOM's key and code, the virtual key code browsers
// report for it, and the text it types.
const NAMED_KEYS = {
  Enter: { code: 'Enter', keyCode: 13, text: '\r' },
  Escape: { code: 'Escape', keyCode: 27 },
  Backspace: { code: 'Backspace', keyCode: 8 },
  Tab: { code: 'Tab', keyCode: 9 },
  ArrowUp: { code: 'ArrowUp', keyCode: 38 },
  ArrowDown: { code: 'ArrowDown', keyCode: 40 },
  ArrowLeft: { code: 'ArrowLeft', keyCode: 37 },
  ArrowRight: { code: 'ArrowRight', keyCode: 39 },
  Home: { code: 'Home', keyCode: 36 },
  End: { code: 'End', keyCode: 35 },
  PageUp: { code: 'PageUp', keyCode: 33 },
  PageDown: { code: 'PageDown', keyCode: 34 },
  Insert: { code: 'Insert', keyCode: 45 },
  Delete: { code: 'Delete', keyCode: 46 },
};
for (let i = 1; i <= 12; i += 1) NAMED_KEYS['F' + i] = { code: 'F' + i, keyCode: 111 + i };

const MOD_BITS = { Alt: 1, Control: 2, Meta: 4, Shift: 8 };

class Page {
  constructor(browser, targetId, sessionId) {
    this.browser = browser;
    this.targetId = targetId;
    this.sessionId = sessionId;
  }

  send(method, params = {}) {
    return this.browser.send(method, params, this.sessionId);
  }

  async goto(url) {
    const loaded = this.browser.waitEvent('Page.loadEventFired', { sessionId: this.sessionId });
    await this.send('Page.navigate', { url });
    await loaded;
  }

  // The value of `expression` in the page (awaited when it is a promise).
  async evaluate(expression) {
    const r = await this.send('Runtime.evaluate', {
      expression, returnByValue: true, awaitPromise: true,
    });
    if (r.exceptionDetails) {
      const d = r.exceptionDetails;
      throw new Error('in the page: ' + (d.exception && d.exception.description || d.text));
    }
    return r.result.value;
  }

  // Until `expression` is true in the page; its last value on timeout, in the error.
  async waitFor(expression, timeout = 20000, what = expression) {
    const until = Date.now() + timeout;
    for (;;) {
      const v = await this.evaluate(expression);
      if (v) return v;
      if (Date.now() > until) throw new Error('timed out waiting for ' + what);
      await sleep(25);
    }
  }

  // One key, pressed and let go: a name from NAMED_KEYS, or one character. `mods` among
  // Alt, Control, Meta, Shift; `code` for a character's place (its DOM code).
  async key(name, { mods = [], code } = {}) {
    const modifiers = mods.reduce((m, k) => m | MOD_BITS[k], 0);
    let event;
    if (NAMED_KEYS[name]) {
      const k = NAMED_KEYS[name];
      event = { key: name, code: k.code, windowsVirtualKeyCode: k.keyCode, nativeVirtualKeyCode: k.keyCode };
      if (k.text && modifiers === 0) event.text = k.text;
    } else {
      const ch = name;
      const upper = ch.toUpperCase();
      const vk = /^[a-z0-9]$/i.test(ch) ? upper.charCodeAt(0) : ch === ' ' ? 32 : 0;
      event = {
        key: ch,
        code: code || (/^[a-z]$/i.test(ch) ? 'Key' + upper : /^[0-9]$/.test(ch) ? 'Digit' + ch : ch === ' ' ? 'Space' : ''),
        windowsVirtualKeyCode: vk, nativeVirtualKeyCode: vk,
      };
      if (!(modifiers & (MOD_BITS.Control | MOD_BITS.Alt | MOD_BITS.Meta))) event.text = ch;
    }
    for (const m of mods) {
      await this.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: m, code: m + 'Left', modifiers });
    }
    await this.send('Input.dispatchKeyEvent', { type: event.text ? 'keyDown' : 'rawKeyDown', modifiers, ...event });
    await this.send('Input.dispatchKeyEvent', { type: 'keyUp', modifiers, ...event, text: undefined });
    for (const m of mods.slice().reverse()) {
      await this.send('Input.dispatchKeyEvent', { type: 'keyUp', key: m, code: m + 'Left' });
    }
  }

  // Each character of `text` as its own key press, `gap` ms apart.
  async type(text, gap = 0) {
    for (const ch of text) {
      await this.key(ch);
      if (gap > 0) await sleep(gap);
    }
  }

  async click(x, y) {
    for (const type of ['mousePressed', 'mouseReleased']) {
      await this.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 });
    }
  }

  async close() {
    await this.browser.send('Target.closeTarget', { targetId: this.targetId });
  }
}

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(what)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

module.exports = { Browser, Page, findChromium, sleep, withTimeout };
