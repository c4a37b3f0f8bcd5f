// The terminal renderer on exact bytes: the first frame, one changed cell, a palette step, a full
// repaint after a resize, the notice, blink, the cursor, the colour depths; the CP437 glyphs; and
// the choice of colour depth from the environment.
#include "platform/terminal/term_renderer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "pc/cp437.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/term_caps.h"
#include "platform/terminal/term_info.h"
#include "term_styles.h"

namespace appform {
namespace {

const std::string kSyncOn = "\x1b[?2026h";
const std::string kSyncOff = "\x1b[?2026l";

std::string Row(int r) {
  return r == 1 ? "\x1b[H" : "\x1b[" + std::to_string(r) + "H";
}

// The first frame of a blank screen: every cell painted, the cursor home in the DOS shape.
std::string BlankScreenCells() {
  std::string s;
  for (int r = 1; r <= kRows; ++r) {
    s += Row(r);
    if (r == 1) s += "\x1b[0;48;2;0;0;0m";
    s += std::string(kCols, ' ');
  }
  return s;
}
const std::string kCursorHomeShown = "\x1b[H\x1b[4 q\x1b[?25h";

class RendererTest : public ::testing::Test {
 protected:
  std::string Render(uint64_t now_ms = 0) {
    std::string out;
    renderer.Render(screen, dac, now_ms, out);
    return out;
  }
  // Takes the first frame out of the way.
  void Settle() { Render(); }

  // A terminal that reported its cursor's shape (a steady block), so the program may change it.
  static TermStyle ShapeKnown() {
    TermStyle s = StyleOf(ColourDepth::kDirect, false);
    s.cursor_hand_back = "\x1b[2 q";
    return s;
  }
  TermRenderer renderer{ShapeKnown()};
  TextScreen screen;
  Dac dac = StandardDac();
};

TEST_F(RendererTest, FirstFramePaintsEveryCellThenNothingUntilSomethingChanges) {
  EXPECT_EQ(Render(), kSyncOn + BlankScreenCells() + kCursorHomeShown + kSyncOff);
  EXPECT_EQ(Render(), "");
  EXPECT_EQ(Render(10000), "");
}

TEST_F(RendererTest, OneChangedCellSendsOnlyThatCell) {
  Settle();
  screen.at(5, 3) = Cell{'A', 0x1E};  // yellow on blue
  // One row of cells cannot tear visibly: no synchronized-output bracket.
  EXPECT_EQ(Render(), "\x1b[3;5H\x1b[38;2;255;255;85;48;2;0;0;170mA\x1b[H");
  // Its neighbour in the same colours: no SGR at all.
  screen.at(6, 3) = Cell{'B', 0x1E};
  EXPECT_EQ(Render(), "\x1b[3;6HB\x1b[H");
  // A run of three, and the cursor already where the run ends: no move back.
  screen.at(1, 4) = Cell{'x', 0x1E};
  screen.at(2, 4) = Cell{'y', 0x1E};
  screen.at(3, 4) = Cell{'z', 0x1E};
  screen.col = 4;
  screen.row = 4;
  EXPECT_EQ(Render(), "\x1b[4Hxyz");
  // A blank over a blank of another foreground changes nothing the eye can see.
  screen.at(10, 10) = Cell{' ', 0x0F};
  EXPECT_EQ(Render(), "");
}

TEST_F(RendererTest, AScrollerStepIsItsCellsBetweenTwoMovesAndNothingElse) {
  // The form's scroller moves its text one cell to the left while the cursor waits in a field:
  // a move to the row, the changed cells (a gap of unchanged ones jumped with CHA, where that is
  // shorter than writing them again), the cursor back, and no bracket.
  auto put = [&](int col, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
      screen.at(col + static_cast<int>(i), 11) = Cell{static_cast<uint8_t>(text[i]), 0x01};
    }
  };
  screen.col = 27;
  screen.row = 3;
  put(15, "abcdefgh  1997      QuOrLiN");
  Settle();
  put(15, "bcdefgh  1997      QuOrLiN ");
  EXPECT_EQ(Render(), "\x1b[11;15Hbcdefgh  1997 \x1b[34GQuOrLiN \x1b[3;27H");
  // A second row in the same frame: bracketed again.
  screen.at(1, 12) = Cell{'x', 0x01};
  put(15, "cdefgh  1997      QuOrLiN  ");
  EXPECT_EQ(Render(),
            kSyncOn + "\x1b[11;15Hcdefgh  1997 \x1b[33GQuOrLiN \x1b[12Hx\x1b[3;27H" + kSyncOff);
}

// Over a slow line a frame that leaves the cursor's row hides it while it travels (a scroller
// step away from the field); one that stays on the cursor's row (an echoed letter) does not, nor
// one too short to be seen, nor one bracketed by synchronized output.
TEST_F(RendererTest, AFrameThatTravelsLongHidesTheCursorWhereItLeavesItsRow) {
  TermRenderer plain(StyleOf(ColourDepth::kDirect, false));  // no synchronized output
  std::string out;
  screen.col = 27;
  screen.row = 3;
  plain.Render(screen, dac, 0, out);
  plain.SetCursorHideOver(4);
  screen.at(15, 11) = Cell{'a', 0x01};
  out.clear();
  plain.Render(screen, dac, 0, out);
  EXPECT_EQ(out, "\x1b[?25l\x1b[11;15H\x1b[38;2;0;0;170ma\x1b[3;27H\x1b[?25h");
  screen.at(27, 3) = Cell{'x', 0x01};
  screen.col = 28;
  out.clear();
  plain.Render(screen, dac, 0, out);
  EXPECT_EQ(out, "\x1b[27Gx") << "on the cursor's own row";
  plain.SetCursorHideOver(64);
  screen.at(16, 11) = Cell{'b', 0x01};
  out.clear();
  plain.Render(screen, dac, 0, out);
  EXPECT_EQ(out, "\x1b[11;16Hb\x1b[3;28H") << "short enough to arrive at once";
  // With synchronized output the bracket keeps the cursor out of sight anyway.
  Settle();
  renderer.SetCursorHideOver(1);
  screen.at(1, 20) = Cell{'c', 0x01};
  screen.at(1, 21) = Cell{'d', 0x01};
  const std::string bracketed = Render();
  EXPECT_TRUE(bracketed.starts_with(kSyncOn)) << bracketed;
  EXPECT_EQ(bracketed.find("\x1b[?25l"), std::string::npos);
}

// The last frame of a way out that cuts sends blank row ends and blank rows to the bottom as
// erase sequences in their background: a cleared screen costs a few bytes, not 2,000 spaces.
TEST_F(RendererTest, ErasingSendsBlankRowEndsAndRowsBelowAsEraseSequences) {
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) screen.at(c, r) = Cell{'#', 0x1F};
  }
  Settle();
  TextScreen cleared;  // blank in 07h
  for (int c = 1; c <= 6; ++c) cleared.at(c, 1) = Cell{static_cast<uint8_t>("Title:"[c - 1]), 0x07};
  cleared.at(1, 2) = Cell{'^', 0x07};
  cleared.at(2, 2) = Cell{'C', 0x07};
  cleared.col = 1;
  cleared.row = 3;
  std::string out;
  renderer.Render(cleared, dac, 0, out, true);
  // Every erase starts at an absolute place, as every run of cells does.
  EXPECT_EQ(out, kSyncOn + "\x1b[G\x1b[38;2;170;170;170;48;2;0;0;0mTitle:\x1b[7G\x1b[K\x1b[2H^C" +
                     "\x1b[3G\x1b[K\x1b[3H\x1b[J" + kSyncOff);
  out.clear();
  renderer.Render(cleared, dac, 0, out, true);
  EXPECT_EQ(out, "") << "what was erased is known as shown";
}

