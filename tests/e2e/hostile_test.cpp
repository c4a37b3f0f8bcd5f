// The program in hostile surroundings, end to end: every signal there is while the menu shows, a
// small file-size limit, and libraries that write to standard error. Whatever happens, the
// terminal comes back as it was and only the program's own lines follow the hand-back.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pty_session.h"
#include "support/temp_dir.h"

namespace appform::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kUp = "\x1b[A", kDown = "\x1b[B", kEnter = "\r", kCtrlC = "\x03";

class Hostile : public ::testing::Test {
 protected:
  void Start(PtySession::Options o = {}) {
    o.argv = {BinaryPath("appform")};
    session = std::make_unique<PtySession>(o);
    std::string error;
    ASSERT_TRUE(session->Start(error)) << error;
    ASSERT_TRUE(session->WaitRaw());
    ASSERT_TRUE(WaitMenu(1));
  }
  static PtySession::Options Silent() {
    PtySession::Options o;
    o.env.push_back("SDL_AUDIODRIVER=none-here");
    return o;
  }
  bool RowHas(int row, const std::string& text) const {
    return session->RowText(row).find(text) != std::string::npos;
  }
  // The menu with item `item` selected (» in column 31 of its row).
  bool WaitMenu(int item) {
    return session->WaitFor(
        [&] { return session->Cell(31, 17 + item).ch == 175 && RowHas(23, "Quit"); });
  }
  // From the menu to the file-name prompt of a Coder form.
  void GoToPrompt() {
    session->Send(kDown);
    ASSERT_TRUE(WaitMenu(2));
    session->Send(kDown);
    ASSERT_TRUE(WaitMenu(3));
    session->Send(kEnter);
    ASSERT_TRUE(session->WaitFor([&] { return RowHas(25, "Done") && RowHas(14, "Coder"); }));
    // Up from the first field selects the Done button: its label turns blinking light blue (in
    // the blink's off phase the colour of its background) and the cursor is hidden.
    session->Send(kUp);
    ASSERT_TRUE(session->WaitFor([&] {
      const Rgb8 fg = session->Cell(39, 25).fg;
      return !session->cursor_visible() &&
             (fg == Rgb8{85, 85, 255} || fg == session->Cell(39, 25).bg);
    }));
    session->Send(kEnter);
    ASSERT_TRUE(session->WaitFor([&] { return RowHas(1, "EIGHT LETTERS filename"); }));
  }
  // The terminal's settings and cursor as before the start; what came after the hand-back.
  std::string HandedBackThen() {
    EXPECT_TRUE(SameTermios(session->SlaveTermios(), session->initial_termios()));
    EXPECT_TRUE(session->cursor_visible());
    const std::string& out = session->output();
    const size_t back = out.rfind(kHandBack);
    EXPECT_NE(back, std::string::npos);
    return back == std::string::npos ? out : out.substr(back + kHandBack.size());
  }

  TempDir dir;
  std::unique_ptr<PtySession> session;
};

// --- Every signal, on the menu ----------------------------------------------------------------

// What each signal does to the program, as the user sees it, from signal(7)'s list: a signal that
// would end a process ends it through the orderly exit with 128 + its number (Ctrl-C's with 255),
// a crash signal sent from outside included; the rest leave it running. The program leads its
// session here, so no job control could continue it: the stop signals leave it running too.
enum class Outcome { kEnds, kRunsOn };
struct Expected {
  Outcome outcome;
  int code = 0;
};
Expected ExpectedFor(int sig) {
  switch (sig) {
    case SIGINT:
      return {Outcome::kEnds, 255};
    case SIGPIPE:   // ignored: a write into a closed pipe fails instead
    case SIGXFSZ:   // ignored: a write past the limit fails instead
    case SIGWINCH:  // repaints
    case SIGCONT:
    case SIGCHLD:
    case SIGURG:
    case SIGTSTP:  // nothing could continue a program that leads its session: not stopped
    case SIGTTIN:  // stop signals from outside are dropped for a session of its own, like this one
    case SIGTTOU:
      return {Outcome::kRunsOn};
    default:
      return {Outcome::kEnds, 128 + sig};
  }
}

std::vector<int> EverySignal() {
  std::vector<int> all;
  for (int s = 1; s < 32; ++s) {
    if (s != SIGKILL && s != SIGSTOP) all.push_back(s);
  }
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) all.push_back(s);
  return all;
}

std::string SignalName(int sig) {
  if (sig >= SIGRTMIN) return "RTMIN_plus_" + std::to_string(sig - SIGRTMIN);
  const char* abbrev = sigabbrev_np(sig);
  return abbrev != nullptr ? abbrev : std::to_string(sig);
}

class EverySignalOnTheMenu : public Hostile, public ::testing::WithParamInterface<int> {};

TEST_P(EverySignalOnTheMenu, EndsInOrderOrGoesOnAndTheTerminalComesBack) {
  const int sig = GetParam();
  const Expected want = ExpectedFor(sig);
  Start(Silent());
  session->Signal(sig);
  switch (want.outcome) {
    case Outcome::kEnds:
      ASSERT_TRUE(session->WaitExit());
      EXPECT_EQ(session->exit_code(), want.code) << "signal " << session->term_signal();
      EXPECT_EQ(HandedBackThen(), "");
      if (sig == SIGINT) {
        EXPECT_NE(session->output().find("^C"), std::string::npos);
      }
      return;
    case Outcome::kRunsOn:
      break;
  }
  ASSERT_TRUE(session->WaitFrames(5));  // the marquee goes on
  ASSERT_TRUE(session->running());
  session->Send(kCtrlC);
  ASSERT_TRUE(session->WaitExit());
  EXPECT_EQ(session->exit_code(), 255);
  HandedBackThen();
}

