// The web page in a real browser (Debian's Chromium, headless, driven through its DevTools
// protocol), served by a local server of the test's own:
//   node tests/web/web_test.js CASE --site DIR --reference BIN [--build DIR]
// CASE: whole_run_1 .. whole_run_5 (a whole run of that role typed as a user types, the file
// downloaded and the title, the form and the closing screen checked cell for cell and pixel for
// pixel), window (the canvas against the window's picture of the title), sound, ways_out,
// hidden_tab, keys, bad_input; phone, phone_paste (a phone's touch screen and keyboard); submit,
// submit_timeout, submit_bad_input, receiver (the file sent to the address of appform.json).
// Exit code 0 when it passes, 1 when it fails, 77 when the browser cannot start here (with the
// reason).
'use strict';

const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const { Browser, sleep } = require('./cdp.js');
const { serve } = require('./server.js');
const model = require('./page_model.js');

const SKIP = 77;

function parseArgs(argv) {
  const args = { case: argv[2] };
  for (let i = 3; i < argv.length; i += 2) args[argv[i].replace(/^--/, '')] = argv[i + 1];
  return args;
}

// One reference run of the headless console for `role`: its JSON and its screens.
function reference(args, role) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'appform-ref-'));
  const json = path.join(dir, 'ref.json'), frames = path.join(dir, 'ref.frames');
  const r = spawnSync(args.reference, [String(role), json, frames], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error('web_reference failed: ' + r.stderr);
  const ref = JSON.parse(fs.readFileSync(json, 'utf8'));
  ref.screens = model.screenSet(fs.readFileSync(frames));
  ref.fileBytes = Buffer.from(ref.file, 'base64');
  ref.closingScreen = new Uint8Array(Buffer.from(ref.closing, 'base64'));
  fs.rmSync(dir, { recursive: true, force: true });
  return ref;
}

// The site served, a browser, one page on it with the downloads kept, and what the page did:
// its console, its requests and every key it saw with whether the page kept it from the browser.
class Session {
  // `phone`: a touch screen of { width, height, dpr }, emulated from the start; `files`: the
  // site's files the server answers with in place of its own (appform.json); `handle`: what the
  // site's server answers itself (see server.js).
  static async open(args, { query = '?hold-phase', wasmType, phone, files, handle } = {}) {
    const s = new Session();
    s.site_root = path.resolve(args.site);
    s.site = await serve(s.site_root, { wasmType, files, handle });
    s.browser = await Browser.launch();
    s.downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'appform-downloads-'));
    await s.browser.send('Browser.setDownloadBehavior', {
      behavior: 'allow', downloadPath: s.downloads, eventsEnabled: true,
    });
    s.done = new Map();
    s.browser.on((m) => {
      if (m.method === 'Browser.downloadWillBegin') s.done.set(m.params.guid, { name: m.params.suggestedFilename });
      if (m.method === 'Browser.downloadProgress' && m.params.state === 'completed') {
        s.done.get(m.params.guid).completed = true;
      }
    });
    s.page = await s.browser.newPage();
    s.console = [];
    s.requests = [];
    s.browser.on((m) => {
      if (m.sessionId !== s.page.sessionId) return;
      if (m.method === 'Runtime.consoleAPICalled') {
        s.console.push(m.params.type + ': ' + m.params.args.map((a) => a.value ?? a.description).join(' '));
      } else if (m.method === 'Runtime.exceptionThrown') {
        s.console.push('exception: ' + m.params.exceptionDetails.text + ' ' +
                       (m.params.exceptionDetails.exception || {}).description);
      } else if (m.method === 'Network.requestWillBeSent') {
        s.requests.push(m.params.request.url);
      }
    });
    await s.page.send('Network.enable');
    await s.page.send('Page.addScriptToEvaluateOnNewDocument', {
      source: `window.__keys = []; window.addEventListener('keydown', (e) => {
        window.__keys.push({ key: e.key, prevented: e.defaultPrevented }); });
        window.__focused = []; document.addEventListener('focusin', (e) => {
          window.__focused.push(e.target.id || e.target.getAttribute('aria-label') || e.target.tagName); }, true);`,
    });
    if (phone) await s.emulatePhone(phone);
    if (query !== null) await s.goto(query);
    return s;
  }

  async goto(query) {
    await this.page.goto(this.site.url + query);
  }

  // A phone's touch screen: touch events, a coarse pointer, its viewport and pixel ratio.
  async emulatePhone({ width, height, dpr }) {
    await this.page.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
    await this.page.send('Emulation.setDeviceMetricsOverride', {
      width, height, deviceScaleFactor: dpr, mobile: true,
      screenOrientation: width > height ? { type: 'landscapePrimary', angle: 90 } : { type: 'portraitPrimary', angle: 0 },
    });
  }

  // A finger's tap at (x, y) of the page.
  async tap(x, y) {
    await this.page.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
    await this.page.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  }

  // A tap on the touch key named `label`; the hidden field keeps the focus.
  async tapKey(label) {
    const r = await this.page.evaluate(`(() => {
      const b = document.querySelector('#keys button[aria-label="${label}"]');
      const r = b && b.getBoundingClientRect();
      return r && r.width > 0 ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;
    })()`);
    assert.ok(r, 'no touch key ' + label + ' on the page');
    await this.tap(r.x, r.y);
    assert.equal(await this.page.evaluate('document.activeElement.id'), 'input', 'the tap on ' + label + ' took the focus');
  }

  // Text as a phone's keyboard (or an input method) commits it into the focused field.
  async insertText(text) {
    await this.page.send('Input.insertText', { text });
  }

  // The screen's last row, where the page says how the sending went.
  async lastRow() {
    return model.rowText(await this.screen(), 25).trim();
  }

  async close() {
    if (this.browser) await this.browser.close();
    if (this.site) await this.site.close();
    if (this.downloads) fs.rmSync(this.downloads, { recursive: true, force: true });
  }

  async screen() {
    return model.decode(await this.page.evaluate(model.SCREEN_JS));
  }

  // Until the screen shows `text` on `row` (from column `col`), or `pred` holds for it.
  async waitScreen(what, pred, timeout = 20000) {
    const until = Date.now() + timeout;
    let last = null;
    for (;;) {
      last = await this.screen();
      if (last && pred(last)) return last;
      if (Date.now() > until) {
        const rows = last ? [1, 2, 3, 18, 19, 20, 25].map((r) => model.rowText(last, r)).join('\n') : 'no screen';
        throw new Error('timed out waiting for ' + what + '; the screen:\n' + rows);
      }
      await sleep(20);
    }
  }

  waitRow(row, text, col = 1, timeout) {
    return this.waitScreen(`"${text}" on row ${row}`,
                           (s) => model.rowText(s, row, col).startsWith(text) ||
                                  (col === 1 && model.rowText(s, row).includes(text)), timeout);
  }

  // The screen and the canvas at one moment; the canvas must be the screen's VGA picture.
  async checkCanvas(what) {
    const c = await this.page.evaluate(model.CAPTURE_JS);
    const screen = model.decode(c.screen), pixels = model.decode(c.pixels);
    const expected = model.render(screen, this.font || (this.font = await this.fetchFont()));
    const diff = model.firstDifference(pixels, expected);
    assert.equal(diff, null, what + ': the canvas is not the screen\'s picture: ' + diff);
    return screen;
  }

  async fetchFont() {
    return new Uint8Array(fs.readFileSync(path.join(this.site_root, 'vga-9x16.bin')));
  }

  async keys() {
    return this.page.evaluate('window.__keys');
  }

  async waitEnded(timeout = 10000) {
    await this.page.waitFor('appformPage.run && appformPage.run.ended', timeout, 'the run to end');
    return this.page.evaluate('appformPage.run.exitCode');
  }

  async download(name, timeout = 10000) {
    const until = Date.now() + timeout;
    for (;;) {
      for (const d of this.done.values()) {
        if (d.name === name && d.completed) return fs.readFileSync(path.join(this.downloads, name));
      }
      if (Date.now() > until) throw new Error('no download of ' + name + ' (downloads: ' + JSON.stringify([...this.done.values()]) + ')');
      await sleep(50);
    }
  }
}

