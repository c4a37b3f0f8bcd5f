// The terminal device end to end: console_demo (and appform) in an 80 x 25 pseudo-terminal read
// by libvterm, checked on the cells, the cursor, the exit status and the terminal settings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <memory>
#include <string>

#include "pc/cp437.h"
#include "pty_session.h"

namespace appform {

inline std::ostream& operator<<(std::ostream& os, const Rgb8& c) {
  return os << "#" << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

namespace e2e {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers take faults themselves: they report them (naming the line) and exit with 1.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitized = true;
#else
constexpr bool kThreadSanitized = false;
#endif

// Keys as the terminal sends them.
constexpr const char* kF1 = "\x1bOP";
constexpr const char* kF2 = "\x1bOQ";
constexpr const char* kF3 = "\x1bOR";
constexpr const char* kF4 = "\x1bOS";
constexpr const char* kShiftF1 = "\x1b[1;2P";
constexpr const char* kShiftF2 = "\x1b[1;2Q";
constexpr const char* kShiftF3 = "\x1b[1;2R";
constexpr const char* kShiftF4 = "\x1b[1;2S";
constexpr const char* kF9 = "\x1b[20~";
constexpr const char* kF10 = "\x1b[21~";
constexpr const char* kF11 = "\x1b[23~";
constexpr const char* kF12 = "\x1b[24~";

class TerminalE2e : public ::testing::Test {
 protected:
  // Starts console_demo in `mode` and waits until its screen is up.
  void StartDemo(const std::string& mode = "cells", PtySession::Options o = {}) {
    o.argv = {BinaryPath("console_demo"), mode};
    session = std::make_unique<PtySession>(o);
    std::string error;
    ASSERT_TRUE(session->Start(error)) << error;
    ASSERT_TRUE(session->WaitRaw());
    ASSERT_TRUE(WaitText(1, "console demo"));
  }
  static PtySession::Options AsAJob() {
    PtySession::Options o;
    o.job_control = true;
    return o;
  }
  bool WaitText(int row, const std::string& text) {
    return session->WaitFor([&] { return session->RowText(row).find(text) != std::string::npos; });
  }
  // The key log of the demo, after the "keys:" label.
  std::string KeyLog() {
    std::string row = session->RowText(24);
    row = row.substr(5);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    return row;
  }
  bool WaitKeyLog(const std::string& tail) {
    return session->WaitFor([&] {
      const std::string log = KeyLog();
      return log.size() >= tail.size() &&
             log.compare(log.size() - tail.size(), tail.size(), tail) == 0;
    });
  }
  // The terminal after the program has ended: settings and modes as before it started.
  void ExpectHandedBack() {
    EXPECT_TRUE(SameTermios(session->SlaveTermios(), session->initial_termios()));
    EXPECT_TRUE(session->cursor_visible());
    const std::string& out = session->output();
    const size_t at = out.rfind(kHandBack);
    ASSERT_NE(at, std::string::npos);
    // Nothing of the screen's after the hand-back.
    EXPECT_EQ(out.find("\x1b[?7l", at), std::string::npos);
  }

  std::unique_ptr<PtySession> session;
};

TEST_F(TerminalE2e, ShowsEveryGlyphAndColourAndTheBottomRightCellWithoutScrolling) {
  StartDemo();
  // The title row can arrive before the rest of the frame; the bottom-right cell is written last.
  ASSERT_TRUE(session->WaitFor([&] {
    const ShownCell last = session->Cell(80, 25);
    return last.ch == '#' && last.fg == Rgb8{255, 255, 85};
  }));
  for (int b = 0; b < 256; ++b) {
    const ShownCell c = session->Cell(1 + b % 16, 3 + b / 16);
    const uint8_t want = b == 0 ? ' ' : static_cast<uint8_t>(b);
    EXPECT_EQ(c.ch, want) << "glyph " << b;
    if (b != 0 && b != ' ' && b != 255) {
      EXPECT_EQ(c.fg, (Rgb8{170, 170, 170})) << "glyph " << b;
    }
    EXPECT_EQ(c.bg, (Rgb8{0, 0, 0})) << "glyph " << b;
  }
  static constexpr Rgb8 kStandard[16] = {
      {0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
      {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
      {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
      {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255},
  };
  for (int c = 0; c < 16; ++c) {
    if (c != 0) {
      EXPECT_EQ(session->Cell(1 + c, 20).fg, kStandard[c]) << "colour " << c;
    }
    if (c < 8) {
      EXPECT_EQ(session->Cell(1 + c, 21).bg, kStandard[c]) << "background " << c;
    }
  }
  EXPECT_EQ(session->Cell(80, 25).ch, '#');
  EXPECT_EQ(session->Cell(80, 25).fg, (Rgb8{255, 255, 85}));
  EXPECT_NE(session->RowText(1).find("console demo"), std::string::npos);  // nothing scrolled
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) ASSERT_FALSE(session->Cell(c, r).blink) << c << "," << r;
  }
  EXPECT_EQ(session->output().find("\x1b[5m"), std::string::npos);
}

TEST_F(TerminalE2e, KeysArriveAsPcCodes) {
  StartDemo("plain");
  struct Case {
    const char* bytes;
    const char* logged;
  } cases[] = {
      {"a", "97"},
      {"\r", "13"},
      {"\x7f", "8"},
      {"\t", "9"},
      {"\x1b[A", "0 72"},
      {"\x1bOB", "0 80"},
      {"\x1b[1;5C", "0 116"},
      {"\x1b[H", "0 71"},
      {"\x1b[4~", "0 79"},
      {"\x1b[17~", "0 64"},
      {"\x1b[3~", "0 83"},
      {"\xc3\xa9", "130"},
      {"\xe2\x96\x91", "176"},
      {"\x1bx", "0 45"},
      {"\x1b", "27"},  // a lone Escape, after the timeout
  };
  for (const Case& c : cases) {
    session->Send(c.bytes);
    EXPECT_TRUE(WaitKeyLog(std::string(" ") + c.logged))
        << "sent " << c.bytes << " log " << KeyLog();
    session->Send("z");  // a separator, so equal codes in a row are told apart
    EXPECT_TRUE(WaitKeyLog("122"));
  }
}

TEST_F(TerminalE2e, DacChangeRepaintsItsCellsInTheNewColour) {
  StartDemo("plain");
  // Row 22: "colour one" in text colour 1 on 7, then " colour two" in colour 2.
  EXPECT_EQ(session->Cell(1, 22).fg, (Rgb8{0, 0, 170}));
  const Rgb8 two = session->Cell(13, 22).fg;
  EXPECT_EQ(two, (Rgb8{0, 170, 0}));
  const size_t before = session->output().size();
  session->Send(kF1);  // DAC 1 becomes (63, 0, 0)
  ASSERT_TRUE(session->WaitFor([&] { return session->Cell(1, 22).fg == Rgb8{255, 0, 0}; }));
  EXPECT_EQ(session->Cell(10, 22).fg, (Rgb8{255, 0, 0}));
  EXPECT_EQ(session->Cell(2, 1).bg, (Rgb8{255, 0, 0}));  // the title's blue background too
  EXPECT_EQ(session->Cell(13, 22).fg, two);
  EXPECT_EQ(session->Cell(1, 3 + 4).fg, (Rgb8{170, 170, 170}));
  // Only the cells shown through entry 1 were sent: far less than a screen.
  EXPECT_LT(session->output().size() - before, 2000u);
}

TEST_F(TerminalE2e, BlinkShowsAndHidesTheForeground) {
  StartDemo("cells");
  const Rgb8 yellow{255, 255, 85};
  auto fg = [&] { return session->Cell(1, 23).fg; };
  auto bg = [&] { return session->Cell(1, 23).bg; };
  ASSERT_TRUE(session->WaitFor([&] { return fg() == bg(); }));  // hidden
  EXPECT_EQ(session->Cell(1, 23).ch, 'B');
  ASSERT_TRUE(session->WaitFor([&] { return fg() == yellow; }));  // shown again
  ASSERT_TRUE(session->WaitFor([&] { return fg() == bg(); }));
  EXPECT_EQ(session->Cell(7, 23).fg, (Rgb8{170, 170, 170}));  // " steady" never changes
  EXPECT_FALSE(session->Cell(1, 23).blink);
}

TEST_F(TerminalE2e, CursorShapeAndVisibility) {
  StartDemo("plain");
  session->Send(kF2);  // ShowCursor: the thin cursor
  ASSERT_TRUE(session->WaitFor([&] {
    return session->cursor_visible() && session->cursor_shape() == VTERM_PROP_CURSORSHAPE_UNDERLINE;
  }));
  session->Send(kF3);
  ASSERT_TRUE(session->WaitFor([&] { return !session->cursor_visible(); }));
  session->Send("a");
  ASSERT_TRUE(WaitKeyLog("97"));
  EXPECT_FALSE(session->cursor_visible());
  session->Send(kF12);
  ASSERT_TRUE(session->WaitExit());
  EXPECT_EQ(session->exit_code(), 0);
  ExpectHandedBack();  // the cursor visible again, unlike the original
}

TEST_F(TerminalE2e, CtrlCEndsWithCaretCAnd255AndTheSettingsAsBefore) {
  StartDemo("plain");
  session->Send("ab");
  ASSERT_TRUE(WaitKeyLog("97 98"));
  session->Send("\x03");
  ASSERT_TRUE(session->WaitExit());
  EXPECT_EQ(session->exit_code(), 255);
  // "^C" at the cursor (after the log), then the line break.
  EXPECT_NE(session->RowText(24).find("97 98^C"), std::string::npos) << session->RowText(24);
  EXPECT_EQ(session->cursor_row(), 25);
  EXPECT_EQ(session->cursor_col(), 1);
  ExpectHandedBack();
  // The last screen stays on the display.
  EXPECT_NE(session->RowText(1).find("console demo"), std::string::npos);
}

TEST_F(TerminalE2e, TerminatingSignalsHandTheTerminalBack) {
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    StartDemo("cells");
    session->Signal(sig);
    ASSERT_TRUE(session->WaitExit());
    EXPECT_EQ(session->exit_code(), 128 + sig);  // through the orderly exit
    ExpectHandedBack();
    EXPECT_NE(session->RowText(1).find("console demo"), std::string::npos);
  }
}

TEST_F(TerminalE2e, ATerminalThatGoesAwayEndsTheProgramInOrder) {
  StartDemo("idle-poll");
  session->CloseTerminal();
  ASSERT_TRUE(session->WaitExit());
  EXPECT_EQ(session->exit_code(), 128 + SIGHUP);
}

TEST_F(TerminalE2e, CrashesHandTheTerminalBackAndDieOfTheSignal) {
  struct Case {
    const char* key;
    int signal;
    const char* then;  // the program's own message after the hand-back
  } cases[] = {
      {kF9, SIGABRT, ""},  // abort()
      {kF10, SIGABRT, "terminate called after throwing an instance of 'std::runtime_error'"},
      {kF11, kSanitized ? 0 : SIGSEGV, kSanitized ? "console_demo.cpp:" : ""},  // through null
      {kShiftF3, SIGABRT, "console_demo: one terminal device per process"},     // a failed check
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + 1);
    StartDemo("plain");
    session->Send(c.key);
    ASSERT_TRUE(session->WaitExit());
    EXPECT_EQ(session->term_signal(), c.signal);
    ExpectHandedBack();
    // The message, if any, once the terminal is back and not before: nothing else after it.
    const std::string& out = session->output();
    const size_t after = out.rfind(kHandBack) + kHandBack.size();
    if (*c.then != 0) {
      EXPECT_EQ(out.find(c.then), out.find(c.then, after)) << out.substr(after);
      EXPECT_NE(out.find(c.then, after), std::string::npos) << out.substr(after);
      if (!kSanitized) {
        EXPECT_EQ(out.find(c.then), after) << out.substr(after);
      }
    } else {
      EXPECT_EQ(out.substr(after), "");
    }
  }
}

TEST_F(TerminalE2e, ASanitizersReportComesAfterTheHandBack) {
  if (!kSanitized) GTEST_SKIP() << "not a sanitizer build";
  StartDemo("plain");
  session->Send(kShiftF2);
  ASSERT_TRUE(session->WaitExit());
  ExpectHandedBack();
  const std::string& out = session->output();
  const size_t back = out.rfind(kHandBack);
  EXPECT_EQ(session->exit_code(), 1);
  EXPECT_NE(out.find("console_demo.cpp:", back), std::string::npos) << out.substr(back);
  EXPECT_EQ(out.find("console_demo.cpp:"), out.find("console_demo.cpp:", back));
}

// A race report, whether it ends the run at once or only its exit status at the orderly end,
// reaches the terminal after the hand-back, whatever the catch held.
TEST_F(TerminalE2e, ARaceReportComesAfterTheHandBack) {
  if (!kThreadSanitized) GTEST_SKIP() << "not a ThreadSanitizer build";
  const char* inherited = std::getenv("TSAN_OPTIONS");
  const std::string options = std::string("TSAN_OPTIONS=") + (inherited ? inherited : "");
  for (const char* halt : {"1", "0"}) {
    SCOPED_TRACE(std::string("halt_on_error=") + halt);
    PtySession::Options o;
    o.env.push_back(options + ":halt_on_error=" + halt);
    StartDemo("plain", o);
    session->Send(kShiftF4);
    if (*halt == '0') {  // the run goes on: a key read after the race, then the orderly end
      session->Send("x");
      ASSERT_TRUE(WaitKeyLog("120"));
      session->Send(kF12);
    }
    ASSERT_TRUE(session->WaitExit());
    ExpectHandedBack();
    EXPECT_EQ(session->exit_code(), 66);  // ThreadSanitizer's exit status
    const std::string& out = session->output();
    const size_t back = out.rfind(kHandBack);
    EXPECT_NE(out.find("ThreadSanitizer: data race", back), std::string::npos) << out.substr(back);
    EXPECT_NE(out.find("console_demo.cpp:", back), std::string::npos) << out.substr(back);
    EXPECT_EQ(out.find("ThreadSanitizer"), out.find("ThreadSanitizer", back));
  }
}

TEST_F(TerminalE2e, ASecondTerminatingSignalDuringTheOrderlyEndHandsBackAtOnce) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    StartDemo("slow-exit");
    session->Signal(sig);
    ASSERT_TRUE(WaitText(2, "exit hook running"));  // the orderly exit is under way, for 30 s
    session->Signal(sig);
    ASSERT_TRUE(session->WaitExit());
    EXPECT_EQ(session->term_signal(), sig);
    ExpectHandedBack();
  }
}

