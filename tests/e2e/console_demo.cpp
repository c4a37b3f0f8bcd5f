// A small program that drives the console through the terminal device, for the end-to-end tests
// and the benchmark: a test screen with every glyph and colour, a log of the keys read, and
// function keys that change the palette, the cursor, write to standard error, send a burst of
// frames or crash.
//
//   console_demo [cells|plain|slow-exit|idle-delay|idle-poll|tour]
//
// cells       the test screen (with a blinking word), then reads keys until F12
// plain       the same without the blinking word
// slow-exit   as plain, with an exit hook that shows "exit hook running" and takes 30 s
// idle-delay  the test screen, then a menu-like loop: KeyWaiting, DelayMs(30)
// idle-poll   the test screen, then a bare KeyWaiting loop
// tour        a scripted run: a slide-in, a palette ramp, a marquee, a fade, a form typed into
//             (keys from the terminal) with a scroller between keys; ends on Enter
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/terminal/terminal.h"
#include "shell/console.h"
#include "shell/runtime.h"
#include "shell/session.h"

namespace appform {
namespace {

constexpr int kGlyphRow = 3;  // rows 3..18: the 256 glyphs, 16 to a row
constexpr int kSwatchRow = 20;
constexpr int kTextRow = 22;  // text in colour 1 (the DAC change) and colour 2
constexpr int kBlinkRow = 23;
constexpr int kKeyRow = 24;

// F-keys that act instead of being logged.
constexpr uint8_t kScanDacRed = 59;    // F1: DAC 1 to red
constexpr uint8_t kScanShow = 60;      // F2: ShowCursor
constexpr uint8_t kScanHide = 61;      // F3: HideCursor
constexpr uint8_t kScanNoise = 62;     // F4: a line to standard error
constexpr uint8_t kScanBell = 63;      // F5: the bell
constexpr uint8_t kScanBurst = 84;     // Shift-F1: a burst of big frames, each numbered
constexpr uint8_t kScanOneCell = 65;   // F7: one cell changes
constexpr uint8_t kScanDacStep = 66;   // F8: one step of DAC 2
constexpr uint8_t kScanAbort = 67;     // F9: abort()
constexpr uint8_t kScanThrow = 68;     // F10: an exception nobody catches
constexpr uint8_t kScanSegv = 133;     // F11: a write through a null pointer
constexpr uint8_t kScanOverflow = 85;  // Shift-F2: a heap overflow (sanitizer builds only)
constexpr uint8_t kScanSecond = 86;    // Shift-F3: a second terminal device while one is open
constexpr uint8_t kScanRace = 87;      // Shift-F4: a data race (ThreadSanitizer builds only)
constexpr uint8_t kScanQuit = 134;     // F12: the orderly exit, code 0

std::string g_log;
volatile int g_raced = 0;  // written by two threads at once; volatile, so both writes stay

void DrawTestScreen(bool blink) {
  SetTextColor(7);
  SetBackColor(0);
  ClearScreen();
  SetTextColor(15);
  SetBackColor(1);
  WriteText("console demo");
  Console& c = TheConsole();
  for (int b = 0; b < 256; ++b) {
    c.screen.at(1 + b % 16, kGlyphRow + b / 16) = Cell{static_cast<uint8_t>(b), 0x07};
  }
  for (uint8_t col = 0; col < 16; ++col) {
    MoveCursor(static_cast<uint8_t>(1 + col), kSwatchRow);
    SetTextColor(col);
    SetBackColor(0);
    WriteChar('X');
    if (col < 8) {
      MoveCursor(static_cast<uint8_t>(1 + col), kSwatchRow + 1);
      SetBackColor(col);
      WriteChar(' ');
    }
  }
  MoveCursor(1, kTextRow);
  SetTextColor(1);
  SetBackColor(7);
  WriteText("colour one");
  SetTextColor(2);
  SetBackColor(0);
  WriteText(" colour two");
  if (blink) {
    MoveCursor(1, kBlinkRow);
    SetTextColor(16 + 14);
    SetBackColor(1);
    WriteText("BLINK");
    SetTextColor(7);
    SetBackColor(0);
    WriteText(" steady");
  }
  // The bottom-right cell, put there directly: through WriteChar it would scroll.
  c.screen.at(kCols, kRows) = Cell{'#', 0x0E};
  MoveCursor(1, kKeyRow);
  SetTextColor(7);
  SetBackColor(0);
  WriteText("keys:");
}

void LogKey(uint8_t k) {
  char num[8];
  std::snprintf(num, sizeof num, " %u", k);
  g_log += num;
  if (g_log.size() > 70) g_log.erase(0, g_log.size() - 70);
  MoveCursor(1, kKeyRow);
  SetTextColor(7);
  SetBackColor(0);
  std::string line = "keys:" + g_log;
  line.resize(kCols - 1, ' ');
  WriteText(line);
  MoveCursor(static_cast<uint8_t>(6 + g_log.size()), kKeyRow);
}

// Frames of some 6 KB each (every cell of the glyph block in a colour of its own), numbered on
// row 1: "frame NNN"; the last one also says "burst done" on row 2.
constexpr int kBurstFrames = 300;
void Burst() {
  Console& c = TheConsole();
  for (int i = 1; i <= kBurstFrames; ++i) {
    for (int b = 0; b < 256; ++b) {
      const uint8_t glyph = static_cast<uint8_t>('A' + i % 26);
      const uint8_t fg = static_cast<uint8_t>(1 + (i + b) % 15);
      c.screen.at(1 + b % 16, kGlyphRow + b / 16) = Cell{glyph, fg};
    }
    char text[16];
    std::snprintf(text, sizeof text, "frame %03d", i);
    MoveCursor(30, 1);
    SetTextColor(15);
    SetBackColor(1);
    WriteText(text);
    if (i == kBurstFrames) {
      MoveCursor(30, 2);
      WriteText("burst done");
    }
    DelayMs(1);
  }
}

// Acts on one key read with GetKey.
void HandleKey(uint8_t k) {
  if (k != 0) {
    LogKey(k);
    return;
  }
  const uint8_t scan = GetKey();
  switch (scan) {
    case kScanDacRed:
      SetDacColor(1, 63, 0, 0);
      return;
    case kScanShow:
      ShowCursor();
      return;
    case kScanHide:
      HideCursor();
      return;
    case kScanNoise: {
      std::fprintf(stderr, "noise from a library\n");
      const char more[] = "more noise\n";
      [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, more, sizeof more - 1);
      LogKey(0);
      LogKey(scan);
      return;
    }
    case kScanBell:
      WriteChar(7);
      return;
    case kScanOneCell: {
      Cell& cell = TheConsole().screen.at(40, 12);
      cell = Cell{static_cast<uint8_t>(cell.ch == 'o' ? '*' : 'o'), 0x07};
      return;
    }
    case kScanDacStep: {
      uint8_t r, g, b;
      GetDacColor(2, r, g, b);
      SetDacColor(2, r, static_cast<uint8_t>((g + 1) & 63), b);
      return;
    }
    case kScanBurst:
      Burst();
      return;
    case kScanAbort:
      std::abort();
    case kScanSegv: {
      volatile int* volatile nowhere = nullptr;
      *nowhere = 1;
      return;
    }
    case kScanOverflow: {
#if defined(__SANITIZE_ADDRESS__)
      char* four = static_cast<char*>(std::malloc(4));
      volatile int past = 4;  // an index the compiler cannot see through
      static_cast<volatile char*>(four)[past] = 1;
      std::free(four);
#endif
      return;
    }
    case kScanRace: {
#if defined(__SANITIZE_THREAD__)
      std::thread other([] { g_raced = 1; });
      g_raced = 2;
      other.join();
#endif
      return;
    }
    case kScanSecond: {
      std::string error;
      auto second = OpenTerminal(error);
      return;
    }
    case kScanThrow:
      throw std::runtime_error("nobody catches this");
    case kScanQuit:
      ExitProgram(0);
    default:
      LogKey(0);
      LogKey(scan);
  }
}

void ReadKeys() {
  for (;;) HandleKey(GetKey());
}

void IdleDelay() {
  for (;;) {
    if (KeyWaiting()) HandleKey(GetKey());
    DelayMs(30);
  }
}

void IdlePoll() {
  for (;;) {
    if (KeyWaiting()) HandleKey(GetKey());
  }
}

// A run shaped like the program's: what the benchmark measures.
void Tour() {
  static const char* const kLogo[] = {
      "  \xDB\xDB\xDB\xDB  \xDB\xDB\xDB\xDB\xDB  \xDB\xDB\xDB\xDB   \xDB\xDB\xDB\xDB\xDB  "
      "\xDB\xDB\xDB\xDB",
      " \xDB\xDB  \xDB\xDB \xDB\xDB  \xDB\xDB \xDB\xDB  \xDB\xDB \xDB\xDB     \xDB\xDB  \xDB\xDB",
      " \xDB\xDB\xDB\xDB\xDB\xDB \xDB\xDB\xDB\xDB\xDB  \xDB\xDB\xDB\xDB   \xDB\xDB\xDB\xDB  "
      "\xDB\xDB  \xDB\xDB",
      " \xDB\xDB  \xDB\xDB \xDB\xDB     \xDB\xDB     \xDB\xDB     \xDB\xDB  \xDB\xDB",
      " \xDB\xDB  \xDB\xDB \xDB\xDB     \xDB\xDB     \xDB\xDB      \xDB\xDB\xDB\xDB",
  };
  SetTextColor(7);
  SetBackColor(0);
  ClearScreen();
  HideCursor();
  // Slide-in: the logo moves down a row per frame, each frame drawn whole.
  for (int top = 1; top <= 8; ++top) {
    SetBackColor(0);
    ClearScreen();
    SetTextColor(3);
    for (int i = 0; i < 5; ++i) {
      MoveCursor(10, static_cast<uint8_t>(top + i));
      WriteText(kLogo[i]);
    }
    DelayMs(20);
  }
  // Palette ramp of the logo's colour.
  for (uint8_t v = 0; v < 64; ++v) {
    SetDacColor(3, v, v, 63);
    DelayMs(10);
  }
  // Marquee: one highlighted letter runs along a line.
  const std::string name = "T H E   G R O U P";
  for (int tick = 0; tick < 120; ++tick) {
    const int pos = tick % static_cast<int>(name.size());
    MoveCursor(30, 16);
    for (int i = 0; i < static_cast<int>(name.size()); ++i) {
      SetTextColor(i == pos ? 15 : 8);
      WriteChar(static_cast<uint8_t>(name[static_cast<size_t>(i)]));
    }
    DelayMs(30);
  }
  // White flash and fade.
  for (uint8_t v = 63;; v = static_cast<uint8_t>(v - 3)) {
    for (uint8_t e : {0, 1, 2, 3, 4, 5, 7}) SetDacColor(e, v, v, v);
    DelayMs(10);
    if (v < 3) break;
  }
  for (uint8_t e = 0; e < 8; ++e) {
    const Rgb6 c = StandardDacEntry(e);
    SetDacColor(e, c.r, c.g, c.b);
  }
  // The form: prompts, a scroller on the last row, keys typed into the first field.
  SetTextColor(15);
  SetBackColor(1);
  ClearScreen();
  for (uint8_t r = 3; r <= 17; ++r) {
    MoveCursor(2, r);
    SetTextColor(14);
    WriteText("Question number ");
    WriteChar(static_cast<uint8_t>('A' + r));
    WriteText(":");
  }
  ShowCursor();
  const std::string scroller =
      "Welcome to the tour of the console demo, typed into by the benchmark ...   ";
  size_t offset = 0;
  uint8_t col = 22;
  for (;;) {
    while (!KeyWaiting()) {
      MoveCursor(1, 25);
      SetTextColor(11);
      std::string window;
      for (int i = 0; i < 79; ++i)
        window += scroller[(offset + static_cast<size_t>(i)) % scroller.size()];
      WriteText(window);
      offset = (offset + 1) % scroller.size();
      MoveCursor(col, 3);
      DelayMs(55);
    }
    const uint8_t k = GetKey();
    if (k == 13) break;
    if (k == 0) {
      GetKey();
      continue;
    }
    MoveCursor(col, 3);
    SetTextColor(15);
    WriteChar(k);
    if (col < 79) ++col;
  }
  ExitProgram(0);
}

}  // namespace
}  // namespace appform

int main(int argc, char** argv) {
  using namespace appform;
  std::string error;
  std::unique_ptr<ConsoleDevice> device = OpenTerminal(error);
  if (!device) {
    std::fprintf(stderr, "console_demo: %s\n", error.c_str());
    return 1;
  }
  ConsoleSession session(*device, nullptr, nullptr);
  const std::string mode = argc > 1 ? argv[1] : "cells";
  return session.RunToExit([&] {
    if (mode == "tour") {
      Tour();
    } else {
      DrawTestScreen(mode == "cells");
      if (mode == "slow-exit") {
        AddExitHook([] {
          MoveCursor(1, 2);
          WriteText("exit hook running");
          TheConsole().Present();
          for (int i = 0; i < 300; ++i) ::usleep(100000);
        });
      }
      if (mode == "idle-delay") {
        IdleDelay();
      } else if (mode == "idle-poll") {
        IdlePoll();
      } else {
        ReadKeys();
      }
    }
  });
}
