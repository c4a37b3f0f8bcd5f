// Which display start-up picks: the terminal, a window, or neither, from the standard streams,
// TERM, the display variables, APPFORM_DISPLAY and --window.
#include "app/display_choice.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace appform {
namespace {

// Checks ChooseDisplay against a table that maps an environment to a first choice and a fallback,
// then calls OpenDisplay once where no display can be opened. Name turns a kind into a word so
// that a failed comparison prints something readable.
const char* Name(DisplayKind k) {
  switch (k) {
    case DisplayKind::kTerminal:
      return "terminal";
    case DisplayKind::kWindow:
      return "window";
    case DisplayKind::kNone:
      break;
  }
  return "none";
}

TEST(DisplayChoice, Table) {
  // The fallback is what is left if the first choice cannot be used. A dumb TERM with a display
  // gives the window first and the terminal second; without a display the terminal comes first
  // even then.
  constexpr auto T = DisplayKind::kTerminal, W = DisplayKind::kWindow, N = DisplayKind::kNone;
  struct Case {
    const char* what;
    // The rows fill it in this order: input is a terminal, output is a terminal, TERM, the X
    // display, the Wayland display, APPFORM_DISPLAY, --window.
    DisplayEnv env;
    DisplayKind first, fallback;
  } cases[] = {
      {"a terminal", {true, true, "xterm-256color", "", "", "", false}, T, N},
      {"a terminal on a desktop", {true, true, "xterm", ":0", "", "", false}, T, W},
      {"a Wayland desktop", {true, true, "foot", "", "wayland-0", "", false}, T, W},
      {"launched from the desktop", {false, false, "", ":0", "", "", false}, W, N},
      {"output piped", {true, false, "xterm", ":0", "", "", false}, W, N},
      {"input redirected", {false, true, "xterm", "", "wayland-1", "", false}, W, N},
      {"an editor's shell buffer", {true, true, "dumb", ":0", "", "", false}, W, T},
      {"TERM unset on a desktop", {true, true, "", ":0", "", "", false}, W, T},
      {"a dumb terminal, no display", {true, true, "dumb", "", "", "", false}, T, N},
      {"nothing at all", {false, false, "", "", "", "", false}, N, N},
      {"no terminal, no display", {false, true, "xterm", "", "", "", false}, N, N},
      {"--window in a terminal", {true, true, "xterm", ":0", "", "", true}, W, T},
      {"--window without a display", {true, true, "xterm", "", "", "", true}, W, T},
      {"--window from the desktop", {false, false, "", ":0", "", "", true}, W, N},
      {"APPFORM_DISPLAY=window", {true, true, "xterm", ":0", "", "window", false}, W, T},
      {"APPFORM_DISPLAY=terminal", {true, true, "dumb", ":0", "", "terminal", false}, T, N},
      {"APPFORM_DISPLAY=terminal, no terminal",
       {false, false, "", ":0", "", "terminal", false},
       N,
       N},
      {"APPFORM_DISPLAY=terminal beats --window",
       {true, true, "xterm", ":0", "", "terminal", true},
       T,
       N},
      {"an unknown setting is no setting", {true, true, "xterm", ":0", "", "tv", false}, T, W},
  };
  for (const Case& c : cases) {
    const DisplayChoice got = ChooseDisplay(c.env);
    // One side is a std::string so that the texts are compared and not the two pointers.
    EXPECT_EQ(Name(got.first), std::string(Name(c.first))) << c.what;
    EXPECT_EQ(Name(got.fallback), std::string(Name(c.fallback))) << c.what;
  }
}

TEST(DisplayChoice, NeitherIsTheTerminalsMessage) {
  // The message expected below depends on the real streams of the test process, so the test only
  // makes sense when at least one of them is not a terminal.
  if (::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1)
    GTEST_SKIP() << "run in a terminal";
  std::string error, notice;
  EXPECT_EQ(OpenDisplay({}, error, notice), nullptr);
  EXPECT_NE(error.find("not a terminal"), std::string::npos) << error;
  EXPECT_TRUE(notice.empty());
}

}  // namespace
}  // namespace appform