const TITLE_ROW = 18;  // the menu's first item: drawn once the logo has come down
const titleShown = (s) => s.waitRow(TITLE_ROW, 'BBS/FTP SiteOp');
const formShown = (s) => s.waitRow(2, 'General Information');
const promptShown = (s) => s.waitRow(1, 'Type in an EIGHT LETTERS filename');

// A whole run of role `ref.role`, as a user types it, from the page's load to the end.
async function wholeRun(s, ref, { checkScreens = true } = {}) {
  let screen = await titleShown(s);
  if (checkScreens) {
    screen = await s.checkCanvas('the title');
    assert.ok(ref.screens.has(model.screenKey(screen)), 'the title is none of the headless console\'s screens');
  }
  for (let i = 1; i < ref.role; i += 1) await s.page.key('ArrowDown');
  await s.page.key('Enter');
  screen = await formShown(s);
  // The form is drawn before the flash's last palette steps are undone: wait for them.
  await sleep(100);
  if (checkScreens) {
    screen = await s.checkCanvas('the form');
    assert.ok(ref.screens.has(model.screenKey(screen)), 'the fresh form is none of the headless console\'s screens');
  }
  for (const f of ref.fields) {
    if (f.answer) {
      await s.page.type(f.answer);
      await s.waitRow(f.row, f.answer, f.col);
    }
    await s.page.key('Enter');
  }
  await s.page.key('Enter');  // on Done
  await promptShown(s);
  await s.page.type(ref.name);
  await s.waitRow(1, ref.name, 50);
  await s.page.key('Enter');
  const file = await s.download(ref.name + '.app');
  assert.deepEqual(file, ref.fileBytes, 'the downloaded file is not the terminal\'s');
  assert.deepEqual(Buffer.from(await s.page.evaluate('Array.from(appformPage.file.bytes)')), ref.fileBytes);
  await s.waitScreen('the closing screen at rest', (sc) => model.screenDifference(sc, ref.closingScreen) === null);
  if (checkScreens) {
    screen = await s.checkCanvas('the closing screen');
    assert.equal(model.screenDifference(screen, ref.closingScreen), null);
  }
  await s.page.key(' ');
  assert.equal(await s.waitEnded(), 0);
}

const cases = {};

for (let role = 1; role <= 5; role += 1) {
  cases['whole_run_' + role] = async (args) => {
    const ref = reference(args, role);
    const s = await Session.open(args);
    try {
      await wholeRun(s, ref);
      const keys = await s.keys();
      const kept = keys.filter((k) => !k.prevented);
      assert.deepEqual(kept, [], 'keys the program took reached the browser too');
      assert.ok(keys.length > 20);
      const foreign = s.requests.filter((u) => !u.startsWith(s.site.url) && !/^(data|blob):/.test(u));
      assert.deepEqual(foreign, [], 'the page loaded something from another host');
      const errors = s.console.filter((l) => /^(error|exception|warning)/.test(l));
      assert.deepEqual(errors, [], 'the page said something on its console');
      assert.match(await s.page.evaluate('document.getElementById("line").textContent'), /run has ended/);
    } finally {
      await s.close();
    }
  };
}

cases.window = async (args) => {
  if (!args.build) throw new Error('--build names the native build, for the window');
  for (const tool of ['Xvfb', 'xdotool', 'import', 'convert']) {
    if (spawnSync('sh', ['-c', 'command -v ' + tool]).status !== 0) return skip(tool + ' is not installed');
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'appform-window-'));
  const png = path.join(dir, 'title.png');
  const shot = spawnSync(path.join(__dirname, '..', '..', 'tools', 'window_screenshot.sh'), [args.build, png], {
    encoding: 'utf8', env: { ...process.env, APPFORM_SCALE: '1' }, timeout: 60000,
  });
  if (shot.status !== 0) throw new Error('tools/window_screenshot.sh: ' + shot.stderr);
  const raw = spawnSync('convert', [png, '-depth', '8', 'rgb:-'], { maxBuffer: 1 << 24 });
  fs.rmSync(dir, { recursive: true, force: true });
  assert.equal(raw.status, 0);
  assert.equal(raw.stdout.length, 720 * 400 * 3, 'the window is not 720 x 400 at scale 1');
  const s = await Session.open(args, { query: '' });
  try {
    // Every picture the canvas shows from now on is compared; the marquee comes round to the
    // window's.
    await s.page.evaluate(`(() => {
      const target = Uint8Array.from(atob('${raw.stdout.toString('base64')}'), (c) => c.charCodeAt(0));
      const ctx = document.getElementById('screen').getContext('2d');
      window.__match = { equal: false, best: 1e9, compared: 0 };
      appformPage.onBlit = () => {
        const d = ctx.getImageData(0, 0, 720, 400).data;
        let differ = 0;
        for (let p = 0, q = 0; p < d.length; p += 4, q += 3) {
          if (d[p] !== target[q] || d[p + 1] !== target[q + 1] || d[p + 2] !== target[q + 2]) differ += 1;
        }
        window.__match.compared += 1;
        window.__match.best = Math.min(window.__match.best, differ);
        if (differ === 0) { window.__match.equal = true; appformPage.onBlit = null; }
      };
    })()`);
    const until = Date.now() + 15000;
    let m;
    do {
      await sleep(100);
      m = await s.page.evaluate('window.__match');
    } while (!m.equal && Date.now() < until);
    assert.ok(m.equal, `no picture of the canvas equals the window's (closest: ${m.best} pixels differ, ${m.compared} compared)`);
  } finally {
    await s.close();
  }
};