TEST_F(TerminalE2e, FramesSentWhileTheTerminalStopsReadingArriveWholeInOrderAndTheNewestLast) {
  StartDemo("plain");
  // Every frame as the terminal shows it: a later number (frames the terminal could not take
  // were coalesced), and the glyph block all of it.
  int last = 0;
  int bad_frames = 0;
  session->on_frame = [&] {
    const std::string row = session->RowText(1);
    const size_t at = row.find("frame ");
    if (at == std::string::npos) return;
    const int n = std::stoi(row.substr(at + 6, 3));
    if (n <= last) ADD_FAILURE() << "frame " << n << " after frame " << last;
    last = n;
    const uint8_t glyph = static_cast<uint8_t>('A' + n % 26);
    for (int b = 0; b < 256; ++b) {
      if (session->Cell(1 + b % 16, 3 + b / 16).ch != glyph) {
        ++bad_frames;
        break;
      }
    }
  };
  session->Send(kShiftF1);
  // The terminal stops reading for a second; the program's frames wait (and signals come
  // meanwhile).
  for (int i = 0; i < 20; ++i) {
    ::usleep(50000);
    session->Signal(SIGWINCH);
  }
  ASSERT_TRUE(WaitText(2, "burst done"));
  session->on_frame = nullptr;
  EXPECT_EQ(last, 300);
  EXPECT_EQ(bad_frames, 0);
  const std::string& out = session->output();
  size_t begins = 0, ends = 0;
  for (size_t at = out.find("\x1b[?2026h"); at != std::string::npos;
       at = out.find("\x1b[?2026h", at + 1))
    ++begins;
  for (size_t at = out.find("\x1b[?2026l"); at != std::string::npos;
       at = out.find("\x1b[?2026l", at + 1))
    ++ends;
  EXPECT_EQ(begins, ends);
  session->Send(kF12);
  ASSERT_TRUE(session->WaitExit());
  EXPECT_EQ(session->exit_code(), 0);
  ExpectHandedBack();
}