TEST_F(RendererTest, PaletteStepRepaintsOnlyTheCellsShownThroughTheEntry) {
  screen.at(1, 1) = Cell{'x', 0x01};
  screen.at(2, 1) = Cell{'x', 0x01};
  screen.at(3, 1) = Cell{' ', 0x10};  // blue background
  screen.at(10, 5) = Cell{'y', 0x01};
  screen.at(20, 5) = Cell{'g', 0x02};  // green: not through entry 1
  screen.col = 30;
  screen.row = 9;
  Settle();
  dac.entry[1] = Rgb6{0, 0, 43};  // 8-bit 174
  ++dac.generation;
  EXPECT_EQ(Render(), kSyncOn + "\x1b[H\x1b[38;2;0;0;174mxx\x1b[48;2;0;0;174m \x1b[5;10H" +
                          "\x1b[48;2;0;0;0my\x1b[9;30H" + kSyncOff);
  // An entry no text colour shows through: nothing.
  dac.entry[8] = Rgb6{63, 0, 0};
  EXPECT_EQ(Render(), "");
}

TEST_F(RendererTest, ResizeRepaintsWholeAndBlanksWhatLiesBeyondTheScreen) {
  Settle();
  renderer.SetSize(82, 26);
  // Erased in the terminal's own colours: to the end of each row, then every row below.
  std::string outside = "\x1b[0m";
  for (int r = 1; r <= kRows; ++r) outside += "\x1b[" + std::to_string(r) + ";81H\x1b[K";
  outside += "\x1b[26H\x1b[J";
  EXPECT_EQ(Render(), kSyncOn + BlankScreenCells() + outside + kCursorHomeShown + kSyncOff);
  EXPECT_EQ(Render(), "");
  renderer.Invalidate();  // a resume, say: the same frame painted whole again
  EXPECT_EQ(Render(), kSyncOn + BlankScreenCells() + outside + kCursorHomeShown + kSyncOff);
}

TEST_F(RendererTest, TooSmallShowsTheNoticeOnceThenRepaintsWhenLargeEnough) {
  Settle();
  renderer.SetSize(40, 10);
  const std::string notice = Render();
  EXPECT_EQ(notice.find("\x1b[38"), std::string::npos);
  EXPECT_NE(notice.find("The terminal is too small."), std::string::npos);
  EXPECT_NE(notice.find("(it is 40 x 10 now)"), std::string::npos);
  EXPECT_NE(notice.find("\x1b[H\x1b[J"), std::string::npos);  // the whole terminal erased
  EXPECT_NE(notice.find("\x1b[?25l"), std::string::npos);
  screen.at(1, 1) = Cell{'Q', 0x07};  // the program runs on
  EXPECT_EQ(Render(), "");
  renderer.SetSize(80, 25);
  const std::string back = Render();
  EXPECT_EQ(back.rfind(kSyncOn + "\x1b[H\x1b[0;38;2;170;170;170;48;2;0;0;0mQ ", 0), 0u);
  EXPECT_NE(back.find("\x1b[?25h"), std::string::npos);
}

TEST(RendererSizeTest, TheCostOfAFrameDoesNotGrowWithTheTerminal) {
  TextScreen screen;
  for (int i = 0; i < kCols * kRows; ++i) {
    screen.cells[static_cast<size_t>(i)] = Cell{static_cast<uint8_t>('a' + i % 26), 0x1E};
  }
  const Dac dac = StandardDac();
  struct Sized {
    int cols, rows;
  };
  auto bytes = [&](Sized size, std::string& setup) {
    TermRenderer r{StyleOf(ColourDepth::kDirect, false)};
    r.SetSize(size.cols, size.rows);
    setup = r.SetUpBytes();
    std::string out;
    r.Render(screen, dac, 0, out);
    return out;
  };
  std::string setup_small, setup_huge;
  const std::string small = bytes({300, 100}, setup_small);
  const std::string huge = bytes({65535, 65535}, setup_huge);
  EXPECT_EQ(small.size(), huge.size());  // the erase sequences carry no size at all
  EXPECT_EQ(small, huge);
  EXPECT_LT(small.size(), 32000u);
  // Setting up: the same up to the bottom row's number and the lines pushed, bounded.
  EXPECT_LE(setup_huge.size(), setup_small.size() + 4 + TermRenderer::kMaxPushedRows);

  // The notice, for a terminal too narrow but endlessly tall: erased, three lines written.
  TermRenderer narrow{StyleOf(ColourDepth::kDirect, false)};
  narrow.SetSize(79, 65535);
  std::string notice;
  narrow.Render(screen, dac, 0, notice);
  EXPECT_LT(notice.size(), 200u);
  EXPECT_NE(notice.find("(it is 79 x 65535 now)"), std::string::npos);
}

