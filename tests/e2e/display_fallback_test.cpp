// `--window` where no window can be seen or drawn in: with a terminal the run is there and the
// reason follows the end on standard error; without one, the reason and exit code 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/window/vga_font.h"
#include "pty_session.h"
#include "x_session.h"

namespace appform::e2e {
namespace {

// `--window` in a terminal with `env`: the run is in the terminal, and after its end one line
// on standard error that names the window (and holds `says`).
void ExpectTheRunInTheTerminalThenTheNotice(const std::vector<std::string>& env,
                                            const std::string& says = "") {
  PtySession::Options o;
  o.argv = {BinaryPath("appform"), "--window"};
  o.env.push_back("SDL_AUDIODRIVER=none-here");
  // Under AddressSanitizer: what the libraries beneath SDL's video keep is theirs.
  o.env.push_back(std::string("LSAN_OPTIONS=suppressions=") + APPFORM_SOURCE_DIR +
                  "/tests/e2e/lsan_window.supp:print_suppressions=0");
  o.env.insert(o.env.end(), env.begin(), env.end());
  PtySession s(o);
  std::string error;
  ASSERT_TRUE(s.Start(error)) << error;
  ASSERT_TRUE(s.WaitRaw());
  ASSERT_TRUE(s.WaitFor([&] { return s.ScreenContains("Quit"); }));
  EXPECT_FALSE(s.ScreenContains("appform:")) << "the notice came before the end";
  s.Send("\x03");
  ASSERT_TRUE(s.WaitExit());
  EXPECT_EQ(s.exit_code(), 255);
  const size_t back = s.output().rfind(kHandBack);
  ASSERT_NE(back, std::string::npos);
  const std::string after = s.output().substr(back + kHandBack.size());
  EXPECT_EQ(after.rfind("appform: ", 0), 0u) << after;
  EXPECT_NE(after.find("window"), std::string::npos) << after;
  EXPECT_NE(after.find(says), std::string::npos) << after;
  EXPECT_EQ(after.find('\n'), after.size() - 1) << "one line: " << after;
}

TEST(DisplayFallback, WithoutADisplayTheRunIsInTheTerminalAndTheNoticeFollowsTheEnd) {
  const struct {
    const char* what;
    std::vector<std::string> env;
  } cases[] = {
      {"no display at all", {}},
      {"a video driver that does not exist", {"SDL_VIDEODRIVER=nosuch"}},
      {"a display naming no server", {"DISPLAY=:97"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectTheRunInTheTerminalThenTheNotice(c.env);
  }
}

TEST(DisplayFallback, AWindowThatCannotDrawIsAFailedOpen) {
  if (::access(kVgaFontPath, R_OK) != 0) GTEST_SKIP() << "the VGA font (fonts-pc) is missing";
  XServer x;
  WestonServer weston;
  std::string why;
  if (!x.Start(why)) GTEST_SKIP() << "no virtual X server: " << why;
  if (!weston.Start(x, why)) GTEST_SKIP() << "no Wayland compositor: " << why;
  // SDL's own setting outranks the program's choice: Wayland's driver, which has no framebuffer
  // of its own, then gives the window no surface at all.
  std::vector<std::string> env = weston.ClientEnv();
  env.push_back("SDL_FRAMEBUFFER_ACCELERATION=0");
  ExpectTheRunInTheTerminalThenTheNotice(env, "cannot draw in a window");
}

TEST(DisplayFallback, WithoutATerminalEitherItSaysWhyAndEndsWithOne) {
  PtySession::Options o;
  o.argv = {BinaryPath("appform"), "--window"};
  o.env.push_back("SDL_AUDIODRIVER=none-here");
  o.stdin_devnull = o.stdout_pipe = o.stderr_pipe = true;
  PtySession s(o);
  std::string error;
  ASSERT_TRUE(s.Start(error)) << error;
  ASSERT_TRUE(s.WaitExit());
  EXPECT_EQ(s.exit_code(), 1);
  EXPECT_EQ(s.stdout_text(), "");
  EXPECT_EQ(s.stderr_text().rfind("appform: no display for a window", 0), 0u) << s.stderr_text();
  EXPECT_EQ(s.output(), "") << "written to the terminal";
}

}  // namespace
}  // namespace appform::e2e
