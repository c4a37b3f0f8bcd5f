// Whole runs in the window on a virtual X server: from the title to the closing screen with keys
// from xdotool, the file's bytes and exit code 0; the close button, signals and Ctrl-C as ways
// out, each through the orderly exit; the window on a Wayland compositor. Skipped where Xvfb or
// xdotool cannot run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "expected_app_file.h"
#include "platform/window/vga_font.h"
#include "state/form_tables.h"
#include "support/temp_dir.h"
#include "x_session.h"

namespace appform::e2e {
namespace {

namespace fs = std::filesystem;

class WindowE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kVgaFontPath, R_OK) != 0) GTEST_SKIP() << "the VGA font (fonts-pc) is missing";
    std::string why;
    if (!x.Start(why)) GTEST_SKIP() << "no virtual X server: " << why;
    fs::copy_file(fs::path(APPFORM_SOURCE_DIR) / "assets" / "Music.ZAV", dir.path() / "Music.ZAV");
  }

  // As a desktop launch: no terminal, no arguments, the music through SDL's disk driver.
  void Start(std::vector<std::string> args = {}, std::vector<std::string> env = {}) {
    WindowRun::Options o;
    o.argv = {WindowBinaryPath("appform")};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio().string()};
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.cwd = dir.path().string();
    o.wayland = wayland;
    run = std::make_unique<WindowRun>(x, o);
    std::string error;
    ASSERT_TRUE(run->Start(error)) << error;
    ASSERT_TRUE(run->WaitWindow()) << run->stderr_text();
    ASSERT_TRUE(WaitMenu(1));
  }
  fs::path audio() const { return dir.path() / "audio.raw"; }
  uintmax_t AudioBytes() const {
    std::error_code ec;
    const uintmax_t n = fs::file_size(audio(), ec);
    return ec ? 0 : n;
  }

  // The menu with item `item` selected (» in column 31 of its row), the logo in place.
  bool WaitMenu(int item) {
    return run->WaitFor([&] {
      return run->Cell(31, 17 + item).ch == 175 && run->RowHas(23, "Quit") &&
             run->RowText(3) != std::string(80, ' ') && run->RowHas(16, "I  n  t  e  r");
    });
  }
  bool WaitForm(int role) {
    return run->WaitFor(
        [&] { return run->RowHas(14, std::string(RoleTitles[role])) && run->RowHas(25, "Done"); });
  }
  bool WaitPrompt() {
    return run->WaitFor(
        [&] { return run->RowHas(1, "Type in an EIGHT LETTERS filename for your app: ["); });
  }
  bool WaitClosing() {
    return run->WaitFor(
        [&] { return run->RowHas(22, "We are here to provide you the best appz/gamez."); });
  }
  void ChooseRole(int role) {
    for (int i = 1; i < role; ++i) {
      run->Keys({"Down"});
      ASSERT_TRUE(WaitMenu(i + 1));
    }
    run->Keys({"Return"});
    ASSERT_TRUE(WaitForm(role));
  }
  std::string Span(int row, int col, int n) const { return run->RowText(row).substr(col - 1, n); }

  TempDir dir;
  XServer x;
  const WestonServer* wayland = nullptr;
  std::unique_ptr<WindowRun> run;
};

TEST_F(WindowE2e, TypicalRunFromTheTitleToTheClosingScreen) {
  Start();
  // 720 x 400 doubled: the whole factor that fits the 1920 x 1080 desktop.
  EXPECT_EQ(run->width(), 1440);
  EXPECT_EQ(run->height(), 800);
  ChooseRole(3);
  const auto& answers = kTypicalAnswers;
  for (int k = 1; k <= FieldCount(3); ++k) {
    if (!answers[k].empty()) {
      run->TypeText(answers[k]);
      const int col = AnswerColumn(3, k);
      const int n = static_cast<int>(answers[k].size());
      ASSERT_TRUE(run->WaitFor([&] { return Span(FieldRows[k], col, n) == answers[k]; }))
          << run->RowText(FieldRows[k]);
    }
    run->Keys({"Return"});
  }
  run->Keys({"Return"});  // on " Done "
  ASSERT_TRUE(WaitPrompt());
  run->TypeText("nightowl");
  ASSERT_TRUE(run->WaitFor([&] { return run->RowHas(1, "[nightowl]"); }));
  run->Keys({"Return"});
  ASSERT_TRUE(WaitClosing());
  EXPECT_TRUE(run->RowHas(21, "ZAV Commission Statement:"));
  EXPECT_EQ(TempDir::Read(dir.path() / "nightowl.app"), ExpectedFile(3, answers));
  run->Keys({"x"});
  ASSERT_TRUE(run->WaitExit());
  EXPECT_EQ(run->exit_code(), 0);
  EXPECT_EQ(run->stdout_text(), "");
  EXPECT_EQ(run->stderr_text(), "");
  EXPECT_GT(AudioBytes(), 44100u) << "the music played";
}