TEST_F(RendererTest, BlinkHidesTheForegroundEveryOtherPhase) {
  screen.at(1, 1) = Cell{'B', 0x9E};  // blinking yellow on blue
  screen.at(2, 1) = Cell{' ', 0x9E};  // a blinking blank shows no change
  screen.col = 3;
  Settle();
  EXPECT_EQ(renderer.NextBlinkMs(0), TermRenderer::kBlinkPhaseMs);
  EXPECT_EQ(Render(TermRenderer::kBlinkPhaseMs - 1), "");
  EXPECT_EQ(Render(TermRenderer::kBlinkPhaseMs),
            "\x1b[G\x1b[38;2;0;0;170;48;2;0;0;170mB\x1b[3G");  // along the row
  EXPECT_EQ(Render(2 * TermRenderer::kBlinkPhaseMs), "\x1b[G\x1b[38;2;255;255;85mB\x1b[3G");
  screen.at(1, 1).attr = 0x1E;  // no longer blinking: nothing left to redraw for
  Render(3 * TermRenderer::kBlinkPhaseMs);
  EXPECT_EQ(renderer.NextBlinkMs(0), UINT64_MAX);
}

TEST_F(RendererTest, CursorVisibilityShapeAndBell) {
  Settle();
  screen.cursor_shape = kCursorHidden;
  EXPECT_EQ(Render(), "\x1b[?25l");
  screen.col = 7;
  EXPECT_EQ(Render(), "");  // a hidden cursor is not followed
  screen.cursor_shape = kCursorThin;
  EXPECT_EQ(Render(), "\x1b[7G\x1b[?25h");
  screen.cursor_shape = 0x0007;  // a block
  EXPECT_EQ(Render(), "\x1b[2 q");
  ++screen.bells;
  EXPECT_EQ(Render(), "\a");

  TermRenderer console{StyleOf(ColourDepth::k16, true)};
  std::string out;
  console.Render(screen, dac, 0, out);
  EXPECT_NE(out.find("\x1b[?6c"), std::string::npos);
  EXPECT_EQ(out.find(" q"), std::string::npos);
  EXPECT_EQ(console.HandBackBytes(), "\x1b[0m\x1b[?25h\x1b[?0c\x1b[?7h");
  // A cursor shape the terminal did not report, and terminfo has no reset for, is never changed
  // and never "handed back"; a reported one comes back.
  TermRenderer unknown{StyleOf(ColourDepth::kDirect)};
  out.clear();
  unknown.Render(screen, dac, 0, out);
  EXPECT_EQ(out.find(" q"), std::string::npos);
  EXPECT_EQ(unknown.HandBackBytes(), "\x1b[0m\x1b[?25h\x1b[?7h");
  EXPECT_EQ(renderer.HandBackBytes(), "\x1b[0m\x1b[?25h\x1b[2 q\x1b[?7h");
  // The frame's close is no mode of the hand-back: only a frame cut short needs it.
  EXPECT_EQ(renderer.FrameCloseBytes(), "\x1b[?2026l");
  TermStyle told = StyleOf(ColourDepth::kDirect);
  told.cursor_hand_back = "\x1b[2 q";
  told.keypad_on = "\x1b[?1h\x1b=";
  told.keypad_off = "\x1b[?1l\x1b>";
  told.sync_output = false;
  EXPECT_EQ(TermRenderer(told).HandBackBytes(), "\x1b[0m\x1b[?25h\x1b[2 q\x1b[?1l\x1b>\x1b[?7h");
  EXPECT_EQ(TermRenderer(told).FrameCloseBytes(), "");
  EXPECT_EQ(TermRenderer(told).SetUpBytes().substr(0, 12), "\x1b[?7l\x1b[?1h\x1b=");
}

TEST(RendererDepthTest, TwoHundredFiftySixAndSixteenColours) {
  struct Case {
    ColourDepth depth;
    std::string sgr;
  } cases[] = {
      {ColourDepth::k256, "\x1b[38;5;227;48;5;19m"},
      {ColourDepth::k16, "\x1b[93;44m"},
  };
  for (const Case& c : cases) {
    TermRenderer r{StyleOf(c.depth, false)};
    TextScreen s;
    const Dac d = StandardDac();
    std::string out;
    r.Render(s, d, 0, out);
    out.clear();
    s.at(5, 3) = Cell{'A', 0x1E};
    r.Render(s, d, 0, out);
    EXPECT_EQ(out, "\x1b[3;5H" + c.sgr + "A\x1b[H");
  }
  // Where the terminal shows VGA's own 16 (the Linux console), the 16 text colours map to their
  // own ANSI colours; backgrounds stay dark.
  TermRenderer r16{StyleOf(ColourDepth::k16, true, false, kVgaAnsi16)};
  static constexpr uint32_t kAnsi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  const Dac d = StandardDac();
  for (int c = 0; c < 16; ++c) {
    const Rgb8 rgb = ToRgb8(d.entry[kTextColourDac[c]]);
    EXPECT_EQ(r16.Quantise(rgb, false), kAnsi[c]) << "colour " << c;
    EXPECT_LT(r16.Quantise(rgb, true), 8u) << "colour " << c;
  }
  TermRenderer r256{StyleOf(ColourDepth::k256, false)};
  EXPECT_EQ(r256.Quantise({0, 0, 0}, false), 16u);
  EXPECT_EQ(r256.Quantise({255, 255, 255}, false), 231u);
  EXPECT_EQ(r256.Quantise({128, 128, 128}, false), 244u);  // the grey ramp
}