TEST_F(TerminalE2e, ResizeBelowTheScreenShowsTheNoticeAndBackRepaints) {
  StartDemo("plain");
  session->Resize(60, 20);
  ASSERT_TRUE(session->WaitFor([&] { return session->ScreenContains("too small"); }));
  EXPECT_TRUE(session->ScreenContains("60 x 20"));
  session->Send("k");  // behind the notice the program's time stands still: the key is dropped
  session->Resize(70, 30);
  ASSERT_TRUE(session->WaitFor([&] { return session->ScreenContains("70 x 30"); }));
  session->Resize(90, 28);
  ASSERT_TRUE(WaitText(1, "console demo"));
  session->Send("j");
  EXPECT_TRUE(WaitKeyLog("106"));
  EXPECT_EQ(KeyLog().find("107"), std::string::npos) << KeyLog();
  EXPECT_FALSE(session->ScreenContains("too small"));
  EXPECT_EQ(session->Cell(1, 3 + 4).ch, 0x40);
  EXPECT_EQ(session->Cell(80, 25).ch, '#');
  for (int c = 81; c <= 90; ++c) EXPECT_EQ(session->Cell(c, 1).ch, ' ');
  for (int c = 1; c <= 90; ++c) EXPECT_EQ(session->Cell(c, 27).ch, ' ');
}