cases.sound = async (args) => {
  const s = await Session.open(args);
  try {
    await titleShown(s);
    assert.equal(await s.page.evaluate('document.getElementById("line").textContent'),
                 'Press a key or click for sound.');
    assert.equal(await s.page.evaluate('appformPage.sound.context'), null, 'sound before any gesture');
    await sleep(1500);  // the song's time goes on meanwhile
    await s.page.key('ArrowUp');  // on the menu: moves to " Quit ", harmless here
    await s.page.waitFor('appformPage.run.node !== null', 10000, 'the sound to start');
    // It starts where the song would be had it played since the program started it, before the
    // title's first frame: the time gone by, not the song's start.
    const { song, since } = await s.page.evaluate(`({ song: appformPage.run.module._appform_test_song_seconds(),
                                                      since: (performance.now() - appformPage.firstFrameAt) / 1000 })`);
    assert.ok(song >= since - 0.05 && song < since + 1, `the song at ${song} s, ${since} s after the first frame`);
    // An analyser behind the worklet: its samples are not silent.
    const level = await s.page.waitFor(`(() => {
      const a = appformPage.sound.analyser;
      const data = new Float32Array(a.fftSize);
      a.getFloatTimeDomainData(data);
      let peak = 0;
      for (const v of data) peak = Math.max(peak, Math.abs(v));
      return peak > 0.01 ? peak : 0;
    })()`, 10000, 'a signal at the analyser');
    assert.ok(level > 0.01);
    assert.equal(await s.page.evaluate('document.getElementById("line").textContent'), '');
  } finally {
    await s.close();
  }
  // A browser without audio worklets: the run goes on silent, with no hint.
  const silent = await Session.open(args, { query: null });
  try {
    await silent.page.send('Page.addScriptToEvaluateOnNewDocument', { source: 'delete window.AudioWorkletNode;' });
    await silent.goto('?hold-phase');
    await titleShown(silent);
    await silent.page.key('Enter');
    await formShown(silent);
    assert.equal(await silent.page.evaluate('document.getElementById("line").textContent'), '');
    assert.equal(await silent.page.evaluate('appformPage.sound.context'), null);
  } finally {
    await silent.close();
  }
};

cases.ways_out = async (args) => {
  const s = await Session.open(args);
  try {
    // Escape from the form: the title again, the reveal anew.
    await titleShown(s);
    await s.page.key('Enter');
    await formShown(s);
    await s.page.type('Owl');
    await s.waitRow(3, 'Owl', 15);
    await s.page.key('Escape');
    await s.waitScreen('the title again', (sc) => !model.rowText(sc, 2).includes('General Information') &&
                                                   model.rowText(sc, TITLE_ROW).includes('BBS/FTP SiteOp'));
    // Escape from the prompt: the form again, the answers kept.
    await s.page.key('Enter');
    await formShown(s);
    await s.waitRow(3, 'Owl', 15);
    for (let i = 0; i < 12; i += 1) await s.page.key('ArrowDown');  // to Done
    await sleep(1000);
    await s.page.key('Enter');
    await promptShown(s);
    await s.page.type('ab');
    await s.waitRow(1, 'ab', 50);
    await s.page.key('Escape');
    await formShown(s);
    await s.waitRow(3, 'Owl', 15);
    // Ctrl-C: "^C" where the cursor stood, the run ended with 255, and the page offers another.
    assert.equal(await s.page.evaluate('appformPage.run.module._appform_form_dirty()'), 1);
    await s.page.key('c', { mods: ['Control'] });
    assert.equal(await s.waitEnded(), 255);
    const screen = await s.screen();
    assert.ok([...Array(25).keys()].some((r) => model.rowText(screen, r + 1).includes('^C')), 'no ^C on the screen');
    assert.match(await s.page.evaluate('document.getElementById("line").textContent'), /exit code 255.*start again/);
    // A second run after the end: a new program, from its start; the key that starts it is not typed.
    await s.page.key('x');
    await s.page.waitFor('appformPage.runs === 2 && appformPage.run.module !== null', 10000, 'a second run');
    await titleShown(s);
    const fresh = await s.screen();
    assert.ok(!model.rowText(fresh, 2).includes('General'));
    await s.page.key('ArrowUp');  // " Quit "
    await sleep(200);
    await s.page.key('Enter');
    await s.waitScreen('the closing screen', (sc) => !model.rowText(sc, TITLE_ROW).includes('BBS/FTP SiteOp'));
    await sleep(1500);
    await s.page.key('q');
    assert.equal(await s.waitEnded(), 0);
    // And a third, by a click: a name the disk refuses ends it with the run-time error report
    // on the screen, as on the PC, and its number as the exit code.
    await s.page.click(100, 100);
    await s.page.waitFor('appformPage.runs === 3 && appformPage.run.module !== null', 10000, 'a third run by a click');
    await titleShown(s);
    await s.page.key('Enter');
    await formShown(s);
    for (let i = 0; i < 12; i += 1) await s.page.key('ArrowDown');
    await sleep(1000);
    await s.page.key('Enter');
    await promptShown(s);
    await s.page.type('a/b');
    await s.waitRow(1, 'a/b', 50);
    await s.page.key('Enter');
    assert.equal(await s.waitEnded(), 3);
    const report = await s.screen();
    // Written where the cursor stood, as the PC's standard output is: it wraps at column 80.
    const text = [...Array(25).keys()].map((r) => model.rowText(report, r + 1)).join('');
    assert.match(text, /Runtime error 003 at [0-9A-F]{4}:[0-9A-F]{4}\./, 'no run-time error report on the screen');
    assert.equal(await s.page.evaluate('appformPage.file'), null, 'a file was offered');
  } finally {
    await s.close();
  }
};

cases.hidden_tab = async (args) => {
  const ref = reference(args, 3);
  const s = await Session.open(args);
  try {
    await titleShown(s);
    await s.page.key('ArrowDown');
    await s.page.key('ArrowDown');
    await s.page.key('Enter');
    await formShown(s);
    const counts = 'JSON.stringify({ waits: appformPage.run.module._appform_test_waits(), draws: appformPage.run.module._appform_test_draws(), t: performance.now() })';
    // Another tab in front for 10 s: this one is hidden, its timers throttled.
    const { targetId } = await s.browser.send('Target.createTarget', { url: 'about:blank' });
    await s.page.waitFor('document.visibilityState === "hidden"', 5000, 'the tab to be hidden');
    const before = JSON.parse(await s.page.evaluate(counts));
    await sleep(10000);
    const hidden = JSON.parse(await s.page.evaluate(counts));
    await s.browser.send('Target.activateTarget', { targetId: s.page.targetId });
    await s.browser.send('Target.closeTarget', { targetId });
    await s.page.waitFor('document.visibilityState === "visible"', 5000, 'the tab to be visible');
    const shown = JSON.parse(await s.page.evaluate(counts));
    await sleep(1000);
    const after = JSON.parse(await s.page.evaluate(counts));
    // Hidden, the program waited (no spin); visible again, the scroller goes at its pace (a
    // step every 55 ms: 18 a second), with no burst of the steps it missed.
    const waitsHidden = hidden.waits - before.waits;
    assert.ok(waitsHidden < 400, 'the program spun while hidden: ' + waitsHidden + ' waits in 10 s');
    const drawsAfter = (after.draws - shown.draws) / ((after.t - shown.t) / 1000);
    assert.ok(drawsAfter < 30, 'a burst of catch-up frames: ' + drawsAfter + ' draws a second');
    assert.ok(drawsAfter > 5, 'the form stands still after the tab came back: ' + drawsAfter);
    console.log(`hidden 10 s: ${waitsHidden} waits, ${hidden.draws - before.draws} draws; visible: ${drawsAfter.toFixed(1)} draws a second`);
    // The run goes on right.
    for (const f of ref.fields) {
      if (f.answer) {
        await s.page.type(f.answer);
        await s.waitRow(f.row, f.answer, f.col);
      }
      await s.page.key('Enter');
    }
    await s.page.key('Enter');
    await promptShown(s);
    await s.page.type(ref.name);
    await s.waitRow(1, ref.name, 50);
    await s.page.key('Enter');
    assert.deepEqual(await s.download(ref.name + '.app'), ref.fileBytes);
  } finally {
    await s.close();
  }
};

