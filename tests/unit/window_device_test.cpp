// The window device on SDL's offscreen video driver: the glyph cells against the VGA font's
// bitmaps (the ninth column included), colours straight from the DAC, the blink's and the
// cursor's phases on an injected clock, the scaling, and SDL's events as keys and endings.
#include "platform/window/window_device.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/vga_font.h"
#include "support/threads.h"

namespace appform {
namespace {

// The font's 9 x 16 bitmaps of a few glyphs, '#' where the foreground shows.
const char* const kGlyphA[16] = {
    ".........", ".........", "...#.....", "..###....", ".##.##...", "##...##..",
    "##...##..", "#######..", "##...##..", "##...##..", "##...##..", "##...##..",
    ".........", ".........", ".........", ".........",
};
const char* const kGlyphLightShade[16] = {
    // B0h: the ninth column is background
    "...#...#.", ".#...#...", "...#...#.", ".#...#...", "...#...#.", ".#...#...",
    "...#...#.", ".#...#...", "...#...#.", ".#...#...", "...#...#.", ".#...#...",
    "...#...#.", ".#...#...", "...#...#.", ".#...#...",
};
const char* const kGlyphDoubleHorizontal[16] = {
    // CDh: the ninth column repeats the eighth
    ".........", ".........", ".........", ".........", ".........", "#########",
    ".........", "#########", ".........", ".........", ".........", ".........",
    ".........", ".........", ".........", ".........",
};
const char* const kGlyphDoubleDownLeft[16] = {
    // BBh, outside C0h-DFh: background
    ".........", ".........", ".........", ".........", ".........", "#######..",
    ".....##..", "####.##..", "..##.##..", "..##.##..", "..##.##..", "..##.##..",
    "..##.##..", "..##.##..", "..##.##..", "..##.##..",
};
const char* const kGlyphFullBlock[16] = {
    "#########", "#########", "#########", "#########", "#########", "#########",
    "#########", "#########", "#########", "#########", "#########", "#########",
    "#########", "#########", "#########", "#########",
};

bool FontThere() {
  return ::access(kVgaFontPath, R_OK) == 0;
}

struct Ended {
  int code;
};

class RecordingSink final : public KeySink {
 public:
  void PushKey(PcKey key) override { keys.push_back(key); }
  void SetBreak() override { breaks++; }
  void RequestEnd(int code) override { throw Ended{code}; }

  std::string Text() const {  // "97 0:72 ..."
    std::string out;
    for (const PcKey& k : keys) {
      if (!out.empty()) out += ' ';
      out += k.code != 0 ? std::to_string(k.code) : "0:" + std::to_string(k.scan);
    }
    return out;
  }
  std::vector<PcKey> keys;
  int breaks = 0;
};

class WindowDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FontThere()) GTEST_SKIP() << "the VGA font is missing: install the package fonts-pc";
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
  }

  void Open(int scale = 1, bool stretch = false) {
    WindowOptions o;
    o.scale = scale;
    o.stretch_4_3 = stretch;
    o.clock_ms = [this] { return now_ms; };
    o.handle_signals = false;
    std::string error;
    window = OpenWindowDevice(o, error);
    ASSERT_NE(window, nullptr) << error;
  }

  void Put(int col, int row, uint8_t ch, uint8_t attr) { screen.at(col, row) = Cell{ch, attr}; }
  void Show() { window->Present(screen, dac); }

  Rgb8 Pixel(int x, int y) const {
    const WindowDevice::Rect p = window->picture();
    return window->PixelAt(p.x + x, p.y + y);
  }
  // The cell at (col, row) as '#' for `fg` and '.' for `bg`, '?' for anything else, at scale 1.
  std::vector<std::string> CellPattern(int col, int row, Rgb8 fg, Rgb8 bg) const {
    std::vector<std::string> out;
    for (int y = 0; y < kGlyphHeight; ++y) {
      std::string line;
      for (int x = 0; x < kGlyphWidth; ++x) {
        const Rgb8 c = Pixel((col - 1) * kGlyphWidth + x, (row - 1) * kGlyphHeight + y);
        line += c == fg ? '#' : c == bg ? '.' : '?';
      }
      out.push_back(line);
    }
    return out;
  }
  static std::vector<std::string> Pattern(const char* const (&rows)[16]) {
    return std::vector<std::string>(std::begin(rows), std::end(rows));
  }
  static std::vector<std::string> Blank(char c = '.') {
    return std::vector<std::string>(kGlyphHeight, std::string(kGlyphWidth, c));
  }

  uint64_t now_ms = 0;
  TextScreen screen;
  Dac dac = StandardDac();
  std::unique_ptr<WindowDevice> window;
};