TEST_F(TerminalE2e, SuspendHandsBackAndResumeRepaints) {
  StartDemo("plain", AsAJob());
  session->Send("\x1a");  // Ctrl-Z
  ASSERT_TRUE(session->WaitStopped());
  EXPECT_TRUE(SameTermios(session->SlaveTermios(), session->initial_termios()));
  EXPECT_TRUE(session->cursor_visible());
  session->Scribble("\x1b[H\x1b[2Jshell was here");
  const size_t resumed_at = session->output().size();
  session->Signal(SIGCONT);
  ASSERT_TRUE(session->WaitRaw());
  ASSERT_TRUE(WaitText(1, "console demo"));
  EXPECT_FALSE(session->ScreenContains("shell was here"));
  session->Send("s");
  EXPECT_TRUE(WaitKeyLog("115"));
  // The modes are set up once again, not once per look at the signals.
  const std::string after = session->output().substr(resumed_at);
  const size_t setup = after.find("\x1b[?7l");
  ASSERT_NE(setup, std::string::npos);
  EXPECT_EQ(after.find("\x1b[?7l", setup + 1), std::string::npos) << "resumed twice";
}

TEST_F(TerminalE2e, SettingsTheShellChangedWhileStoppedAreTheOnesHandedBack) {
  StartDemo("plain", AsAJob());
  session->Send("\x1a");
  ASSERT_TRUE(session->WaitStopped());
  termios changed = session->SlaveTermios();
  changed.c_lflag ^= ECHOCTL;  // as "stty -echoctl" would
  changed.c_cc[VERASE] = 8;
  session->SetSlaveTermios(changed);
  session->Signal(SIGCONT);
  ASSERT_TRUE(session->WaitRaw());
  session->Send("s");
  ASSERT_TRUE(WaitKeyLog("115"));
  session->Send(kF12);
  ASSERT_TRUE(session->WaitExit());
  EXPECT_TRUE(SameTermios(session->SlaveTermios(), changed));
  EXPECT_FALSE(SameTermios(session->SlaveTermios(), session->initial_termios()));
}