// The key table through the page: what each key press is to the program, by the page's own
// call (without delivering it), then real key events: taken and kept from the browser, or left.
cases.keys = async (args) => {
  const s = await Session.open(args);
  try {
    await titleShown(s);
    const SHIFT = 1, CTRL = 2, ALT = 4, META = 8, ALTGR = 16;
    const key = (c, s2) => (1 << 16) | (c << 8) | s2;
    const table = [
      // key, code, mods, expected (0: left to the browser)
      ['ArrowUp', 'ArrowUp', 0, key(0, 72)],
      ['ArrowDown', 'Numpad2', 0, key(0, 80)],
      ['ArrowLeft', 'ArrowLeft', CTRL, key(0, 115)],
      ['ArrowRight', 'ArrowRight', ALT, key(0, 157)],
      ['Home', 'Home', 0, key(0, 71)],
      ['End', 'End', CTRL, key(0, 117)],
      ['PageUp', 'PageUp', 0, key(0, 73)],
      ['PageDown', 'PageDown', CTRL, key(0, 118)],
      ['Insert', 'Insert', 0, key(0, 82)],
      ['Delete', 'Delete', ALT, key(0, 163)],
      ['Clear', 'Numpad5', 0, key(0, 76)],
      ['F1', 'F1', 0, key(0, 59)],
      ['F3', 'F3', SHIFT, key(0, 86)],
      ['F5', 'F5', 0, key(0, 63)],
      ['F6', 'F6', CTRL, key(0, 99)],
      ['F10', 'F10', ALT, key(0, 113)],
      ['F11', 'F11', 0, key(0, 133)],
      ['F12', 'F12', SHIFT, key(0, 136)],
      ['Enter', 'Enter', 0, key(13, 0)],
      ['Enter', 'NumpadEnter', ALT, key(0, 166)],
      ['Enter', 'Enter', CTRL, key(10, 0)],
      ['Escape', 'Escape', 0, key(27, 0)],
      ['Backspace', 'Backspace', 0, key(8, 0)],
      ['Backspace', 'Backspace', CTRL, key(127, 0)],
      ['Tab', 'Tab', 0, key(9, 0)],
      ['Tab', 'Tab', SHIFT, key(0, 15)],
      ['a', 'KeyA', 0, key(97, 0)],
      ['A', 'KeyA', SHIFT, key(65, 0)],
      ['ä', 'Quote', 0, key(0x84, 0)],
      ['€', 'KeyE', ALTGR | CTRL | ALT, 0],  // no CP437 code: typed nothing
      ['@', 'KeyQ', ALTGR | CTRL | ALT, key(64, 0)],
      ['q', 'KeyQ', ALT, key(0, 16)],
      ['a', 'KeyQ', ALT, key(0, 16)],  // AZERTY: Alt by the key's place
      ['q', 'KeyA', CTRL, key(17, 0)],  // Ctrl by the letter the layout types
      ['1', 'Digit1', ALT, key(0, 120)],
      ['2', 'Digit2', CTRL, key(0, 3)],
      [' ', 'Space', 0, key(32, 0)],
      ['8', 'Numpad8', 0, key(56, 0)],
      ['-', 'NumpadSubtract', CTRL, key(0, 142)],
      ['c', 'KeyC', CTRL, 2 << 16],
      ['Pause', 'Pause', CTRL, 2 << 16],
      ['w', 'KeyW', CTRL, 0],
      ['t', 'KeyT', CTRL, 0],
      ['n', 'KeyN', CTRL | SHIFT, 0],
      ['v', 'KeyV', CTRL, 0],
      ['Insert', 'Insert', SHIFT, 0],
      ['a', 'KeyA', META, 0],
      ['Dead', 'BracketLeft', 0, 0],
      ['Shift', 'ShiftLeft', SHIFT, 0],
      ['Unidentified', '', 0, 0],
    ];
    const got = await s.page.evaluate(`(${JSON.stringify(table)}).map(([k, c, m]) => appformPage.key(k, c, m))`);
    const wrong = table.filter((row, i) => got[i] !== row[3])
      .map((row, i) => `${row[0]}/${row[1]}/${row[2]}: ${got[table.indexOf(row)].toString(16)}, not ${row[3].toString(16)}`);
    assert.deepEqual(wrong, []);

    // Real key events at the prompt, where every key shows: F1 types ";" (its scan code 59), F5
    // "?" (63), F10 "D" (68); Tab, F3, F6, F11, F12 are taken too. Ctrl-W, Ctrl-T, Ctrl-N are not.
    await s.page.key('Enter');
    await formShown(s);
    for (let i = 0; i < 12; i += 1) await s.page.key('ArrowDown');
    await sleep(1000);
    await s.page.key('Enter');
    await promptShown(s);
    await s.page.evaluate('window.__keys = []');
    for (const k of ['F1', 'F5', 'F10']) await s.page.key(k);
    await s.waitRow(1, ';?D', 50);
    await s.page.key('Backspace');
    await s.waitRow(1, ';?.', 50);
    for (const k of ['t', 'n']) await s.page.key(k, { mods: ['Control'] });
    await sleep(300);
    assert.equal(model.rowText(await s.screen(), 1, 50, 53), ';?..');
    for (const k of ['Tab', 'F3', 'F6', 'F11', 'F12']) await s.page.key(k);
    const keys = (await s.keys()).filter((k) => !['Control'].includes(k.key));
    const byKey = Object.fromEntries(keys.map((k) => [k.key, k.prevented]));
    for (const k of ['F1', 'F5', 'F10', 'Backspace', 'Tab', 'F3', 'F6', 'F11', 'F12']) {
      assert.equal(byKey[k], true, k + ' reached the browser too');
    }
    // The browser keeps these before the page sees them; where it lets the page see them, the
    // page leaves them to it.
    for (const k of ['t', 'n']) assert.notEqual(byKey[k], true, 'Ctrl-' + k + ' was taken from the browser');
  } finally {
    await s.close();
  }
};