TEST(Cp437Test, EveryGlyphRoundTripsAndIsSentAsItsCharacter) {
  for (int b = 1; b < 256; ++b) {
    EXPECT_EQ(UnicodeToCp437(kCp437ToUnicode[b]), b) << "byte " << b;
  }
  EXPECT_EQ(kCp437ToUnicode[0], U' ');
  EXPECT_EQ(UnicodeToCp437(U'€'), -1);
  // Each glyph drawn in a cell of its own goes out as its UTF-8 form.
  for (int b = 0; b < 256; ++b) {
    TermRenderer r{TermStyle{}};
    TextScreen s;
    const Dac d = StandardDac();
    std::string out;
    r.Render(s, d, 0, out);
    out.clear();
    s.at(40, 12) = Cell{static_cast<uint8_t>(b), 0x07};
    r.Render(s, d, 0, out);
    if (b == 0 || b == ' ') {
      EXPECT_EQ(out, "") << "byte " << b;
      continue;
    }
    std::string glyph;
    AppendUtf8(glyph, kCp437ToUnicode[b]);
    const std::string sgr = b == 255 ? "" : "\x1b[38;2;170;170;170m";
    EXPECT_EQ(out, "\x1b[12;40H" + sgr + glyph + "\x1b[H") << "byte " << b;
  }
}

TEST(TermStyleTest, ColourDepthFromTheEnvironmentInItsOrder) {
  struct Case {
    const char* term;
    const char* colorterm;
    const char* program;
    bool tmux;
    int terminfo;
    ColourDepth want;
  } cases[] = {
      {"linux", "truecolor", nullptr, false, 8, ColourDepth::kPalette},  // ESC ] P
      {"xterm-256color", "truecolor", "Apple_Terminal", false, 256, ColourDepth::k256},
      {"screen-256color", "truecolor", nullptr, false, 256, ColourDepth::k256},
      {"screen", nullptr, nullptr, true, 8, ColourDepth::kDirect},
      {"tmux-256color", nullptr, nullptr, true, 256, ColourDepth::kDirect},
      {"xterm-256color", "truecolor", nullptr, false, 256, ColourDepth::kDirect},
      {"xterm", "24bit", nullptr, false, 8, ColourDepth::kDirect},
      {"xterm-direct", nullptr, nullptr, false, 16777216, ColourDepth::kDirect},
      {"xterm-kitty", nullptr, nullptr, false, 256, ColourDepth::kDirect},
      {"foot", nullptr, nullptr, false, 256, ColourDepth::kDirect},
      {"xterm-256color", nullptr, nullptr, false, 256, ColourDepth::k256},
      {"xterm-256color", nullptr, nullptr, false, -1, ColourDepth::k256},
      {"xterm", nullptr, nullptr, false, 8, ColourDepth::k16},
      {"vt100", "yes", nullptr, false, -1, ColourDepth::k16},
      {nullptr, nullptr, nullptr, false, -1, ColourDepth::k16},
  };
  for (const Case& c : cases) {
    TermEnv env;
    env.term = c.term;
    env.colorterm = c.colorterm;
    env.term_program = c.program;
    env.in_tmux = c.tmux;
    env.terminfo_colours = c.terminfo;
    const TermStyle s = ChooseTermStyle(env);
    EXPECT_EQ(s.depth, c.want) << (c.term ? c.term : "(unset)") << " "
                               << (c.colorterm ? c.colorterm : "") << (c.tmux ? " in tmux" : "");
    EXPECT_EQ(s.linux_console, c.term != nullptr && std::string(c.term) == "linux");
  }
}

// Palette mode where the terminal shows palette writes and has no 24-bit colour; the setting
// chooses explicitly, and what the terminal cannot do falls back with a note.
TEST(TermStyleTest, PaletteModeAndTheColoursSetting) {
  struct Case {
    const char* term;
    const char* colorterm;
    int terminfo;
    bool answered;
    const char* setting;
    ColourDepth want;
    ColourDepth direct;
    bool note;
  } cases[] = {
      {"xterm", nullptr, 8, true, nullptr, ColourDepth::kPalette, ColourDepth::k16, false},
      {"xterm-256color", nullptr, 256, true, nullptr, ColourDepth::kPalette, ColourDepth::k256,
       false},
      {"xterm-256color", "truecolor", 256, true, nullptr, ColourDepth::kDirect,
       ColourDepth::kDirect, false},
      {"xterm", nullptr, 8, false, nullptr, ColourDepth::k16, ColourDepth::k16, false},
      {"xterm", nullptr, 8, false, "palette", ColourDepth::k16, ColourDepth::k16, true},
      {"xterm-256color", "truecolor", 256, true, "palette", ColourDepth::kPalette,
       ColourDepth::kDirect, false},
      {"xterm", nullptr, 8, true, "truecolor", ColourDepth::kDirect, ColourDepth::kDirect, false},
      {"xterm", nullptr, 8, true, "256", ColourDepth::kPalette, ColourDepth::k16, true},
      {"xterm-256color", nullptr, 256, true, "256", ColourDepth::k256, ColourDepth::k256, false},
      {"xterm-256color", nullptr, 256, true, "16", ColourDepth::k16, ColourDepth::k16, false},
      {"xterm", nullptr, 8, true, "lots", ColourDepth::kPalette, ColourDepth::k16, true},
  };
  for (const Case& c : cases) {
    TermEnv env;
    env.term = c.term;
    env.colorterm = c.colorterm;
    env.terminfo_colours = c.terminfo;
    env.colours_setting = c.setting;
    TermAnswers answers;
    if (c.answered) {  // the probed entry read back as the sentinel it was set to
      answers.have_colour[kPaletteProbeEntry] = true;
      answers.have_read_back = true;
      answers.read_back = kPaletteSentinel;
    }
    std::string note;
    const TermStyle s = ChooseTermStyle(env, answers, &note);
    const std::string label = std::string(c.term) + (c.answered ? " answered" : "") + " " +
                              (c.setting ? c.setting : "(no setting)");
    EXPECT_EQ(s.depth, c.want) << label;
    EXPECT_EQ(s.direct_depth, c.direct) << label;
    EXPECT_EQ(!note.empty(), c.note) << label << ": " << note;
    if (c.note) {
      EXPECT_EQ(note.rfind("appform: APPFORM_COLOURS=", 0), 0u) << note;
    }
  }
}

