#!/usr/bin/env python3
"""The real-terminal matrix: the program in xterm, rxvt-unicode and st under a virtual X server,
driven by real key events and judged from screenshots, the file it writes and the terminal's own
settings. One line per (terminal, TERM, check) row; rows named in known_failures.txt are reported
as KNOWN-FAIL. Exit 0 when no row fails unexpectedly, 77 (skipped) when no X server can run.

  matrix.py --appform build/appform --assets assets [--only GLOB] [--keep DIR] [--jobs N]
  matrix.py --list          the rows and what each checks
"""
import argparse
import concurrent.futures
import ctypes
import ctypes.util
import fnmatch
import json
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import traceback
import tty
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
# Faults put in on purpose (--mutate), to show that each check can fail.
MUTATE = [m for m in os.environ.get('APPFORM_MATRIX_MUTATE', '').split(',') if m]
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
SKIP = 77

# ---------------------------------------------------------------------------------------------
# The matrix: terminals (with the TERM each sets and any environment forced on the program) times
# checks. Palette and colour-depth rows are further configurations with an `env`.


class Config:
    def __init__(self, terminal, term, env=None):
        self.terminal, self.term, self.env = terminal, term, dict(env or {})

    @property
    def id(self):
        extra = ''.join(f'+{k}={v}' for k, v in sorted(self.env.items()))
        return f'{self.terminal}/{self.term}{extra}'


CONFIGS = [
    Config('xterm', 'xterm'),  # xterm's own default
    Config('xterm', 'xterm-256color'),
    Config('urxvt', 'rxvt-unicode-256color'),  # its own default
    Config('st', 'st-256color'),  # its own default
    Config('xfce4-terminal', 'xterm-256color'),  # VTE
    Config('konsole', 'xterm-256color'),
    Config('alacritty', 'alacritty'),
    Config('kitty', 'xterm-kitty'),
    Config('mlterm', 'mlterm'),
    Config('zutty', 'xterm-256color'),
    Config('screen', 'screen.xterm-256color'),  # GNU screen in xterm-256color
    Config('tmux', 'tmux-256color'),  # tmux in xterm
    Config('tmux-screen', 'screen'),  # GNU screen started inside tmux
    # Palette mode is stock xterm's default: the 16- and 256-colour encoders forced.
    Config('xterm', 'xterm', {'APPFORM_COLOURS': '16'}),
    Config('xterm', 'xterm-256color', {'APPFORM_COLOURS': '256'}),
]

CHECKS = [
    ('labels-title', 'title: logo, marquee and every menu label read back exactly and stand out '
                     'from their background; every blank cell shows the title\'s black'),
    ('labels-form', 'form (Coder): frames, headings, prompts, brackets, dots and scroller, row 25 '
                    'aside'),
    ('labels-done-plain', 'form: the plain " Done " button on row 25 is readable'),
    ('labels-done-selected', 'form: the highlighted (blinking) " Done " is readable in its '
                             'visible phase'),
    ('palette-exact', 'palette mode (stock xterm): the title\'s logo, marquee and menu in the '
                      'DAC\'s exact colours, as the program\'s own screenshot has them'),
    ('labels-prompt', 'file-name prompt: both lines readable'),
    ('labels-closing', 'closing screen: picture, heading and statement drawn as the model has '
                       'them'),
    ('flash', 'Enter on a role: greys stay grey through the flash, the screen turns white, then '
              'only greys, darkening to near black'),
    ('key-Up', 'Up: menu item 1 to " Quit "; field 2 to 1; field 1 to Done; prompt adds "H"'),
    ('key-Down', 'Down: " Quit " to item 1, one item per press; field 2 to 3'),
    ('key-Enter', 'Enter: role opens its form; next field; Done opens the prompt; prompt accepts'),
    ('key-Escape', 'Escape: nothing on the menu; form back to the title (answers kept); prompt '
                   'back to the form'),
    ('key-BackSpace', 'Backspace: nothing on the menu; removes the last character in a field and '
                      'at the prompt'),
    ('key-Home', 'Home: nothing on the menu; stores "G" in a field and at the prompt'),
    ('key-Delete', 'Delete: nothing on the menu; stores "S" in a field and at the prompt'),
    ('key-Insert', 'Insert: nothing on the menu; stores "R" in a field'),
    ('key-F1', 'F1: nothing on the menu; stores ";" in a field; on Done draws it plain, current'),
    ('key-Alt', 'Alt+F and Alt+X store "!" and "-" in a field, as the PC\'s Alt codes (0 and scan '
                'codes 33 and 45) make the field editor do'),
    ('key-letter', 'a letter: nothing on the menu; stored in a field and the name; ends the '
                   'closing screen with exit code 0'),
    ('file', 'the application file holds exactly the typed answers, CR LF lines'),
    ('terminal-stderr', 'what the terminal says about the bytes it was sent (its complaints about '
                        'sequences, on its standard error or output): none that a baseline run of '
                        'the same terminal without the program does not say too'),
    ('above-screen', 'nothing left above the screen: the lines the start pushes into the '
                     'scrollback are blank (where it can be read: tmux and GNU screen)'),
    ('end-normal', 'normal end: exit code 0, termios settings as before; in xterm and mlterm '
                   'Alt as ESC (DECRQM 1036) as before (their default, off)'),
    ('end-ctrlc', 'Ctrl-C on the menu: exit code 255, termios settings as before; in xterm and '
                  'mlterm Alt as ESC as before (the user\'s own, on)'),
    ('end-hup', 'kill -HUP on the menu: ends by SIGHUP (129), termios settings as before; in '
                'xterm and mlterm Alt as ESC as before (off)'),
    ('cursor-normal', 'normal end: cursor style as before (DECRQSS where answered, and its pixels: '
                      'same shape, steady)'),
    ('cursor-ctrlc', 'after Ctrl-C: cursor style as before'),
    ('cursor-hup', 'after kill -HUP: cursor style as before'),
    ('palette-back', 'after every ending the terminal\'s 16 palette colours (OSC 4, where '
                     'answered) are as before the start'),
]
CHECK_IDS = [c for c, _ in CHECKS]
ENDINGS = ['normal', 'ctrlc', 'hup']

# ---------------------------------------------------------------------------------------------
# What the screens show: the labels, prompts, limits, rows and statement below are copied by
# hand from the program's tables (a change there must be made here too); only the logo and the
# closing picture are parsed from the sources (read_art).

MENU = [' BBS/FTP SiteOp ', ' BBS/FTP Courier ', ' Coder ', ' Artist ', ' Supplier ', ' Quit ']
MARQUEE = bytes([249]).decode('cp437').join(['', '  Q  u  o  r  L  i  n  ',
                                              '  I  n  t  e  r  a  c  t  i  v  e  ', ''])
SCROLLER = 'QuOrLiN  iNtErAcTiVe  KiCkiNG aSS  iN  1997       '
GENERAL = [('Your Nick : ', 50), ('IRC Nick  : ', 50), ('Real Name : ', 50), ('Country   : ', 50),
           ('Real Email: ', 50), ('Age       : ', 2)]
CODER = [('Do you know C/VC/VB/Pascal/Asm/Delphi? ', 37), ('Can you code graphic demo? ', 3),
         ('Can you code windows application: ', 3), ('How many groups are you in as a coder? ', 1),
         ('Name those groups: ', 57), ('What can you offer to ZAV? ', 49), ('', 76), ('', 76),
         ('', 76)]
FIELD_ROWS = [3, 4, 5, 6, 7, 8, 15, 16, 17, 18, 19, 20, 21, 22, 23]
PROMPT_LINE = 'Type in an EIGHT LETTERS filename for your app: ['
HEADING = 'ZAV Commission Statement:'
STATEMENT = ('We are here to provide you the best appz/gamez.  We do not release everything.  '
             'We only release WORKING and AWESOME KICKASS WAREZ!')
DONE = ' Done '
DONE_COL = 38


def field_text(k, answer):
    """Field k (1-based) of the Coder form as drawn from column 2."""
    prompt, limit = (GENERAL + CODER)[k - 1]
    return prompt + '[' + answer + '.' * (limit - len(answer)) + ']'


def form_rows(answers):
    """The Coder form, rows 1..24, as 80-character strings (row 11, the scroller, as None)."""
    rows = {r: ' ' * 80 for r in range(1, 25)}
    rows[2] = ('\u2554' + '\u2550' * 27 + '\u2563 General Information \u2560' + '\u2550' * 28 +
               '\u2557')
    rows[9] = '\u255a' + '\u2550' * 78 + '\u255d'
    rows[14] = '\u2554' + '\u2550' * 35 + '\u2563 Coder \u2560' + '\u2550' * 34 + '\u2557'
    rows[24] = rows[9]
    for k in range(1, 16):
        text = field_text(k, answers.get(k, ''))
        rows[FIELD_ROWS[k - 1]] = ('\u2551' + text).ljust(79) + '\u2551'
    rows[11] = None
    return rows


def scroller_windows():
    n = len(SCROLLER)
    wins = {SCROLLER}
    for p in range(1, n):
        wins.add(SCROLLER[p - 1:n - 1] + SCROLLER[:p])
    return wins


def app_file(answers):
    lines = ['ZAV APPLICATION FORM']
    lines += [p + answers.get(k + 1, '') for k, (p, _) in enumerate(GENERAL)]
    lines += ['']
    lines += [p + answers.get(k + 7, '') for k, (p, _) in enumerate(CODER)]
    return ''.join(line + '\r\n' for line in lines).encode('cp437')


def read_art():
    """The logo and the closing picture as the sources keep them (UTF-8 glyph rows and, for the
    picture, a colour key per cell: upper case and '~' stand on the blue background)."""
    def literals(path, anchor):
        src = open(os.path.join(SOURCE_DIR, path), encoding='utf-8').read()
        body = src[src.index(anchor):]
        body = body[:body.index('};')]
        return [bytes(s, 'utf-8').decode('unicode_escape').encode('latin-1').decode('utf-8')
                for s in re.findall(r'"((?:[^"\\]|\\.)*)"', body)]
    logo = literals('src/title/logo.cpp', 'kArtUtf8[12]')
    pic = literals('src/closing/closing_art.cpp', 'kPicture[18]')
    if len(logo) != 12 or len(pic) != 36:
        raise RuntimeError('cannot read the logo or the closing picture from the sources')
    return logo, list(zip(pic[0::2], pic[1::2]))


# ---------------------------------------------------------------------------------------------
# Known failures: rows (glob patterns) expected to fail today, each with its reason.


def read_known(path):
    known = []
    if path and os.path.exists(path):
        for line in open(path, encoding='utf-8'):
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            pat, _, reason = line.partition(' ')
            known.append((pat, reason.strip() or 'listed'))
    return known


def known_reason(known, row_id):
    for pat, reason in known:
        if fnmatch.fnmatchcase(row_id, pat):
            return reason
    return None


# ---------------------------------------------------------------------------------------------
# X: a private Xvfb and screenshots through libX11 (a few milliseconds each, so a burst can follow
# the 10 ms steps of the flash).


class XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int),
                ('format', ctypes.c_int), ('data', ctypes.c_void_p), ('byte_order', ctypes.c_int),
                ('bitmap_unit', ctypes.c_int), ('bitmap_bit_order', ctypes.c_int),
                ('bitmap_pad', ctypes.c_int), ('depth', ctypes.c_int),
                ('bytes_per_line', ctypes.c_int), ('bits_per_pixel', ctypes.c_int)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [('x', ctypes.c_int), ('y', ctypes.c_int), ('width', ctypes.c_int),
                ('height', ctypes.c_int), ('rest', ctypes.c_char * 256)]


class X:
    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ['Xvfb', '-displayfd', str(w), '-screen', '0', '1024x768x24', '-nolisten', 'tcp'],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(w)
        num = b''
        deadline = time.time() + 10
        while not num.endswith(b'\n') and time.time() < deadline:
            if not select.select([r], [], [], 0.5)[0]:
                if self.proc.poll() is not None:
                    break
                continue
            c = os.read(r, 16)
            if not c:
                break
            num += c
        os.close(r)
        if not num.strip():
            self.close()
            raise RuntimeError('Xvfb did not start')
        self.display = ':' + num.decode().strip()
        lib = ctypes.util.find_library('X11')
        if not lib:
            raise RuntimeError('libX11 not found')
        x = self.x = ctypes.CDLL(lib)
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        # Xlib's default handler ends the process on any error: a window that went away
        # between two screenshots is told apart from a crash of the runner instead.
        self.x_error = None
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)

        def on_error(_dpy, event):
            # XErrorEvent: type, display, resourceid, serial, error_code, request_code, ...
            code = ctypes.cast(event, ctypes.POINTER(ctypes.c_ubyte))[32]
            self.x_error = code
            return 0
        self._on_error = handler_type(on_error)  # kept alive for as long as Xlib may call it
        x.XSetErrorHandler.argtypes = [handler_type]
        x.XSetErrorHandler(self._on_error)
        self.dpy = x.XOpenDisplay(self.display.encode())
        if not self.dpy:
            self.close()
            raise RuntimeError('cannot open the X display')

    def size(self, wid):
        wa = XWindowAttributes()
        if not self.x.XGetWindowAttributes(self.dpy, wid, ctypes.byref(wa)):
            raise RuntimeError('no such window')
        return wa.width, wa.height

    def grab(self, wid):
        self.x_error = None
        w, h = self.size(wid)
        img = self.x.XGetImage(self.dpy, wid, 0, 0, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            raise RuntimeError(f'XGetImage failed (X error {self.x_error}): the window is gone'
                               if self.x_error else 'XGetImage failed')
        im = img.contents
        if im.bits_per_pixel != 32 or im.byte_order != 0:
            raise RuntimeError('unexpected image format')
        data = ctypes.string_at(im.data, im.bytes_per_line * h)
        stride = im.bytes_per_line // 4
        self.x.XFree(ctypes.c_void_p(im.data))
        self.x.XFree(img)
        return Shot(w, h, stride, data, time.time())

    def close(self):
        if getattr(self, 'dpy', None):
            self.x.XCloseDisplay(self.dpy)
            self.dpy = None
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(3)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)


def rgb(p):
    return ((p >> 16) & 255, (p >> 8) & 255, p & 255)


def saturation(p):
    c = rgb(p)
    return max(c) - min(c)


def contrast(a, b):
    return max(abs(x - y) for x, y in zip(rgb(a), rgb(b)))


SATURATED = 16  # a pixel whose channels spread by more than this is not a grey
MIN_CONTRAST = 16  # a glyph colour this close to its background counts as not drawn


class Shot:
    """One screenshot: 32-bit pixels, 0x00RRGGBB."""

    def __init__(self, w, h, stride, data, t):
        self.w, self.h, self.stride, self.t = w, h, stride, t
        self.px = memoryview(data).cast('I')
        self.raw = data

    def pixel(self, x, y):
        return self.px[y * self.stride + x]

    def span(self, x0, x1, y):
        return self.px[y * self.stride + x0:y * self.stride + x1]

    def save_png(self, path):
        rows = []
        for y in range(self.h):
            line = self.raw[y * self.stride * 4:(y * self.stride + self.w) * 4]
            px = bytearray(self.w * 3)
            px[0::3], px[1::3], px[2::3] = line[2::4], line[1::4], line[0::4]
            rows.append(b'\0' + bytes(px))

        def chunk(kind, body):
            return (struct.pack('>I', len(body)) + kind + body +
                    struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF))
        with open(path, 'wb') as f:
            f.write(b'\x89PNG\r\n\x1a\n' +
                    chunk(b'IHDR', struct.pack('>IIBBBBB', self.w, self.h, 8, 2, 0, 0, 0)) +
                    chunk(b'IDAT', zlib.compress(b''.join(rows), 6)) + chunk(b'IEND', b''))


# ---------------------------------------------------------------------------------------------
# The cell grid and reading it back: glyph masks learnt from a calibration screen printed in the
# same terminal with the same font, so reading is exact (bitmap fonts, no anti-aliasing).

CAL_ROWS = [
    ''.join(chr(c) for c in range(0x21, 0x61)),
    ''.join(chr(c) for c in range(0x61, 0x7F)) + '\u00bb\u00ab' + MARQUEE[0] +
    '\u2554\u2557\u255a\u255d\u2550\u2551\u2563\u2560' +
    '\u00e6',  # what Alt+F types where the terminal sets the eighth bit
    '\u25a0\u2588\u2584\u2580\u2592\u2591\u2593\u258c\u2590',
]