cases.bad_input = async (args) => {
  let s = await Session.open(args);
  try {
    // Ctrl-W reaches the browser, which closes the tab; with answers typed, the page asks first.
    await titleShown(s);
    await s.page.key('Enter');
    await formShown(s);
    await s.page.type('Owl');
    await s.waitRow(3, 'Owl', 15);
    const asked = s.browser.waitEvent('Page.javascriptDialogOpening', { sessionId: s.page.sessionId, timeout: 10000 });
    const closed = s.browser.waitEvent('Target.targetDestroyed', { pred: (p) => p.targetId === s.page.targetId, timeout: 15000 });
    await s.browser.send('Target.setDiscoverTargets', { discover: true });
    await s.page.key('w', { mods: ['Control'] }).catch(() => {});
    const dialog = await asked;
    assert.equal(dialog.type, 'beforeunload');
    await s.browser.send('Page.handleJavaScriptDialog', { accept: true }, s.page.sessionId);
    await closed;
  } finally {
    await s.close();
  }
  s = await Session.open(args);
  try {
    await titleShown(s);
    // A window of 200 x 100: the screen shrinks with its shape, the page neither scrolls nor wraps.
    await s.page.send('Emulation.setDeviceMetricsOverride', { width: 200, height: 100, deviceScaleFactor: 1, mobile: false });
    await sleep(300);
    const small = await s.page.evaluate(`(() => {
      const r = document.getElementById('screen').getBoundingClientRect();
      const line = document.getElementById('line');
      return { w: r.width, h: r.height, left: r.left, top: r.top, right: r.right, bottom: r.bottom,
               sw: document.documentElement.scrollWidth, sh: document.documentElement.scrollHeight,
               lineHeight: line.getBoundingClientRect().height };
    })()`);
    assert.ok(small.w <= 200 && small.h <= 100 && small.left >= 0 && small.top >= 0, JSON.stringify(small));
    assert.ok(Math.abs(small.w / small.h - 1.8) < 0.02, 'the screen lost its shape: ' + JSON.stringify(small));
    assert.ok(small.sw <= 200 && small.sh <= 100, 'the page scrolls: ' + JSON.stringify(small));
    assert.ok(small.lineHeight <= 20, 'the line under the screen wraps');
    await s.page.send('Emulation.setDeviceMetricsOverride', { width: 1600, height: 1000, deviceScaleFactor: 1, mobile: false });
    await sleep(300);
    assert.equal(await s.page.evaluate('document.getElementById("screen").getBoundingClientRect().width'), 1440, 'whole factors where they fit');
    await s.page.send('Emulation.clearDeviceMetricsOverride');

    // 10,000 keys held down on the menu: the buffer keeps its 128, the page answers at once.
    for (let i = 0; i < 10000; i += 1) {
      s.page.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'ArrowDown', code: 'ArrowDown', windowsVirtualKeyCode: 40, autoRepeat: i > 0 });
    }
    await s.page.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'ArrowDown', code: 'ArrowDown', windowsVirtualKeyCode: 40 });
    const t0 = Date.now();
    const held = await s.page.evaluate('appformPage.run.module._appform_test_keys_buffered()');
    assert.ok(Date.now() - t0 < 1000, 'the page did not answer for ' + (Date.now() - t0) + ' ms');
    assert.ok(held <= 128 && held > 64, 'keys buffered after 10,000 held: ' + held);
    await s.page.waitFor('appformPage.run.module._appform_test_keys_buffered() === 0', 15000, 'the menu to work off the keys');

    // 10,000 characters pasted on the form: the same. (A fresh run: where the held keys left the
    // menu's selection depends on how many the menu took meanwhile.)
    await s.goto('?hold-phase');
    await titleShown(s);
    await s.page.key('Enter');
    await formShown(s);
    await sleep(200);
    await s.page.send('Input.insertText', { text: 'x'.repeat(10000) });
    const pasted = await s.page.evaluate('appformPage.run.module._appform_test_keys_buffered()');
    assert.ok(pasted <= 128 && pasted > 64, 'keys buffered after 10,000 pasted: ' + pasted);
    await s.waitRow(3, 'x'.repeat(50), 15);
  } finally {
    await s.close();
  }
  // Opened as a file: one line says why it cannot run.
  s = await Session.open(args, { query: null });
  try {
    await s.page.goto('file://' + path.resolve(args.site) + '/index.html');
    const line = await s.page.evaluate('document.getElementById("line").textContent');
    assert.match(line, /must come from a web server/);
    assert.equal(await s.page.evaluate('document.getElementById("line").getBoundingClientRect().height'), 20);
  } finally {
    await s.close();
  }
  // A host that serves the program as another type: it runs, with one line on the console.
  s = await Session.open(args, { wasmType: 'application/octet-stream' });
  try {
    await titleShown(s);
    const lines = s.console.filter((l) => /^(error|exception|warning)/.test(l));
    assert.equal(lines.length, 1, 'console: ' + JSON.stringify(s.console));
    assert.match(lines[0], /not served as application\/wasm/);
  } finally {
    await s.close();
  }
};

// --- A phone: the touch screen, its keyboard through the hidden field, the touch keys ---

const PORTRAIT = { width: 390, height: 844, dpr: 3 };

// Where the screen, the touch keys and the line under them are, and whether the page scrolls.
const LAYOUT_JS = `(() => {
  const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, w: r.width, h: r.height }; };
  return {
    screen: box(document.getElementById('screen')),
    keys: [...document.querySelectorAll('#keys button')].map((b) => ({ label: b.getAttribute('aria-label'), ...box(b) })),
    line: box(document.getElementById('line')),
    vw: innerWidth, vh: innerHeight, dpr: devicePixelRatio,
    sw: document.documentElement.scrollWidth, sh: document.documentElement.scrollHeight,
    fontSize: parseFloat(getComputedStyle(document.getElementById('input')).fontSize),
    viewport: (document.querySelector('meta[name=viewport]') || {}).content || '',
    scale: visualViewport.scale,
  };
})()`;

// The screen within the page with its shape, on whole device pixels, the five keys below it,
// nothing that scrolls.
function checkPhoneLayout(l, what) {
  const say = what + ': ' + JSON.stringify(l);
  assert.ok(l.screen.left >= 0 && l.screen.top >= 0 && l.screen.right <= l.vw + 0.01 && l.screen.bottom <= l.vh + 0.01, say);
  assert.ok(Math.abs(l.screen.w / l.screen.h - 1.8) < 0.01, 'the screen lost its shape: ' + say);
  assert.ok(Math.abs(l.screen.w * l.dpr - Math.round(l.screen.w * l.dpr)) < 0.02, 'not on whole device pixels: ' + say);
  assert.deepEqual(l.keys.map((k) => k.label), ['Up', 'Down', 'Enter', 'Escape', 'Backspace']);
  for (const k of l.keys) {
    assert.ok(k.top >= l.screen.bottom - 0.01 && k.bottom <= l.vh && k.left >= 0 && k.right <= l.vw + 0.01, 'a key off its place: ' + say);
    assert.ok(k.w >= 44 && k.h >= 44, 'a key too small to touch: ' + say);
  }
  assert.ok(l.sw <= l.vw && l.sh <= l.vh, 'the page scrolls: ' + say);
  assert.ok(l.fontSize >= 16, 'the hidden field\'s font is under 16px: a phone zooms in on focus');
  assert.match(l.viewport, /width=device-width/);
  assert.equal(l.scale, 1);
}

