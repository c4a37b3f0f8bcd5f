// Door mode in a pseudo-terminal: runs into a spool, each in a directory of its own; the
// session's limits; the operator's log; no sound output where the speakers are not the user's;
// a spool or log that cannot be used refused before the screen starts.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "applicant.h"
#include "child_env.h"
#include "private_mounts.h"
#include "pty_session.h"
#include "support/temp_dir.h"

namespace appform::e2e {
namespace {

namespace fs = std::filesystem;
using namespace applicant;

class DoorRun : public ::testing::Test {
 protected:
  DoorRun() { fs::create_directory(spool); }

  std::unique_ptr<PtySession> Start(std::vector<std::string> args,
                                    std::vector<std::string> env = {}) {
    PtySession::Options o;
    o.argv = {BinaryPath("appform")};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env.insert(o.env.end(), env.begin(), env.end());
    auto s = std::make_unique<PtySession>(o);
    std::string error;
    EXPECT_TRUE(s->Start(error)) << error;
    EXPECT_TRUE(s->WaitRaw());
    EXPECT_TRUE(s->WaitFor([&] { return ShowsMenu(*s); }));
    return s;
  }
  // What the program wrote after it handed the terminal back.
  static std::string AfterHandBack(const PtySession& s) {
    const size_t back = s.output().rfind(kHandBack);
    return back == std::string::npos ? "<no hand-back>"
                                     : s.output().substr(back + kHandBack.size());
  }
  std::vector<std::string> LogLines() const {
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::vector<fs::path> RunDirs() const {
    std::vector<fs::path> dirs;
    // The runs' directories; the sessions' state folder is not one.
    for (const auto& e : fs::directory_iterator(spool)) {
      if (e.path().filename() != ".state") dirs.push_back(e.path());
    }
    std::sort(dirs.begin(), dirs.end());
    return dirs;
  }

  TempDir dir;
  fs::path spool = dir.path() / "spool";
  fs::path log = dir.path() / "operator.log";
};

TEST_F(DoorRun, RunsWithTheSameNameGiveWholeFilesInDirectoriesOfTheirOwn) {
  const std::vector<std::string> args = {"--door", "--spool", spool, "--log", log, "--idle", "3"};
  auto a = Start(args);
  auto b = Start(args);
  const auto walk_a = SiteOpWalk("alice", "same"), walk_b = SiteOpWalk("bob", "same");
  // Step by step, turn about: the two runs meet at every screen.
  for (size_t i = 0; i < std::max(walk_a.size(), walk_b.size()); ++i) {
    for (auto [s, walk] : {std::pair{a.get(), &walk_a}, std::pair{b.get(), &walk_b}}) {
      if (i >= walk->size()) continue;
      s->Send((*walk)[i].keys);
      ASSERT_TRUE(s->WaitFor([&] { return (*walk)[i].shows(*s); })) << "step " << i;
    }
  }
  // No key on the closing screen: the idle limit ends each run, with 0 now the file is written.
  for (PtySession* s : {a.get(), b.get()}) {
    ASSERT_TRUE(s->WaitExit());
    EXPECT_EQ(s->exit_code(), 0);
    EXPECT_TRUE(SameTermios(s->SlaveTermios(), s->initial_termios()));
    EXPECT_EQ(AfterHandBack(*s),
              "appform: no key came for 3 seconds; the application was saved\r\n");
  }
  const std::vector<fs::path> dirs = RunDirs();
  ASSERT_EQ(dirs.size(), 2u);
  std::vector<std::string> files;
  // YYYYMMDDTHHMMSSZ-HOST-XXXXXXXXXXXXXXXX
  auto run_name = [](const std::string& n) {
    auto digits = [&](size_t from, size_t count) {
      return n.size() >= from + count &&
             n.substr(from, count).find_first_not_of("0123456789") == std::string::npos;
    };
    const size_t last = n.rfind('-');
    return digits(0, 8) && n[8] == 'T' && digits(9, 6) && n.substr(15, 2) == "Z-" &&
           last != std::string::npos && last > 17 && n.size() - last - 1 == 16;
  };
  for (const fs::path& d : dirs) {
    EXPECT_TRUE(run_name(d.filename().string())) << d;
    struct stat st {};
    ASSERT_EQ(::lstat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << d;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename());
    ASSERT_EQ(names, std::vector<std::string>{"same.app"}) << d;
    ASSERT_EQ(::lstat((d / "same.app").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    files.push_back(TempDir::Read(d / "same.app"));
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{SiteOpFile("alice"), SiteOpFile("bob")}));
  // One line per application, naming its file; one per notice.
  int applications = 0, notices = 0;
  for (const std::string& line : LogLines()) {
    if (line.find("]: application ") != std::string::npos) {
      ++applications;
      auto names = [&](const std::string& nick) {
        const std::string bytes = std::to_string(SiteOpFile(nick).size());
        return line.find("/same.app role 1 " + bytes + " bytes") != std::string::npos;
      };
      EXPECT_TRUE(names("alice") || names("bob")) << line;
      EXPECT_TRUE(line.find(spool.string()) != std::string::npos) << line;
    }
    notices += line.find("]: notice: no key came for 3 seconds") != std::string::npos;
  }
  EXPECT_EQ(applications, 2);
  EXPECT_EQ(notices, 2);
}

TEST_F(DoorRun, NoKeyForTheIdleTimeEndsWith124AndLeavesNothing) {
  auto s = Start({"--door", "--spool", spool, "--log", log, "--idle", "2"});
  s->Send(kEnter);  // on the form now; then nothing
  ASSERT_TRUE(s->WaitFor([&] { return ShowsForm(*s, 1); }));
  ASSERT_TRUE(s->WaitExit());
  EXPECT_EQ(s->exit_code(), 124);
  EXPECT_TRUE(SameTermios(s->SlaveTermios(), s->initial_termios()));
  EXPECT_EQ(AfterHandBack(*s), "appform: no key came for 2 seconds; the session ended\r\n");
  EXPECT_TRUE(RunDirs().empty());
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("]: notice: no key came for 2 seconds; the session ended"),
            std::string::npos)
      << lines[0];
}

// The whole-session limit, on a terminal too small for the screen (behind its notice the
// program's own time stands still, and keys are dropped): a timer ends the run all the same.
TEST_F(DoorRun, TheWholeSessionLimitEndsARunBehindTheTooSmallNotice) {
  auto s = Start({"--door", "--spool", spool, "--log", log, "--max-seconds", "3"});
  s->ResizePty(40, 10);
  ASSERT_TRUE(s->WaitExit());
  EXPECT_EQ(s->exit_code(), 124);
  EXPECT_EQ(AfterHandBack(*s), "appform: the session's 3 seconds are up; the session ended\r\n");
  EXPECT_TRUE(RunDirs().empty());
}

// What a stranger's ssh client can hand the program: its terminal's type, its locale, its
// window. No crash, nothing outside the run's own directory, never a half file; a TERM that
// names nothing from a terminal that does not answer is refused in one line.
TEST_F(DoorRun, HostileRemoteEnvironments) {
  struct Case {
    const char* label;
    std::vector<std::string> env;
    bool answers = true;     // the terminal answers the program's queries
    int cols = 0, rows = 0;  // the window the client reports, 0: the screen's
    enum { kWalks, kRefused, kTimesOut } outcome;
  };
  const std::string long_term(10000, 'x');
  const Case cases[] = {
      {"TERM of 10,000 bytes", {"TERM=" + long_term}, true, 0, 0, Case::kWalks},
      {"TERM of 10,000 bytes, silent", {"TERM=" + long_term}, false, 0, 0, Case::kRefused},
      {"TERM with / and ..", {"TERM=../../../../etc/passwd"}, false, 0, 0, Case::kRefused},
      {"TERM through a directory", {"TERM=xterm/../xterm-256color"}, false, 0, 0, Case::kRefused},
      {"TERM with escapes", {"TERM=\x1b]0;owned\x07\x1b[2J\x1b[31m"}, false, 0, 0, Case::kRefused},
      {"TERM naming nothing", {"TERM=no-such-terminal"}, false, 0, 0, Case::kRefused},
      {"TERM naming nothing, answering", {"TERM=no-such-terminal"}, true, 0, 0, Case::kWalks},
      {"TERM empty", {"TERM="}, true, 0, 0, Case::kRefused},
      {"locale of any value",
       {"LANG=\x1b[2J../../x", "LC_ALL=" + long_term, "LC_CTYPE=/etc/passwd",
        "LC_MESSAGES=", "LANGUAGE=zz:../.."},
       true,
       0,
       0,
       Case::kWalks},
      {"a window of 0 x 0", {}, true, -1, -1, Case::kTimesOut},
      {"a window of 10000 x 1", {}, true, 10000, 1, Case::kTimesOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(spool);
    fs::create_directory(spool);
    PtySession::Options o;
    o.argv = {BinaryPath("appform"), "--door", "--spool", spool, "--log", log,
              "--max-seconds",       "4"};
    o.env = ChildEnv(o.env, c.env);
    o.terminal.answers = c.answers;
    o.stderr_pipe = c.outcome == Case::kRefused;
    PtySession s(o);
    std::string error;
    ASSERT_TRUE(s.Start(error)) << error;
    if (c.outcome == Case::kRefused) {
      ASSERT_TRUE(s.WaitExit());
      EXPECT_EQ(s.exit_code(), 1);
      const std::string& err = s.stderr_text();
      EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
      EXPECT_LT(err.size(), 300u);
      for (const char ch : err.substr(0, err.size() - 1)) {
        EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20) << "a control byte in: " << err;
      }
    } else {
      ASSERT_TRUE(s.WaitRaw());
      if (c.cols != 0) s.ResizePty(std::max(c.cols, 0), std::max(c.rows, 0));
      if (c.outcome == Case::kWalks) {
        ASSERT_TRUE(s.WaitFor([&] { return ShowsMenu(s); }));
        std::string failed;
        ASSERT_TRUE(Walk(s, SiteOpWalk("eve", "x"), &failed)) << failed;
        s.Send(kEnter);
        ASSERT_TRUE(s.WaitExit());
        EXPECT_EQ(s.exit_code(), 0);
      } else {
        ASSERT_TRUE(s.WaitExit());
        EXPECT_EQ(s.exit_code(), 124);
      }
      EXPECT_TRUE(SameTermios(s.SlaveTermios(), s.initial_termios()));
    }
    EXPECT_EQ(s.term_signal(), 0);
    // Nothing but the spool and the log where the program stands; in the spool, the run's own
    // directory with the whole file, or nothing.
    std::vector<std::string> here;
    for (const auto& e : fs::directory_iterator(dir.path())) here.push_back(e.path().filename());
    std::sort(here.begin(), here.end());
    EXPECT_EQ(here, (std::vector<std::string>{"operator.log", "spool"}));
    const std::vector<fs::path> runs = RunDirs();
    if (c.outcome == Case::kWalks) {
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_EQ(TempDir::Read(runs[0] / "x.app"), SiteOpFile("eve"));
      size_t entries = 0;
      for ([[maybe_unused]] const auto& e : fs::directory_iterator(runs[0])) ++entries;
      EXPECT_EQ(entries, 1u);
    } else {
      EXPECT_TRUE(runs.empty());
    }
  }
}

// The speakers are not the user's: SDL's disk driver writes a file once the sound output opens.
TEST_F(DoorRun, NoSoundOutputOverSshOrInDoorModeUnlessAskedFor) {
  fs::copy_file(fs::path(APPFORM_SOURCE_DIR) / "assets" / "Music.ZAV", dir.path() / "Music.ZAV");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool opens;
  };
  const std::string ssh = "SSH_CONNECTION=127.0.0.1 50000 127.0.0.1 22";
  const Case cases[] = {
      {{}, {}, true},
      {{}, {ssh}, false},
      {{}, {ssh, "APPFORM_MUSIC=on"}, true},
      {{"--door", "--log", log}, {}, false},
      {{"--door", "--log", log}, {"APPFORM_MUSIC=on"}, false},
      {{"--door", "--log", log, "--music"}, {ssh}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path pcm = dir.path() / ("pcm" + std::to_string(++n));
    SCOPED_TRACE(pcm.filename().string());
    std::vector<std::string> env = c.env;
    env.push_back("SDL_AUDIODRIVER=disk");
    env.push_back("SDL_DISKAUDIOFILE=" + pcm.string());
    auto s = Start(c.args, env);
    // The music starts before the first screen is drawn: by the menu the output is open.
    EXPECT_EQ(fs::exists(pcm), c.opens);
    s->Send("\x03");
    ASSERT_TRUE(s->WaitExit());
    EXPECT_EQ(s->exit_code(), 255);
  }
}

// What a library says (here OSS on something that is no sound device) is shown after the end
// only when asked for with APPFORM_DEBUG, and never in door mode, whatever the environment the
// connection brought.
TEST_F(DoorRun, LibraryNoiseNeverReachesTheApplicantsTerminal) {
  fs::copy_file(fs::path(APPFORM_SOURCE_DIR) / "assets" / "Music.ZAV", dir.path() / "Music.ZAV");
  struct Case {
    std::vector<std::string> args;
    bool shown;
  };
  const Case cases[] = {
      {{"--music"}, true},
      {{"--door", "--log", log, "--music"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto s = Start(c.args, {"APPFORM_DEBUG=1", "SDL_AUDIODRIVER=dsp", "AUDIODEV=/dev/null"});
    s->Send("\x03");
    ASSERT_TRUE(s->WaitExit());
    EXPECT_EQ(s->exit_code(), 255);
    EXPECT_EQ(AfterHandBack(*s).find("SNDCTL_DSP") != std::string::npos, c.shown)
        << AfterHandBack(*s);
  }
}

// A spool or a log that cannot be used: one line, exit status 2, the terminal untouched.
TEST_F(DoorRun, ASpoolOrLogThatCannotBeUsedIsOneLineAndExitTwo) {
  std::ofstream(dir.path() / "plain") << "x";
  fs::create_directory_symlink(spool, dir.path() / "link");
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::string d = dir.path().string();
  const Case cases[] = {
      {{"--spool", d + "/missing"}, "appform: the spool '" + d + "/missing' does not exist\n"},
      {{"--spool", d + "/plain"}, "appform: the spool '" + d + "/plain' is not a directory\n"},
      {{"--spool", d + "/link"}, "appform: the spool '" + d + "/link' is a symbolic link\n"},
      // A slash at the end would have the link followed.
      {{"--spool", d + "/link//"}, "appform: the spool '" + d + "/link//' is a symbolic link\n"},
      {{"--door", "--log", d}, "appform: the log '" + d + "' cannot be opened: Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    PtySession::Options o;
    o.argv = {BinaryPath("appform")};
    o.argv.insert(o.argv.end(), c.args.begin(), c.args.end());
    o.stderr_pipe = true;
    PtySession s(o);
    std::string error;
    ASSERT_TRUE(s.Start(error)) << error;
    ASSERT_TRUE(s.WaitExit());
    EXPECT_EQ(s.exit_code(), 2);
    EXPECT_EQ(s.stderr_text(), c.line);
    EXPECT_EQ(s.output(), "") << "written to the terminal";
  }
  EXPECT_TRUE(RunDirs().empty());
}

// A session refused for the limits on sessions at once: one plain line on standard error,
// exit status 75, nothing drawn, nothing in the spool, and the reason in the log.
void ExpectBusy(PtySession& s, const fs::path& log, const std::string& reason) {
  ASSERT_TRUE(s.WaitExit());
  const std::string log_text = TempDir::Read(log);
  EXPECT_EQ(s.exit_code(), 75);
  EXPECT_EQ(s.stderr_text(), "The form is busy; please try again in a few minutes.\n");
  EXPECT_EQ(s.output(), "") << "drawn on the terminal";
  EXPECT_NE(log_text.find("]: refused a session: " + reason), std::string::npos) << log_text;
}

TEST_F(DoorRun, PastMaxSessionsTheNextIsBusyUntilASessionEndsEvenByKill) {
  const std::vector<std::string> args = {"--door", "--spool",        spool, "--log",
                                         log,      "--max-sessions", "5"};
  std::vector<std::unique_ptr<PtySession>> running;
  for (int i = 0; i < 5; ++i) running.push_back(Start(args));
  PtySession::Options o;
  o.argv = {BinaryPath("appform")};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.stderr_pipe = true;
  {
    PtySession sixth(o);
    std::string error;
    ASSERT_TRUE(sixth.Start(error)) << error;
    ExpectBusy(sixth, log, "5 sessions are running (--max-sessions 5)");
  }
  EXPECT_EQ(RunDirs().size(), 5u);
  // The kernel frees a killed session's slot: no clean-up of its own was needed.
  running[2]->Signal(SIGKILL);
  ASSERT_TRUE(running[2]->WaitExit());
  auto next = Start(args);
  EXPECT_TRUE(ShowsMenu(*next));
  for (auto& s : running) s->Signal(SIGKILL);
  next->Send("\x03");
  ASSERT_TRUE(next->WaitExit());
  EXPECT_EQ(next->exit_code(), 255);
}

TEST_F(DoorRun, PastMaxPerAddressTheSameAddressIsBusyAndOthersAreNot) {
  const std::vector<std::string> args = {"--door", "--spool",           spool, "--log",
                                         log,      "--max-per-address", "2"};
  auto from = [](const std::string& address) {
    return std::vector<std::string>{"SSH_CONNECTION=" + address + " 50000 192.0.2.1 22"};
  };
  auto expect_busy = [&](const std::string& address, const std::string& counted) {
    SCOPED_TRACE(address);
    PtySession::Options o;
    o.argv = {BinaryPath("appform")};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = ChildEnv(o.env, from(address));
    o.stderr_pipe = true;
    PtySession s(o);
    std::string error;
    ASSERT_TRUE(s.Start(error)) << error;
    ExpectBusy(s, log, "2 sessions from " + counted + " are running (--max-per-address 2)");
  };
  auto a1 = Start(args, from("198.51.100.7"));
  auto a2 = Start(args, from("198.51.100.7"));
  expect_busy("198.51.100.7", "198.51.100.7");
  // Another address is counted apart; one address however it is written.
  auto b1 = Start(args, from("2001:db8::9"));
  auto b2 = Start(args, from("2001:0db8:0000::0009"));
  expect_busy("2001:db8:0::9", "2001:db8::9");
  a1->Signal(SIGKILL);
  ASSERT_TRUE(a1->WaitExit());
  auto a3 = Start(args, from("198.51.100.7"));
  EXPECT_TRUE(ShowsMenu(*a3));
  for (PtySession* s : {a2.get(), b1.get(), b2.get(), a3.get()}) s->Signal(SIGKILL);
}

// Every way a run ends without storing an application leaves one line in the log with the
// run's directory and why.
TEST_F(DoorRun, EveryRunThatStoresNothingIsLoggedWithItsDirectoryAndWhy) {
  const std::string down = "\x1b[B";
  const struct {
    const char* label;
    std::function<void(PtySession&)> end;
    int code;
    std::string why;
  } cases[] = {
      {"Quit",
       [&](PtySession& s) {
         for (int item = 2; item <= 6; ++item) {
           s.Send(down);
           ASSERT_TRUE(s.WaitFor([&] { return s.Cell(31, 17 + item).ch == 175; }));
         }
         s.Send(kEnter);  // the closing screen, then its key
         ASSERT_TRUE(s.WaitFor([&] { return ShowsClosing(s); }));
         s.Send(kEnter);
       },
       0, "the applicant chose Quit"},
      {"Ctrl-C on the form",
       [](PtySession& s) {
         s.Send(kEnter);
         ASSERT_TRUE(s.WaitFor([&] { return ShowsForm(s, 1); }));
         s.Send("\x03");
       },
       255, "Ctrl-C"},
      {"the terminal hung up", [](PtySession& s) { s.CloseTerminal(); }, 129,
       "the terminal hung up (SIGHUP)"},
      {"SIGTERM", [](PtySession& s) { s.Signal(SIGTERM); }, 143, "ended by SIGTERM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const size_t before = TempDir::Read(log).size();
    auto s = Start({"--door", "--spool", spool, "--log", log});
    c.end(*s);
    ASSERT_TRUE(s->WaitExit());
    EXPECT_EQ(s->exit_code(), c.code);
    const std::string logged = TempDir::Read(log).substr(before);
    const std::string tail = " ended without an application: " + c.why + " (exit status " +
                             std::to_string(c.code) + ")\n";
    EXPECT_EQ(logged.find("]: run " + spool.string() + "/"), logged.find("]: "))
        << "one line, with the run's directory: " << logged;
    EXPECT_TRUE(logged.ends_with(tail)) << logged;
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
  }
  EXPECT_TRUE(RunDirs().empty());
}

// Door mode with nowhere to log: no --log, and nothing listening on /dev/log (where something
// does, a view of the test's own puts a plain file over it, as root). One line, exit status 2,
// nothing drawn and no run's directory.
TEST_F(DoorRun, WithoutASystemLogDoorModeDoesNotStart) {
  PrivateMounts mounts;
  if (fs::exists("/dev/log")) {
    if (const std::string why = PrivateMounts::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    std::string why;
    fs::create_directory(dir.path() / "scratch");
    std::ofstream(dir.path() / "not-a-socket");
    if (!mounts.Enter(dir.path() / "scratch", why)) GTEST_SKIP() << why;
    ASSERT_TRUE(mounts.Mount(dir.path() / "not-a-socket", "/dev/log", nullptr, MS_BIND, {}, why))
        << why;
  }
  PtySession::Options o;
  o.argv = {BinaryPath("appform"), "--door", "--spool", spool};
  o.stderr_pipe = true;
  PtySession s(o);
  std::string error;
  ASSERT_TRUE(s.Start(error)) << error;
  ASSERT_TRUE(s.WaitExit());
  EXPECT_EQ(s.exit_code(), 2);
  EXPECT_EQ(s.stderr_text(),
            "appform: the door has no log to write to (nothing takes the system log's lines at "
            "/dev/log); give --log FILE\n");
  EXPECT_EQ(s.output(), "");
  EXPECT_TRUE(RunDirs().empty());
}

// Door mode on a spool whose disk fails, in a view of the file system of the test's own (as
// root): a tmpfs with size= and nr_inodes=, a read-only bind mount. At the start the applicant
// gets one line without a path, during the run the run-time error report; either way the log
// has the reason, and the run's directory when there was one.
class DoorOnAFailingDisk : public DoorRun {
 protected:
  void SetUp() override {
    if (const std::string why = PrivateMounts::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    std::string why;
    fs::create_directory(dir.path() / "scratch");
    if (!mounts_.Enter(dir.path() / "scratch", why)) GTEST_SKIP() << why;
  }
  // The tmpfs's free room filled: bytes (a file written until the disk is full) or inodes
  // (empty files until none is left).
  void Fill(bool inodes) {
    if (inodes) {
      for (int i = 0; std::ofstream(spool / (".fill" + std::to_string(i))).good(); ++i) {
      }
      return;
    }
    std::ofstream out(spool / ".fill", std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), block.size()) && out.flush()) {
    }
  }
  PrivateMounts mounts_;
};

TEST_F(DoorOnAFailingDisk, EachFailureIsLoggedWithItsReasonAndTheApplicantSeesNoPath) {
  struct Case {
    const char* label;
    std::string tmpfs;  // the spool's tmpfs options; empty: a read-only bind mount of a folder
    std::vector<std::string> limits;
    std::function<void()> fail;  // what fills the disk once the applicant is at the prompt
    int code;
    std::string logged;  // a part of the log's line; SPOOL stands for the spool's path
  };
  const Case cases[] = {
      {"read-only at the start",
       "",
       {"--min-free", "0"},
       nullptr,
       150,
       "]: a run could not start: the spool 'SPOOL' cannot make its state folder: Read-only file "
       "system (error 150)"},
      {"read-only at the start, sessions not counted",
       "",
       {"--min-free", "0", "--max-sessions", "0", "--max-per-address", "0"},
       nullptr,
       150,
       "]: a run could not start: the spool 'SPOOL' cannot make the run's directory in it: "
       "Read-only file system (error 150)"},
      {"under --min-free at the start",
       "size=512k,nr_inodes=5000",
       {"--min-free", "1"},
       nullptr,
       75,
       "]: refused a session: the spool's file system has 0 MB free (--min-free 1)"},
      {"too few inodes at the start",
       "size=4m,nr_inodes=600",
       {"--min-free", "1"},
       nullptr,
       75,
       " inodes free (fewer than 1000)"},
      {"full during the run",
       "size=1m,nr_inodes=5000",
       {"--min-free", "0"},
       [this] { Fill(false); },
       101,
       " ended without an application: writing the application file failed: No space left on "
       "device (exit status 101)"},
      {"out of inodes during the run",
       "size=4m,nr_inodes=1100",
       {"--min-free", "1"},
       [this] { Fill(true); },
       101,
       " ended without an application: creating '.appform-"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case on a spool of its own.
    spool = dir.path() / ("spool" + std::to_string(++n));
    fs::create_directory(spool);
    std::string why;
    if (c.tmpfs.empty()) {
      ASSERT_TRUE(mounts_.BindReadOnly(spool, spool, why)) << why;
    } else {
      ASSERT_TRUE(mounts_.Mount("tmpfs", spool, "tmpfs", 0, c.tmpfs + ",mode=0755", why)) << why;
    }
    std::vector<std::string> args = {"--door", "--spool", spool, "--log", log};
    args.insert(args.end(), c.limits.begin(), c.limits.end());
    const size_t logged_before = TempDir::Read(log).size();
    if (!c.fail) {
      PtySession::Options o;
      o.argv = {BinaryPath("appform")};
      o.argv.insert(o.argv.end(), args.begin(), args.end());
      o.stderr_pipe = true;
      PtySession p(o);
      ASSERT_TRUE(p.Start(why)) << why;
      ASSERT_TRUE(p.WaitExit());
      EXPECT_EQ(p.exit_code(), c.code);
      EXPECT_EQ(p.stderr_text(), c.code == 75
                                     ? "The form is busy; please try again in a few minutes.\n"
                                     : "The form cannot take applications right now (error " +
                                           std::to_string(c.code) + ").\n");
      EXPECT_EQ(p.output(), "");
    } else {
      auto p = Start(args);
      auto walk = SiteOpWalk("full", "full");
      const Step last = walk.back();
      walk.pop_back();
      std::string failed;
      ASSERT_TRUE(Walk(*p, walk, &failed)) << failed;
      c.fail();
      p->Send(last.keys);
      ASSERT_TRUE(p->WaitExit());
      EXPECT_EQ(p->exit_code(), c.code);
      EXPECT_EQ(AfterHandBack(*p).rfind("Runtime error " + std::to_string(c.code) + " at ", 0), 0u)
          << AfterHandBack(*p);
      EXPECT_EQ(p->output().find(spool.string()), std::string::npos) << "the path was shown";
    }
    const std::string logged = TempDir::Read(log).substr(logged_before);
    std::string expected = c.logged;
    if (const size_t at = expected.find("SPOOL"); at != std::string::npos) {
      expected.replace(at, 5, spool.string());
    }
    EXPECT_NE(logged.find(expected), std::string::npos) << logged;
    if (c.fail) {
      EXPECT_NE(logged.find("]: run " + spool.string() + "/"), std::string::npos)
          << "the run's directory: " << logged;
    }
  }
}

}  // namespace
}  // namespace appform::e2e