// What a terminal says, as the bytes it sends, taken in through the decoder as the device does.
TermAnswers Answered(const std::string& bytes) {
  struct Taker final : KeyDecoder::Output {
    void Key(PcKey) override { ++keys; }
    void Break() override { ++keys; }
    void Suspend() override { ++keys; }
    void Reply(const TermReply& r) override { answers.Take(r); }
    TermAnswers answers;
    int keys = 0;
  } taker;
  KeyDecoder d;
  d.ExpectStrings(true);
  d.Feed(bytes, taker);
  d.Elapse(KeyDecoder::kReplyTimeoutMs, taker);
  EXPECT_EQ(taker.keys, 0) << "an answer read as a key: " << testing::PrintToString(bytes);
  return taker.answers;
}

std::string PaletteAnswers(const char* rgb, bool indexed = true) {
  std::string p;
  for (int i = 0; i < 16; ++i) {
    p += "\x1b]4;" + (indexed ? std::to_string(i) + ";" : "") + "rgb:" + rgb + "\x1b\\";
  }
  return p;
}
std::string ReadBack(const char* rgb) {
  return "\x1b]4;13;rgb:" + std::string(rgb) + "\a";
}
std::string Da2(int type) {
  return "\x1b[>" + std::to_string(type) + ";100;0c";
}
std::string Pen(const char* sgr) {
  return "\x1bP1$r" + std::string(sgr) + "m\x1b\\";
}
const std::string kFence = "\x1b[?62;22c";
TermEnv EnvOf(const char* term, bool tmux = false, bool sty = false) {
  TermEnv env;
  env.term = term;
  env.in_tmux = tmux;
  env.in_screen = sty;
  return env;
}
const char* const kShown = "1313/5757/9b9b";  // the sentinel, as 16-bit components

// The decision over everything the terminal said: its answers (read back, DA2, the pen), TERM,
// COLORTERM, TMUX and STY, terminfo, the setting. A palette write counts only where it was seen,
// DA2 names the multiplexer before the variables do, and the pen read back can take 24-bit colour
// away but never give it.
TEST(TermStyleTest, OneDecisionOverEverythingTheTerminalSaid) {
  struct Case {
    const char* label;
    const char* term;
    const char* colorterm;
    int terminfo;
    bool tmux, sty;  // TMUX, STY set
    const char* setting;
    std::string answers;
    ColourDepth want;
    bool note;
  };
  const std::string xterm_palette = PaletteAnswers("cdcd/0000/0000");
  const Case cases[] = {
      {"zutty: answers the palette query, ignores the write", "xterm-256color", nullptr, 256, false,
       false, nullptr, xterm_palette + ReadBack("cdcd/0000/0000") + kFence, ColourDepth::k256,
       false},
      {"konsole, palette asked for: falls back", "xterm-256color", "truecolor", 256, false, false,
       "palette", xterm_palette + ReadBack("cdcd/0000/0000") + kFence, ColourDepth::kDirect, true},
      {"reads the pen back without the direct colour", "xterm-256color", "truecolor", 256, false,
       false, nullptr, Pen("0") + kFence, ColourDepth::k256, false},
      {"... and shows palette writes: palette mode", "mlterm", "truecolor", 8, false, false,
       nullptr, Pen("0") + xterm_palette + ReadBack(kShown) + kFence, ColourDepth::kPalette, false},
      {"garbage in the pen read back", "xterm-kitty", nullptr, 256, false, false, nullptr,
       Pen("zz;38;2;9") + kFence, ColourDepth::k256, false},
      {"the pen kept is no grant of 24-bit", "xterm-256color", nullptr, 256, false, false, nullptr,
       Pen("0;38:2::1:2:3") + kFence, ColourDepth::k256, false},
      {"the pen kept, 24-bit named", "xterm-kitty", nullptr, 256, false, false, nullptr,
       Pen("0;38:2:1:2:3") + kFence, ColourDepth::kDirect, false},
      {"screen inside tmux: DA2 83, TMUX set", "screen.xterm-256color", "truecolor", 256, true,
       true, nullptr, Da2(83) + kFence, ColourDepth::k256, false},
      {"screen inside tmux, DA2 silent: both set, screen", "screen.xterm-256color", nullptr, 256,
       true, true, nullptr, kFence, ColourDepth::k256, false},
      {"tmux inside screen: DA2 84", "tmux-256color", nullptr, 256, true, true, nullptr,
       Da2(84) + kFence, ColourDepth::kDirect, false},
      {"tmux with TERM=screen: DA2 84", "screen", nullptr, 8, true, false, nullptr,
       Da2(84) + kFence, ColourDepth::kDirect, false},
      {"xterm started from a tmux pane: DA2 says xterm", "xterm", nullptr, 8, true, false, nullptr,
       Da2(41) + kFence, ColourDepth::k16, false},
      {"tmux 3.3, unindexed: only the written entry answers", "tmux-256color", nullptr, 256, true,
       false, "palette", ReadBack(kShown).replace(4, 3, "") + Da2(84) + kFence,
       ColourDepth::kPalette, false},
      {"answers nothing, 256 colours", "xterm-256color", nullptr, 256, false, false, nullptr, "",
       ColourDepth::k256, false},
      {"answers nothing, palette asked for", "xterm", nullptr, 8, false, false, "palette", "",
       ColourDepth::k16, true},
      {"stock xterm: palette mode kept", "xterm", nullptr, 8, false, false, nullptr,
       "\x1b[?2026;2$y" + Pen("0;38:2::1:2:3") + Da2(41) + xterm_palette + ReadBack(kShown) +
           kFence,
       ColourDepth::kPalette, false},
      {"the entry held the sentinel already: no proof", "xterm", nullptr, 8, false, false, nullptr,
       "\x1b]4;13;rgb:" + std::string(kShown) + "\a" + ReadBack(kShown) + kFence, ColourDepth::k16,
       false},
  };
  for (const Case& c : cases) {
    TermEnv env;
    env.term = c.term;
    env.colorterm = c.colorterm;
    env.terminfo_colours = c.terminfo;
    env.in_tmux = c.tmux;
    env.in_screen = c.sty;
    env.colours_setting = c.setting;
    std::string note;
    const TermStyle s = ChooseTermStyle(env, Answered(c.answers), &note);
    EXPECT_EQ(s.depth, c.want) << c.label;
    EXPECT_EQ(!note.empty(), c.note) << c.label << ": " << note;
  }
}