cases.phone = async (args) => {
  const ref = reference(args, 5);
  const s = await Session.open(args, { phone: PORTRAIT });
  try {
    await titleShown(s);
    // Portrait: the screen takes the phone's width.
    const portrait = await s.page.evaluate(LAYOUT_JS);
    checkPhoneLayout(portrait, 'portrait');
    assert.ok(Math.abs(portrait.screen.w - 390) < 0.5, 'the screen does not take the width: ' + portrait.screen.w);

    // A tap on the screen gives the hidden field the focus (which brings up a phone's keyboard).
    await s.page.evaluate('document.activeElement.blur()');
    assert.notEqual(await s.page.evaluate('document.activeElement.id'), 'input');
    await s.tap(portrait.screen.left + portrait.screen.w / 2, portrait.screen.top + portrait.screen.h / 2);
    assert.equal(await s.page.evaluate('document.activeElement.id'), 'input', 'the tap on the screen left the field without the focus');
    await s.page.evaluate('window.__focused = []');

    // Role 5 by Up twice (past Quit), all by the touch keys.
    await s.tapKey('Up');
    await s.tapKey('Up');
    await s.tapKey('Enter');
    await formShown(s);
    await sleep(100);
    let typed = 0;
    for (const f of ref.fields) {
      if (f.answer) {
        typed += 1;
        if (typed === 1) {
          // As Android's keyboards type: a key press that says only 229, then the text.
          await s.page.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'Unidentified', windowsVirtualKeyCode: 229 });
          await s.insertText(f.answer[0]);
          await s.page.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Unidentified', windowsVirtualKeyCode: 229 });
          await s.page.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: f.answer[1], code: 'KeyA', windowsVirtualKeyCode: 229 });
          await s.insertText(f.answer.slice(1));
        } else if (typed === 2) {
          // An input method's composition: nothing until it ends, then its text once.
          await s.page.send('Input.imeSetComposition', { text: f.answer.slice(0, 2), selectionStart: 2, selectionEnd: 2 });
          await s.page.send('Input.imeSetComposition', { text: f.answer, selectionStart: f.answer.length, selectionEnd: f.answer.length });
          await s.insertText(f.answer);
        } else if (typed === 3) {
          // A slip, taken back with the touch key.
          await s.insertText(f.answer + 'qq');
          await s.waitRow(f.row, f.answer + 'qq', f.col);
          await s.tapKey('Backspace');
          await s.tapKey('Backspace');
        } else {
          await s.insertText(f.answer);
        }
        // Once: what follows it is the field's dots or its end.
        await s.waitScreen(`"${f.answer}" once on row ${f.row}`, (sc) => {
          const text = model.rowText(sc, f.row, f.col);
          return text.startsWith(f.answer) && '.]'.includes(text[f.answer.length]);
        });
      }
      await s.tapKey('Enter');
    }
    await s.tapKey('Enter');  // on Done
    await promptShown(s);
    // Escape from the prompt and back: the form with the answers, Up from the first field to Done.
    await s.insertText('zz');
    await s.waitRow(1, 'zz', 50);
    await s.tapKey('Escape');
    await formShown(s);
    await s.tapKey('Up');
    await s.tapKey('Enter');
    await promptShown(s);
    await s.insertText(ref.name);
    await s.waitRow(1, ref.name, 50);
    await s.tapKey('Enter');
    const file = await s.download(ref.name + '.app');
    assert.deepEqual(file, ref.fileBytes, 'the downloaded file is not the terminal\'s');
    // No address set: the closing screen is the program's own, to the last row.
    await s.waitScreen('the closing screen at rest', (sc) => model.screenDifference(sc, ref.closingScreen) === null);
    assert.deepEqual(await s.page.evaluate('window.__focused'), [], 'the focus moved off the hidden field');

    // Landscape: the height is what limits; the keys stay below the screen.
    await s.emulatePhone({ width: PORTRAIT.height, height: PORTRAIT.width, dpr: PORTRAIT.dpr });
    await sleep(300);
    const landscape = await s.page.evaluate(LAYOUT_JS);
    checkPhoneLayout(landscape, 'landscape');
    assert.ok(landscape.line.bottom <= landscape.vh && landscape.screen.h > 0.75 * (landscape.vh - 80), 'the screen does not take the height: ' + JSON.stringify(landscape));
    // A tablet where a whole factor nearly fills the width: the whole factor.
    await s.emulatePhone({ width: 768, height: 1024, dpr: 2 });
    await sleep(300);
    const tablet = await s.page.evaluate(LAYOUT_JS);
    checkPhoneLayout(tablet, 'tablet');
    assert.equal(tablet.screen.w * tablet.dpr, 1440, 'not the whole factor 2: ' + JSON.stringify(tablet.screen));
    await s.emulatePhone(PORTRAIT);
    await sleep(300);
    await s.tapKey('Enter');
    assert.equal(await s.waitEnded(), 0);
    // The key that ended the run did not start another; a tap does.
    await sleep(300);
    assert.equal(await s.page.evaluate('appformPage.runs'), 1);
    await s.tapKey('Down');
    await s.page.waitFor('appformPage.runs === 2', 5000, 'a tap to start a new run');
    const errors = s.console.filter((l) => /^(error|exception|warning)/.test(l));
    assert.deepEqual(errors, [], 'the page said something on its console');
  } finally {
    await s.close();
  }
};

// 10,000 characters pasted into the hidden field on a phone: the keyboard buffer's 128 and the
// field's limit hold, and nothing spills into the next field.
cases.phone_paste = async (args) => {
  const s = await Session.open(args, { phone: PORTRAIT });
  try {
    await titleShown(s);
    await s.tapKey('Enter');
    await formShown(s);
    await sleep(200);
    const field = model.rowText(await s.screen(), 3, 15);
    const limit = field.indexOf(']');
    assert.ok(limit > 10 && /^\.+$/.test(field.slice(0, limit)), 'the first field is not where it was: ' + field);
    await s.insertText('x'.repeat(4000) + '\n' + 'y'.repeat(6000));
    const buffered = await s.page.evaluate('appformPage.run.module._appform_test_keys_buffered()');
    assert.ok(buffered <= 128 && buffered > 64, 'keys buffered after 10,000 pasted: ' + buffered);
    await s.page.waitFor('appformPage.run.module._appform_test_keys_buffered() === 0', 15000, 'the form to take the keys');
    const screen = await s.screen();
    assert.equal(model.rowText(screen, 3, 15, 15 + limit), 'x'.repeat(limit) + ']', 'the field\'s limit');
    assert.ok(!model.rowText(screen, 4).includes('y'), 'the paste spilled into the next field');
    assert.equal(await s.page.evaluate('document.getElementById("input").value'), '', 'the hidden field kept text');
    assert.equal(await s.page.evaluate('document.activeElement.id'), 'input');

    // Backspace held down repeats, and stops when let go.
    const b = await s.page.evaluate(`(() => { const r = document.querySelector('#keys button[aria-label="Backspace"]').getBoundingClientRect();
                                             return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`);
    await s.page.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [b] });
    await sleep(1500);
    await s.page.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    const left = async () => model.rowText(await s.screen(), 3, 15, 15 + limit).split('x').length - 1;
    await sleep(300);
    const afterHold = await left();
    assert.ok(limit - afterHold >= 3 && afterHold > 0, 'Backspace held 1.5 s took ' + (limit - afterHold) + ' of ' + limit);
    await sleep(600);
    assert.equal(await left(), afterHold, 'Backspace went on after it was let go');
    console.log(`Backspace held 1.5 s took ${limit - afterHold} characters`);
  } finally {
    await s.close();
  }
};

// --- Sent to the group ---

// A receiver of the test's own on another port (another origin): it answers the preflight for
// the origin `r.allow` and takes or refuses the file as `mode` says: 'take', 'refuse' (500),
// 'silent' (never answers), 'no-preflight' (refuses the OPTIONS), 'redirect' (307 to
// `elsewhere`), 'big' (200 and 10 MB, a little at a time). Every request it saw is in `r.seen`.
function receiver(mode, { elsewhere } = {}) {
  const r = { seen: [], allow: null, big: null };
  const server = http.createServer(receiverHandler(r, mode, elsewhere));
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      r.url = 'http://127.0.0.1:' + server.address().port + '/submit';
      r.close = () => {
        server.closeAllConnections();
        return new Promise((done) => server.close(done));
      };
      resolve(r);
    });
  });
}

