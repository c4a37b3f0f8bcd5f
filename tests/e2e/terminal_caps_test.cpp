// The real program against what its terminal says of itself: a terminal that cannot show the
// screen is refused before anything is drawn; the palette mode's colours, read back through the
// test terminal's palette, are the DAC's own, and the user's palette comes back at the end.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pty_session.h"
#include "support/temp_dir.h"

namespace appform::e2e {
namespace {

TEST(TerminalCaps, ATerminalThatCannotShowTheScreenGetsOneLineAndExitOne) {
  struct Case {
    std::vector<std::string> env;
    bool answers;
    const char* says;
  };
  const Case cases[] = {
      {{"TERM=dumb"}, true, "TERM=dumb"},
      {{}, true, "TERM is not set"},
      {{"TERM=no-such-terminal-here"}, false, "not known here and did not answer"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    PtySession::Options o;
    o.argv = {BinaryPath("appform")};
    o.env = c.env;
    o.env.push_back("SDL_AUDIODRIVER=none-here");
    o.stderr_pipe = true;
    o.terminal.answers = c.answers;
    PtySession session(o);
    std::string error;
    ASSERT_TRUE(session.Start(error)) << error;
    ASSERT_TRUE(session.WaitExit()) << c.says;
    EXPECT_EQ(session.exit_code(), 1) << c.says;
    const std::string& err = session.stderr_text();
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    if (c.answers) {
      EXPECT_EQ(session.output(), "") << c.says << ": nothing may reach the terminal";
    }
    EXPECT_TRUE(SameTermios(session.SlaveTermios(), session.initial_termios())) << c.says;
  }
}

// One run to the menu and on to the closing screen; the cells of both as the terminal shows
// them, and its palette after the end.
struct Seen {
  std::vector<ShownCell> menu, closing;
  std::array<Rgb8, 16> palette_after{}, palette_before{};
  int code = -1;
  bool palette_written = false;
};

Seen RunToClosing(std::vector<std::string> env, bool palette_writes = true) {
  TempDir dir;
  PtySession::Options o;
  o.argv = {BinaryPath("appform")};
  o.env = std::move(env);
  o.env.push_back("SDL_AUDIODRIVER=none-here");
  o.terminal.palette_writes = palette_writes;
  PtySession s(o);
  Seen seen;
  std::string error;
  EXPECT_TRUE(s.Start(error)) << error;
  auto grab = [&] {
    std::vector<ShownCell> cells;
    for (int r = 1; r <= 25; ++r) {
      if (r == 16) continue;  // the marquee moves on
      for (int c = 1; c <= 80; ++c) cells.push_back(s.Cell(c, r));
    }
    return cells;
  };
  auto row_has = [&](int row, const char* text) {
    return s.RowText(row).find(text) != std::string::npos;
  };
  // The menu at its end: " Quit " drawn, the marquee running, and the whole logo in the ramp's
  // last colour (a terminal that ignores palette writes shows no ramp).
  const Rgb8 logo = ToRgb8({56, 0, 54});
  EXPECT_TRUE(s.WaitFor([&] {
    if (!row_has(23, "Quit") || !row_has(16, "I  n  t  e  r")) return false;
    int logo_cells = 0;
    for (int r = 3; r <= 14; ++r) {
      for (int c = 1; c <= 80; ++c) {
        const ShownCell cell = s.Cell(c, r);
        if (cell.ch == ' ') continue;
        if (palette_writes && cell.fg != logo) return false;
        ++logo_cells;
      }
    }
    return logo_cells > 200;
  }));
  seen.menu = grab();
  s.Send("\x1b[A\r");  // up to " Quit ", Enter: the closing screen
  // The closing screen at its end: the statement's last words, written after the picture.
  EXPECT_TRUE(s.WaitFor([&] { return row_has(22, "best appz/gamez") && row_has(23, "WAREZ!"); }));
  seen.closing = grab();
  seen.palette_before = s.initial_palette();
  s.Send(" ");
  EXPECT_TRUE(s.WaitExit());
  seen.code = s.exit_code();
  seen.palette_after = s.palette();
  seen.palette_written = s.output().find("\x1b]4;1;rgb:") != std::string::npos;
  return seen;
}

TEST(TerminalCaps, PaletteModeShowsTheDacsColoursAndGivesThePaletteBack) {
  // The same screens in 24-bit colour and in palette mode (xterm as it comes: 8 colours in
  // terminfo, no COLORTERM, answering the palette query).
  const Seen direct = RunToClosing({"TERM=xterm-256color", "COLORTERM=truecolor"});
  const Seen palette = RunToClosing({"TERM=xterm"});
  ASSERT_EQ(direct.code, 0);
  ASSERT_EQ(palette.code, 0);
  EXPECT_FALSE(direct.palette_written);
  ASSERT_TRUE(palette.palette_written) << "palette mode was not chosen";
  int coloured = 0;
  for (const ShownCell& c : palette.menu) coloured += c.ch != ' ' && c.fg.r + c.fg.g + c.fg.b > 0;
  EXPECT_GT(coloured, 300) << "the menu shows too little to compare";
  for (auto [name, a, b] : {std::tuple{"menu", &direct.menu, &palette.menu},
                            std::tuple{"closing", &direct.closing, &palette.closing}}) {
    int differ = 0;
    for (size_t i = 0; i < a->size() && differ < 5; ++i) {
      const ShownCell& x = (*a)[i];
      const ShownCell& y = (*b)[i];
      if (x.ch != y.ch || x.bg != y.bg || (x.ch != ' ' && x.fg != y.fg)) {
        ADD_FAILURE() << name << " cell " << i << ": '" << int(x.ch) << "' " << int(x.fg.r) << ","
                      << int(x.fg.g) << "," << int(x.fg.b) << " on " << int(x.bg.r) << ","
                      << int(x.bg.g) << "," << int(x.bg.b) << " in 24-bit colour, '" << int(y.ch)
                      << "' " << int(y.fg.r) << "," << int(y.fg.g) << "," << int(y.fg.b) << " on "
                      << int(y.bg.r) << "," << int(y.bg.g) << "," << int(y.bg.b)
                      << " through the palette";
        ++differ;
      }
    }
  }
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(palette.palette_after[i], palette.palette_before[i])
        << "entry " << i << " was not given back";
  }
}

TEST(TerminalCaps, ATerminalThatIgnoresPaletteWritesStillRunsToTheEnd) {
  // It answers the palette query (as zutty and Konsole do), but the entry set reads back as it
  // was: no palette mode, and its palette as it was at the end.
  const Seen seen = RunToClosing({"TERM=xterm"}, /*palette_writes=*/false);
  EXPECT_EQ(seen.code, 0);
  EXPECT_FALSE(seen.palette_written) << "palette mode on a terminal that ignores palette writes";
  EXPECT_EQ(seen.palette_after, seen.palette_before);
}

// The program up to its menu against a test terminal as `t` says, and what it sent.
struct Started {
  std::string output;
  std::string stderr_text;
  std::vector<std::string> scrollback;
  bool stray_on_screen = false;
};
Started RunToMenu(std::vector<std::string> env, const PtySession::Options::Terminal& t,
                  std::string_view shell_lines = {}) {
  PtySession::Options o;
  o.argv = {BinaryPath("appform")};
  o.env = std::move(env);
  o.env.push_back("SDL_AUDIODRIVER=none-here");
  o.terminal = t;
  o.stderr_pipe = true;
  PtySession s(o);
  s.Scribble(shell_lines);
  std::string error;
  EXPECT_TRUE(s.Start(error)) << error;
  EXPECT_TRUE(s.WaitFor([&] { return s.RowText(23).find("Quit") != std::string::npos; }));
  Started seen;
  seen.stray_on_screen = s.ScreenContains("$q");
  s.Signal(SIGTERM);
  EXPECT_TRUE(s.WaitExit());
  seen.output = s.output();
  seen.stderr_text = s.stderr_text();
  seen.scrollback = s.scrollback();
  return seen;
}

// The colours follow what the terminal says over what the environment suggests: the multiplexer
// that answers DA2 (screen inside tmux inherits TMUX and cannot show 24-bit colour), a pen read
// back without its 24-bit colour, a palette write that does not read back.
TEST(TerminalCaps, TheTerminalsAnswersOverTheEnvironment) {
  struct Case {
    const char* label;
    std::vector<std::string> env;
    int da2;
    std::string pen;
    bool palette_writes;
    const char* sent;            // in the frames (after the queries' own probe pen)
    const char* not_sent;        // nowhere in them
    const char* says = nullptr;  // the one line on standard error after the end, if any
  };
  const char* tmux = "TMUX=/tmp/tmux-1000/default,4242,0";
  const char* sty = "STY=4243.pts-1.host";
  const Case cases[] = {
      {"screen inside tmux: DA2 83",
       {"TERM=screen.xterm-256color", tmux, sty, "COLORTERM=truecolor"},
       83,
       "",
       false,  // screen passes no palette write on
       "38;5;",
       "38;2;"},
      {"tmux inside screen: DA2 84",
       {"TERM=tmux-256color", tmux, sty},
       84,
       "",
       true,
       "38;2;",
       "38;5;"},
      {"a pen read back without its 24-bit colour",
       {"TERM=xterm-256color", "COLORTERM=truecolor"},
       41,
       "1$r0m",
       true,
       "38;5;",
       "38;2;"},
      {"the palette query answered, the write ignored",
       {"TERM=xterm-256color"},
       41,
       "",
       false,
       "38;5;",
       "\x1b]4;1;rgb:"},
      {"the same with palette mode asked for: it falls back, and says so",
       {"TERM=xterm-256color", "COLORTERM=truecolor", "APPFORM_COLOURS=palette"},
       41,
       "",
       false,
       "38;2;",
       "\x1b]4;1;rgb:",
       "APPFORM_COLOURS=palette: "},
  };
  for (const Case& c : cases) {
    PtySession::Options::Terminal t;
    t.da2 = c.da2;
    t.pen = c.pen;
    t.palette_writes = c.palette_writes;
    const Started seen = RunToMenu(c.env, t);
    const size_t frames = seen.output.find("\x1b[?2026h");
    ASSERT_NE(frames, std::string::npos) << c.label;
    EXPECT_NE(seen.output.find(c.sent, frames), std::string::npos) << c.label;
    EXPECT_EQ(seen.output.find(c.not_sent, frames), std::string::npos) << c.label;
    if (c.says == nullptr) {
      EXPECT_EQ(seen.stderr_text, "") << c.label;
    } else {
      EXPECT_NE(seen.stderr_text.find(c.says), std::string::npos) << c.label << seen.stderr_text;
      EXPECT_EQ(seen.stderr_text.find('\n'), seen.stderr_text.size() - 1) << "one line";
    }
  }
}

// A terminal that prints what it does not understand of the queries (zutty prints "p" for
// DECRQM, cool-retro-term "$q q" for DECRQSS) prints it where the first frame paints: nothing
// of it reaches the scrollback above the screen, which holds the shell's lines.
TEST(TerminalCaps, WhatATerminalPrintsForAQueryItDoesNotKnowIsPaintedOver) {
  PtySession::Options::Terminal t;
  t.prints_unknown_queries = true;
  const std::string prompt = "user@host:~$ appform";
  const Started seen = RunToMenu({"TERM=xterm-256color", "COLORTERM=truecolor"}, t,
                                 "older output\r\n" + prompt + "\r\n");
  ASSERT_GE(seen.scrollback.size(), 2u);
  EXPECT_EQ(seen.scrollback[0], "older output");
  EXPECT_EQ(seen.scrollback[1], prompt);
  for (size_t i = 2; i < seen.scrollback.size(); ++i) {
    EXPECT_EQ(seen.scrollback[i], "") << "line " << i << " of the scrollback";
  }
  EXPECT_FALSE(seen.stray_on_screen);
}

}  // namespace
}  // namespace appform::e2e
