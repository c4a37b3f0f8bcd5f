// The terminal renderer: resolve each cell to what it shows (glyph, colours through the DAC,
// blink phase), compare with the shadow, and send the runs of changed cells.
//
// A run starts with an absolute cursor position, so a glyph that a terminal draws wide (CJK
// locales) cannot shift the rest of a row; within a run the terminal's own cursor advance does the
// work. Autowrap is off while the program runs, so writing the last column, the bottom-right cell
// included, never scrolls. Every cell is painted with a character: erase sequences colour cells
// differently from terminal to terminal. SGR 5 is never sent: many terminals ignore it and the
// Linux console shows it as a bright background, so blinking is drawn by redrawing.
#include "platform/terminal/term_renderer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "pc/cp437.h"

namespace appform {
namespace {

// Cells whose glyph shows no foreground at all.
bool IsBlank(uint8_t ch) {
  return ch == ' ' || ch == 0 || ch == 255;
}

void AppendNumber(std::string& out, unsigned v) {
  char buf[12];
  const int n = std::snprintf(buf, sizeof buf, "%u", v);
  out.append(buf, static_cast<size_t>(n));
}

int Distance(Rgb8 a, Rgb8 b) {
  const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

bool IsGrey(Rgb8 c) {
  return c.r == c.g && c.g == c.b;
}

constexpr int kNoIndex = -1;

// xterm's 256 colours without 0..15, which follow the user's theme: the 6 x 6 x 6 cube from 16
// and the grey ramp from 232.
constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};

Rgb8 Xterm256(int i) {
  if (i >= 232) {
    const auto v = static_cast<uint8_t>(8 + 10 * (i - 232));
    return {v, v, v};
  }
  i -= 16;
  return {static_cast<uint8_t>(kLevels[i / 36]), static_cast<uint8_t>(kLevels[i / 6 % 6]),
          static_cast<uint8_t>(kLevels[i % 6])};
}

uint32_t Nearest256(Rgb8 c) {
  auto level = [](int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i) {
      if (std::abs(v - kLevels[i]) < std::abs(v - kLevels[best])) best = i;
    }
    return best;
  };
  const int ri = level(c.r), gi = level(c.g), bi = level(c.b);
  const int cube_distance =
      Distance(c, {static_cast<uint8_t>(kLevels[ri]), static_cast<uint8_t>(kLevels[gi]),
                   static_cast<uint8_t>(kLevels[bi])});
  const int avg = (c.r + c.g + c.b) / 3;
  const int k = std::clamp((avg - 8 + 5) / 10, 0, 23);
  const auto grey = static_cast<uint8_t>(8 + 10 * k);
  if (Distance(c, {grey, grey, grey}) < cube_distance) return static_cast<uint32_t>(232 + k);
  return static_cast<uint32_t>(16 + 36 * ri + 6 * gi + bi);
}

// The nearest of 16..255 but `except`; a grey only to a grey, so that no hue appears that the
// screen does not have.
uint32_t Nearest256Except(Rgb8 c, int except) {
  int best = kNoIndex;
  int best_distance = 0;
  for (int i = 16; i < 256; ++i) {
    const Rgb8 t = Xterm256(i);
    if (i == except || (IsGrey(c) && !IsGrey(t))) continue;
    const int d = Distance(c, t);
    if (best == kNoIndex || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return static_cast<uint32_t>(best);
}

// The nearest of the terminal's first `count` colours but `except`. Greys go to the four greys
// alone: a grey matched to a colour by distance (VGA's dark greys to xterm's yellow 3, say)
// would show a hue that the screen does not have.
uint32_t Nearest16(Rgb8 c, const std::array<Rgb8, 16>& shown, int count, int except) {
  static constexpr bool kGreyIndex[16] = {true, false, false, false, false, false, false, true,
                                          true, false, false, false, false, false, false, true};
  int best = kNoIndex;
  int best_distance = 0;
  for (int i = 0; i < count; ++i) {
    if (i == except || (IsGrey(c) && !kGreyIndex[i])) continue;
    const int d = Distance(c, shown[static_cast<size_t>(i)]);
    if (best == kNoIndex || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return static_cast<uint32_t>(best);
}

}  // namespace

void TermRenderer::SetSize(int cols, int rows) {
  if (cols <= 0 || rows <= 0) {
    cols = kCols;
    rows = kRows;
  }
  if (cols == cols_ && rows == rows_) return;
  cols_ = cols;
  rows_ = rows;
  Invalidate();
}

void TermRenderer::Invalidate() {
  full_ = true;
  notice_shown_ = false;
  cur_col_ = cur_row_ = 0;  // a resize or a resume may have moved the cursor
}

uint32_t TermRenderer::Quantise(Rgb8 c, bool background) const {
  return QuantiseExcept(c, background, kNoIndex);
}

uint32_t TermRenderer::QuantiseExcept(Rgb8 c, bool background, int except) const {
  switch (style_.depth) {
    case ColourDepth::kDirect:
    case ColourDepth::kPalette:  // not matched: the palette holds the colours themselves
      return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
    case ColourDepth::k256:
      // A grey's nearest cube colour is a grey too: only an excepted index needs the search.
      return except == kNoIndex ? Nearest256(c) : Nearest256Except(c, except);
    case ColourDepth::k16:
      // Bright backgrounds blink or are missing on the Linux console and old terminals.
      return Nearest16(c, style_.ansi16, background && !style_.bright_backgrounds ? 8 : 16, except);
  }
  return 0;
}

void TermRenderer::AppendColour(uint32_t c, bool background, std::string& out) const {
  switch (style_.depth) {
    case ColourDepth::kDirect:
      out += background ? "48;2;" : "38;2;";
      AppendNumber(out, (c >> 16) & 0xFF);
      out += ';';
      AppendNumber(out, (c >> 8) & 0xFF);
      out += ';';
      AppendNumber(out, c & 0xFF);
      return;
    case ColourDepth::k256:
      out += background ? "48;5;" : "38;5;";
      AppendNumber(out, c);
      return;
    case ColourDepth::k16:
    case ColourDepth::kPalette:
      AppendNumber(out, (background ? 40 : 30) + (c < 8 ? c : 60 + (c - 8)));
      return;
  }
}

TermRenderer::Frame TermRenderer::Resolve(const TextScreen& screen, const Dac& dac,
                                          uint64_t now_ms) const {
  Rgb8 rgb[16];
  uint32_t fg[16];
  uint32_t bg[8];
  for (int c = 0; c < 16; ++c) {
    rgb[c] = ToRgb8(dac.entry[kTextColourDac[c]]);
    fg[c] = Quantise(rgb[c], false);
  }
  for (int c = 0; c < 8; ++c) bg[c] = Quantise(rgb[c], true);
  Frame f;
  if (style_.depth == ColourDepth::kPalette) {
    // Text colour c is drawn as the terminal's colour c, which holds the DAC's colour.
    for (int c = 0; c < 16; ++c) {
      fg[c] = static_cast<uint32_t>(c);
      f.palette[static_cast<size_t>(c)] = rgb[c];
    }
    for (int c = 0; c < 8; ++c) bg[c] = static_cast<uint32_t>(c);
  }
  // A foreground that the nearest match would put on its own background's colour, where the
  // screen has two colours: the nearest other colour instead, so that no label disappears.
  // Worked out once a frame for each pair that needs it.
  uint32_t distinct_fg[16][8];
  bool distinct_known[16][8] = {};
  const bool hidden_phase = ((now_ms / kBlinkPhaseMs) & 1) != 0;

  for (size_t i = 0; i < f.cells.size(); ++i) {
    const Cell& cell = screen.cells[i];
    Shown& s = f.cells[i];
    s.bg = bg[AttrBg(cell.attr)];
    if (IsBlank(cell.ch)) {
      s.ch = cell.ch == 0 ? ' ' : cell.ch;
      s.fg = kAnyColour;
      continue;
    }
    s.ch = cell.ch;
    const int fc = AttrFg(cell.attr), bc = AttrBg(cell.attr);
    s.fg = fg[fc];
    if (s.fg == s.bg && !(rgb[fc] == rgb[bc])) {
      if (!distinct_known[fc][bc]) {
        distinct_fg[fc][bc] = QuantiseExcept(rgb[fc], false, static_cast<int>(s.bg));
        distinct_known[fc][bc] = true;
      }
      s.fg = distinct_fg[fc][bc];
    }
    if (AttrBlink(cell.attr) && s.fg != s.bg) {
      f.blinks = true;
      if (hidden_phase) s.fg = s.bg;
    }
  }
  f.col = screen.col;
  f.row = screen.row;
  f.cursor_visible = screen.CursorVisible();
  f.cursor_block = ((screen.cursor_shape >> 8) & 0x1F) < 4;  // starts in the cell's top half
  return f;
}

void TermRenderer::Render(const TextScreen& screen, const Dac& dac, uint64_t now_ms,
                          std::string& out, bool erasing) {
  const bool bell = screen.bells != bells_;
  bells_ = screen.bells;
  last_col_ = screen.col;
  last_row_ = screen.row;
  if (TooSmall()) {
    if (!notice_shown_) DrawNotice(out);
    if (bell) out += '\a';
    return;
  }
  Frame f = Resolve(screen, dac, now_ms);
  f.bell = bell;
  Encode(f, out, erasing);
}

void TermRenderer::Encode(const Frame& f, std::string& out, bool erasing) {
  // Synchronized output (the frame shows at once) brackets every frame but one whose cells lie on
  // one row with no palette write: that one cannot tear visibly, and the 16 bytes are a third of
  // an idle step of the form. The bracket goes in front once the frame is known.
  const size_t start = out.size();
  bool began = false;
  bool bracket = full_;
  bool off_cursor_row = false;  // a cell changes on a row the cursor does not rest on
  const int visible_before = cur_visible_;
  int row_changed = -1;
  auto begin = [&] { began = true; };
  auto painting_row = [&](int r) {
    began = true;
    if (row_changed >= 0 && row_changed != r) bracket = true;
    row_changed = r;
    if (r + 1 != f.row) off_cursor_row = true;
  };
  if (full_) {
    cur_col_ = cur_row_ = 0;
    cur_visible_ = cur_block_ = -1;
    attrs_clean_ = false;
    pen_fg_known_ = pen_bg_known_ = false;
  }
  // Erasing: where each row's blank end starts (its cells blank in one background), and the
  // first of the blank rows that reach the bottom in one background.
  auto changed_at = [&](size_t i) { return full_ || !(shadow_[i] == f.cells[i]); };
  auto blank_tail = [&](int r) {
    const size_t row_start = static_cast<size_t>(r * kCols);
    const uint32_t bg = f.cells[row_start + kCols - 1].bg;
    int t = kCols;
    while (t > 0 && IsBlank(f.cells[row_start + static_cast<size_t>(t - 1)].ch) &&
           f.cells[row_start + static_cast<size_t>(t - 1)].bg == bg) {
      --t;
    }
    return t;
  };
  int erase_below = kRows;  // rows from here down go with one erase
  if (erasing) {
    const uint32_t bg = f.cells[kCols * kRows - 1].bg;
    bool any = false;
    for (int r = kRows - 1;
         r >= 0 && blank_tail(r) == 0 && f.cells[static_cast<size_t>(r * kCols)].bg == bg; --r) {
      erase_below = r;
      for (int c = 0; c < kCols; ++c) any |= changed_at(static_cast<size_t>(r * kCols + c));
    }
    if (!any) erase_below = kRows;
  }
  auto erase = [&](int col, int r, const char* sequence, size_t cells) {
    const Shown& blank = f.cells[static_cast<size_t>(r * kCols + col)];
    painting_row(r);
    MoveTo(col + 1, r + 1, out);
    SetPen(blank.fg, blank.bg, out);
    out += sequence;
    const size_t from = static_cast<size_t>(r * kCols + col);
    std::copy(f.cells.begin() + static_cast<std::ptrdiff_t>(from),
              f.cells.begin() + static_cast<std::ptrdiff_t>(from + cells),
              shadow_.begin() + static_cast<std::ptrdiff_t>(from));
  };
  for (int r = 0; r < kRows; ++r) {
    const size_t row_start = static_cast<size_t>(r * kCols);
    auto changed = [&](int col) { return changed_at(row_start + static_cast<size_t>(col)); };
    if (r == erase_below) {
      erase(0, r, "\x1b[J", static_cast<size_t>((kRows - r) * kCols));
      break;
    }
    int end = kCols;  // cells from here on go with one erase
    if (erasing) {
      const int tail = blank_tail(r);
      for (int c = tail; c < kCols; ++c) {
        if (changed(c)) {
          end = tail;
          break;
        }
      }
    }
    int c = 0;
    while (c < end) {
      if (!changed(c)) {
        ++c;
        continue;
      }
      painting_row(r);
      MoveTo(c + 1, r + 1, out);
      for (;;) {
        while (c < end && changed(c)) {
          const Shown& s = f.cells[row_start + static_cast<size_t>(c)];
          SetPen(s.fg, s.bg, out);
          AppendUtf8(out, kCp437ToUnicode[s.ch]);
          shadow_[row_start + static_cast<size_t>(c)] = s;
          ++c;
        }
        // A few unchanged cells before the next change: written again in the pen that is set,
        // where that is shorter than the move over them.
        int next = c;
        while (next < end && !changed(next)) ++next;
        if (next >= end || !RewriteIsShorter(f, row_start, c, next)) break;
        for (; c < next; ++c) {
          AppendUtf8(out, kCp437ToUnicode[f.cells[row_start + static_cast<size_t>(c)].ch]);
        }
      }
      // After the last column the cursor's place in the row depends on the terminal: unknown.
      cur_col_ = c < kCols ? c + 1 : 0;
    }
    if (end < kCols) erase(end, r, "\x1b[K", static_cast<size_t>(kCols - end));
  }
  if (full_) {
    if (cols_ > kCols || rows_ > kRows) PaintOutside(out);
    full_ = false;
  }
  // A DAC change is one palette write per colour shown through it, and no cell. The writes come
  // after the frame's cells: a terminal without synchronized output may show a frame half-way,
  // and cells this frame replaces must not be seen in its colours (the form's palette on the
  // faded title, as a white blink, at the end of the flash).
  size_t palette_end = std::string::npos;  // where this frame's palette writes end in `out`
  if (style_.depth == ColourDepth::kPalette) {
    for (int c = 0; c < 16; ++c) {
      const Rgb8 want = f.palette[static_cast<size_t>(c)];
      if (palette_known_ && palette_shadow_[static_cast<size_t>(c)] == want) continue;
      begin();
      bracket = true;
      AppendPaletteWrite(c, want, out);
      palette_end = out.size();
      palette_shadow_[static_cast<size_t>(c)] = want;
    }
    palette_known_ = true;
  }
  blinking_ = f.blinks;
  last_col_ = f.col;
  last_row_ = f.row;

  if (f.cursor_visible) {
    if (cur_col_ != f.col || cur_row_ != f.row) MoveTo(f.col, f.row, out);
    // The shape is changed only where it can be handed back as it was found.
    const bool can_shape = style_.linux_console || !style_.cursor_hand_back.empty();
    if (can_shape && cur_block_ != static_cast<int>(f.cursor_block)) {
      if (style_.linux_console) {
        out += f.cursor_block ? "\x1b[?6c" : "\x1b[?2c";
      } else {
        out += f.cursor_block ? "\x1b[2 q" : "\x1b[4 q";  // steady block, steady underline
      }
      cur_block_ = f.cursor_block;
    }
    if (cur_visible_ != 1) out += "\x1b[?25h";
    cur_visible_ = 1;
  } else if (cur_visible_ != 0) {
    out += "\x1b[?25l";
    cur_visible_ = 0;
  }
  if (f.bell) out += '\a';
  if (palette_end == out.size()) {
    // xterm shows a palette change only once more output follows it: a frame of palette writes
    // alone (a step of a fade) puts the cursor where it is, which changes nothing else.
    if (cur_col_ != 0 && cur_row_ != 0) {
      MoveTo(cur_col_, cur_row_, out);
    } else {
      MoveTo(f.col, f.row, out);
    }
  }
  if (began && bracket && style_.sync_output) {
    out.insert(start, kFrameOpen);
    out += "\x1b[?2026l";
  } else if (hide_cursor_over_ > 0 && off_cursor_row && visible_before != 0 && f.cursor_visible &&
             out.size() - start > hide_cursor_over_) {
    // Travelling slowly without a bracket, the cursor would be seen where the cells are drawn.
    out.insert(start, "\x1b[?25l");
    if (visible_before == 1) out += "\x1b[?25h";  // else the frame showed it at its end
  }
}

void TermRenderer::MoveTo(int col, int row, std::string& out) {
  out += "\x1b[";
  if (row == cur_row_) {
    // Along the row: CHA, still an absolute column (autowrap is off, so the row is known even
    // after the last column).
    if (col != 1) AppendNumber(out, static_cast<unsigned>(col));
    out += 'G';
  } else {
    if (row != 1 || col != 1) AppendNumber(out, static_cast<unsigned>(row));
    if (col != 1) {
      out += ';';
      AppendNumber(out, static_cast<unsigned>(col));
    }
    out += 'H';
  }
  cur_col_ = col;
  cur_row_ = row;
}

size_t TermRenderer::MoveBytes(int col, int row) const {
  const auto digits = [](int v) { return v >= 100 ? size_t{3} : v >= 10 ? size_t{2} : size_t{1}; };
  if (row == cur_row_) return 3 + (col != 1 ? digits(col) : 0);
  return 3 + (row != 1 || col != 1 ? digits(row) : 0) + (col != 1 ? 1 + digits(col) : 0);
}

bool TermRenderer::RewriteIsShorter(const Frame& f, size_t row_start, int from, int to) const {
  size_t bytes = 0;
  const size_t move = MoveBytes(to + 1, cur_row_);
  for (int c = from; c < to; ++c) {
    const Shown& s = f.cells[row_start + static_cast<size_t>(c)];
    // Only cells that need no change of pen: the same background, and the same foreground
    // wherever the glyph shows one.
    if (!pen_bg_known_ || s.bg != pen_bg_) return false;
    if (s.fg != kAnyColour && (!pen_fg_known_ || s.fg != pen_fg_)) return false;
    const char32_t u = kCp437ToUnicode[s.ch];
    bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    if (bytes >= move) return false;
  }
  return true;
}

void TermRenderer::SetPen(uint32_t fg, uint32_t bg, std::string& out) {
  const bool set_fg = fg != kAnyColour && (!pen_fg_known_ || fg != pen_fg_);
  const bool set_bg = !pen_bg_known_ || bg != pen_bg_;
  if (!set_fg && !set_bg) return;
  out += "\x1b[";
  bool first = true;
  if (!attrs_clean_) {  // whatever the shell left set (bold, reverse, ...) goes first
    out += '0';
    first = false;
    attrs_clean_ = true;
  }
  if (set_fg) {
    if (!first) out += ';';
    AppendColour(fg, false, out);
    first = false;
    pen_fg_ = fg;
    pen_fg_known_ = true;
  }
  if (set_bg) {
    if (!first) out += ';';
    AppendColour(bg, true, out);
    pen_bg_ = bg;
    pen_bg_known_ = true;
  }
  out += 'm';
}

void TermRenderer::PaintOutside(std::string& out) {
  // Beyond the 80 x 25 screen nothing of the program's is drawn: erased in the terminal's own
  // colours, the one place where erasing is right. A few bytes whatever the terminal's size.
  out += "\x1b[0m";
  attrs_clean_ = true;
  pen_fg_known_ = pen_bg_known_ = false;
  for (int r = 1; r <= kRows && cols_ > kCols; ++r) {
    MoveTo(kCols + 1, r, out);
    out += "\x1b[K";  // to the end of the row
  }
  if (rows_ > kRows) {
    MoveTo(1, kRows + 1, out);
    out += "\x1b[J";  // every row below
  }
  cur_col_ = 0;
}

void TermRenderer::DrawNotice(std::string& out) {
  char size[48];
  std::snprintf(size, sizeof size, "(it is %d x %d now)", cols_, rows_);
  const std::string_view lines[] = {"The terminal is too small.",
                                    "Please make it 80 x 25 or larger.", size};
  constexpr int kLines = 3;
  const int top = std::max(1, (rows_ - kLines) / 2 + 1);
  if (style_.sync_output) out += "\x1b[?2026h";
  out += "\x1b[0m";
  attrs_clean_ = true;
  pen_fg_known_ = pen_bg_known_ = false;
  MoveTo(1, 1, out);
  out += "\x1b[J";  // the whole terminal erased, then the three lines centred on it
  for (int k = 0; k < kLines && top + k <= rows_; ++k) {
    const std::string_view text = lines[k].substr(0, static_cast<size_t>(cols_));
    MoveTo(static_cast<int>((static_cast<size_t>(cols_) - text.size()) / 2) + 1, top + k, out);
    out += text;
  }
  cur_col_ = 0;
  out += "\x1b[?25l";
  cur_visible_ = 0;
  if (style_.sync_output) out += "\x1b[?2026l";
  notice_shown_ = true;
  full_ = true;  // once the terminal is large enough again, the screen is painted whole
}

uint64_t TermRenderer::NextBlinkMs(uint64_t now_ms) const {
  if (!blinking_ || TooSmall()) return UINT64_MAX;
  return (now_ms / kBlinkPhaseMs + 1) * kBlinkPhaseMs;
}

TermRenderer::TermRenderer(TermStyle style) {
  Restyle(std::move(style));
}

void TermRenderer::Restyle(TermStyle style) {
  style_ = std::move(style);
  palette_mode_ = style_.depth == ColourDepth::kPalette;
  palette_known_ = false;
  Invalidate();
  const TermStyle& s = style_;
  modes_ = {
      {"\x1b[?7l", "\x1b[?7h"},  // autowrap off: the last column never wraps or scrolls
      // Keypad transmit mode on: keypad keys in their application forms, one form a key.
      {s.keypad_on, s.keypad_off},
      // Alt+letter as ESC and the letter (metaSendsEscape), the user's own setting saved first
      // (XTSAVE) and put back (XTRESTORE).
      {s.meta_sends_escape ? "\x1b[?1036s\x1b[?1036h" : "",
       s.meta_sends_escape ? "\x1b[?1036r" : ""},
      // The cursor's shape, set by the frames; back as it was found.
      {"", s.linux_console ? "\x1b[?0c" : s.cursor_hand_back},
      {"", "\x1b[?25h"},  // the cursor, hidden by the frames at times; visible
      {"", "\x1b[0m"},    // the pen, set by the frames; attributes reset
  };
  // The palette, set by the frames in palette mode; the user's own back.
  if (palette_mode_) modes_.insert(modes_.begin() + 1, ModePair{"", PaletteHandBackBytes()});
  // What this terminal has no sequence for is left alone.
  std::erase_if(modes_, [](const ModePair& m) { return m.set_up.empty() && m.hand_back.empty(); });
}

std::string TermRenderer::ResumeBytes() const {
  std::string out;
  for (const ModePair& m : modes_) out += m.set_up;
  return out;
}

std::string TermRenderer::ModeChangeBytes(const std::vector<ModePair>& before) const {
  auto has = [](const std::vector<ModePair>& modes, const ModePair& m) {
    return std::find(modes.begin(), modes.end(), m) != modes.end();
  };
  std::string out;
  for (auto m = before.rbegin(); m != before.rend(); ++m) {
    if (!m->set_up.empty() && !has(modes_, *m)) out += m->hand_back;
  }
  for (const ModePair& m : modes_) {
    if (!m.set_up.empty() && !has(before, m)) out += m.set_up;
  }
  return out;
}

std::string TermRenderer::SetUpBytes() const {
  std::string out = ResumeBytes();
  const int push = std::min(rows_, kMaxPushedRows);
  out += "\x1b[";
  AppendNumber(out, static_cast<unsigned>(rows_));
  out += 'H';
  out.append(static_cast<size_t>(push), '\n');
  out += "\x1b[H";
  return out;
}

std::string TermRenderer::HandBackBytes() const {
  std::string out;
  for (auto m = modes_.rbegin(); m != modes_.rend(); ++m) out += m->hand_back;
  return out;
}

void TermRenderer::AppendPaletteWrite(int index, Rgb8 c, std::string& out) const {
  static constexpr char kHex[] = "0123456789abcdef";
  auto hex = [&](uint8_t v) {
    out += kHex[v >> 4];
    out += kHex[v & 15];
  };
  if (style_.linux_console) {
    out += "\x1b]P";  // the Linux console: ESC ] P, the index in hex, then rrggbb
    out += kHex[index & 15];
    hex(c.r);
    hex(c.g);
    hex(c.b);
    return;
  }
  // Two hex digits a component: X11's form takes one to four, but mlterm reads a single digit
  // as the low four bits. BEL, which every terminal takes, ends it.
  auto component = [&](uint8_t v) { hex(v); };
  out += "\x1b]4;";
  AppendNumber(out, static_cast<unsigned>(index));
  out += ";rgb:";
  component(c.r);
  out += '/';
  component(c.g);
  out += '/';
  component(c.b);
  out += '\a';
}

std::string TermRenderer::PaletteHandBackBytes() const {
  if (!palette_mode_) return {};
  std::string out;
  if (style_.palette_reported) {
    for (int c = 0; c < 16; ++c) AppendPaletteWrite(c, style_.ansi16[static_cast<size_t>(c)], out);
  } else {
    out += style_.linux_console ? "\x1b]R" : "\x1b]104\x1b\\";  // the terminal's own palette
  }
  return out;
}

void TermRenderer::LeavePaletteMode(const TextScreen& screen, const Dac& dac, uint64_t now_ms,
                                    std::string& out) {
  if (style_.depth != ColourDepth::kPalette) return;
  style_.depth = style_.direct_depth;
  // Every cell again in direct colours, through what the palette shows now; the hand-back that
  // follows gives the user's palette back, which no cell uses any more.
  Invalidate();
  if (!TooSmall()) {
    Frame f = Resolve(screen, dac, now_ms);
    Encode(f, out);
  }
}

void TermRenderer::EnterPaletteMode() {
  if (!palette_mode_) return;
  style_.depth = ColourDepth::kPalette;
  palette_known_ = false;  // after a suspend the terminal may hold the user's palette again
  Invalidate();
}

void TermRenderer::AppendParkCursor(std::string& out) {
  if (TooSmall()) {
    MoveTo(1, rows_, out);
  } else {
    MoveTo(last_col_, last_row_, out);
  }
}

void TermRenderer::AppendParkBelow(std::string& out, bool own_line) {
  if (own_line && rows_ > kRows && !TooSmall()) {
    MoveTo(1, kRows + 1, out);
    return;
  }
  MoveTo(1, rows_, out);
  if (own_line) {
    out += "\r\n";
    cur_col_ = cur_row_ = 0;
  }
}

}  // namespace appform