TEST_F(TerminalE2e, OnlyTheProgramsOwnScreenReachesTheTerminal) {
  StartDemo("plain");
  session->Send(kF4);  // writes to standard error, as a library might
  ASSERT_TRUE(WaitKeyLog("0 62"));
  EXPECT_FALSE(session->ScreenContains("noise"));
  // A paste of a megabyte, broken sequences and bad UTF-8 included: no crash, no stray output.
  std::string paste;
  while (paste.size() < (1u << 20))
    paste += "lorem ipsum \xc3\xa9\x1b[1;5D\x1b[99~\xff\xc3 \x1b[[Z\xe2\x82 ";
  session->Send(paste);
  // Keys beyond the keyboard buffer are dropped at the door, so knock until one gets in.
  bool through = false;
  for (int i = 0; i < 50 && !through; ++i) {
    session->Send("!");
    through = session->WaitFor([&] { return KeyLog().ends_with("33"); }, 1000);
  }
  ASSERT_TRUE(through);
  session->Send(kF12);
  ASSERT_TRUE(session->WaitExit(60000));
  EXPECT_EQ(session->exit_code(), 0);
  ExpectHandedBack();
  // What was caught is not shown unless asked for.
  const std::string& out = session->output();
  EXPECT_EQ(out.find("noise"), std::string::npos);
}

