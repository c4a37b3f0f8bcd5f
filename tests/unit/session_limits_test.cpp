// The session's limits on the headless console's virtual clock, the whole program running: no
// key for the idle time, or the whole time up, ends the run in order with 124, or with 0 once
// the file is written; keys keep an idle session alive; the line that says why comes after the
// display is handed back.
#include "app/session_limits.h"

#include <gtest/gtest.h>

#include "app/flow.h"
#include "fake_file_system.h"
#include "shell/session.h"
#include "state/app_state.h"
#include "support/headless.h"

namespace appform {
namespace {

constexpr uint64_t kS = 1000;

TEST(SessionLimitsTest, ALimitEndsTheRunInOrderWithItsCode) {
  struct Case {
    const char* label;
    uint64_t idle_ms, whole_ms;
    std::function<void(HeadlessDevice&)> keys;
    int code;
    uint64_t ends_near_ms;  // the virtual time the run ended at, within a second
    const char* why;
  };
  auto walk = [](HeadlessDevice& d) {  // SiteOp, Done at once, the name "a", at 10 s
    d.Char(10 * kS, 13);
    d.Scan(11 * kS, kScanUp);
    d.Char(12 * kS, 13);
    d.Type(13 * kS, "a\r");
  };
  const Case cases[] = {
      {"no key on the title", 900 * kS, 3600 * kS, [](HeadlessDevice&) {}, 124, 900 * kS,
       "no key came for 900 seconds; the session ended"},
      {"a key now and then, until the whole time is up", 900 * kS, 3600 * kS,
       [](HeadlessDevice& d) {
         for (uint64_t t = 600; t < 4000; t += 600) d.Char(t * kS, 'x');  // ignored by the menu
       },
       124, 3600 * kS, "the session's 3600 seconds are up; the session ended"},
      {"idle on the closing screen once the file is written", 60 * kS, 0, walk, 0, 73 * kS,
       "no key came for 60 seconds; the application was saved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HeadlessDevice device;
    device.set_deadline_ms(4000 * kS);
    c.keys(device);
    device.Char(3990 * kS, 'x');  // so that the script has not ended while the program waits
    std::string told;
    LimitedDevice limited(
        device, {c.idle_ms, c.whole_ms, 124}, [&] { return device.now_ms(); },
        [&](const std::string& why) {
          EXPECT_EQ(device.releases(), 1) << "before the hand-back";
          told = why;
        });
    FakeFileSystem files;
    AppState state;
    int code = -1;
    {
      ConsoleSession session(limited, &files, nullptr);
      session.runtime.app_file_written = [&](std::string_view, int, size_t) { limited.Done(); };
      try {
        code = session.RunToExit([&] { RunProgram(state); });
      } catch (const HeadlessScriptEnd&) {
      }
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(told, c.why);
    EXPECT_EQ(device.releases(), 1);
    EXPECT_NEAR(static_cast<double>(device.now_ms()), static_cast<double>(c.ends_near_ms), 1000.0);
    EXPECT_EQ(files.At("a.app") != nullptr, c.code == 0);
  }
}

}  // namespace
}  // namespace appform