constexpr Rgb8 kBlack{0, 0, 0};
constexpr Rgb8 kGrey{170, 170, 170};  // text colour 7 through DAC 7 (42, 42, 42)

TEST_F(WindowDeviceTest, GlyphCellsAreTheFontsBitmapsWithTheVgaNinthColumn) {
  Open();
  screen.cursor_shape = kCursorHidden;
  struct Case {
    uint8_t code;
    const char* const (*bitmap)[16];
  } cases[] = {{'A', &kGlyphA},
               {0xB0, &kGlyphLightShade},
               {0xCD, &kGlyphDoubleHorizontal},
               {0xBB, &kGlyphDoubleDownLeft},
               {0xDB, &kGlyphFullBlock}};
  int col = 1;
  for (const Case& c : cases) Put(col++, 3, c.code, 0x07);
  Show();
  EXPECT_EQ(window->width(), kVgaWidth);
  EXPECT_EQ(window->height(), kVgaHeight);
  col = 1;
  for (const Case& c : cases) {
    EXPECT_EQ(CellPattern(col++, 3, kGrey, kBlack), Pattern(*c.bitmap))
        << "code " << std::hex << int(c.code);
  }
  // A run of ═ joins across cells: the ninth column closes the gap to the next cell.
  for (int x = 0; x < 2 * kGlyphWidth; ++x) Put(10 + x / kGlyphWidth, 5, 0xCD, 0x07);
  Show();
  for (int x = 0; x < 2 * kGlyphWidth; ++x) {
    EXPECT_EQ(Pixel(9 * kGlyphWidth + x, 4 * kGlyphHeight + 5), kGrey) << x;
  }
}

TEST_F(WindowDeviceTest, EveryCodeButTheBlanksHasAGlyph) {
  GlyphAtlas atlas;
  std::string error;
  ASSERT_TRUE(LoadVgaFont(kVgaFontPath, atlas, error)) << error;
  for (int code = 0; code < 256; ++code) {
    bool lit = false;
    bool ninth_ok = true;
    for (int y = 0; y < kGlyphHeight; ++y) {
      lit = lit || atlas.rows[code][y] != 0;
      const bool eighth = atlas.Lit(static_cast<uint8_t>(code), 7, y);
      const bool ninth = atlas.Lit(static_cast<uint8_t>(code), 8, y);
      ninth_ok = ninth_ok && ninth == (RepeatsEighthColumn(static_cast<uint8_t>(code)) && eighth);
    }
    const bool blank = code == 0x00 || code == 0x20 || code == 0xFF;
    EXPECT_EQ(lit, !blank) << "code " << code;
    EXPECT_TRUE(ninth_ok) << "code " << code;
  }
}

