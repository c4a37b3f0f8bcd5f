// `--window` where no window can be seen: with a terminal the run is there and the reason
// follows the end on standard error; without one, the reason and exit code 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pty_session.h"

namespace appform::e2e {
namespace {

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
    PtySession::Options o;
    o.argv = {BinaryPath("appform"), "--window"};
    o.env.push_back("SDL_AUDIODRIVER=none-here");
    // Under AddressSanitizer: what the libraries beneath SDL's video keep is theirs.
    o.env.push_back(std::string("LSAN_OPTIONS=suppressions=") + APPFORM_SOURCE_DIR +
                    "/tests/e2e/lsan_window.supp:print_suppressions=0");
    o.env.insert(o.env.end(), c.env.begin(), c.env.end());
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
    EXPECT_EQ(after.find('\n'), after.size() - 1) << "one line: " << after;
  }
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