// The probed entry is put back as the terminal first answered it, else reset; tmux's unindexed
// answers place it only when all seventeen came.
TEST(TermStyleTest, TheProbedEntryIsPutBack) {
  EXPECT_EQ(PaletteProbeRestore(Answered(PaletteAnswers("cdcd/0000/0000") + ReadBack(kShown))),
            "\x1b]4;13;rgb:cd/00/00\a");
  EXPECT_EQ(PaletteProbeRestore(Answered("")), "\x1b]104;13\a");
  EXPECT_EQ(PaletteProbeRestore(Answered(PaletteAnswers("1010/2020/3030", false) +
                                         ReadBack(kShown).replace(4, 3, ""))),
            "\x1b]4;13;rgb:10/20/30\a");
  EXPECT_EQ(PaletteProbeRestore(Answered(ReadBack(kShown).replace(4, 3, ""))), "\x1b]104;13\a");
  EXPECT_EQ(PaletteProbeRestore(Answered(ReadBack(kShown) + ReadBack(kShown))), "\x1b]104;13\a")
      << "both answers came after the write: the entry is reset, not set to the sentinel";
  const std::string queries = StartUpQueries(EnvOf("xterm"));
  const std::string tail = "\x1b]4;13;rgb:13/57/9b\a\x1b]4;13;?\a\x1b[>c\x1b[c";
  EXPECT_TRUE(queries.ends_with(tail)) << "set to the sentinel, asked again, DA2, then the fence";
  EXPECT_LT(queries.find("\x1b]4;13;?\a"), queries.size() - tail.size()) << "asked first";
  EXPECT_EQ(queries.find("\x1bP+q"), std::string::npos) << "no XTGETTCAP";
  // st writes an error line on its standard error for each DECRQM and DA2 it gets.
  const std::string st = StartUpQueries(EnvOf("st-256color"));
  EXPECT_EQ(st.find("$p"), std::string::npos);
  EXPECT_EQ(st.find("\x1b[>c"), std::string::npos);
  EXPECT_TRUE(st.ends_with("\x1b]4;13;?\a\x1b[c"));
  // The Linux console answers no palette query and has a palette sequence of its own.
  EXPECT_EQ(StartUpQueries(EnvOf("linux")).find("\x1b]"), std::string::npos);
}

// Alt+letter as ESC and the letter where the terminal would set the eighth bit instead, and it
// saves and restores the mode: xterm (DA2 41) and mlterm (DA2 24, or its own TERM while DA2 is
// not in), never a terminal that only calls itself xterm, never inside a multiplexer.
TEST(TermStyleTest, AltSendsEscapeOnlyWhereTheTerminalWouldSetTheEighthBit) {
  struct Case {
    const char* label;
    const char* term;
    bool tmux, sty;
    std::string answers;
    bool want;
  };
  const Case cases[] = {
      {"xterm", "xterm", false, false, Da2(41) + kFence, true},
      {"xterm -tn xterm-256color", "xterm-256color", false, false, Da2(41) + kFence, true},
      {"xterm opened from a tmux pane", "xterm", true, false, Da2(41) + kFence, true},
      {"mlterm", "mlterm", false, false, Da2(24) + kFence, true},
      {"mlterm, DA2 not in yet", "mlterm", false, false, "", true},
      {"mlterm with TERM=xterm", "xterm", false, false, Da2(24) + kFence, true},
      {"TERM=xterm, DA2 not in: any terminal may say xterm", "xterm", false, false, kFence, false},
      {"VTE", "xterm-256color", false, false, Da2(65) + kFence, false},
      {"Konsole", "xterm-256color", false, false, Da2(1) + kFence, false},
      {"kitty", "xterm-kitty", false, false, Da2(1) + kFence, false},
      {"a VT420 itself", "vt420", false, false, Da2(41) + kFence, false},
      {"TERM=mlterm, another terminal answers", "mlterm", false, false, Da2(1) + kFence, false},
      {"tmux in xterm", "tmux-256color", true, false, Da2(84) + kFence, false},
      {"screen in mlterm, DA2 not in", "screen.mlterm", false, true, "", false},
      {"screen in xterm", "screen.xterm-256color", false, true, Da2(83) + kFence, false},
  };
  for (const Case& c : cases) {
    const TermStyle s = ChooseTermStyle(EnvOf(c.term, c.tmux, c.sty), Answered(c.answers));
    EXPECT_EQ(s.meta_sends_escape, c.want) << c.label;
    // Saved, set while the program runs, and put back as it was.
    const TermRenderer r(s);
    const bool paired =
        std::count(r.Modes().begin(), r.Modes().end(),
                   TermRenderer::ModePair{"\x1b[?1036s\x1b[?1036h", "\x1b[?1036r"}) == 1;
    EXPECT_EQ(paired, c.want) << c.label;
    EXPECT_EQ(r.SetUpBytes().find("1036") != std::string::npos, c.want) << c.label;
    EXPECT_EQ(r.HandBackBytes().find("\x1b[?1036r") != std::string::npos, c.want) << c.label;
  }
}