TEST_F(WindowDeviceTest, MissingFontIsOneLineNamingThePackage) {
  WindowOptions o;
  o.font_path = "/nonexistent/Px_IBM_VGA9.ttf";
  o.handle_signals = false;
  std::string error;
  EXPECT_EQ(OpenWindowDevice(o, error), nullptr);
  EXPECT_NE(error.find("fonts-pc"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

TEST_F(WindowDeviceTest, AWindowWithNothingToDrawInIsAFailedOpenThatClosesWhatItOpened) {
  WindowOptions o;
  o.handle_signals = false;
  o.refuse_surface = true;
  std::string error;
  EXPECT_EQ(OpenWindowDevice(o, error), nullptr);
  EXPECT_NE(error.find("cannot draw in a window"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "SDL's video was left open";
  Open();  // and the next one opens as ever
  Put(1, 1, 0xDB, 0x07);
  Show();
  EXPECT_EQ(Pixel(0, 0), kGrey);
}

TEST_F(WindowDeviceTest, DacChangeRecoloursEveryCellOfThatColourAtOnce) {
  Open();
  screen.cursor_shape = kCursorHidden;
  Put(1, 1, 0xDB, 0x01);  // blue block
  Put(2, 1, 0xDB, 0x06);  // brown block: colour 6 shows through DAC entry 20
  Put(3, 1, 'A', 0x41);   // blue A on red
  Put(4, 1, 0xDB, 0x0C);  // light red: entry 60
  Show();
  EXPECT_EQ(Pixel(0, 0), (Rgb8{0, 0, 170}));
  EXPECT_EQ(Pixel(9, 0), (Rgb8{170, 85, 0}));
  EXPECT_EQ(Pixel(27, 0), (Rgb8{255, 85, 85}));

  dac.entry[1] = {63, 32, 0};  // 32 is 130 in eight bits: (32 * 255 + 31) / 63
  dac.entry[6] = {0, 63, 0};   // no text colour shows through entry 6
  ++dac.generation;
  Show();
  const Rgb8 orange{255, 130, 0};
  EXPECT_EQ(CellPattern(1, 1, orange, kBlack), Blank('#'));
  EXPECT_EQ(Pixel(9, 0), (Rgb8{170, 85, 0}));
  EXPECT_EQ(CellPattern(3, 1, orange, Rgb8{170, 0, 0}), Pattern(kGlyphA));

  dac.entry[20] = {10, 20, 30};
  dac.entry[60] = {63, 63, 63};
  Show();
  EXPECT_EQ(Pixel(9, 0), (Rgb8{Dac6To8(10), Dac6To8(20), Dac6To8(30)}));
  EXPECT_EQ(Pixel(27, 0), (Rgb8{255, 255, 255}));
}

TEST_F(WindowDeviceTest, BlinkShowsForSixteenFramesAndHidesForSixteen) {
  Open();
  screen.cursor_shape = kCursorHidden;
  Put(1, 1, 'A', 0x8F);  // blinking white A
  Put(2, 1, 'A', 0x0F);  // steady white A
  Put(3, 1, ' ', 0x8F);  // a blinking blank: nothing to see
  const Rgb8 white{255, 255, 255};
  // Frame n of the 70 Hz display starts at n * 1000 / 70 ms: 16 at 228.6, 32 at 457.1.
  struct Phase {
    uint64_t ms;
    bool shown;
  } phases[] = {{0, true},   {228, true}, {229, false}, {457, false},
                {458, true}, {685, true}, {686, false}};
  for (const Phase& p : phases) {
    now_ms = p.ms;
    Show();
    EXPECT_EQ(CellPattern(1, 1, white, kBlack), p.shown ? Pattern(kGlyphA) : Blank()) << p.ms;
    EXPECT_EQ(CellPattern(2, 1, white, kBlack), Pattern(kGlyphA)) << p.ms;
  }
  now_ms = 0;
  Show();
  EXPECT_EQ(window->MsUntilPhaseChange(), 229);
}

TEST_F(WindowDeviceTest, NothingAnimatesWithoutBlinkOrCursor) {
  Open();
  screen.cursor_shape = kCursorHidden;
  Put(1, 1, ' ', 0x8F);  // blinking, but nothing shows
  Show();
  EXPECT_EQ(window->MsUntilPhaseChange(), -1);
  const uint64_t updates = window->updates();
  for (now_ms = 100; now_ms < 2000; now_ms += 100) Show();
  EXPECT_EQ(window->updates(), updates) << "a frame was drawn with nothing changed";
  Put(5, 5, 'x', 0x07);
  Show();
  EXPECT_EQ(window->updates(), updates + 1);
}

TEST_F(WindowDeviceTest, CursorCoversItsScanLinesInTheCellsForegroundEverySixteenFrames) {
  Open();
  Put(3, 2, 'A', 0x1E);  // yellow A on blue
  screen.col = 3;
  screen.row = 2;
  screen.cursor_shape = kCursorThin;  // ShowCursor's 05h-06h: the underline of lines 12-13
  const Rgb8 yellow{255, 255, 85}, blue{0, 0, 170};
  std::vector<std::string> with_cursor = Pattern(kGlyphA);
  with_cursor[12] = with_cursor[13] = "#########";
  now_ms = 0;
  Show();
  EXPECT_EQ(CellPattern(3, 2, yellow, blue), with_cursor);
  EXPECT_EQ(window->MsUntilPhaseChange(), 115);  // frame 8 starts at 114.3 ms
  now_ms = 115;
  Show();
  EXPECT_EQ(CellPattern(3, 2, yellow, blue), Pattern(kGlyphA));
  now_ms = 229;
  Show();
  EXPECT_EQ(CellPattern(3, 2, yellow, blue), with_cursor);

  // The cursor moves with the position and vanishes when hidden.
  screen.col = 4;
  Show();
  EXPECT_EQ(CellPattern(3, 2, yellow, blue), Pattern(kGlyphA));
  screen.cursor_shape = kCursorHidden;
  for (now_ms = 0; now_ms < 300; now_ms += 50) {
    Show();
    EXPECT_EQ(CellPattern(4, 2, Rgb8{170, 170, 170}, kBlack), Blank()) << now_ms;
  }
}

TEST(CursorScanLines, ShapesAsTheVideoBiosShowsThemInSixteenLineCells) {
  struct Case {
    uint16_t shape;
    bool shown;
    int first, last;
  } cases[] = {
      {kCursorThin, true, 12, 13},        // ShowCursor: CGA lines 5-6, a two-line underline
      {kCursorDosDefault, true, 14, 15},  // 06h-07h: the bottom two lines
      {kCursorHidden, false, 0, 0},       // the off bit
      {0x0007, true, 1, 15},              // a CGA block
      {0x000F, true, 0, 15},              // given in 16-line terms: as it stands
      {0x0D0E, true, 13, 14},
      {0x0700, false, 0, 0},  // start below the end: no cursor on the VGA
      {0x001F, true, 0, 15},  // lines past the cell are cut off
  };
  for (const Case& c : cases) {
    int first = -1, last = -1;
    EXPECT_EQ(CursorScanLines(c.shape, first, last), c.shown) << std::hex << c.shape;
    if (c.shown) {
      EXPECT_EQ(first, c.first) << std::hex << c.shape;
      EXPECT_EQ(last, c.last) << std::hex << c.shape;
    }
  }
}

TEST_F(WindowDeviceTest, ScaledByWholeFactorsKeepingTheAspectWhenResized) {
  Open(2);
  screen.cursor_shape = kCursorHidden;
  Put(1, 1, 'A', 0x07);
  Show();
  EXPECT_EQ(window->width(), 2 * kVgaWidth);
  EXPECT_EQ(window->height(), 2 * kVgaHeight);
  // Every font pixel is a 2 x 2 block.
  for (int y = 0; y < 2 * kGlyphHeight; ++y) {
    for (int x = 0; x < 2 * kGlyphWidth; ++x) {
      EXPECT_EQ(Pixel(x, y) == kGrey, kGlyphA[y / 2][x / 2] == '#') << x << "," << y;
    }
  }

  SDL_Window* w = SDL_GetWindowFromID(window->window_id());
  ASSERT_NE(w, nullptr);
  struct Size {
    int w, h;
    WindowDevice::Rect picture;
  } sizes[] = {
      {1000, 1000, {140, 300, 720, 400}},  // one whole factor fits; centred
      {1500, 900, {30, 50, 1440, 800}},    // two
      {2200, 1300, {20, 50, 2160, 1200}},  // three
  };
  RecordingSink sink;
  for (const Size& s : sizes) {
    SDL_SetWindowSize(w, s.w, s.h);
    window->Poll(sink, false);  // takes the resize
    Show();
    const WindowDevice::Rect p = window->picture();
    EXPECT_EQ(window->width(), s.w);
    EXPECT_EQ((std::vector<int>{p.x, p.y, p.w, p.h}),
              (std::vector<int>{s.picture.x, s.picture.y, s.picture.w, s.picture.h}));
    const int k = p.w / kVgaWidth;
    EXPECT_EQ(window->PixelAt(p.x - 1, p.y - 1), kBlack) << "the border is black";
    for (int y = 0; y < k * kGlyphHeight; ++y) {
      for (int x = 0; x < k * kGlyphWidth; ++x) {
        ASSERT_EQ(Pixel(x, y) == kGrey, kGlyphA[y / k][x / k] == '#') << x << "," << y;
      }
    }
  }
}

TEST_F(WindowDeviceTest, FourToThreeStretchRepeatsWholeScanLines) {
  Open(1, true);
  screen.cursor_shape = kCursorHidden;
  Put(1, 1, 0xDB, 0x07);  // a column of blocks down the left edge over rows 1..25
  for (int row = 1; row <= kRows; ++row) Put(1, row, row % 2 ? 0xDB : ' ', 0x07);
  Show();
  EXPECT_EQ(window->width(), 720);
  EXPECT_EQ(window->height(), 540);
  // Down column 0 the 400 scan lines become 540: every line shows once or twice, in order, so
  // each text row is 21 or 22 window lines and none is lost.
  std::vector<int> run_lengths;
  Rgb8 last{1, 2, 3};
  for (int y = 0; y < 540; ++y) {
    const Rgb8 c = Pixel(0, y);
    if (run_lengths.empty() || !(c == last)) run_lengths.push_back(0);
    ++run_lengths.back();
    last = c;
  }
  ASSERT_EQ(run_lengths.size(), static_cast<size_t>(kRows));
  for (int n : run_lengths) {
    EXPECT_GE(n, 21);
    EXPECT_LE(n, 22);
  }
}

// SDL events in, PC keys out: the device's half of the keyboard (the table has its own test).
TEST_F(WindowDeviceTest, KeyPressesAndTextBecomePcKeysOnce) {
  Open();
  auto key = [](SDL_Keycode sym, uint16_t mod) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
  };
  auto text = [](const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
    SDL_PushEvent(&e);
  };
  key(SDLK_a, KMOD_NONE);
  text("a");  // the letter comes as text, once
  key(SDLK_UP, KMOD_NONE);
  key(SDLK_1, KMOD_LCTRL);
  text("1");  // Ctrl-1 is no PC key and types nothing
  key(SDLK_x, KMOD_LALT);
  text("x");  // Alt-X is 0, 45 and nothing else
  key(SDLK_q, KMOD_RALT);
  text("@");  // AltGr types its character
  text("é");
  text("€");  // not in code page 437: dropped
  key(SDLK_RETURN, KMOD_NONE);
  RecordingSink sink;
  window->Poll(sink, false);
  EXPECT_EQ(sink.Text(), "97 0:72 0:45 64 130 13");
  EXPECT_EQ(sink.breaks, 0);

  key(SDLK_c, KMOD_RCTRL);  // Ctrl-C is Ctrl-Break: the flag and the (0, 0) key
  key(SDLK_PAUSE, KMOD_LCTRL);
  RecordingSink breaks;
  window->Poll(breaks, false);
  EXPECT_EQ(breaks.Text(), "0:0 0:0");
  EXPECT_EQ(breaks.breaks, 2);
}

TEST_F(WindowDeviceTest, FocusLossChangesNothingAndTheCloseButtonEndsAsAHangUp) {
  Open();
  RecordingSink sink;
  SDL_Event focus{};
  focus.type = SDL_WINDOWEVENT;
  focus.window.windowID = window->window_id();
  focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  SDL_PushEvent(&focus);
  EXPECT_NO_THROW(window->Poll(sink, false));
  EXPECT_TRUE(sink.keys.empty());

  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.windowID = window->window_id();
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&close);
  int code = -1;
  try {
    window->Sleep(50, sink);
  } catch (const Ended& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 128 + SIGHUP);
  // Asked once: the orderly exit that follows may still wait and present.
  EXPECT_NO_THROW(window->Poll(sink, false));
  window->Release();
  window->Release();
}

// The window's own thread takes no signal: the host's handlers run on the program's thread, and
// the thread only turns their wake-up into an event that the window's wait sees.
TEST_F(WindowDeviceTest, ItsSignalThreadTakesNoSignalAndWakesTheWaitForOne) {
  const std::vector<int> before = ThreadIds();
  WindowOptions o;
  o.clock_ms = [this] { return now_ms; };
  o.handle_signals = true;
  std::string error;
  window = OpenWindowDevice(o, error);
  ASSERT_NE(window, nullptr) << error;
  int new_threads = 0;
  for (int tid : ThreadIds()) {
    if (std::find(before.begin(), before.end(), tid) != before.end()) continue;
    ++new_threads;
    const uint64_t blocked = BlockedSignals(tid);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH, SIGUSR1}) {
      EXPECT_TRUE(blocked & (1ull << (sig - 1))) << "thread " << tid << " takes signal " << sig;
    }
  }
  EXPECT_EQ(new_threads, 1);

  ::kill(::getpid(), SIGINT);  // as Ctrl-C in the terminal the program was started from
  RecordingSink sink;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sink.breaks == 0 && std::chrono::steady_clock::now() < give_up) {
    window->Poll(sink, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(sink.breaks, 1);
  window->Release();
}

TEST_F(WindowDeviceTest, HoldFrameWaitsForAKeyTypedAfterIt) {
  Open();
  Put(1, 1, '^', 0x07);
  Show();
  SDL_Event early{};
  early.type = SDL_KEYDOWN;
  early.key.keysym.sym = SDLK_a;
  SDL_PushEvent(&early);  // typed before the hold: does not end it
  std::atomic<bool> pushed{false};
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SDL_Event modifier{};
    modifier.type = SDL_KEYDOWN;
    modifier.key.keysym.sym = SDLK_LSHIFT;  // a modifier alone is no key
    SDL_PushEvent(&modifier);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pushed = true;
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_SPACE;
    SDL_PushEvent(&e);
  });
  window->HoldFrame();
  EXPECT_TRUE(pushed);
  later.join();

  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  window->HoldFrame();  // the close button ends the hold too
  window->Release();
  window->HoldFrame();  // and a closed window holds nothing
}

}  // namespace
}  // namespace appform

