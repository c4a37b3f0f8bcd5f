// The web page's figures, printed beside their goals (not a test: a slow machine prints slow
// figures): the site's bytes by file, raw and gzip; load to the first frame from a local server;
// the title's reveal, the white flash and fade and the form's scroller cycle measured in the page
// from the canvas's own frames; the tab's CPU while idle on the form (the DevTools protocol's
// Performance.getMetrics) and its memory.
//   node bench/web_bench.js [--site build-web/site] [--loads N]
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

const { Browser, sleep } = require('../tests/web/cdp.js');
const { serve } = require('../tests/web/server.js');
const model = require('../tests/web/page_model.js');

const args = { site: path.join(__dirname, '..', 'build-web', 'site'), loads: '11' };
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];

function table(rows) {
  console.log('| Figure | Value | Goal | Met |');
  console.log('|---|---|---|---|');
  for (const r of rows) console.log('| ' + r.join(' | ') + ' |');
}

function median(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

function within(value, goal, share = 0.05) {
  return Math.abs(value - goal) <= goal * share ? 'yes' : 'no';
}

// Every frame the canvas shows from now on, with its time: the hook copies the program's screen.
const RECORD_JS = `(() => {
  window.__frames = [];
  appformPage.onBlit = () => {
    const m = appformPage.run.module;
    const at = m._appform_test_screen();
    window.__frames.push({ t: performance.now(), s: m.HEAPU8.slice(at, at + ${model.SCREEN_BYTES}) });
  };
})()`;
const FRAMES_JS = `window.__frames.map((f) => {
  let s = '';
  for (let i = 0; i < f.s.length; i += 4096) s += String.fromCharCode.apply(null, f.s.subarray(i, i + 4096));
  return { t: f.t, s: btoa(s) };
})`;

async function frames(page) {
  return (await page.evaluate(FRAMES_JS)).map((f) => ({ t: f.t, s: model.decode(f.s) }));
}

async function main() {
  // The site's bytes.
  const files = fs.readdirSync(args.site).sort();
  let total = 0, totalGzip = 0, core = 0, coreGzip = 0;
  console.log('The site (' + args.site + '):\n');
  console.log('| File | Bytes | gzip -9 |');
  console.log('|---|---|---|');
  for (const f of files) {
    const bytes = fs.readFileSync(path.join(args.site, f));
    const gz = zlib.gzipSync(bytes, { level: 9 }).length;
    console.log(`| ${f} | ${bytes.length} | ${gz} |`);
    total += bytes.length;
    totalGzip += gz;
    if (f !== 'Music.ZAV' && f !== 'vga-9x16.bin') {
      core += bytes.length;
      coreGzip += gz;
    }
  }
  console.log(`| all | ${total} | ${totalGzip} |\n`);

  const site = await serve(path.resolve(args.site));
  const browser = await Browser.launch();
  const rows = [['The site without the module and the font, gzip', `${(coreGzip / 1024).toFixed(0)} KB (${(core / 1024).toFixed(0)} KB raw)`, 'under 400 KB', coreGzip < 400 * 1024 ? 'yes' : 'no']];
  try {
    // Load to the first frame: from the navigation's start to the first picture on the canvas.
    const loads = [];
    for (let i = 0; i < Number(args.loads); i += 1) {
      const page = await browser.newPage();
      await page.send('Page.addScriptToEvaluateOnNewDocument', {
        source: `Object.defineProperty(window, 'appformPage', { configurable: true, set(v) {
          Object.defineProperty(window, 'appformPage', { value: v, writable: true });
          v.onBlit = () => { if (!window.__first) window.__first = performance.now(); };
        } });`,
      });
      await page.goto(site.url);
      loads.push(await page.waitFor('window.__first', 10000, 'the first frame'));
      await page.close();
    }
    rows.push(['Load to the first frame (median of ' + loads.length + ')', `${median(loads).toFixed(0)} ms (${Math.min(...loads).toFixed(0)} to ${Math.max(...loads).toFixed(0)})`, 'under 300 ms', median(loads) < 300 ? 'yes' : 'no']);

    // The reveal, the flash and the scroller, from the canvas's frames.
    const page = await browser.newPage();
    await page.send('Performance.enable');
    await page.send('Page.addScriptToEvaluateOnNewDocument', {
      source: `Object.defineProperty(window, 'appformPage', { configurable: true, set(v) {
        Object.defineProperty(window, 'appformPage', { value: v, writable: true });
        window.__frames = [];
        v.onBlit = () => {
          const m = v.run.module;
          const at = m._appform_test_screen();
          window.__frames.push({ t: performance.now(), s: m.HEAPU8.slice(at, at + ${model.SCREEN_BYTES}) });
        };
      } });`,
    });
    await page.goto(site.url);
    await page.waitFor('appformPage.run && appformPage.run.module && window.__frames.length > 30', 10000, 'the title');
    await sleep(1500);
    let f = await frames(page);
    // The reveal's first frame is the program's first: its cleared screen.
    const menu = f.findIndex((x) => model.rowText(x.s, 18).includes('BBS/FTP SiteOp'));
    const reveal = f[menu].t - f[0].t;
    rows.push(['Reveal, 20 steps of 30 ms (its first frame to the menu\'s)', `${reveal.toFixed(1)} ms`, '600 ms ± 5 %', within(reveal, 600)]);

    await page.evaluate(RECORD_JS);
    await page.key('Enter');
    await sleep(2500);
    f = await frames(page);
    const dacOf = (x) => Array.from(x.s.subarray(4000, 4000 + 18)).join(',');
    const flashStart = f.findIndex((x, i) => i > 0 && dacOf(x) !== dacOf(f[0]));
    const form = f.findIndex((x) => model.rowText(x.s, 2).includes('General Information'));
    const flash = f[form].t - f[flashStart].t;
    rows.push(['Flash and fade, 63 x 10 + 50 + 63 x 10 ms (to the form\'s first frame)', `${flash.toFixed(1)} ms`, '1310 ms ± 5 %', within(flash, 1310)]);

    // The idle form: the tab's CPU and memory with the music playing and nothing recorded, then
    // the scroller's cycle from the canvas's frames.
    await page.evaluate('appformPage.onBlit = null; window.__frames = []');
    const metrics = async () => Object.fromEntries((await page.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
    const m0 = await metrics();
    await sleep(12000);
    const m1 = await metrics();
    const playing = await page.evaluate('appformPage.run.node !== null');
    await page.evaluate(RECORD_JS);
    await sleep(12000);
    f = await frames(page);
    const rowsChanging = new Set();
    for (let i = 1; i < f.length; i += 1) {
      for (let r = 1; r <= 25; r += 1) if (model.rowText(f[i].s, r) !== model.rowText(f[i - 1].s, r)) rowsChanging.add(r);
    }
    const scrollRow = [...rowsChanging].find((r) => r !== 3) || [...rowsChanging][0];
    // A window with the one before it comes once a cycle (the whole text shows twice in it).
    const windows = [];
    for (const x of f) {
      const text = model.rowText(x.s, scrollRow);
      if (windows.length === 0 || windows[windows.length - 1].text !== text) windows.push({ t: x.t, text });
    }
    const pair = (i) => windows[i - 1].text + '|' + windows[i].text;
    const again = windows.findIndex((w, i) => i > 2 && pair(i) === pair(2));
    const cycle = again > 0 ? windows[again].t - windows[2].t : NaN;
    rows.push(['Scroller cycle, 100 steps (a window to the same window again)', `${cycle.toFixed(1)} ms`, '5500 ms ± 5 %', within(cycle, 5500)]);
    rows.push(['Form idle pass (the cycle / 100)', `${(cycle / 100).toFixed(1)} ms`, '55 ms ± 5 %', within(cycle / 100, 55)]);
    const cpu = (m1.TaskDuration - m0.TaskDuration) / (m1.Timestamp - m0.Timestamp);
    rows.push([`The tab's CPU idle on the form (its main thread, 12 s${playing ? ', the music playing' : ''})`, `${(cpu * 100).toFixed(2)} % of a core`, 'under 2 %', cpu < 0.02 ? 'yes' : 'no']);
    const wasm = await page.evaluate('appformPage.run.module.HEAPU8.length');
    rows.push(['Memory: JavaScript heap used / total', `${(m1.JSHeapUsedSize / 1048576).toFixed(1)} / ${(m1.JSHeapTotalSize / 1048576).toFixed(1)} MB`, '', '']);
    rows.push(['Memory: the program\'s wasm memory', `${(wasm / 1048576).toFixed(1)} MB`, '', '']);
    rows.push(['Canvas draws a second on the idle form', `${((f.length - 1) / ((f[f.length - 1].t - f[0].t) / 1000)).toFixed(1)}`, '', '']);
  } finally {
    await browser.close();
    await site.close();
  }
  console.log('Headless Chromium (' + (process.env.CHROMIUM || 'chromium') + '), the site from a local server:\n');
  table(rows);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