// GNU screen (STY) is not sent the status-string queries: screen 4.9 drops a cell of the first
// paint after them. Where DA2 alone says screen (over ssh, STY is not passed on), the first
// frame is painted once more.
TEST(TermStyleTest, ScreenIsNotAskedForStatusStringsOrItsFirstFrameIsPaintedAgain) {
  EXPECT_NE(StartUpQueries(EnvOf("xterm")).find("\x1bP$q q\x1b\\"), std::string::npos);
  EXPECT_NE(StartUpQueries(EnvOf("xterm")).find("\x1bP$qm\x1b\\"), std::string::npos);
  for (bool tmux : {false, true}) {
    const std::string q = StartUpQueries(EnvOf("screen.xterm-256color", tmux, true));
    EXPECT_EQ(q.find("\x1bP"), std::string::npos) << "no DECRQSS inside screen";
    EXPECT_EQ(q.find("38;2;1;2;3"), std::string::npos) << "nor the pen it reads back";
    EXPECT_TRUE(q.ends_with("\x1b[>c\x1b[c")) << "DA2, then the fence";
  }
  struct Case {
    const char* label;
    const char* term;
    bool sty;
    std::string answers;
    bool repaint;
  } cases[] = {
      {"screen over ssh: DA2 83, no STY", "screen.xterm-256color", false, Da2(83) + kFence, true},
      {"TERM=xterm, DA2 83: screen all the same", "xterm", false, Da2(83) + kFence, true},
      {"screen, STY set: not asked", "screen.xterm-256color", true, Da2(83) + kFence, false},
      {"tmux", "screen", false, Da2(84) + kFence, false},
      {"DA2 not answered", "screen", false, kFence, false},
  };
  for (const Case& c : cases) {
    const TermStyle s = ChooseTermStyle(EnvOf(c.term, false, c.sty), Answered(c.answers));
    EXPECT_EQ(s.repaint_first_frame, c.repaint) << c.label;
  }
}

// The cursor handed back in the shape the terminal reported, else as terminfo says; where the
// terminal said it has no such setting (the first of its status-string answers "not known"), its
// shape is never set.
TEST(TermStyleTest, TheCursorsShapeAsReportedElseTerminfosUnlessTheTerminalHasNone) {
  struct Case {
    const char* label;
    std::string answers;
    const char* hand_back;
  } cases[] = {
      {"reported", "\x1bP1$r4 q\x1b\\" + Pen("0;38:2::1:2:3") + kFence, "\x1b[4 q"},
      {"not answered", kFence, "\x1b[0 q"},
      {"one answer, not known: whose is not sure", "\x1bP0$r\x1b\\" + kFence, "\x1b[0 q"},
      {"zutty: every one not known", "\x1bP0$r\x1b\\\x1bP0$r\x1b\\" + kFence, ""},
      {"the cursor's not known, the pen's known", "\x1bP0$r\x1b\\" + Pen("0") + kFence, ""},
  };
  for (const Case& c : cases) {
    TermEnv env = EnvOf("xterm-256color");
    env.cursor_reset = "\x1b[0 q";
    const TermStyle s = ChooseTermStyle(env, Answered(c.answers));
    EXPECT_EQ(s.cursor_hand_back, c.hand_back) << c.label;
    TermRenderer r(s);
    TextScreen screen;
    std::string out;
    r.Render(screen, StandardDac(), 0, out);
    EXPECT_EQ(out.find(" q") != std::string::npos, *c.hand_back != 0) << c.label << ": DECSCUSR";
  }
}

// A late answer that changes the modes: the ones no longer wanted are handed back, the new ones
// set up; those that the frames change as they go (the cursor's shape) are left to the frames.
TEST(TermRendererModes, ALateAnswerSetsUpOnlyTheModesItChanges) {
  TermStyle plain = StyleOf(ColourDepth::k256);
  plain.keypad_on = "\x1b[?1h";
  plain.keypad_off = "\x1b[?1l";
  plain.cursor_hand_back = "\x1b[0 q";
  TermStyle xterm = plain;
  xterm.meta_sends_escape = true;
  xterm.cursor_hand_back = "\x1b[2 q";
  const TermRenderer before(plain), after(xterm);
  EXPECT_EQ(after.ModeChangeBytes(before.Modes()), "\x1b[?1036s\x1b[?1036h");
  EXPECT_EQ(before.ModeChangeBytes(after.Modes()), "\x1b[?1036r");
  EXPECT_EQ(after.ModeChangeBytes(after.Modes()), "");
}

TEST(TermStyleTest, ReadsColoursFromTheCompiledTerminfo) {
  struct stat st;
  if (stat("/usr/share/terminfo/x/xterm-256color", &st) != 0 &&
      stat("/lib/terminfo/x/xterm-256color", &st) != 0) {
    GTEST_SKIP() << "no terminfo database here";
  }
  EXPECT_EQ(ReadTerminfo("xterm-256color").colours, 256);
  EXPECT_EQ(ReadTerminfo("xterm").colours, 8);
  EXPECT_EQ(ReadTerminfo("no-such-terminal").colours, -1);
  EXPECT_EQ(ReadTerminfo("../x/xterm").colours, -1);
  EXPECT_EQ(ReadTerminfo(nullptr).colours, -1);
}

}  // namespace
}  // namespace appform