TEST_F(TerminalE2e, WhatWasCaughtOnStandardErrorIsShownAfterTheEndWhenAskedFor) {
  PtySession::Options o;
  o.env.push_back("APPFORM_DEBUG=1");
  StartDemo("plain", o);
  session->Send(kF4);
  ASSERT_TRUE(WaitKeyLog("0 62"));
  EXPECT_FALSE(session->ScreenContains("noise"));
  session->Send(kF12);
  ASSERT_TRUE(session->WaitExit());
  EXPECT_EQ(session->exit_code(), 0);
  ExpectHandedBack();
  const std::string& out = session->output();
  const size_t back = out.rfind(kHandBack);
  const size_t noise = out.find("noise from a library");
  ASSERT_NE(noise, std::string::npos);
  EXPECT_GT(noise, back);
  EXPECT_NE(out.find("more noise", back), std::string::npos);
}

TEST_F(TerminalE2e, TheProgramItselfRunsOnTheTerminalAndCtrlCEndsIt) {
  PtySession::Options o;
  o.argv = {BinaryPath("appform")};
  session = std::make_unique<PtySession>(o);
  std::string error;
  ASSERT_TRUE(session->Start(error)) << error;
  ASSERT_TRUE(session->WaitRaw());
  ASSERT_TRUE(session->WaitFor([&] { return session->ScreenContains("Supplier"); }));
  // The music kit has tried its sound output by now; nothing of that reached the screen.
  for (const char* word : {"ALSA", "SDL", "error", "rror"}) {
    EXPECT_FALSE(session->ScreenContains(word)) << word;
  }
  session->Send("\x03");
  ASSERT_TRUE(session->WaitExit());
  EXPECT_EQ(session->exit_code(), 255);
  ExpectHandedBack();
}

// The line that says why a session's limit ended the run comes after the hand-back on a line of
// its own at the bottom, the form above it whole: never at the cursor, inside an answer.
TEST_F(TerminalE2e, ALimitsLineGoesBelowTheScreen) {
  PtySession::Options o;
  o.argv = {BinaryPath("appform"), "--idle", "2"};
  session = std::make_unique<PtySession>(o);
  std::string error;
  ASSERT_TRUE(session->Start(error)) << error;
  ASSERT_TRUE(session->WaitRaw());
  ASSERT_TRUE(session->WaitFor([&] { return session->ScreenContains("Supplier"); }));
  session->Send("\r");  // the first role's form, the cursor in its first answer
  ASSERT_TRUE(session->WaitFor([&] { return session->ScreenContains("Done"); }));
  ASSERT_TRUE(session->WaitExit());
  EXPECT_EQ(session->exit_code(), 124);
  ExpectHandedBack();
  // The line, and the shell's prompt to come below it: the screen scrolled up by two.
  EXPECT_EQ(session->RowText(24).substr(0, 44), "appform: no key came for 2 seconds; the sess");
  EXPECT_NE(session->RowText(23).find("Done"), std::string::npos) << "the form's last row above";
  EXPECT_EQ(session->cursor_row(), 25);
  for (int r = 1; r < 24; ++r) {
    EXPECT_EQ(session->RowText(r).find("appform:"), std::string::npos)
        << "inside the form, row " << r;
  }
}

