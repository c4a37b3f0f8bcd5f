// The tests' view of the page: reading the program's screen and the canvas out of the page, the
// screen's text, and the VGA picture a screen must make (for the canvas to be checked against),
// drawn here by the VGA's rules from the site's own font file.
'use strict';

const crypto = require('node:crypto');

const SCREEN_BYTES = 80 * 25 * 2 + 256 * 3 + 4;
const TEXT_COLOUR_DAC = [0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63];
const CP437_HIGH =
  'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐' +
  '└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0';

// In the page: the screen the canvas shows (base64 of the test hook's bytes), or null.
const SCREEN_JS = `(() => {
  const run = appformPage.run;
  const m = run && run.module;
  const at = m && m._appform_test_screen();
  if (!at) return null;
  const bytes = m.HEAPU8.subarray(at, at + ${SCREEN_BYTES});
  let s = '';
  for (let i = 0; i < bytes.length; i += 4096) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 4096));
  return btoa(s);
})()`;

// In the page, at one moment: the screen and the canvas's own 720 x 400 pixels.
const CAPTURE_JS = `(() => {
  const screen = ${SCREEN_JS};
  const data = document.getElementById('screen').getContext('2d').getImageData(0, 0, 720, 400).data;
  let s = '';
  for (let i = 0; i < data.length; i += 8192) s += String.fromCharCode.apply(null, data.subarray(i, i + 8192));
  return { screen, pixels: btoa(s) };
})()`;

function decode(b64) {
  return b64 ? new Uint8Array(Buffer.from(b64, 'base64')) : null;
}

function screenKey(bytes) {
  return crypto.createHash('sha1').update(bytes).digest('hex');
}

// Every screen of a reference run, by key.
function screenSet(framesFile) {
  const set = new Set();
  for (let at = 0; at + SCREEN_BYTES <= framesFile.length; at += SCREEN_BYTES) {
    set.add(screenKey(framesFile.subarray(at, at + SCREEN_BYTES)));
  }
  return set;
}

function charOf(code) {
  return code >= 128 ? CP437_HIGH[code - 128] : code >= 32 && code < 127 ? String.fromCharCode(code) : code === 0 ? ' ' : '\ufffd';
}

// Row `row` (1-based) of a screen, from column `from`, as text.
function rowText(screen, row, from = 1, to = 80) {
  let s = '';
  for (let c = from; c <= to; c += 1) s += charOf(screen[((row - 1) * 80 + (c - 1)) * 2]);
  return s;
}

function cursorLines(shape) {
  if (shape & 0x2000) return null;
  let start = (shape >> 8) & 0x1f;
  let end = shape & 0x1f;
  if (start < 8 && end < 8) {
    start = end === start + 1 ? 2 * end : 2 * start + 1;
    end = 2 * end + 1;
  }
  end = Math.min(end, 15);
  return start > end ? null : [start, end];
}

// The 720 x 400 RGBA picture of a screen with the blink and the cursor held in their shown
// phase, from the glyph file (256 glyphs x 16 rows of 16-bit little-endian masks).
function render(screen, font) {
  const out = new Uint8Array(720 * 400 * 4);
  const dac = 4000;
  const colour = (c) => {
    const e = dac + TEXT_COLOUR_DAC[c] * 3;
    return [0, 1, 2].map((i) => Math.floor((screen[e + i] * 255 + 31) / 63));
  };
  const col = screen[4768], row = screen[4769], shape = screen[4770] | (screen[4771] << 8);
  const lines = col >= 1 && col <= 80 && row >= 1 && row <= 25 ? cursorLines(shape) : null;
  for (let i = 0; i < 2000; i += 1) {
    const ch = screen[2 * i], attr = screen[2 * i + 1];
    const fg = colour(attr & 15), bg = colour((attr >> 4) & 7);
    const cy = Math.floor(i / 80), cx = i % 80;
    const cursorHere = lines && cx === col - 1 && cy === row - 1;
    for (let y = 0; y < 16; y += 1) {
      const bits = font[(ch * 16 + y) * 2] | (font[(ch * 16 + y) * 2 + 1] << 8);
      for (let x = 0; x < 9; x += 1) {
        const lit = (cursorHere && y >= lines[0] && y <= lines[1]) || ((bits >> x) & 1) !== 0;
        const p = ((cy * 16 + y) * 720 + cx * 9 + x) * 4;
        const c = lit ? fg : bg;
        out[p] = c[0];
        out[p + 1] = c[1];
        out[p + 2] = c[2];
        out[p + 3] = 255;
      }
    }
  }
  return out;
}

// The first pixel where two pictures differ, as text, or null.
function firstDifference(a, b) {
  for (let i = 0; i < a.length; i += 1) {
    if (a[i] !== b[i]) {
      const p = Math.floor(i / 4);
      const x = p % 720, y = Math.floor(p / 720);
      return `pixel (${x}, ${y}) of cell (${Math.floor(x / 9) + 1}, ${Math.floor(y / 16) + 1}): ` +
             `canvas ${Array.from(a.subarray(p * 4, p * 4 + 3))} against ${Array.from(b.subarray(p * 4, p * 4 + 3))}`;
    }
  }
  return null;
}

// The first cell where two screens differ, as text, or null.
function screenDifference(a, b) {
  for (let i = 0; i < 2000; i += 1) {
    if (a[2 * i] !== b[2 * i] || a[2 * i + 1] !== b[2 * i + 1]) {
      return `cell (${(i % 80) + 1}, ${Math.floor(i / 80) + 1}): ${a[2 * i]}/${a[2 * i + 1]} against ${b[2 * i]}/${b[2 * i + 1]}`;
    }
  }
  for (let i = 4000; i < SCREEN_BYTES; i += 1) {
    if (a[i] !== b[i]) return i < 4768 ? `DAC entry ${Math.floor((i - 4000) / 3)}` : 'the cursor';
  }
  return null;
}

// Every character code page 437 shows from 32 to 255, in Unicode.
const CP437_PRINTABLE = Array.from({ length: 95 }, (_, i) => String.fromCharCode(32 + i)).join('') +
                        '\u2302' + CP437_HIGH;

module.exports = {
  CP437_HIGH, CP437_PRINTABLE, SCREEN_BYTES, SCREEN_JS, CAPTURE_JS, decode, screenKey, screenSet, rowText, render,
  firstDifference, screenDifference,
};