INSTANTIATE_TEST_SUITE_P(Signals, EverySignalOnTheMenu, ::testing::ValuesIn(EverySignal()),
                         [](const auto& info) { return SignalName(info.param); });

// --- A file-size limit --------------------------------------------------------------------------

// Smaller than the application file: its write fails with EFBIG, not SIGXFSZ.
constexpr rlim_t kSmallLimit = 64;

// --- Ctrl-Z and job control ---------------------------------------------------------------

TEST_F(Hostile, CtrlZWhereNothingCouldContinueItIsAnOrdinaryKey) {
  Start(Silent());  // the program leads its session, as under xterm -e, sshd or a launcher
  session->Send("\x1a");
  ASSERT_TRUE(session->WaitFrames(5));  // the marquee goes on: not stopped
  ASSERT_TRUE(session->running());
  session->Send(kCtrlC);
  ASSERT_TRUE(session->WaitExit());
  EXPECT_EQ(session->exit_code(), 255);
  HandedBackThen();
}

TEST_F(Hostile, UnderAnInteractiveShellCtrlZStopsTheWrapperTooAndFgResumes) {
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash here";
  PtySession::Options o = Silent();
  o.argv = {"/bin/bash", "--norc", "--noprofile", "-i"};
  o.env.push_back("PS1=shell$ ");
  session = std::make_unique<PtySession>(o);
  std::string error;
  ASSERT_TRUE(session->Start(error)) << error;
  ASSERT_TRUE(session->WaitFor([&] { return session->ScreenContains("shell$ "); }));
  session->Send("sh -c '" + BinaryPath("appform") + "; echo after-$?'\r");
  ASSERT_TRUE(WaitMenu(1));
  session->Send("\x1a");
  // The wrapper stopped with the program, so bash has its prompt again.
  ASSERT_TRUE(session->WaitFor([&] {
    return session->ScreenContains("Stopped") &&
           session->RowText(session->cursor_row()).find("shell$ ") != std::string::npos;
  })) << session->RowText(session->cursor_row());
  session->Scribble("\x1b[H\x1b[2J");
  session->Send("fg\r");
  ASSERT_TRUE(WaitMenu(1));  // repainted whole
  session->Send(kCtrlC);
  ASSERT_TRUE(session->WaitFor([&] { return session->ScreenContains("after-255"); }));
  session->Send("exit\r");
  ASSERT_TRUE(session->WaitExit());
}

TEST_F(Hostile, AFileSizeLimitEndsTheWriteWithTheDiskFullReport) {
  for (bool from_start : {true, false}) {
    SCOPED_TRACE(from_start ? "limit from the start" : "limit set on the prompt");
    fs::copy_file(fs::path(APPFORM_SOURCE_DIR) / "assets" / "Music.ZAV", dir.path() / "Music.ZAV",
                  fs::copy_options::overwrite_existing);
    PtySession::Options o;  // with the music and the machine's own sound output
    if (from_start) o.file_size_limit = kSmallLimit;
    Start(o);  // the title appears
    GoToPrompt();
    if (!from_start) {
      const rlimit limit{kSmallLimit, kSmallLimit};
      ASSERT_EQ(::prlimit(session->pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
    }
    session->Send("big" + kEnter);
    ASSERT_TRUE(session->WaitExit());
    EXPECT_EQ(session->exit_code(), 101) << "signal " << session->term_signal();
    // The terminal's own output processing is back on: it turns the report's LF into CR LF.
    EXPECT_EQ(HandedBackThen(), "Runtime error 101 at 0001:0020.\r\r\n");
    // No half file: neither under the name nor under the one it was written as.
    EXPECT_EQ(dir.Listing(), "Music.ZAV");
  }
}

// --- Libraries that write to standard error
// -------------------------------------------------------

struct Noise {
  const char* what;
  std::string env;  // the setting that makes a library speak
  const char* says;
};

class LibraryNoise : public Hostile, public ::testing::WithParamInterface<bool> {
 protected:
  bool debug() const { return GetParam(); }
};

TEST_P(LibraryNoise, ReachesTheTerminalOnlyAfterTheEndAndOnlyWhenAskedFor) {
  // As root a home directory is always writable: a file in its place is as unusable.
  const fs::path home = dir.path() / "home";
  std::ofstream(home) << "not a directory";
  const Noise cases[] = {
      {"OSS on something that is no sound device", "AUDIODEV=/dev/null", "SNDCTL_DSP_GETFMTS"},
      {"a home directory nothing can be made in", "HOME=" + home.string(),
       "Failed to create secure directory"},
  };
  fs::copy_file(fs::path(APPFORM_SOURCE_DIR) / "assets" / "Music.ZAV", dir.path() / "Music.ZAV");
  fs::create_directory(dir.path() / "taken.app");
  for (const Noise& c : cases) {
    SCOPED_TRACE(c.what);
    PtySession::Options o;
    o.env.push_back(c.env);
    if (debug()) o.env.push_back("APPFORM_DEBUG=1");
    Start(o);
    GoToPrompt();
    EXPECT_FALSE(session->ScreenContains(c.says));
    session->Send("taken" + kEnter);  // the error path: a directory has the file's name
    ASSERT_TRUE(session->WaitExit());
    EXPECT_EQ(session->exit_code(), 5);
    const std::string after = HandedBackThen();
    const std::string report = "Runtime error 005 at 0001:0010.\r\r\n";
    if (debug()) {
      // Standard error is the host's until the very end: what was caught follows the report.
      EXPECT_NE(after.find(c.says), std::string::npos) << after;
      EXPECT_TRUE(after.starts_with(report)) << after;
    } else {
      EXPECT_EQ(after, report);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Debug, LibraryNoise, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Asked" : "NotAsked"; });

}  // namespace
}  // namespace appform::e2e