function receiverHandler(r, mode, elsewhere) {
  return (req, res) => {
    const record = { method: req.method, url: req.url, headers: req.headers, body: null };
    r.seen.push(record);
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      record.body = Buffer.concat(chunks);
      const cors = req.headers.origin === r.allow ? { 'Access-Control-Allow-Origin': r.allow } : {};
      if (req.method === 'OPTIONS') {
        if (mode === 'no-preflight') {
          res.writeHead(404, { 'Content-Type': 'text/plain' });
          res.end('no');
          return;
        }
        res.writeHead(204, { ...cors, 'Access-Control-Allow-Methods': 'POST',
                             'Access-Control-Allow-Headers': 'Content-Type, Content-Disposition' });
        res.end();
        return;
      }
      if (mode === 'silent') return;
      if (mode === 'refuse') {
        res.writeHead(500, cors);
        res.end('refused');
      } else if (mode === 'redirect') {
        res.writeHead(307, { ...cors, Location: elsewhere });
        res.end();
      } else if (mode === 'big') {
        const total = 10 * 1024 * 1024, chunk = Buffer.alloc(65536, 0x61);
        r.big = { total, sent: 0, finished: false, closed: false };
        res.writeHead(200, { ...cors, 'Content-Type': 'application/octet-stream', 'Content-Length': total });
        res.on('finish', () => { r.big.finished = true; });
        res.on('close', () => { r.big.closed = true; });
        const step = () => {
          if (res.destroyed) return;
          if (r.big.sent >= total) {
            res.end();
            return;
          }
          res.write(chunk);
          r.big.sent += chunk.length;
          setTimeout(step, 10);
        };
        step();
      } else {
        res.writeHead(201, cors);
        res.end();
      }
    });
  };
}

// The name a Content-Disposition header carries in filename*=UTF-8''.
function nameOf(disposition) {
  const m = /^attachment; filename\*=UTF-8''(.*)$/.exec(disposition || '');
  return m ? decodeURIComponent(m[1]) : null;
}

// A page whose appform.json says `config` (a text as it is, else as JSON), sending to `r`.
async function submitPage(args, config, r, options = {}) {
  const s = await Session.open(args, { query: null, ...options });
  if (r) r.allow = s.site.origin;
  s.site.files['appform.json'] = typeof config === 'string' ? config : JSON.stringify(config);
  await s.goto('?hold-phase');
  return s;
}

// The shortest run to a file: the first role, no answers, Up from the first field to Done, the
// name typed as a phone's keyboard (or a paste) gives it.
async function quickRun(s, name) {
  await titleShown(s);
  await s.page.key('Enter');
  await formShown(s);
  await sleep(200);
  await s.page.key('ArrowUp');
  await s.page.key('Enter');
  await promptShown(s);
  await s.insertText(name);
  await s.waitRow(1, name, 50);
  await s.page.key('Enter');
  return s.download(name + '.app');
}

const RECEIVED = 'The group has received your application.';
const notReceived = (why) => 'Not received by the group (' + why + '); keep your downloaded file.';

async function waitLastRow(s, text, timeout = 10000) {
  await s.waitScreen(`"${text}" on the last row`, (sc) => model.rowText(sc, 25).trim() === text, timeout);
  // The canvas shows it too, in the program's VGA picture.
  await s.checkCanvas('the closing screen with the page\'s line');
}

function warnings(s) {
  return s.console.filter((l) => /^(error|exception|warning)/.test(l));
}

cases.submit = async (args) => {
  // Taken: the exact bytes and the name (every letter beyond ASCII here), nothing of the site's
  // cookies, no referrer; the closing screen's last row says so.
  let r = await receiver('take');
  let s = await submitPage(args, { submit: r.url }, r);
  try {
    const name = 'ÇüéΣßµ£Ω';
    const file = await quickRun(s, name);
    await waitLastRow(s, RECEIVED);
    const posts = r.seen.filter((q) => q.method === 'POST');
    assert.equal(posts.length, 1, 'posts: ' + posts.length);
    const post = posts[0];
    assert.deepEqual(post.body, file, 'the bytes received are not the file');
    assert.deepEqual(post.body, Buffer.from(await s.page.evaluate('Array.from(appformPage.file.bytes)')));
    assert.equal(nameOf(post.headers['content-disposition']), name + '.app');
    assert.equal(post.headers['content-type'], 'application/octet-stream');
    assert.equal(post.headers.origin, s.site.origin);
    assert.equal(post.headers.referer, undefined, 'the page\'s address was sent');
    assert.equal(post.url, '/submit');
    assert.ok(r.seen.some((q) => q.method === 'OPTIONS'), 'no preflight for another origin');
    // The rest of the closing screen is the program's: the line is laid over the last row only.
    const closing = await s.screen();
    for (let row = 1; row <= 24; row += 1) {
      assert.ok(!model.rowText(closing, row).includes('group has'), 'the line is on row ' + row);
    }
    assert.deepEqual(warnings(s), []);
    await s.page.key(' ');
    assert.equal(await s.waitEnded(), 0);
  } finally {
    await s.close();
    await r.close();
  }
  // On the site's own origin: no preflight, and still no cookies of the site's.
  const own = { seen: [], allow: null };
  const handler = receiverHandler(own, 'take');
  s = await submitPage(args, '{}', null, { handle: (req, res) => req.url === '/submit' && (handler(req, res), true) });
  try {
    own.allow = s.site.origin;
    s.site.files['appform.json'] = JSON.stringify({ submit: s.site.url + 'submit' });
    await s.goto('?hold-phase');
    await s.page.evaluate('document.cookie = "session=secret; path=/"');
    const file = await quickRun(s, 'own');
    await waitLastRow(s, RECEIVED);
    assert.deepEqual(own.seen.map((q) => q.method), ['POST']);
    assert.deepEqual(own.seen[0].body, file);
    assert.equal(own.seen[0].headers.cookie, undefined, 'the site\'s cookies were sent');
    assert.equal(own.seen[0].headers.referer, undefined, 'the page\'s address was sent');
  } finally {
    await s.close();
  }
  // Refused (500): the download stays, the row says so, one line on the console.
  r = await receiver('refuse');
  s = await submitPage(args, { submit: r.url }, r);
  try {
    const file = await quickRun(s, 'refused');
    await waitLastRow(s, notReceived('answer 500'));
    assert.equal(file.length > 0, true);
    assert.equal(warnings(s).length, 1, JSON.stringify(s.console));
    assert.match(warnings(s)[0], /not received at .*HTTP 500/);
  } finally {
    await s.close();
    await r.close();
  }
  // A preflight refused: the file itself is never sent.
  r = await receiver('no-preflight');
  s = await submitPage(args, { submit: r.url }, r);
  try {
    await quickRun(s, 'noflight');
    await waitLastRow(s, notReceived('no connection'));
    assert.deepEqual(r.seen.map((q) => q.method), ['OPTIONS']);
  } finally {
    await s.close();
    await r.close();
  }
};

cases.submit_timeout = async (args) => {
  // An address that takes the file and never answers: the row says it is on its way, then, when
  // the wait of 15 s is over, that it was not received; the download stays. The run may end
  // meanwhile: the line still comes, on the last screen, and leaving asks first until it has.
  const r = await receiver('silent');
  const s = await submitPage(args, { submit: r.url }, r);
  try {
    const file = await quickRun(s, 'silent');
    const sentAt = Date.now();
    assert.ok(file.length > 0);
    await waitLastRow(s, 'Sending your application to the group...');
    const leaving = `(() => { const e = new Event('beforeunload', { cancelable: true }); window.dispatchEvent(e); return e.defaultPrevented; })()`;
    assert.equal(await s.page.evaluate(leaving), true, 'leaving did not ask while the file was on its way');
    await s.page.key(' ');
    assert.equal(await s.waitEnded(), 0);
    await waitLastRow(s, notReceived('no answer in 15 s'), 25000);
    const waited = (Date.now() - sentAt) / 1000;
    assert.ok(waited >= 13 && waited < 20, 'the wait ended after ' + waited + ' s');
    assert.equal(await s.page.evaluate(leaving), false);
    assert.ok(r.seen.some((q) => q.method === 'POST'));
    assert.deepEqual(await s.download('silent.app'), file);
    console.log('the timeout\'s line came ' + waited.toFixed(1) + ' s after the file');
  } finally {
    await s.close();
    await r.close();
  }
};