namespace appform {
namespace {

// Palette mode: the cells carry the terminal's palette indexes and the palette carries the DAC,
// so a DAC step costs one palette write per colour it shows through, and no cell.
class PaletteModeTest : public ::testing::Test {
 protected:
  PaletteModeTest() {
    style.depth = ColourDepth::kPalette;
    style.direct_depth = ColourDepth::kDirect;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        screen.at(c, r) = Cell{'#', static_cast<uint8_t>((r * 7 + c) & 0x7F)};
      }
    }
    screen.cursor_shape = kCursorHidden;
  }
  std::string Render(TermRenderer& r) {
    std::string out;
    r.Render(screen, dac, 0, out);
    return out;
  }
  // A palette write as sent: two digits a component (mlterm misreads one), ended by BEL.
  static std::string Write(int index, const std::string& rgb) {
    return "\x1b]4;" + std::to_string(index) + ";rgb:" + rgb + "\a";
  }

  TermStyle style;
  TextScreen screen;
  Dac dac = StandardDac();
};

TEST_F(PaletteModeTest, TheFirstFrameSetsTheSixteenEntriesAndDrawsIndexes) {
  TermRenderer r(style);
  const std::string out = Render(r);
  const size_t writes =
      out.find(Write(0, "00/00/00") + Write(1, "00/00/aa") + Write(2, "00/aa/00"));
  ASSERT_NE(writes, std::string::npos);
  EXPECT_GT(writes, out.rfind('#')) << "the palette after the cells";
  EXPECT_NE(out.find(Write(6, "aa/55/00")), std::string::npos) << "colour 6 is DAC 20, brown";
  EXPECT_NE(out.find(Write(15, "ff/ff/ff")), std::string::npos);
  EXPECT_EQ(out.find("38;2;"), std::string::npos) << "no cell in direct colours";
  EXPECT_NE(out.find("\x1b[0;90;40m#"), std::string::npos) << "cells drawn as indexes";
}

TEST_F(PaletteModeTest, ADacStepIsOnePaletteWritePerColourAndNoCell) {
  TermRenderer r(style);
  Render(r);
  dac.entry[2] = {10, 20, 30};
  const std::string step = Render(r);
  // The cursor put where it is after the writes: xterm shows a palette change only once more
  // output follows it.
  const std::string nudge = "\x1b[H";
  EXPECT_EQ(step, kSyncOn + Write(2, "28/51/79") + nudge + kSyncOff);
  EXPECT_EQ(step.size(), 38u);  // against a repaint of every cell in colour 2

  // The flash's step: entries 0 to 5 at once.
  for (uint8_t i = 0; i <= 5; ++i) dac.entry[i] = {40, 40, 40};
  const std::string flash = Render(r);
  std::string want = kSyncOn;
  for (int i = 0; i <= 5; ++i) want += Write(i, "a2/a2/a2");
  EXPECT_EQ(flash, want + "\x1b[G" + kSyncOff);  // the cursor's row is known now

  // A frame that replaces cells and changes the palette: the new cells first, so that the cells
  // it replaces are never shown in the new colours (a terminal may show half a frame).
  for (int c = 1; c <= kCols; ++c) screen.at(c, 1) = Cell{'*', 0x02};
  dac.entry[2] = {63, 63, 63};
  const std::string both = Render(r);
  EXPECT_LT(both.rfind('*'), both.find(Write(2, "ff/ff/ff")));

  // Entries that no text colour shows through: nothing at all.
  for (int i : {6, 8, 19, 21, 55, 64, 255}) dac.entry[i] = {1, 2, 3};
  EXPECT_EQ(Render(r), "");
}

TEST_F(PaletteModeTest, TheUserPaletteComesBackAfterTheLastFrameInDirectColours) {
  // Not reported: the terminal's own palette is put back by a reset.
  TermRenderer plain(style);
  Render(plain);
  EXPECT_EQ(plain.PaletteHandBackBytes(), "\x1b]104\x1b\\");
  EXPECT_NE(plain.HandBackBytes().find("\x1b]104\x1b\\"), std::string::npos);

  // Reported: exactly those entries.
  style.palette_reported = true;
  for (int i = 0; i < 16; ++i) style.ansi16[static_cast<size_t>(i)] = {uint8_t(i), 0x80, 0xFE};
  TermRenderer told(style);
  Render(told);
  std::string restore;
  for (int i = 0; i < 16; ++i) {
    char rgb[16];
    std::snprintf(rgb, sizeof rgb, "%02x/80/fe", i);
    restore += Write(i, rgb);
  }
  EXPECT_EQ(told.PaletteHandBackBytes(), restore);

  // Leaving: every cell in 24-bit colour, and no palette write: the hand-back after it gives the
  // palette back, once.
  std::string out;
  told.LeavePaletteMode(screen, dac, 0, out);
  EXPECT_NE(out.find("\x1b[0;38;2;"), std::string::npos);
  EXPECT_EQ(out.find("\x1b]4;"), std::string::npos);
  const std::string back = told.HandBackBytes();
  const size_t at = back.find(restore);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(back.find("\x1b]4;", at + restore.size()), std::string::npos);
  // Back again (a resume): the palette and every cell anew.
  told.EnterPaletteMode();
  const std::string again = Render(told);
  EXPECT_NE(again.find(Write(0, "00/00/00")), std::string::npos);
  EXPECT_EQ(again.find("38;2;"), std::string::npos);
}

TEST_F(PaletteModeTest, TheLinuxConsoleHasItsOwnPaletteSequences) {
  style.linux_console = true;
  TermRenderer r(style);
  const std::string out = Render(r);
  EXPECT_NE(out.find("\x1b]P0000000\x1b]P10000aa"), std::string::npos);
  EXPECT_NE(out.find("\x1b]Pfffffff"), std::string::npos);
  EXPECT_EQ(r.PaletteHandBackBytes(), "\x1b]R");
}

}  // namespace
}  // namespace appform
