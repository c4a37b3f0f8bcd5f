// Door mode in a pseudo-terminal: runs into a spool, each in a directory of its own; the
// session's limits; the operator's log; no sound output where the speakers are not the user's;
// a spool or log that cannot be used refused before the screen starts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "applicant.h"
#include "child_env.h"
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
    for (const auto& e : fs::directory_iterator(spool)) dirs.push_back(e.path());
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
  // YYYYMMDDTHHMMSSZ-HOST-XXXXXX
  auto run_name = [](const std::string& n) {
    auto digits = [&](size_t from, size_t count) {
      return n.size() >= from + count &&
             n.substr(from, count).find_first_not_of("0123456789") == std::string::npos;
    };
    const size_t last = n.rfind('-');
    return digits(0, 8) && n[8] == 'T' && digits(9, 6) && n.substr(15, 2) == "Z-" &&
           last != std::string::npos && last > 17 && n.size() - last - 1 == 6;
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

}  // namespace
}  // namespace appform::e2e