TEST_F(WindowE2e, TheCloseButtonMidFormEndsInOrderAsAHangUp) {
  Start();
  ChooseRole(2);
  run->TypeText("half");
  ASSERT_TRUE(run->WaitFor([&] { return Span(FieldRows[1], AnswerColumn(2, 1), 4) == "half"; }));
  // The music plays in real time: the disk driver's file grows.
  const uintmax_t before = AudioBytes();
  ASSERT_TRUE(run->WaitFor([&] { return AudioBytes() > before; }));
  run->Close();
  ASSERT_TRUE(run->WaitExit());
  // An exit with 128 + SIGHUP, not a death by a signal: the orderly exit ran its hooks (the
  // music's shutdown) and closed the window.
  EXPECT_TRUE(run->exited_normally()) << "signal " << run->term_signal();
  EXPECT_EQ(run->exit_code(), 128 + SIGHUP);
  EXPECT_EQ(run->stdout_text(), "");
  EXPECT_EQ(run->stderr_text(), "");
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_NE(e.path().extension(), ".app") << "no application file from a half-filled form";
  }
}

TEST_F(WindowE2e, WhatALibraryWritesMeanwhileIsShownOnlyWhenAskedFor) {
  // SDL's OSS driver on something that is no sound device complains on standard error.
  for (const bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "APPFORM_DEBUG=1" : "no APPFORM_DEBUG");
    std::vector<std::string> env = {"SDL_AUDIODRIVER=dsp", "AUDIODEV=/dev/null"};
    if (debug) env.push_back("APPFORM_DEBUG=1");
    Start({}, env);
    run->Keys({"ctrl+c"});
    ASSERT_TRUE(run->WaitExit());
    EXPECT_EQ(run->exit_code(), 255);
    if (debug) {
      EXPECT_NE(run->stderr_text().find("SNDCTL_DSP_GETFMTS"), std::string::npos)
          << run->stderr_text();
    } else {
      EXPECT_EQ(run->stderr_text(), "");
    }
  }
}

TEST_F(WindowE2e, ARunTimeErrorReportStaysOnTheWindowUntilAKey) {
  fs::create_directory(dir.path() / "held.app");  // the file cannot be created: error 5
  Start();
  ChooseRole(5);
  for (int k = 0; k <= FieldCount(5); ++k) run->Keys({"Return"});  // every field, then Done
  ASSERT_TRUE(WaitPrompt());
  run->TypeText("held");
  ASSERT_TRUE(run->WaitFor([&] { return run->RowHas(1, "[held"); }));
  run->Keys({"Return"});
  ASSERT_TRUE(run->WaitFor([&] {
    for (int row = 1; row <= 25; ++row) {
      if (run->RowHas(row, "Runtime error 005 at ")) return true;
    }
    return false;
  }));
  EXPECT_TRUE(run->running()) << "the report was not held to be read";
  run->Keys({"space"});
  ASSERT_TRUE(run->WaitExit());
  EXPECT_EQ(run->exit_code(), 5);
  EXPECT_EQ(run->stdout_text().rfind("Runtime error 005 at ", 0), 0u) << run->stdout_text();
}

TEST_F(WindowE2e, CtrlCAndSignalsFromTheLaunchingTerminalEndInOrder) {
  struct Case {
    const char* what;
    int sig;  // 0: Ctrl-C typed in the window
    int code;
  } cases[] = {
      {"Ctrl-C in the window", 0, 255},
      {"SIGINT", SIGINT, 255},
      {"SIGTERM", SIGTERM, 128 + SIGTERM},
      {"SIGHUP", SIGHUP, 128 + SIGHUP},
  };
  for (const Case& c : cases) {
    Start({"--window"});
    if (c.sig == 0) {
      run->Keys({"ctrl+c"});
    } else {
      run->Signal(c.sig);
    }
    // No further key: Ctrl-C asked for the end, and the window closes at once.
    ASSERT_TRUE(run->WaitExit()) << c.what;
    EXPECT_TRUE(run->exited_normally()) << c.what << ": signal " << run->term_signal();
    EXPECT_EQ(run->exit_code(), c.code) << c.what << ": " << run->stderr_text();
  }
}

// The window on a Wayland compositor, started as from its desktop: WAYLAND_DISPLAY and no X
// display. Skipped where weston cannot start.
class WaylandWindowE2e : public WindowE2e {
 protected:
  void SetUp() override {
    WindowE2e::SetUp();
    if (IsSkipped()) return;
    std::string why;
    if (!weston.Start(x, why)) GTEST_SKIP() << "no Wayland compositor: " << why;
    wayland = &weston;
  }
  void TearDown() override { run.reset(); }  // the program ends before its compositor

  WestonServer weston;
};

TEST_F(WaylandWindowE2e, TheTitleShowsAndKeysAndTextReachTheForm) {
  Start();  // the menu's first item, read back from the compositor's output
  run->Keys({"Down"});
  ASSERT_TRUE(WaitMenu(2));
  run->Keys({"Return"});
  ASSERT_TRUE(WaitForm(2));
  run->TypeText("half");
  ASSERT_TRUE(run->WaitFor([&] { return Span(FieldRows[1], AnswerColumn(2, 1), 4) == "half"; }))
      << run->RowText(FieldRows[1]);
  run->Keys({"ctrl+c"});
  ASSERT_TRUE(run->WaitExit());
  EXPECT_EQ(run->exit_code(), 255);
  EXPECT_EQ(run->stdout_text(), "");
  EXPECT_EQ(run->stderr_text(), "");
}

}  // namespace
}  // namespace appform::e2e