// Another process reading the same terminal takes some of the bytes that poll() said were
// there: the program never blocks in its read, so its limits still end the run in time.
TEST_F(TerminalE2e, AnotherReaderOfTheTerminalCannotStallTheLimits) {
  PtySession::Options o;
  o.argv = {BinaryPath("appform"), "--idle", "3"};
  session = std::make_unique<PtySession>(o);
  std::string error;
  ASSERT_TRUE(session->Start(error)) << error;
  ASSERT_TRUE(session->WaitRaw());
  ASSERT_TRUE(session->WaitFor([&] { return session->ScreenContains("Supplier"); }));
  const std::string tty = "/proc/" + std::to_string(session->pid()) + "/fd/0";
  const pid_t thief = ::fork();
  if (thief == 0) {
    const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY);
    char buf[64];
    while (fd >= 0 && ::read(fd, buf, sizeof buf) >= 0) {
    }
    ::_exit(0);
  }
  ASSERT_GT(thief, 0);
  session->Pump(200);             // the other reader waits in its read by now
  for (int i = 0; i < 30; ++i) {  // each key goes to one reader or the other
    session->Send("x");
    session->Pump(20);
  }
  const auto last_key = std::chrono::steady_clock::now();
  const bool ended = session->WaitExit(10000);
  const auto took = std::chrono::steady_clock::now() - last_key;
  ::kill(thief, SIGKILL);
  ::waitpid(thief, nullptr, 0);
  ASSERT_TRUE(ended) << "stalled in a read the other reader emptied";
  EXPECT_EQ(session->exit_code(), 124);
  EXPECT_LT(took, std::chrono::seconds(4));
  ExpectHandedBack();
}

TEST_F(TerminalE2e, AnyTerminalSizeCostsWhatAScreenfulCosts) {
  PtySession::Options o;
  o.argv = {BinaryPath("appform")};
  o.env.push_back("SDL_AUDIODRIVER=none-here");
  o.pty_cols = o.pty_rows = 65535;  // only what the program is told: the test screen is 80 x 25
  session = std::make_unique<PtySession>(o);
  std::string error;
  ASSERT_TRUE(session->Start(error)) << error;
  ASSERT_TRUE(session->WaitRaw());
  ASSERT_TRUE(session->WaitFor([&] { return session->ScreenContains("Supplier"); }));
  // A resize storm through the largest size and back, each one a full repaint.
  const size_t before = session->output().size();
  for (int i = 0; i < 10; ++i) {
    session->ResizePty(65535, 65535);
    session->Pump(20);
    session->ResizePty(300, 100);
    session->Pump(20);
  }
  session->ResizePty(80, 25);
  ASSERT_TRUE(session->WaitFrames(2));
  EXPECT_LT(session->output().size() - before, 2000000u);  // some 20 repaints of 30 KB at most
  session->Send("\x1b[B");                                 // still on the menu, and taking keys
  ASSERT_TRUE(session->WaitFor([&] { return session->Cell(31, 19).ch == 175; }));
  session->Send("\x03");
  ASSERT_TRUE(session->WaitExit());
  EXPECT_EQ(session->exit_code(), 255);
  ExpectHandedBack();
}

TEST_F(TerminalE2e, NotATerminalGivesOneLineAndExitCodeOne) {
  struct Case {
    bool stdin_null;
    bool stdout_pipe;
    const char* message;
  } cases[] = {
      {true, false, "appform: standard input is not a terminal\n"},
      {false, true, "appform: standard output is not a terminal\n"},
  };
  for (const Case& c : cases) {
    PtySession::Options o;
    o.argv = {BinaryPath("appform")};
    o.stdin_devnull = c.stdin_null;
    o.stdout_pipe = c.stdout_pipe;
    o.stderr_pipe = true;
    PtySession s(o);
    std::string error;
    ASSERT_TRUE(s.Start(error)) << error;
    ASSERT_TRUE(s.WaitExit());
    EXPECT_EQ(s.exit_code(), 1);
    EXPECT_EQ(s.stderr_text(), c.message);
    EXPECT_EQ(s.output(), "");
    EXPECT_EQ(s.stdout_text(), "");
    EXPECT_TRUE(SameTermios(s.SlaveTermios(), s.initial_termios()));
  }
}

}  // namespace
}  // namespace e2e
}  // namespace appform
