// The real program against what its terminal says of itself: a terminal that cannot show the
// screen is refused before anything is drawn; the palette mode's colours, read back through the
// test terminal's palette, are the DAC's own, and the user's palette comes back at the end.
#include <gtest/gtest.h>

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
  const Seen seen = RunToClosing({"TERM=xterm"}, /*palette_writes=*/false);
  EXPECT_EQ(seen.code, 0);
}

}  // namespace
}  // namespace appform::e2e