cases.submit_bad_input = async (args) => {
  // Settings the page cannot use: one line on the console, nothing sent, the run as without.
  const elsewhere = await receiver('take');
  const bad = [
    ['{"submit": "https://apply.example.org/submit"', /not JSON/],
    [{ submit: 'http://example.org/submit' }, /neither https nor http to this machine/],
    [{ submit: elsewhere.url.replace('127.0.0.1', '127.0.0.2') }, /neither https nor http to this machine/],
    ['[1, 2]', /not an object/],
  ];
  try {
    for (const [config, why] of bad) {
      const s = await submitPage(args, config, null);
      try {
        await quickRun(s, 'bad');
        await s.waitScreen('the closing screen', (sc) => model.rowText(sc, 21).includes('Statement'));
        await sleep(300);
        assert.equal(await s.lastRow(), '', 'the last row of the closing screen for ' + JSON.stringify(config));
        const lines = warnings(s);
        assert.equal(lines.length, 1, JSON.stringify(config) + ': ' + JSON.stringify(s.console));
        assert.match(lines[0], why);
        assert.deepEqual(s.requests.filter((u) => !u.startsWith(s.site.url) && !/^(data|blob):/.test(u)), []);
      } finally {
        await s.close();
      }
    }
    assert.deepEqual(elsewhere.seen, []);

    // A redirect is not followed: the place it names never hears of the file.
    let r = await receiver('redirect', { elsewhere: elsewhere.url });
    let s = await submitPage(args, { submit: r.url }, r);
    elsewhere.allow = s.site.origin;
    try {
      await quickRun(s, 'moved');
      await waitLastRow(s, notReceived('a redirect'));
      assert.deepEqual(elsewhere.seen, [], 'the redirect was followed');
    } finally {
      await s.close();
      await r.close();
    }

    // An answer of 10 MB: received on its status, the body let go long before its end.
    r = await receiver('big');
    s = await submitPage(args, { submit: r.url }, r);
    try {
      await quickRun(s, 'big');
      await waitLastRow(s, RECEIVED);
      assert.ok(r.big.sent < r.big.total, 'the whole answer went before the page said so');
      await s.page.waitFor('true');
      const until = Date.now() + 10000;
      while (!r.big.closed && Date.now() < until) await sleep(50);
      assert.ok(r.big.closed && !r.big.finished, 'the page read the whole answer: ' + JSON.stringify(r.big));
      console.log(`of an answer of 10 MB, ${(r.big.sent / 1048576).toFixed(1)} MB went out before the page let it go`);
    } finally {
      await s.close();
      await r.close();
    }

    // A name with every character code page 437 shows, through the page's own sending.
    r = await receiver('take');
    s = await submitPage(args, { submit: r.url }, r);
    try {
      await titleShown(s);
      const name = model.CP437_PRINTABLE + '.app';
      const outcome = await s.page.evaluate(`appformSubmit.send(appformPage.submit, ${JSON.stringify(name)}, new Uint8Array([13, 10]))`);
      assert.deepEqual(outcome, { received: true, status: 201 });
      const post = r.seen.find((q) => q.method === 'POST');
      assert.equal(nameOf(post.headers['content-disposition']), name);
      assert.deepEqual(post.body, Buffer.from([13, 10]));
    } finally {
      await s.close();
      await r.close();
    }
  } finally {
    await elsewhere.close();
  }
};

// The example receiver (scripts/appform-receiver.py) behind the page: the file in its spool
// under the name typed, and a page of an origin it was not told refused at the preflight.
cases.receiver = async (args) => {
  if (spawnSync('sh', ['-c', 'command -v python3']).status !== 0) return skip('python3 is not installed');
  const script = path.join(__dirname, '..', '..', 'scripts', 'appform-receiver.py');
  const spool = fs.mkdtempSync(path.join(os.tmpdir(), 'appform-spool-'));
  const started = [];
  async function start(origin) {
    const child = spawn('python3', [script, '--origin', origin, '--spool', spool, '--port', '0'],
                        { stdio: ['ignore', 'pipe', 'pipe'] });
    started.push(child);
    let err = '';
    child.stderr.on('data', (d) => { err += d; });
    const url = await new Promise((resolve, reject) => {
      let out = '';
      child.stdout.on('data', (d) => {
        out += d;
        const m = /listening on (\S+)/.exec(out);
        if (m) resolve(m[1]);
      });
      child.on('exit', (code) => reject(new Error('the receiver ended with ' + code + ': ' + err)));
    });
    return { url, log: () => err };
  }
  try {
    let s = await Session.open(args, { query: null });
    try {
      const rx = await start(s.site.origin);
      s.site.files['appform.json'] = JSON.stringify({ submit: rx.url });
      await s.goto('?hold-phase');
      const name = 'Jané Ö';
      const file = await quickRun(s, name);
      await waitLastRow(s, RECEIVED);
      const stored = fs.readdirSync(spool);
      assert.equal(stored.length, 1, 'the spool: ' + JSON.stringify(stored));
      assert.match(stored[0], /^\d{8}T\d{6}Z-[0-9a-f]{8}-Jané Ö\.app$/);
      assert.deepEqual(fs.readFileSync(path.join(spool, stored[0])), file);
      assert.match(rx.log(), /stored .*Jané Ö\.app/);
    } finally {
      await s.close();
    }
    s = await Session.open(args, { query: null });
    try {
      const rx = await start('https://apply.example.org');
      s.site.files['appform.json'] = JSON.stringify({ submit: rx.url });
      await s.goto('?hold-phase');
      await quickRun(s, 'foreign');
      await waitLastRow(s, notReceived('no connection'));
      assert.equal(fs.readdirSync(spool).length, 1, 'a file from a page it was not told of');
    } finally {
      await s.close();
    }
  } finally {
    for (const child of started) child.kill();
    fs.rmSync(spool, { recursive: true, force: true });
  }
};

function skip(why) {
  console.log('SKIP: ' + why);
  return SKIP;
}

async function main() {
  const args = parseArgs(process.argv);
  const run = cases[args.case];
  if (!run || !args.site) {
    console.error('usage: web_test.js CASE --site DIR --reference BIN [--build DIR]; CASE: ' + Object.keys(cases).join(' '));
    return 2;
  }
  if (!fs.existsSync(path.join(args.site, 'index.html'))) return skip('no site at ' + args.site + ' (scripts/build-web.sh)');
  try {
    const b = await Browser.launch();
    await b.close();
  } catch (err) {
    return skip('chromium cannot start here: ' + err.message);
  }
  try {
    const r = await run(args);
    if (r === SKIP) return SKIP;
    console.log('PASS ' + args.case);
    return 0;
  } catch (err) {
    console.log('FAIL ' + args.case + ': ' + (err.stack || err));
    return 1;
  }
}

main().then((code) => process.exit(code));