class Grid:
    def __init__(self, x0, y0, cw, ch, smooth=False):
        self.x0, self.y0, self.cw, self.ch = x0, y0, cw, ch
        self.smooth = smooth
        self.templates = {}  # mask -> glyph
        self.tlist = []
        self.same = {}  # glyph -> the glyph this terminal draws identically, read in its place
        self.shades = {}  # shade glyph -> the share of its pixels set

    def canon(self, text):
        return ''.join(self.same.get(c, c) for c in text)

    @staticmethod
    def find(shot, smooth=False):
        """Cell (1,1) and (80,25) of the calibration screen are reverse-video blanks. The
        terminal's area is where the middle of the window's background colour reaches, up from
        a blank column near the right and left from a blank row (a tool bar may stand above)."""
        bg = shot.pixel(shot.w // 2, shot.h // 2)
        top, x = shot.h // 2, shot.w * 9 // 10
        while top > 0 and shot.pixel(x, top - 1) == bg:
            top -= 1
        left, y = shot.w // 2, shot.h // 2
        while left > 0 and shot.pixel(left - 1, y) == bg:
            left -= 1
        for y in range(top, min(shot.h, top + 40)):
            for x in range(left, min(shot.w, left + 40)):
                if shot.pixel(x, y) != bg:
                    c = shot.pixel(x, y)
                    cw = 0
                    while x + cw < shot.w and shot.pixel(x + cw, y) == c:
                        cw += 1
                    ch = 0
                    while y + ch < shot.h and shot.pixel(x, y + ch) == c:
                        ch += 1
                    g = Grid(x, y, cw, ch, smooth)
                    if x + 80 * cw > shot.w or y + 25 * ch > shot.h:
                        raise RuntimeError(f'window {shot.w}x{shot.h} smaller than 80x25 cells '
                                           f'of {cw}x{ch}')
                    last = g.cell(shot, 80, 25)
                    if set(last) != {c}:
                        raise RuntimeError('cell (80,25) is not where the grid says: the '
                                           'terminal is not 80x25')
                    return g
        raise RuntimeError('calibration marks not found')

    def cell(self, shot, col, row):
        x = self.x0 + (col - 1) * self.cw
        y = self.y0 + (row - 1) * self.ch
        out = []
        for j in range(self.ch):
            out.extend(shot.span(x, x + self.cw, y + j))
        return out

    def region(self, shot, col0, col1, row):
        """Pixels of cells col0..col1 of a row, as one list per pixel row."""
        x0 = self.x0 + (col0 - 1) * self.cw
        x1 = self.x0 + col1 * self.cw
        y = self.y0 + (row - 1) * self.ch
        return [shot.span(x0, x1, y + j) for j in range(self.ch)]

    @staticmethod
    def mode(pixels):
        counts = {}
        for p in pixels:
            counts[p] = counts.get(p, 0) + 1
        return max(counts, key=counts.get)

    def mask(self, pixels, bg):
        if not self.smooth:
            return int.from_bytes(bytes(p != bg for p in pixels), 'big')
        # Anti-aliased: the pixels nearer the glyph's colour than the background's.
        d = [contrast(p, bg) for p in pixels]
        top = max(d)
        return int.from_bytes(bytes(2 * v > top for v in d), 'big')

    def learn(self, shot):
        bg = self.mode(self.cell(shot, 40, 12))
        self.templates = {0: ' '}
        for r, text in enumerate(CAL_ROWS, start=2):
            for i, ch in enumerate(text):
                m = self.mask(self.cell(shot, i + 1, r), bg)
                if m == 0:
                    raise RuntimeError(f'calibration glyph {ch!r} drew nothing')
                if m in self.templates and self.templates[m] != ch:
                    # Two glyphs drawn the same (a shade as a translucent block): read as one.
                    self.same[ch] = self.templates[m]
                else:
                    self.templates[m] = ch
                if ch in '\u2591\u2592\u2593':
                    self.shades[ch] = bin(m).count('1') / (self.cw * self.ch)
        self.tlist = list(self.templates.items())

    def read_cell(self, pixels, bg=None):
        """The glyph in a cell, on the given background colour (else the cell's commonest)."""
        if bg is None:
            bg = self.mode(pixels)
        m = self.mask(pixels, bg)
        ch = self.templates.get(m)
        if ch is None:
            best, dist = '?', len(pixels) // (15 if self.smooth else 30) + 1
            for tm, tc in self.tlist:
                d = (tm ^ m).bit_count()
                if d < dist:
                    best, dist = tc, d
            if best == '?':
                # A shade drawn with a pattern anchored to the window, not the cell (Konsole):
                # known by the share of its pixels set.
                share = bin(m).count('1') / len(pixels)
                near = [(abs(share - v), c) for c, v in self.shades.items() if abs(share - v) < .04]
                if near:
                    best = min(near)[1]
            ch = best
        return ch, bg, m

    def read(self, shot, row, col0, n, bg=None):
        return ''.join(self.read_cell(self.cell(shot, c, row), bg)[0]
                       for c in range(col0, col0 + n))


def judge_text(grid, shot, row, col0, expected, bg=None, skip=()):
    """Problems with a label: each cell must read back as the model's glyph, and a glyph's
    colour must stand out from the cell's background."""
    problems = []
    got_line = []
    worst = None
    expected = grid.canon(expected)
    for i, want in enumerate(expected):
        col = col0 + i
        if (col, row) in skip:
            got_line.append(want)
            continue
        pixels = grid.cell(shot, col, row)
        b = bg(col, row) if callable(bg) else bg
        if want != ' ' and ('erase' in MUTATE or 'contrast' in MUTATE):
            back = Grid.mode(pixels) if b is None else b
            pixels = [back if 'erase' in MUTATE or p == back else back ^ 1 for p in pixels]
        got, cell_bg, m = grid.read_cell(pixels, b)
        got_line.append(got)
        if got != want:
            continue
        if want != ' ' and m:
            fg = (max(pixels, key=lambda p: contrast(p, cell_bg)) if grid.smooth else
                  Grid.mode([p for p in pixels if p != cell_bg]))
            c = contrast(fg, cell_bg)
            if worst is None or c < worst[0]:
                worst = (c, col, rgb(fg), rgb(cell_bg))
    got_line = ''.join(got_line)
    if got_line != expected:
        bad = [i for i, (a, b) in enumerate(zip(got_line, expected)) if a != b]
        problems.append(f'row {row} from col {col0 + bad[0]}: read {got_line[bad[0]:bad[0] + 24]!r}'
                        f' where the model has {expected[bad[0]:bad[0] + 24]!r}')
    if worst and worst[0] < MIN_CONTRAST:
        problems.append(f'row {row} col {worst[1]}: glyph {worst[2]} on {worst[3]} '
                        f'(contrast {worst[0]})')
    return problems


# ---------------------------------------------------------------------------------------------
# Inside the terminal: a wrapper shell script, and a probe that reads the cursor style back.


def probe(out_path):
    """DECRQSS for the cursor style, fenced by DA1; writes the answer (or 'none'). Where
    ALT_MODE is set (xterm, mlterm), DECRQM 1036 too: whether Alt sends ESC."""
    fd = os.open('/dev/tty', os.O_RDWR | os.O_NOCTTY)
    old = termios.tcgetattr(fd)
    answer = b''
    try:
        tty.setraw(fd, termios.TCSANOW)
        os.write(fd, b'\x1bP$q q\x1b\\' +
                 b''.join(b'\x1b]4;%d;?\x1b\\' % i for i in range(16)) +
                 (b'\x1b[?1036$p' if os.environ.get('ALT_MODE') else b'') + b'\x1b[c')
        deadline = time.time() + 2.0
        while time.time() < deadline and not re.search(rb'\x1b\[\?[0-9;]*c', answer):
            if select.select([fd], [], [], 0.1)[0]:
                answer += os.read(fd, 256)
    finally:
        termios.tcsetattr(fd, termios.TCSANOW, old)
        os.close(fd)
    m = re.search(rb'\x1bP([01])\$r([^\x1b]*)\x1b\\', answer)
    with open(out_path, 'w') as f:
        f.write(f'{m.group(1).decode()}$r{m.group(2).decode("latin-1")}' if m else 'none')
    alt = re.search(rb'\x1b\[\?1036;(\d)\$y', answer)
    with open(out_path + '.alt', 'w') as f:
        f.write({b'1': 'set', b'2': 'reset'}.get(alt.group(1), alt.group(1).decode())
                if alt else 'none')
    colours = re.findall(rb'\x1b\]4;(\d+);(rgb:[0-9a-fA-F/]+)', answer)
    with open(out_path + '.palette', 'w') as f:
        f.write(' '.join(f'{i.decode()}={c.decode()}' for i, c in colours) or 'none')


WRAPPER = r'''#!/bin/sh
# Runs inside the terminal: calibration, then the program once per way of ending it.
C="$1"; shift
waitfor() { while [ ! -e "$1" ]; do sleep 0.02; done; }
trap ':' INT
echo $$ > "$C/wrapper.pid"
echo "$WINDOWID" > "$C/winid.tmp"; mv "$C/winid.tmp" "$C/winid"
echo "$TERM" > "$C/term"; stty size > "$C/size"
cat "$C/calibration"; touch "$C/cal.ready"; waitfor "$C/cal.done"
cd "$RUNDIR"
for run in normal ctrlc hup; do
  printf '\033[0m\033[2J\033[H\033[2 q\033[?25h'
  # Alt as the user has it: the terminal's default, and once their own metaSendsEscape.
  if [ -n "$ALT_MODE" ]; then
    if [ $run = ctrlc ]; then printf '\033[?1036h'; else printf '\033[?1036l'; fi
  fi
  stty -g > "$C/$run.stty.before"
  "$PY" "$MATRIX" --probe "$C/$run.cursor.before"
  printf '\033[2J\033[3;5H'; touch "$C/$run.obs.ready"; waitfor "$C/$run.obs.done"
  touch "$C/$run.ready"; waitfor "$C/$run.go"
  [ -n "$MUTATE_BEFORE" ] && eval "$MUTATE_BEFORE"
  sh -c 'echo $$ > "$1"; exec env SDL_AUDIODRIVER=dummy '"$APPENV"' "$2"' \
     sh "$C/$run.pid" "$APPFORM"
  echo $? > "$C/$run.code"
  [ -n "$MUTATE_AFTER" ] && eval "$MUTATE_AFTER"
  stty -g > "$C/$run.stty.after"
  "$PY" "$MATRIX" --probe "$C/$run.cursor.after"
  printf '\033[2J\033[3;5H'; touch "$C/$run.after.ready"; waitfor "$C/$run.after.done"
  stty "$(cat "$C/$run.stty.before")"
done
touch "$C/all.done"
'''

# The same terminal without the program: what it prints on its standard error anyway.
BASELINE = r'''#!/bin/sh
C="$1"
echo "$WINDOWID" > "$C/winid.tmp"; mv "$C/winid.tmp" "$C/winid"
cat "$C/calibration"; touch "$C/base.ready"
while [ ! -e "$C/base.done" ]; do sleep 0.02; done
printf '\033[0m\033[2J\033[H\033[2 q\033[?25h'  # as the real session sets up each run
"$PY" "$MATRIX" --probe "$C/base.probe"
printf '\033[2J\033[3;5H'
'''

XLFD_9X18 = '-misc-fixed-medium-r-normal--18-120-100-100-c-90-iso10646-1'
XTERM = ['xterm', '+sb', '-b', '0', '-fn', XLFD_9X18]
# The multiplexers' xterm has a default background that is not black (as many users' themes
# have), so that a cell the program never painted shows in it (GNU screen dropped one) and the
# title's blank cells are judged on their black. Not the plain xterm rows: in palette mode each
# palette write makes xterm redraw the window, and a screenshot during the redraw shows rows
# not yet redrawn in the window's background.
MUX_XTERM = XTERM + ['-bg', '#203050']

# Fontconfig for the terminals that draw outline fonts through it: glyphs without anti-aliasing
# or sub-pixel colour, so that every pixel is a cell's foreground or background.
FONTS_CONF = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <match target="font">
    <edit name="antialias" mode="assign"><bool>false</bool></edit>
    <edit name="hinting" mode="assign"><bool>true</bool></edit>
    <edit name="hintstyle" mode="assign"><const>hintfull</const></edit>
    <edit name="rgba" mode="assign"><const>none</const></edit>
  </match>
</fontconfig>
"""
# Files a terminal reads from its (private) home: only what a screenshot needs (no tool bars)
# and F1 left to the program rather than the terminal's help.
HOME_FILES = {
    'xfce4-terminal': {'.config/xfce4/terminal/accels.scm':
                       '(gtk_accel_path "<Actions>/terminal-window/contents" "")\n'},
    'screen': {'screenrc': 'source /etc/screenrc\nstartup_message off\n'},
}


class Terminal:
    """How a terminal is started at 80 x 25 with its own default TERM: `argv(script, ctl)`. A
    multiplexer runs in an xterm, which is the window the screenshots read. `smooth`: its
    glyphs are anti-aliased whatever fontconfig says, so cells are read by thresholding between
    background and glyph colour. `escape_pause`: the silence after a lone Escape, longer where
    a multiplexer waits for the rest of a sequence (tmux: 500 ms). `history`: which
    multiplexer's scrollback can be read. `complaints`: the lines in which the terminal says
    what it made of the bytes it was sent (a sequence it does not know, a colour it cannot
    parse), on its standard error or output; every other line (its start and end, its session
    bus, its fonts) is not the program's. `asked`: among those, the ones about the start-up
    queries, which the program sends on purpose to learn what the terminal has. `silent`: why a
    terminal without complaint lines cannot be judged. `alt_mode`: it reports whether Alt sends
    ESC (DECRQM 1036), which the program sets while it runs: each end must leave it as the user
    had it (the terminal's default, and once the user's own metaSendsEscape set)."""

    def __init__(self, name, package, argv, env=None, smooth=False, escape_pause=0.25,
                 history=None, note='', complaints=(), asked=(), silent='', alt_mode=False):
        self.name, self.package, self.argv, self.env = name, package, argv, dict(env or {})
        self.smooth, self.escape_pause, self.history = smooth, escape_pause, history
        self.note = note
        self.complaints = [re.compile(c) for c in complaints]
        self.asked = [re.compile(a) for a in asked]
        self.silent = silent
        self.alt_mode = alt_mode

    def binaries(self):
        return [b for b in self.argv('W', 'C') if b in BINARY_PACKAGES]


SCREEN = ['screen', '-S', 'matrix']
TMUX = ['tmux', '-L', 'matrix', '-f', '/dev/null', 'new-session', '-s', 'm']


BINARY_PACKAGES = {'xterm': 'xterm', 'urxvt': 'rxvt-unicode', 'st': 'stterm',
                   'dbus-run-session': 'dbus', 'xfce4-terminal': 'xfce4-terminal',
                   'konsole': 'konsole', 'alacritty': 'alacritty', 'kitty': 'kitty',
                   'mlterm': 'mlterm', 'zutty': 'zutty', 'screen': 'screen', 'tmux': 'tmux'}
GL = {'LIBGL_ALWAYS_SOFTWARE': '1'}
FC = {'FONTCONFIG_FILE': '{home}/fonts.conf'}

TERMINALS = {t.name: t for t in [
    Terminal('xterm', 'xterm', lambda w, c: XTERM + ['-geometry', '80x25', '-e', w, c],
             silent='xterm passes over a sequence it does not know without a word',
             alt_mode=True),
    Terminal('urxvt', 'rxvt-unicode', lambda w, c: ['urxvt', '+sb', '-b', '0', '-geometry',
                                                       '80x25', '-fn', XLFD_9X18, '-e', w, c],
             complaints=[r'^urxvt: unable to (parse|allocate) colou?r']),
    Terminal('st', 'stterm', lambda w, c: [
        'st', '-g', '80x25', '-f', 'DejaVu Sans Mono:pixelsize=16:antialias=false', '-e', w, c],
        complaints=[r'^erresc: ']),
    Terminal('xfce4-terminal', 'xfce4-terminal', lambda w, c: [
        'dbus-run-session', '--', 'xfce4-terminal', '--disable-server', '--hide-menubar',
        '--hide-toolbar', '--hide-scrollbar', '--geometry=80x25', '--font=DejaVu Sans Mono 12',
        '-x', w, c], env=FC,
        silent='VTE names a sequence it does not know only in a debug build (VTE_DEBUG), not '
               "in Debian's"),
    # Its debug category on: Konsole names every sequence it cannot decode there.
    Terminal('konsole', 'konsole', lambda w, c: [
        'konsole', '--nofork', '--hide-menubar', '--hide-tabbar', '-p', 'TerminalColumns=80',
        '-p', 'TerminalRows=25', '-p', 'ScrollBarPosition=2', '-p', 'AntiAliasFonts=false',
        '-p', 'Font=DejaVu Sans Mono,12,-1,5,50,0,0,0,0,0', '-e', w, c],
        env=dict(FC, QT_QPA_PLATFORM='xcb', QT_LOGGING_RULES='org.kde.konsole.debug=true'),
        complaints=[r'Undecodable sequence'],
        asked=[r'Undecodable sequence: CSI \?2026\$p$']),  # DECRQM: synchronized output
    Terminal('alacritty', 'alacritty', lambda w, c: [
        'alacritty', '-o', 'window.dimensions.columns=80', '-o', 'window.dimensions.lines=25',
        '-e', w, c], env=dict(FC, **GL),
        silent='Alacritty names a sequence it does not know only at its debug level, and a '
               'string byte by byte'),
    Terminal('kitty', 'kitty', lambda w, c: [
        'kitty', '--config', 'NONE', '-o', 'initial_window_width=80c', '-o',
        'initial_window_height=25c', '-o', 'remember_window_size=no', '-o',
        'font_family=DejaVu Sans Mono', w, c], env=dict(FC, **GL), smooth=True,
        complaints=[r'\[PARSE ERROR\]',
                    r'Pending mode stop command issued while not in pending mode']),
    Terminal('mlterm', 'mlterm', lambda w, c: [
        'mlterm', '-g', '80x25', '--aa=false', '--sbmod=none', '-e', w, c],
        silent='mlterm passes over a sequence it does not know without a word', alt_mode=True),
    # On its standard output: "E [vterm.icc: 91] Error: Unhandled input char ...".
    Terminal('zutty', 'zutty', lambda w, c: ['zutty', '-geometry', '80x25', '-e', w, c],
             env=GL, complaints=[r'^[EW] \[vterm'],
             asked=[r"Escape sequence so far: '\\e\[\?2026\$'"]),  # DECRQM
    # Multiplexers, read through the xterm they run in.
    # In an xterm that says it has 256 colours: under TERM=xterm screen maps them down to 8
    # with a mapping that is not monotonic (the fade flickers light, dark, light grey).
    Terminal('screen', 'screen', lambda w, c: MUX_XTERM + ['-tn', 'xterm-256color', '-geometry',
                                                          '80x25', '-e'] + SCREEN + [w, c],
             env={'SCREENRC': '{home}/screenrc', 'SCREENDIR': '{home}/s'}, escape_pause=0.8,
             history='screen', note='GNU screen in an xterm with TERM=xterm-256color',
             silent='GNU screen says nothing of a sequence it does not know, nor does its xterm'),
    Terminal('tmux', 'tmux', lambda w, c: MUX_XTERM + ['-geometry', '80x26', '-e'] + TMUX +
             [w, c], env={'TMUX_TMPDIR': '{home}'}, escape_pause=0.8, history='tmux',
             note='tmux with its defaults: status line on row 26 of an 80 x 26 xterm',
             silent='tmux says nothing of a sequence it does not know, nor does its xterm'),
    Terminal('tmux-screen', 'tmux', lambda w, c: MUX_XTERM + ['-geometry', '80x26', '-e'] +
             TMUX + SCREEN + [w, c],
             env={'TMUX_TMPDIR': '{home}', 'SCREENRC': '{home}/screenrc',
                  'SCREENDIR': '{home}/s'}, escape_pause=0.8, history='screen',
             silent='GNU screen and tmux say nothing of a sequence they do not know, nor does '
                    'their xterm'),
]}
HOME_FILES['tmux-screen'] = HOME_FILES['screen']


def terminal_argv(cfg, script, ctl):
    argv = TERMINALS[cfg.terminal].argv(script, ctl)
    if cfg.terminal == 'xterm' and cfg.term != 'xterm':
        argv[1:1] = ['-tn', cfg.term]
    return argv


def terminal_env(cfg, home):
    t = TERMINALS[cfg.terminal]
    for rel, text in HOME_FILES.get(cfg.terminal, {}).items():
        path = os.path.join(home, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as f:
            f.write(text)
    with open(os.path.join(home, 'fonts.conf'), 'w') as f:
        f.write(FONTS_CONF)
    os.makedirs(os.path.join(home, 's'), mode=0o700, exist_ok=True)
    os.chmod(home, 0o700)  # a runtime and socket folder must be private
    env = {k: v.replace('{home}', home) for k, v in t.env.items()}
    env['XDG_RUNTIME_DIR'] = home
    return env


# ---------------------------------------------------------------------------------------------
# One configuration: a terminal under its own X server, three runs of the program.


class StepFailed(Exception):
    pass


class CannotStart(Exception):
    """The terminal ends before it runs anything: its rows are skipped, with this reason."""


class Session:
    def __init__(self, cfg, appform, assets, keep, contact):
        self.cfg, self.appform, self.assets, self.keep = cfg, appform, assets, keep
        self.contact = contact
        self.results = {c: [] for c in CHECK_IDS}  # check -> [(ok, text)]
        self.notes = []
        self.procs = []
        self.x = None

    # -- results
    def record(self, check, ok, text):
        """ok: True, False, or None where the check cannot be made in this terminal."""
        self.results[check].append((None if ok is None else bool(ok), text))

    def snap(self, shot, name):
        if self.keep and shot is not None:
            safe = self.cfg.id.replace('/', '_').replace('=', '-')
            os.makedirs(self.keep, exist_ok=True)
            shot.save_png(os.path.join(self.keep, f'{safe}-{name}.png'))

    # -- plumbing
    def wait_file(self, name, timeout):
        path = os.path.join(self.ctl, name)
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(path):
                return True
            if self.term_proc.poll() is not None:
                raise StepFailed(f'the terminal ended (exit {self.term_proc.returncode})')
            time.sleep(0.02)
        return False

    def touch(self, name):
        open(os.path.join(self.ctl, name), 'w').close()

    def ctl_read(self, name):
        try:
            return open(os.path.join(self.ctl, name)).read().strip()
        except OSError:
            return None

    def grab(self):
        return self.x.grab(self.wid)

    def key(self, *names, pause=0.0):
        swap = dict(m[4:].split('=', 1) for m in MUTATE if m.startswith('key:'))
        for n in names:
            n = swap.get(n, n)
            subprocess.run(['xdotool', 'key', '--clearmodifiers', n], env=self.xenv,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
            # A lone Escape is known by a short silence after it.
            time.sleep(TERMINALS[self.cfg.terminal].escape_pause if n == 'Escape' else pause)

    def wait_for(self, pred, timeout, what):
        """Polls screenshots until pred(shot) holds; returns the shot, else raises."""
        deadline = time.time() + timeout
        last = None
        while True:
            last = self.grab()
            try:
                if pred(last):
                    return last
            except Exception:
                pass
            if time.time() > deadline:
                self.last_failed_shot = last
                raise StepFailed(f'{what}: not seen within {timeout:.0f} s; the screen shows '
                                 f'{self.describe(last)}')
            time.sleep(0.03)

    def describe(self, shot):
        lines = []
        for r in range(1, 26):
            t = self.grid.read(shot, r, 1, 80).rstrip()
            if t:
                lines.append(f'{r}:{t[:60]!r}')
        return '; '.join(lines[:6]) or 'nothing'

    # -- screen predicates
    def menu_selected(self, shot):
        """The selected menu item 1..6, or None unless the menu reads back exactly with one."""
        sel = None
        for i, label in enumerate(MENU):
            got = self.grid.read(shot, 18 + i, 31, len(label) + 2)
            if got == '\u00bb' + label + '\u00ab':
                if sel:
                    return None
                sel = i + 1
            elif got != ' ' + label + ' ':
                return None
        return sel

    def is_form(self, shot, answers=None):
        if self.grid.read(shot, 14, 1, 80) != form_rows({})[14]:
            return False
        return all(self.field_is(k, a)(shot) for k, a in (answers or {}).items())

    def reads(self, shot, row, col0, text, cursor=None):
        """Whether a row reads text from col0; the cell the cursor stands on (the program shows
        its own cursor shape there) may read as anything."""
        got = self.grid.read(shot, row, col0, len(text))
        if cursor is not None and col0 <= cursor < col0 + len(text):
            i = cursor - col0
            got = got[:i] + text[i] + got[i + 1:]
        return got == text

    def field_is(self, k, answer):
        text = field_text(k, answer)
        cursor = 2 + len(text) - (GENERAL + CODER)[k - 1][1] - 1 + len(answer)
        return lambda s: self.reads(s, FIELD_ROWS[k - 1], 2, text, cursor)

    def prompt_is(self, name):
        text = PROMPT_LINE + name + '.' * (8 - len(name)) + ']'
        return lambda s: self.reads(s, 1, 1, text, 50 + len(name))

    def done_cells(self, shot):
        return tuple(tuple(self.grid.cell(shot, c, 25)) for c in range(DONE_COL, DONE_COL + 6))

    # -- start
    def launch(self, script, ctl, ready, err_name, env):
        """Starts the terminal on a script; waits (generously) until the script runs."""
        err_path = os.path.join(self.ctl, err_name)
        with open(err_path, 'w') as err:
            proc = subprocess.Popen(terminal_argv(self.cfg, script, ctl), env=env,
                                    stdout=err, stderr=subprocess.STDOUT,
                                    start_new_session=True, cwd=self.home)
        self.procs.append(proc)
        deadline = time.time() + 40
        while not os.path.exists(os.path.join(ctl, ready)):
            if proc.poll() is not None:
                lines = open(err_path, errors='replace').read().strip().splitlines()
                raise CannotStart(f'{self.cfg.terminal} ended at its start (exit '
                                  f'{proc.returncode})' +
                                  (f': {lines[-1][:160]}' if lines else ''))
            if time.time() > deadline:
                raise StepFailed(f'{self.cfg.terminal} did not run its script within 40 s')
            time.sleep(0.02)
        return proc

    def baseline(self, env):
        """The terminal once without the program, for what its standard error says anyway."""
        ctl = os.path.join(self.ctl, 'base')
        os.makedirs(ctl)
        shutil.copy(os.path.join(self.ctl, 'calibration'), ctl)
        script = os.path.join(ctl, 'baseline.sh')
        with open(script, 'w') as f:
            f.write(BASELINE)
        os.chmod(script, 0o755)
        proc = self.launch(script, ctl, 'base.ready', 'baseline.stderr', env)
        wid = int(open(os.path.join(ctl, 'winid')).read())
        deadline = time.time() + 20
        while True:  # drawn: the same screens as the real session shows before each start
            try:
                Grid.find(self.x.grab(wid))
                break
            except RuntimeError:
                if time.time() > deadline:
                    break
                time.sleep(0.1)
        open(os.path.join(ctl, 'base.done'), 'w').close()
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            self.notes.append('baseline: the terminal did not close when its script ended')

    def start(self):
        self.x = X()
        self.xenv = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'DISPLAY': self.x.display,
                     'LANG': 'C.UTF-8', 'HOME': self.home}
        env = dict(self.xenv)
        env.update(terminal_env(self.cfg, self.home))
        env.update({'PY': sys.executable, 'MATRIX': os.path.abspath(__file__),
                    'RUNDIR': self.rundir, 'APPFORM': self.appform,
                    'ALT_MODE': '1' if TERMINALS[self.cfg.terminal].alt_mode else '',
                    'APPENV': ' '.join(f'{k}={v}' for k, v in sorted(self.cfg.env.items())),
                    'MUTATE_BEFORE': "printf 'p'" if 'stray' in MUTATE else '',
                    'MUTATE_AFTER': '; '.join(
                        (['stty -echo'] if 'stty' in MUTATE else []) +
                        (["printf '\\033[4 q'"] if 'cursor' in MUTATE else []))})
        script = os.path.join(self.ctl, 'wrapper.sh')
        with open(script, 'w') as f:
            f.write(WRAPPER)
        os.chmod(script, 0o755)
        cal = ('\033[?25l\033[2J\033[H\033[7m \033[0m' +
               ''.join(f'\033[{r};1H{t}' for r, t in enumerate(CAL_ROWS, start=2)) +
               '\033[25;80H\033[7m \033[0m')
        with open(os.path.join(self.ctl, 'calibration'), 'w', encoding='utf-8') as f:
            f.write(cal)
        self.baseline(env)
        self.term_proc = self.launch(script, self.ctl, 'cal.ready', 'terminal.stderr', env)
        self.wid = int(self.ctl_read('winid'))
        if self.ctl_read('term') != self.cfg.term:
            raise StepFailed(f'TERM is {self.ctl_read("term")!r}, not {self.cfg.term!r}')
        if self.ctl_read('size') != '25 80':
            raise StepFailed(f'the terminal opened at {self.ctl_read("size")!r} (rows cols), '
                             'not 25 80')
        subprocess.run(['xdotool', 'windowfocus', '--sync', str(self.wid)], env=self.xenv,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
        deadline = time.time() + 20
        while True:
            time.sleep(0.1)
            shot = self.grab()
            try:
                self.grid = Grid.find(shot, TERMINALS[self.cfg.terminal].smooth)
                self.grid.learn(shot)
                break
            except RuntimeError as e:
                if time.time() > deadline:
                    self.snap(shot, 'calibration')
                    raise StepFailed(f'calibration: {e}')
        self.snap(shot, 'calibration')
        g = self.grid
        self.notes.append(f'window {shot.w}x{shot.h}, cells {g.cw}x{g.ch} from ({g.x0},{g.y0})')
        if TERMINALS[self.cfg.terminal].note:
            self.notes.append(TERMINALS[self.cfg.terminal].note)
        self.touch('cal.done')

    def observe_cursor(self, name):
        """The cursor cell (5,3) over 1.2 s, as a sequence of distinct looks."""
        if not self.wait_file(name + '.ready', 15):
            raise StepFailed(f'wrapper did not reach {name}')
        # Until the terminal has drawn the cleared screen (a loaded one lags behind): the same
        # picture twice running, or 3 s (a blinking cursor never settles, and is judged so).
        deadline = time.time() + 3
        last = None
        while time.time() < deadline:
            time.sleep(0.1)
            now = self.grab().raw
            if now == last:
                break
            last = now
        looks = []
        for _ in range(13):
            shot = self.grab()
            blank = tuple(self.grid.cell(shot, 7, 3))
            cell = tuple(self.grid.cell(shot, 5, 3))
            looks.append(None if cell == blank else cell)
            time.sleep(0.1)
        self.touch(name + '.done')
        self.snap(self.grab(), name)
        return looks

    # -- the runs
    def run_all(self):
        self.start()
        for ending in ENDINGS:
            before = self.observe_cursor(f'{ending}.obs')
            if not self.wait_file(f'{ending}.ready', 15):
                raise StepFailed(f'wrapper did not reach the {ending} run')
            self.history_before = self.history()
            self.touch(f'{ending}.go')
            try:
                getattr(self, 'drive_' + ending)()
            except StepFailed as e:
                self.notes.append(f'{ending} run: {e}')
                self.snap(getattr(self, 'last_failed_shot', None), f'{ending}-stuck')
                self.fail_open(ending, str(e))
            if not self.wait_file(f'{ending}.code', 10):
                pid = self.ctl_read(f'{ending}.pid')
                self.notes.append(f'{ending} run: the program did not end; killed')
                if pid:
                    try:
                        os.kill(int(pid), signal.SIGKILL)
                    except (OSError, ValueError):
                        pass
                self.wait_file(f'{ending}.code', 5)
            after = self.observe_cursor(f'{ending}.after')
            self.judge_ending(ending, before, after)
        self.wait_file('all.done', 10)
        try:  # its script over, the terminal closes, as it did in the baseline
            self.term_proc.wait(20)
        except subprocess.TimeoutExpired:
            self.notes.append('the terminal did not close when its script ended')
        self.judge_stderr()

    def stderr_lines(self, name):
        with open(os.path.join(self.ctl, name), errors='replace') as f:
            return [line for line in f.read().splitlines() if line.strip()]

    @staticmethod
    def stderr_key(line):
        """A line as it would read in another run: numbers (process ids, addresses, times)
        and the session's own folders left out."""
        line = re.sub(r'/tmp/appform-matrix-[^/\s]*', '', line)
        return re.sub(r'0x[0-9a-fA-F]+|[0-9]+', '#', line).strip()

    def judge_stderr(self):
        """Only what the terminal says of the bytes it was sent: its start, its end, its session
        bus and its fonts are not the program's. A complaint the baseline run has too is about
        the harness's own probe; one about the start-up queries was asked for."""
        t = TERMINALS[self.cfg.terminal]
        lines = self.stderr_lines('terminal.stderr')
        if not t.complaints:
            self.record('terminal-stderr', None, f'{t.silent} (its {len(lines)} lines of start, '
                        'end and the like are not judged)')
            return

        def complaint(line):
            return any(c.search(line) for c in t.complaints)
        base = {self.stderr_key(line) for line in self.stderr_lines('baseline.stderr')
                if complaint(line)}
        said = [line for line in lines if complaint(line)]
        asked = [line for line in said if any(a.search(line) for a in t.asked)]
        new = [line for line in said if self.stderr_key(line) not in base and line not in asked]
        self.record('terminal-stderr', not new,
                    f'{len(new)} complaints about the bytes sent, for example {new[0][:120]!r}'
                    if new else
                    f'no complaint about the bytes sent ({len(said) - len(asked)} the baseline '
                    f'run has too, {len(asked)} about the start-up queries, {len(lines)} lines '
                    'in all)')

    def history(self):
        """The lines in the scrollback above the screen, where the multiplexer can tell."""
        kind = TERMINALS[self.cfg.terminal].history
        env = dict(self.xenv, **terminal_env(self.cfg, self.home))
        if kind == 'tmux':
            p = subprocess.run(['tmux', '-L', 'matrix', 'capture-pane', '-p', '-J', '-S', '-',
                                '-E', '-1', '-t', 'm'], env=env, capture_output=True, text=True,
                               timeout=10)
            return p.stdout.split('\n')[:-1] if p.returncode == 0 else None
        if kind == 'screen':
            path = os.path.join(self.home, f'hardcopy.{time.time()}')
            subprocess.run(['screen', '-S', 'matrix', '-X', 'hardcopy', '-h', path], env=env,
                           capture_output=True, timeout=10)
            deadline = time.time() + 10
            while not os.path.exists(path) and time.time() < deadline:
                time.sleep(0.05)
            time.sleep(0.1)  # written by screen in one go, after it is created
            try:
                lines = open(path, encoding='utf-8', errors='replace').read().split('\n')
            except OSError:
                return None
            # The scrollback, then the screen's 25 rows.
            return lines[:max(0, len(lines) - 1 - 25)]
        return None

    def judge_above(self, ending):
        before, after = self.history_before, self.history()
        if before is None or after is None:
            self.record('above-screen', None, 'the scrollback cannot be read in this terminal')
            return
        new = after[len(before):] if after[:len(before)] == before else after
        stray = [line for line in new if line.strip()]
        self.record('above-screen', not stray,
                    f'{ending}: above the screen: {stray[-1][:60]!r}' if stray else
                    f'{ending}: {len(new)} lines pushed into the scrollback, all blank')

    def fail_open(self, ending, why):
        """Checks whose cases a broken run did not all reach are failures, not passes."""
        if ending == 'normal':
            for c in sorted(self.pending, key=CHECK_IDS.index):
                self.record(c, False, f'not all cases reached: {why}')
            self.pending.clear()

    def complete(self, *checks):
        self.pending.difference_update(checks)

    def wait_menu(self, sel, timeout, what):
        return self.wait_for(lambda s: self.menu_selected(s) == sel, timeout, what)

    def drive_ctrlc(self):
        self.wait_menu(1, 20, 'the menu')
        self.judge_above('ctrlc')
        self.key('ctrl+c')

    def drive_hup(self):
        self.wait_menu(1, 20, 'the menu')
        self.judge_above('hup')
        pid = int(self.ctl_read('hup.pid'))
        os.kill(pid, signal.SIGHUP)

    def expect(self, check, what, pred, timeout=4.0):
        """After a key: wait until the screen shows what the key tables say, and record it."""
        try:
            shot = self.wait_for(pred, timeout, what)
            self.record(check, True, what)
            return shot
        except StepFailed as e:
            self.record(check, False, str(e))
            self.snap(getattr(self, 'last_failed_shot', None), f'{check}-failed')
            raise

    def settle_then(self, check, what, pred, settle=0.2):
        """A key that must change nothing: give it time to act, then the screen is unchanged."""
        time.sleep(settle)
        shot = self.grab()
        ok = pred(shot)
        self.record(check, ok, what if ok else f'{what}: the screen shows {self.describe(shot)}')
        return ok

    def drive_normal(self):
        g = self.grid
        self.pending = set(CHECK_IDS[:CHECK_IDS.index('file') + 1])
        # Title and menu.
        shot = self.wait_menu(1, 20, 'the menu with item 1 selected')
        self.judge_above('normal')
        self.snap(shot, 'title')
        self.judge_title(shot)
        self.complete('labels-title')
        self.key('Up')
        self.expect('key-Up', 'menu: Up on item 1 selects " Quit "',
                    lambda s: self.menu_selected(s) == 6)
        self.key('Down')
        self.expect('key-Down', 'menu: Down on " Quit " selects item 1',
                    lambda s: self.menu_selected(s) == 1)
        for k, check in [('x', 'key-letter'), ('Escape', 'key-Escape'),
                         ('BackSpace', 'key-BackSpace'), ('Home', 'key-Home'),
                         ('Delete', 'key-Delete'), ('Insert', 'key-Insert'), ('F1', 'key-F1')]:
            self.key(k)
            self.settle_then(check, f'menu: {k} changes nothing',
                             lambda s: self.menu_selected(s) == 1)
        self.key('Down')
        self.expect('key-Down', 'menu: after those keys, Down selects item 2',
                    lambda s: self.menu_selected(s) == 2)
        self.key('Down')
        self.expect('key-Down', 'menu: Down again selects item 3 (" Coder ")',
                    lambda s: self.menu_selected(s) == 3)
        # Enter on " Coder ": the flash, watched frame by frame, then the form.
        if self.judge_flash(self.burst_during_enter(), final=False):
            self.complete('flash')
        shot = self.expect('key-Enter', 'menu: Enter on " Coder " opens the Coder form',
                           lambda s: self.is_form(s, {1: ''}), timeout=6)
        time.sleep(0.3)
        shot = self.wait_for(lambda s: self.is_form(s, {1: ''}), 3, 'the form')
        self.snap(shot, 'form')
        self.judge_form(shot)
        self.complete('labels-form', 'labels-done-plain')
        plain = self.done_cells(shot)
        # Field 1: letters, the extended keys that store their scan code's character, Backspace.
        # `meant` is what the key tables make of the keys; `shown` follows the screen, so that a
        # key that does the wrong thing fails its row and the run goes on from what happened.
        meant, shown = self.type_keys(
            'field 1', self.field_is_on(1), self.field_answer(1),
            [('A', 'A', 'key-letter', 'a letter is stored'), ('b', 'b', None, ''),
             ('Home', 'G', 'key-Home', 'Home stores "G"'),
             ('Delete', 'S', 'key-Delete', 'Delete stores "S"'),
             ('Insert', 'R', 'key-Insert', 'Insert stores "R"'),
             ('F1', ';', 'key-F1', 'F1 stores ";"'),
             ('alt+f', '!', 'key-Alt', 'Alt+F stores "!"'),
             ('alt+x', '-', 'key-Alt', 'Alt+X stores "-"'), ('x', 'x', None, ''),
             ('BackSpace', None, 'key-BackSpace', 'Backspace removes the last character')])
        self.key('Return', 'c')
        self.expect('key-Enter', 'field 1: Enter moves to field 2', self.field_is(2, 'c'))
        self.key('Down', 'd')
        self.expect('key-Down', 'field 2: Down moves to field 3', self.field_is(3, 'd'))
        self.key('Up', 'e')
        self.expect('key-Up', 'field 3: Up moves to field 2', self.field_is(2, 'ce'))
        answers = {1: meant, 2: 'ce', 3: 'd'}
        on_screen = {1: shown, 2: 'ce', 3: 'd'}
        self.key('Up', 'Up')
        self.expect('key-Up', 'field 1: Up highlights the Done button',
                    lambda s: self.done_cells(s) != plain)
        self.judge_done_selected()
        self.complete('labels-done-selected', 'key-Insert', 'key-Alt')
        # F1 on Done: drawn plain (and it stays plain: no blink), still current.
        self.key('F1')
        shot = self.expect('key-F1', 'Done: F1 draws the button plain',
                           lambda s: self.done_cells(s) == plain)
        looks = set()
        for _ in range(8):
            looks.add(self.done_cells(self.grab()))
            time.sleep(0.1)
        self.record('key-F1', looks == {plain}, 'Done: after F1 the button stays plain' if
                    looks == {plain} else 'Done: after F1 the button does not stay plain')
        self.snap(shot, 'done-plain')
        self.key('Return')
        shot = self.expect('key-Enter', 'Done: after F1 the button is still current: Enter opens '
                           'the file-name prompt', self.prompt_is(''))
        self.snap(shot, 'prompt')
        self.judge_prompt(shot)
        self.complete('labels-prompt', 'key-F1')
        # The prompt: characters, an extended key's scan-code character, Backspace, Escape.
        self.type_keys('prompt', self.prompt_is, self.prompt_name,
                       [('n', 'n', 'key-letter', 'a letter is added'), ('1', '1', None, ''),
                        ('Up', 'H', 'key-Up', 'Up adds "H"'),
                        ('Home', 'G', 'key-Home', 'Home adds "G"'), ('x', 'x', None, ''),
                        ('BackSpace', None, 'key-BackSpace', 'Backspace removes the last '
                         'character')])
        self.complete('key-Home', 'key-BackSpace', 'key-Up', 'key-Down')
        self.key('Escape')
        self.expect('key-Escape', 'prompt: Escape draws the form anew with the answers',
                    lambda s: self.is_form(s, on_screen))
        # Escape on a field: back to the title, menu on item 1; the answers are kept.
        self.key('Escape')
        self.expect('key-Escape', 'form: Escape returns to the title, menu on item 1',
                    lambda s: self.menu_selected(s) == 1, timeout=8)
        self.key('Down', 'Down')
        self.wait_menu(3, 4, 'menu on " Coder "')
        if 'flash' in self.pending:  # too few frames the first time: the flash once more
            self.judge_flash(self.burst_during_enter())
            self.complete('flash')
        else:
            self.key('Return')
        self.expect('key-Escape', 'form: the answers typed before Escape are shown again',
                    lambda s: self.is_form(s, on_screen), timeout=8)
        self.complete('key-Escape')
        self.key('Up')
        self.wait_for(lambda s: self.done_cells(s) != plain, 4, 'Done highlighted')
        self.key('Return')
        self.wait_for(self.prompt_is(''), 4, 'an empty prompt')
        _, name = self.type_keys('prompt', self.prompt_is, self.prompt_name,
                                 [('z', 'z', None, ''), ('9', '9', None, ''),
                                  ('Delete', 'S', 'key-Delete', 'Delete adds "S"')])
        self.key('Return')
        shot = self.expect('key-Enter', 'prompt: Enter accepts the name; the closing screen',
                           lambda s: g.read(s, 23, 1, 50) == STATEMENT[80:], timeout=6)
        # The statement shows before the picture is whole under load: wait for all of it.
        try:
            shot = self.wait_for(lambda s: not self.closing_problems(s), 6, 'the closing picture')
        except StepFailed:
            shot = self.grab()
        self.snap(shot, 'closing')
        self.judge_closing(shot)
        self.complete('labels-closing', 'key-Delete', 'key-Enter')
        self.key('q')
        t_q = time.time()
        ended = self.wait_file('normal.code', 5)
        if not ended and self.wait_file('normal.code', 20):
            self.notes.append(f'the letter ended the program only {time.time() - t_q:.1f} s later')
        code = self.ctl_read('normal.code')
        self.record('key-letter', ended and code == '0',
                    f'closing: a letter ends the program (exit code {code})')
        self.judge_file(name + '.app', 'z9S.app', on_screen, answers)
        self.complete('key-letter', 'file')

    def type_keys(self, where, shows, read_back, steps):
        """Keys that add a character (or, with None, remove the last one) in a field or the
        prompt. Returns (what the key tables make of them, what the screen shows)."""
        meant = shown = ''
        for k, ch, check, what in steps:
            meant = meant + ch if ch else meant[:-1]
            want = shown + ch if ch else shown[:-1]
            self.key(k)
            try:
                self.wait_for(shows(want), 4, f'{where}: {what or k} ({want!r})')
                if check:
                    self.record(check, True, f'{where}: {what} ({want!r})')
                shown = want
            except StepFailed as e:
                self.record(check or 'key-letter', False, str(e))
                self.snap(self.last_failed_shot, f'{check}-failed')
                shown = read_back(self.grab())
        return meant, shown

    def field_is_on(self, k):
        return lambda answer: self.field_is(k, answer)

    def field_answer(self, k):
        """The answer of field k as the screen shows it (up to the first dot or the cursor)."""
        prompt, limit = (GENERAL + CODER)[k - 1]

        def read(shot):
            text = self.grid.read(shot, FIELD_ROWS[k - 1], 2 + len(prompt) + 1, limit)
            return re.split(r'[.?]', text)[0]
        return read

    def prompt_name(self, shot):
        return re.split(r'[.?]', self.grid.read(shot, 1, 50, 8))[0]

    def burst_during_enter(self):
        """Screenshots from just before Enter until the form is drawn, about 50 a second, then
        reduced to the colours of the title's blank cells and of the whole window (a few kept
        whole). Only the end is looked for while they come, so that a loaded machine still
        takes them often; a picture the same as the one before is kept once, with its count."""
        spans = self.blank_title_spans()
        shots = []  # [shot, times seen]
        deadline = time.time() + 5
        first = True
        while time.time() < deadline:
            t = time.time()
            f = self.grab()
            if first:
                self.key('Return')
                first = False
            if shots and f.raw == shots[-1][0].raw:
                shots[-1][1] += 1
            elif any(len(set(sp)) > 1 for sp in self.grid.region(f, 1, 80, 2)):
                break  # the form's first frame line: the flash and fade are over
            else:
                shots.append([f, 1])
            time.sleep(max(0.0, 0.02 - (time.time() - t)))
        frames = []
        for f, n in shots:
            blank = set()
            for r, c0, c1 in spans:
                for sp in self.grid.region(f, c0, c1, r):
                    blank.update(sp)
            everything = set()
            for r in range(1, 26):
                for sp in self.grid.region(f, 1, 80, r):
                    everything.update(sp)
            keep = (len(frames) % 20 == 0 or
                    any(saturation(p) > SATURATED for p in blank) or
                    min(min(rgb(p)) for p in everything) >= 200)
            frames.append((f.t, blank, everything, f if keep else None))
            frames += [(f.t, blank, everything, None)] * (n - 1)
        if 'hue' in MUTATE and frames:
            frames[len(frames) // 2][1].add(0xCDCD00)
        if 'fade' in MUTATE:
            frames.reverse()
        return frames

    # -- judges
    def judge_labels(self, check, shot, rows, bg=None, skip=()):
        problems = []
        for row, col, text in rows:
            problems += judge_text(self.grid, shot, row, col, text, bg, skip)
        self.record(check, not problems, '; '.join(problems[:4]) if problems else
                    f'{sum(len(t) - t.count(" ") for _, _, t in rows)} glyphs read back')
        return not problems

    def judge_title(self, shot):
        logo, _ = read_art()
        black = Grid.mode(self.grid.cell(shot, 1, 1))
        problems = []
        for i, line in enumerate(logo):
            problems += judge_text(self.grid, shot, 3 + i, 1, line.ljust(80), bg=black)
        problems += judge_text(self.grid, shot, 16, 12, MARQUEE)
        for i, t in enumerate(MENU):
            text = ('\u00bb' + t + '\u00ab') if i == 0 else (' ' + t + ' ')
            problems += judge_text(self.grid, shot, 18 + i, 31, text)
        problems += self.unpainted(shot)
        self.record('labels-title', not problems, '; '.join(problems[:4]) if problems else
                    'the logo, the marquee and the six menu items read back, every glyph '
                    'stands out')
        self.judge_exact_colours(shot)

    def unpainted(self, shot):
        """The title's blank cells all show its black (a grey, the commonest colour among them):
        one in another colour was left as the terminal had it (its default background, which is
        not black in the xterm rows)."""
        spans = self.blank_title_spans()
        black = Grid.mode([p for r, c0, c1 in spans for line in self.grid.region(shot, c0, c1, r)
                           for p in line])
        if saturation(black) > SATURATED:
            return [f'the title\'s blank cells are {rgb(black)}, not black']
        cells = [(c, r) for r, c0, c1 in spans for c in range(c0, c1 + 1)
                 if set(self.grid.cell(shot, c, r)) != {black}]
        if not cells:
            return []
        c, r = cells[0]
        return [f'{len(cells)} blank cells not the title\'s black, first ({c},{r}) in '
                f'{rgb(Grid.mode(self.grid.cell(shot, c, r)))}']

    def judge_exact_colours(self, shot):
        """In palette mode the title shows the DAC's own colours: every pixel of its rows is one
        of the colours of the program's own picture of the title (docs/screens/title.svg), or the
        marquee's white letter."""
        if not (self.cfg.terminal == 'xterm' and self.cfg.term == 'xterm' and not self.cfg.env):
            self.record('palette-exact', True, 'not in palette mode here')
            return
        with open(os.path.join(SOURCE_DIR, 'docs', 'screens', 'title.svg')) as f:
            want = {int(h, 16) for h in re.findall(r'fill="#([0-9a-fA-F]{6})"', f.read())}
        want.add(0xFFFFFF)
        seen = {}
        for row in list(range(3, 15)) + [16] + list(range(18, 24)):
            for line in self.grid.region(shot, 1, 80, row):
                for px in line:
                    px &= 0xFFFFFF
                    seen[px] = seen.get(px, 0) + 1
        stray = {c: n for c, n in seen.items() if c not in want}
        if stray:
            worst = sorted(stray.items(), key=lambda kv: -kv[1])[:4]
            self.record('palette-exact', False, 'colours the DAC does not have: ' +
                        ', '.join(f'#{c:06x} ({n} px)' for c, n in worst))
        else:
            self.record('palette-exact', True, f'{len(seen)} colours, every one the DAC\'s: ' +
                        ' '.join(f'#{c:06x}' for c in sorted(seen)))

    def judge_form(self, shot):
        rows = form_rows({1: ''})
        problems = []
        for r in range(1, 25):
            if rows[r] is not None:
                problems += judge_text(self.grid, shot, r, 1, rows[r], skip={(15, 3)})
        scroll = self.grid.read(shot, 11, 15, 50)
        if scroll not in scroller_windows():
            problems.append(f'row 11: the scroller reads {scroll!r}')
        problems += judge_text(self.grid, shot, 11, 15, scroll)
        self.record('labels-form', not problems, '; '.join(problems[:4]) if problems else
                    'every row of the form reads back, every glyph stands out')
        p = judge_text(self.grid, shot, 25, DONE_COL, DONE)
        self.record('labels-done-plain', not p, '; '.join(p) if p else
                    '" Done " (plain) readable')

    def judge_done_selected(self):
        seen = 0
        last = []
        for _ in range(16):
            shot = self.grab()
            p = judge_text(self.grid, shot, 25, DONE_COL, DONE)
            if not p:
                seen += 1
                if seen == 1:
                    self.snap(shot, 'done-selected')
            else:
                last = p
            time.sleep(0.1)
        self.record('labels-done-selected', seen > 0,
                    f'" Done " (highlighted) readable in {seen} of 16 shots over 1.6 s' if seen
                    else f'never readable in 16 shots over 1.6 s: {"; ".join(last)}')

    def judge_prompt(self, shot):
        email, nick = self.contact
        line3 = f'Please Email your app to <{email}> or send it to [{nick}] on Efnet #ZAV.'
        rows = [(1, 1, PROMPT_LINE + '........]'), (3, 1, line3)]
        # A multiplexer inside the terminal may show its row 1 a moment before row 3: judge the
        # prompt once it is whole, or the last shot after a generous wait.
        deadline = time.time() + 5
        while time.time() < deadline and any(judge_text(self.grid, shot, r, c, t, None, {(50, 1)})
                                             for r, c, t in rows):
            time.sleep(0.05)
            shot = self.grab()
        self.judge_labels('labels-prompt', shot, rows, skip={(50, 1)})

    def judge_closing(self, shot):
        problems = self.closing_problems(shot)
        self.record('labels-closing', not problems, '; '.join(problems[:4]) if problems else
                    'the picture, the heading and the statement read back, every glyph stands out')

    def closing_problems(self, shot):
        _, pic = read_art()
        black = Grid.mode(self.grid.cell(shot, 1, 1))
        blue = None
        for i, (glyphs, colours) in enumerate(pic):
            if '~' in colours:
                blue = Grid.mode(self.grid.cell(shot, colours.index('~') + 1, i + 2))
                break

        def bg(col, row):
            colours = pic[row - 2][1]
            key = colours[col - 1] if col - 1 < len(colours) else ' '
            return blue if (key.isupper() or key == '~') else black
        rows = [(i + 2, 1, glyphs.replace('~', ' ').ljust(80)) for i, (glyphs, _) in
                enumerate(pic)]
        problems = []
        for row, col, text in rows:
            problems += judge_text(self.grid, shot, row, col, text, bg)
        for row, col, text in [(21, 1, HEADING), (22, 1, STATEMENT[:80]), (23, 1, STATEMENT[80:])]:
            problems += judge_text(self.grid, shot, row, col, text)
        if blue == black:
            problems.append('the picture\'s blue background is the same colour as black')
        return problems

    def blank_title_spans(self):
        """Cells of the title that are blank on background 0 (greys throughout the flash)."""
        logo, _ = read_art()
        spans = []
        model = {r: ' ' * 80 for r in range(1, 26)}
        for i, line in enumerate(logo):
            model[3 + i] = line.ljust(80)
        model[16] = (' ' * 11 + MARQUEE).ljust(80)
        for r in range(18, 24):
            model[r] = ' ' * 30 + '#' * 20 + ' ' * 30  # the menu, whatever is selected
        for r, text in model.items():
            c = 0
            while c < 80:
                if text[c] == ' ':
                    e = c
                    while e < 80 and text[e] == ' ':
                        e += 1
                    spans.append((r, c + 1, e))
                    c = e
                else:
                    c += 1
        return spans

    def judge_flash(self, frames, final=True):
        """The model: greys (colour 0 behind everything) stay greys while the other colours run
        up to white; at the top every colour is (63,63,63); the fade then holds all six colours
        on one grey that darkens to (1,1,1). So: no hue in the blank cells at any time, a frame
        that is white all over, and after it only greys, never brighter than the frame before,
        ending near black before the form is drawn."""
        if not final and len(frames) < 15:
            self.notes.append(f'flash: {len(frames)} frames seen at the first Enter (the '
                              'terminal drew few under load); judged at the second')
            return False
        if not frames:
            self.record('flash', False, 'no frames seen')
            return True
        t0 = frames[0][0]
        problems = []
        hue = [(t, p, f) for t, blank, _, f in frames for p in blank if saturation(p) > SATURATED]
        if hue:
            t, p, f = hue[0]
            problems.append(f'background greys shown as {rgb(p)} at {t - t0:.2f} s '
                            f'({len({h[0] for h in hue})} frames)')
            self.snap(f, 'flash-hue')

        def grey_level(colours):
            if all(saturation(p) <= SATURATED for p in colours):
                return max(max(rgb(p)) for p in colours)
            return None
        levels = [grey_level(c) for _, _, c, _ in frames]

        # White: all one light grey (a 16-colour terminal without bright backgrounds shows
        # the flash's top as its colour 7).
        whites = [i for i, lv in enumerate(levels)
                  if lv is not None and min(min(rgb(p)) for p in frames[i][2]) >= 200]
        if self.keep:
            for i, (t, _, _, f) in enumerate(frames):
                if f is not None:
                    self.snap(f, f'flash-{i:03d}-{levels[i]}')
        fade = []
        if not whites:
            problems.append(f'the screen never turned white in {len(frames)} frames')
        else:
            top = max(levels[i] for i in whites)
            peak = max(i for i in whites if levels[i] == top)
            self.snap(frames[peak][3], 'flash-white')
            for i in range(peak + 1, len(frames)):
                t, _, colours, f = frames[i]
                if levels[i] is None:
                    hued = next(p for p in colours if saturation(p) > SATURATED)
                    problems.append(f'a fade frame at {t - t0:.2f} s shows the hue {rgb(hued)}')
                    self.snap(f, 'fade-hue')
                    break
                if fade and levels[i] > fade[-1] and len(colours) > len(frames[i - 1][2]):
                    break  # the form has begun to be drawn (a terminal without sync output)
                if fade and levels[i] > fade[-1]:
                    problems.append(f'the fade brightened from {fade[-1]} to {levels[i]} at '
                                    f'{t - t0:.2f} s')
                    break
                fade.append(levels[i])
            else:
                # A terminal under load draws fewer frames: a few are enough to see the order.
                if len(fade) < 5:
                    problems.append(f'only {len(fade)} frames of the fade were seen')
                elif fade[-1] > 64:
                    problems.append(f'the fade ended at grey {fade[-1]}, not near black')
        self.record('flash', not problems, '; '.join(problems) if problems else
                    f'{len(frames)} frames in {frames[-1][0] - t0:.2f} s: greys stayed grey, '
                    f'white, then {len(fade)} frames of one grey darkening to {fade[-1]}')
        return True

    def judge_file(self, name, meant_name, answers, meant):
        """The file holds the answers as the screen showed them (a key that did the wrong thing
        fails its own row, and is named here)."""
        path = os.path.join(self.rundir, name)
        want = app_file(answers)
        other = ('' if name == meant_name else
                 f' (the name typed as {meant_name!r} shows as {name!r})')
        other += ''.join(f' (field {k} typed as {meant[k]!r} shows as {a!r})'
                         for k, a in sorted(answers.items()) if meant.get(k) != a)
        try:
            got = open(path, 'rb').read()
        except OSError as e:
            self.record('file', False, f'{name}: {e.strerror}{other}')
            return
        if 'file' in MUTATE:
            got = got.replace(b'\r\n', b'\n', 1)
        if got == want:
            self.record('file', True, f'{name}: {len(got)} bytes, exactly as typed{other}')
        else:
            i = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b),
                     min(len(got), len(want)))
            self.record('file', False, f'{name} differs at byte {i}: {got[max(0, i - 12):i + 12]!r}'
                        f' where {want[max(0, i - 12):i + 12]!r} was typed{other}')

    def judge_ending(self, ending, before, after):
        p0 = self.ctl_read(f'{ending}.cursor.before.palette')
        p1 = self.ctl_read(f'{ending}.cursor.after.palette')
        if not p0 or p0 == 'none':
            self.record('palette-back', True, f'{ending}: the terminal answers no palette query')
        elif p1 == p0:
            self.record('palette-back', True, f'{ending}: {len(p0.split())} entries as before')
        else:
            a, b = p0.split(), (p1 or '').split()
            diff = [f'{x} now {y}' for x, y in zip(a, b) if x != y][:3]
            self.record('palette-back', False, f'{ending}: ' + ('; '.join(diff) or f'{p1!r}'))
        code = self.ctl_read(f'{ending}.code')
        want = {'normal': '0', 'ctrlc': '255', 'hup': str(128 + signal.SIGHUP)}[ending]
        s0, s1 = self.ctl_read(f'{ending}.stty.before'), self.ctl_read(f'{ending}.stty.after')
        problems = []
        if code != want:
            problems.append(f'exit code {code}, not {want}')
        if not s0 or s0 != s1:
            problems.append(f'termios {s0} before, {s1} after')
        a0 = self.ctl_read(f'{ending}.cursor.before.alt')
        a1 = self.ctl_read(f'{ending}.cursor.after.alt')
        alt = ''
        if TERMINALS[self.cfg.terminal].alt_mode:
            if a0 != ('set' if ending == 'ctrlc' else 'reset'):
                problems.append(f'Alt as ESC (DECRQM 1036) {a0} before the start, not as the '
                                'wrapper set it')
            elif a1 != a0:
                problems.append(f'Alt as ESC (DECRQM 1036) {a1} after, {a0} before')
            else:
                alt = f'; Alt as ESC {a0} before and after'
        self.record('end-' + ending, not problems, '; '.join(problems) if problems else
                    f'exit code {code}; termios unchanged{alt}')
        check = 'cursor-' + ending
        q0, q1 = self.ctl_read(f'{ending}.cursor.before'), self.ctl_read(f'{ending}.cursor.after')
        problems = []
        notes = []
        if q0 and q0 != 'none':
            if q1 != q0:
                problems.append(f'DECRQSS answers {q1!r} after, {q0!r} before')
            else:
                notes.append(f'DECRQSS {q0!r} before and after')
        else:
            notes.append('the terminal answers no DECRQSS: judged on its pixels only')
        steady0, steady1 = len(set(before)) == 1, len(set(after)) == 1
        if not steady0 or before[0] is None:
            problems.append('no steady cursor to compare with before the start')
        elif after[0] is None and steady1:
            problems.append('no cursor after the end')
        elif not steady1:
            problems.append(f'the cursor blinks after the end ({len(set(after))} looks in 1.2 s)')
        elif after[0] != before[0]:
            problems.append('the cursor has another shape after the end')
        else:
            notes.append('pixels: the same steady cursor')
        self.record(check, not problems, '; '.join(problems + notes))

    def close(self):
        for name in ['wrapper.pid'] + [f'{e}.pid' for e in ENDINGS]:
            pid = self.ctl_read(name) if getattr(self, 'ctl', None) else None
            if pid and pid.isdigit():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except OSError:
                    pass
        # With its wrapper gone the terminal closes by itself and reaps what it ran.
        for p in reversed(self.procs):
            try:
                p.wait(3)
            except subprocess.TimeoutExpired:
                pass
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except OSError:
                pass
        for p in reversed(self.procs):
            try:
                p.wait(3)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except OSError:
                    pass
        if self.x:
            self.x.close()