namespace appform {
namespace {

TEST(WindowSize, TheDoubleScaleOnlyWhereTheWindowAndItsFrameFit) {
  const struct {
    int usable_w, usable_h;
    WindowBorders borders;
    int scale;
  } cases[] = {
      {1920, 1080, {}, 2},                 // no window manager (Xvfb): the whole screen
      {1920, 1080, {30, 1, 1, 1}, 2},      // a title bar that leaves room
      {1440, 800, {}, 2},                  // exactly the doubled picture
      {1440, 800, {28, 0, 0, 0}, 1},       // the title bar would push it off the desktop
      {1440, 828, {28, 0, 0, 0}, 2},       // ... unless the desktop has room for it
      {1441, 828, {28, 1, 0, 1}, 1},       // the side frames count too
      {1366, 768 - 32, {24, 0, 0, 0}, 1},  // a laptop with a panel
      {0, 0, {}, 1},                       // bounds not known
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseWindowScale(c.usable_w, c.usable_h, c.borders, kVgaWidth, kVgaHeight), c.scale)
        << c.usable_w << " x " << c.usable_h << ", title bar " << c.borders.top;
  }
  EXPECT_EQ(ChooseWindowScale(1440, 1080 + 30, {30, 0, 0, 0}, kVgaWidth, kVgaWidth * 3 / 4), 2);
}

TEST(WindowSize, DriversThatShowNothingOnlyWhenNamed) {
  const struct {
    const char* driver;
    const char* asked;
    bool shows;
  } cases[] = {
      {"x11", "", true},
      {"wayland", "", true},
      {"offscreen", "", false},
      {"dummy", "", false},
      {"offscreen", "offscreen", true},
      {"dummy", "x11,dummy", true},
      {"offscreen", "dummy", false},
      {"offscreen", "offscreenx", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VideoDriverShows(c.driver, c.asked), c.shows) << c.driver << " / " << c.asked;
  }
}

}  // namespace
}  // namespace appform
