// The orderly exit, its order of work, and the run-time error report.
#include <cerrno>

#include "headless_fixture.h"
#include "shell/music.h"

namespace appform {
namespace {

using RuntimeTest = HeadlessTest;

// Each step appends its word to one string, so a single comparison checks both that the step ran
// and when.
TEST_F(RuntimeTest, ExitRunsHooksNewestFirstThenHandsTheDisplayBack) {
  std::string order;
  AddExitHook([&] { order += "old "; });
  AddExitHook([&] { order += "new "; });
  // These two replace the fixture's own handlers, which is why this test reads the string and not
  // the device's count of releases.
  runtime.release_display = [&] { order += "display "; };
  runtime.report_out = [&](const std::string&) { order += "report"; };
  // The error number is also the exit code, so 5 goes in and 5 comes out.
  EXPECT_EQ(ExitCodeOf([] { RunError(5, {0x0001, 0x0020}); }), 5);
  EXPECT_EQ(order, "new old display report");
}

TEST_F(RuntimeTest, NormalExitWritesNoReportAndShowsTheLastFrame) {
  WriteText("bye");
  EXPECT_EQ(ExitCodeOf([] { ExitProgram(0); }), 0);
  EXPECT_EQ(report, "");
  EXPECT_EQ(device.releases(), 1);
  // At least one, since the exit must show "bye" before the display goes, but how many frames it
  // takes is left open.
  EXPECT_GE(device.presents(), 1);
}

TEST_F(RuntimeTest, AHookThatExitsDoesNotStopTheOthers) {
  bool second = false;
  AddExitHook([&] { second = true; });
  // Added last, so it runs first, while the older hook is still waiting. Its code 7 must neither
  // replace the outer 0 nor cause a second release of the display.
  AddExitHook([] { ExitProgram(7); });
  EXPECT_EQ(ExitCodeOf([] { ExitProgram(0); }), 0);
  EXPECT_TRUE(second);
  EXPECT_EQ(device.releases(), 1);
}

// A device asks for the end (a signal, a hang-up, a limit) from inside its wait: the wait
// returns first, and the orderly exit (hooks, the display handed back) runs only after it,
// from the console, never with the device's call still on the stack.
TEST(OrderlyEnd, RunsOnlyOnceTheDevicesCallHasReturned) {
  class EndingDevice final : public ConsoleDevice {
   public:
    void Present(const TextScreen&, const Dac&) override {}
    void Sleep(unsigned, KeySink& sink) override { Wait(sink); }
    void Poll(KeySink& sink, bool) override { Wait(sink); }
    void Release() override {
      released_inside = inside;
      ++releases;
    }
    void Wait(KeySink& sink) {
      inside = true;
      sink.RequestEnd(143);
      sink.RequestEnd(129);  // the first one asked counts
      inside = false;
    }
    bool inside = false;
    bool released_inside = false;
    int releases = 0;
  };
  for (auto wait : {+[] { DelayMs(10); }, +[] { (void)KeyWaiting(); }, +[] { (void)GetKey(); }}) {
    EndingDevice device;
    ConsoleSession session(device, nullptr, nullptr);
    bool hook_inside = true;
    AddExitHook([&] { hook_inside = device.inside; });
    EXPECT_EQ(session.RunToExit([&] {
      wait();
      ADD_FAILURE() << "the program went on after the end was asked for";
    }),
              143);
    EXPECT_FALSE(hook_inside);
    EXPECT_EQ(device.releases, 1);
    EXPECT_FALSE(device.released_inside);
  }
}

// Follows each errno through both steps: to its DOS number, then to the exit code and the report,
// where the number is padded to three digits, as 3 to "003".
TEST_F(RuntimeTest, ReportTextAndExitCodeForEveryMappedError) {
  struct Case {
    int err;
    int dos;
    const char* text;
  };
  const Case cases[] = {
      {ENOENT, 3, "Runtime error 003 at 0001:0010.\r\n"},
      {ENOTDIR, 3, "Runtime error 003 at 0001:0010.\r\n"},
      {ENAMETOOLONG, 3, "Runtime error 003 at 0001:0010.\r\n"},
      {EMFILE, 4, "Runtime error 004 at 0001:0010.\r\n"},
      {ENFILE, 4, "Runtime error 004 at 0001:0010.\r\n"},
      {EACCES, 5, "Runtime error 005 at 0001:0010.\r\n"},
      {EPERM, 5, "Runtime error 005 at 0001:0010.\r\n"},
      {EISDIR, 5, "Runtime error 005 at 0001:0010.\r\n"},
      {ENOSPC, 101, "Runtime error 101 at 0001:0010.\r\n"},
      {EDQUOT, 101, "Runtime error 101 at 0001:0010.\r\n"},
      {EFBIG, 101, "Runtime error 101 at 0001:0010.\r\n"},
      {EROFS, 150, "Runtime error 150 at 0001:0010.\r\n"},
      {ENXIO, 152, "Runtime error 152 at 0001:0010.\r\n"},
      {EIO, 160, "Runtime error 160 at 0001:0010.\r\n"},
      {EPROTO, 162, "Runtime error 162 at 0001:0010.\r\n"},
  };
  for (const Case& c : cases) {
    report.clear();
    // Every row ends the same runtime, so the flag and the collected report are put back by hand;
    // otherwise a row would start in the middle of the previous exit.
    runtime.exiting = false;
    const int dos = DosErrorFromErrno(c.err);
    EXPECT_EQ(dos, c.dos) << "errno " << c.err;
    EXPECT_EQ(ExitCodeOf([&] { RunError(dos, {0x0001, 0x0010}); }), c.dos);
    EXPECT_EQ(report, c.text) << "errno " << c.err;
  }
}

TEST_F(RuntimeTest, ReportLocationIsUpperCaseHex) {
  // Builds the text without exiting. Both halves have four digits, so 0x0A0b keeps its leading
  // zero.
  EXPECT_EQ(RuntimeErrorReport(101, {0xBEEF, 0x0A0b}), "Runtime error 101 at BEEF:0A0B.\r\n");
}

}  // namespace
}  // namespace appform

namespace appform {
namespace {

// Wiring faults are caught in every build: each part used before it is installed ends the
// program with a message that names it.
TEST(InstalledTest, EachPartUsedBeforeItIsInstalledEndsTheProgramNamingIt) {
  // In this style the child process runs the test binary afresh instead of going on from a bare
  // fork, so it does not depend on threads the parent may have.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* message;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*use)();
  };
  const Case cases[] = {
      {"the console is used before it is installed", [] { ClearScreen(); }},
      {"the run time is used before it is installed", [] { AddExitHook([] {}); }},
      {"the music kit is used before it is installed", [] { MusicInit(0, 0, 0, 0); }},
  };
  for (const Case& c : cases) {
    // The message is matched as a pattern against the child's standard error; the parent lives on
    // to try the next row.
    EXPECT_DEATH(c.use(), std::string("appform: internal error: ") + c.message) << c.message;
  }
  // A run time without a file system is the same kind of fault.
  Runtime runtime;
  // The earlier runtime is kept and put back below, because this one is a local and must not stay
  // installed after the test returns.
  Runtime* old = InstallRuntime(&runtime);
  EXPECT_DEATH(DosFiles(), "the file system is used before it is handed");
  InstallRuntime(old);
}

}  // namespace
}  // namespace appform