def run_config(cfg, appform, assets, keep, contact, budget):
    """Runs one configuration; returns {check: (ok, detail)} plus notes."""
    top = tempfile.mkdtemp(prefix='appform-matrix-')
    s = Session(cfg, appform, assets, keep, contact)
    s.ctl = os.path.join(top, 'ctl')
    s.rundir = os.path.join(top, 'run')
    s.home = os.path.join(top, 'home')
    for d in (s.ctl, s.rundir, s.home):
        os.makedirs(d)
    shutil.copy(os.path.join(assets, 'Music.ZAV'), s.rundir)
    error = skipped = None

    def on_alarm(signum, frame):
        raise StepFailed(f'the run took longer than {budget} s')
    try:
        signal.signal(signal.SIGALRM, on_alarm)
        signal.alarm(budget)
        s.run_all()
    except CannotStart as e:
        skipped = str(e)
    except StepFailed as e:
        error = str(e)
    except Exception as e:  # a fault of the harness itself fails every row it left open
        error = f'{type(e).__name__}: {e}\n{traceback.format_exc()}'
    finally:
        signal.alarm(0)
        s.close()
        err = open(os.path.join(s.ctl, 'terminal.stderr'), errors='replace').read().strip() \
            if os.path.exists(os.path.join(s.ctl, 'terminal.stderr')) else ''
        if err:
            lines = err.splitlines()
            s.notes.append(f'terminal stderr: {len(lines)} lines, last: {lines[-1][:120]}')
        if keep:  # what the terminal said, beside the screenshots
            safe = cfg.id.replace('/', '_').replace('=', '-')
            for name in ('terminal.stderr', 'baseline.stderr'):
                if os.path.exists(os.path.join(s.ctl, name)):
                    os.makedirs(keep, exist_ok=True)
                    shutil.copy(os.path.join(s.ctl, name),
                                os.path.join(keep, f'{safe}-{os.path.basename(name)}.txt'))
        shutil.rmtree(top, ignore_errors=True)
    if skipped:
        return skip_all(skipped, s.notes)
    out = {}
    for c in CHECK_IDS:
        entries = [(ok, t) for ok, t in s.results[c] if ok is not None]
        if not s.results[c]:
            out[c] = (False, f'not checked: {error or "the run ended early"}')
        elif not entries:
            out[c] = (None, s.results[c][0][1])
        else:
            bad = [t for ok, t in entries if not ok]
            out[c] = (not bad, '; '.join(bad) if bad else '; '.join(t for _, t in entries))
    return {'results': out, 'notes': s.notes, 'error': error}


def skip_all(reason, notes=()):
    return {'results': {c: (None, reason) for c in CHECK_IDS}, 'notes': list(notes),
            'error': None}


# ---------------------------------------------------------------------------------------------


def missing_terminal(cfg):
    """Why a configuration cannot run here (its programs are not installed), or None."""
    missing = [f'{b} ({BINARY_PACKAGES[b]})' for b in TERMINALS[cfg.terminal].binaries()
               if not shutil.which(b)]
    return f'not installed here: {", ".join(missing)}' if missing else None


def missing_tools():
    need = {'Xvfb': 'xvfb', 'xdotool': 'xdotool'}
    missing = [f'{b} ({p})' for b, p in need.items() if not shutil.which(b)]
    if not ctypes.util.find_library('X11'):
        missing.append('libX11 (libx11-6)')
    return missing


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--appform')
    ap.add_argument('--assets', default=os.path.join(SOURCE_DIR, 'assets'))
    ap.add_argument('--known', default=os.environ.get('APPFORM_MATRIX_KNOWN',
                                                      os.path.join(HERE, 'known_failures.txt')))
    ap.add_argument('--only', default='*', help='configurations to run (glob on the id)')
    ap.add_argument('--keep', help='save the screenshots in this folder')
    ap.add_argument('--jobs', type=int, default=int(os.environ.get('APPFORM_MATRIX_JOBS', '0')))
    ap.add_argument('--budget', type=int, default=150, help='seconds for one configuration')
    ap.add_argument('--contact', nargs=2, default=['app@zav.example', 'ZAVHQ'])
    ap.add_argument('--list', action='store_true')
    ap.add_argument('--mutate', help='put in faults on purpose, to see the checks fail: a comma '
                    'list of erase (label glyphs wiped), contrast (glyphs one step from their '
                    'background), hue (a yellow pixel in the flash), fade (the fade run '
                    'backwards), file (a line end changed), stty (echo off after the program), '
                    'cursor (an underline cursor after it), stray (a "p" at the cursor before '
                    'the start, as a terminal prints a query it does not know), key:A=B (key B '
                    'sent for A)')
    ap.add_argument('--probe', help=argparse.SUPPRESS)
    ap.add_argument('--one', type=int, help=argparse.SUPPRESS)
    ap.add_argument('--json', help=argparse.SUPPRESS)
    a = ap.parse_args()

    if a.mutate:
        os.environ['APPFORM_MATRIX_MUTATE'] = a.mutate
        MUTATE[:] = a.mutate.split(',')
    if a.probe:
        probe(a.probe)
        return 0
    if a.list:
        for cfg in CONFIGS:
            for c, text in CHECKS:
                print(f'{cfg.id}/{c}: {text}')
        return 0
    if a.one is not None:
        r = run_config(CONFIGS[a.one], a.appform, a.assets, a.keep, a.contact, a.budget)
        with open(a.json, 'w') as f:
            json.dump(r, f)
        return 0

    missing = missing_tools()
    if missing:
        print(f'real terminals: SKIPPED, missing {", ".join(missing)} '
              '(scripts/install-deps.sh test matrix installs them)')
        return SKIP
    try:
        X().close()
    except Exception as e:
        print(f'real terminals: SKIPPED, no X server can run here ({e})')
        return SKIP
    if not a.appform or not os.access(a.appform, os.X_OK):
        print(f'real terminals: no program at {a.appform}')
        return 2
    appform = os.path.abspath(a.appform)
    known = read_known(a.known)
    chosen = [i for i, c in enumerate(CONFIGS) if fnmatch.fnmatchcase(c.id, a.only)]
    # A row a processor: the terminals still draw the flash's frames on a loaded machine.
    jobs = a.jobs or max(1, min(len(chosen), len(os.sched_getaffinity(0)), 8))
    start = time.time()
    tmp = tempfile.mkdtemp(prefix='appform-matrix-json-')

    def one(i):
        out = os.path.join(tmp, f'{i}.json')
        t = time.time()
        why = missing_terminal(CONFIGS[i])
        if why:
            return i, dict(skip_all(why), seconds=0)
        try:
            p = subprocess.run([sys.executable, os.path.abspath(__file__), '--one', str(i),
                                '--json', out, '--appform', appform, '--assets', a.assets,
                                '--budget', str(a.budget), '--contact', *a.contact] +
                               (['--keep', a.keep] if a.keep else []),
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               timeout=a.budget + 60)
            output = p.stdout
        except subprocess.TimeoutExpired as e:
            output = f'the runner did not end: {e}'
        try:
            r = json.load(open(out))
        except (OSError, ValueError):
            r = {'results': {c: (False, 'the configuration\'s runner failed') for c in CHECK_IDS},
                 'notes': [output[-2000:]], 'error': 'runner failed'}
        r['seconds'] = time.time() - t
        return i, r

    results = {}
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for i, r in pool.map(one, chosen):
            results[i] = r
    shutil.rmtree(tmp, ignore_errors=True)

    counts = {'PASS': 0, 'FAIL': 0, 'KNOWN-FAIL': 0, 'SKIP': 0}
    for i in chosen:
        cfg, r = CONFIGS[i], results[i]
        print(f'== {cfg.id} ({r["seconds"]:.0f} s)')
        for note in r['notes']:
            print(f'   note: {note}')
        for c in CHECK_IDS:
            ok, detail = r['results'][c]
            row = f'{cfg.id}/{c}'
            reason = known_reason(known, row)
            if ok is None:
                verdict = 'SKIP'
            elif ok:
                verdict = 'PASS'
                if reason:
                    detail += ' [listed as a known failure: remove it from known_failures.txt]'
            else:
                verdict = 'KNOWN-FAIL' if reason else 'FAIL'
                if reason:
                    detail = f'{reason} -- {detail}'
            counts[verdict] += 1
            print(f'{verdict:10} {row}: {detail}')
    skipped = [i for i in chosen if all(ok is None for ok, _ in results[i]['results'].values())]
    print(f'real terminals: {counts["PASS"]} passed, {counts["FAIL"]} failed, '
          f'{counts["KNOWN-FAIL"]} known failures, {counts["SKIP"]} skipped '
          f'({time.time() - start:.0f} s on {jobs} jobs)')
    for i in skipped:
        print(f'real terminals: {CONFIGS[i].id} SKIPPED: {results[i]["results"]["file"][1]}')
    if counts['FAIL']:
        return 1
    return SKIP if len(skipped) == len(chosen) else 0


if __name__ == '__main__':
    sys.exit(main())
