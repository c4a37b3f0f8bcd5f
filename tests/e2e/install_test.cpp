// The program as installed: `cmake --install` of this build into a DESTDIR of its own, then
// the installed program run in the pty from another, empty directory: what it installs, the
// module it finds there (heard through SDL's disk driver), the file it writes and where.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "expected_app_file.h"
#include "pty_session.h"
#include "state/form_tables.h"
#include "support/temp_dir.h"

namespace appform::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kDown = "\x1b[B", kEnter = "\r", kCtrlC = "\x03";

// Runs a program to its end with `extra_env` added to this process's environment; its exit
// status, and its output (standard output and error together) in `output`.
int RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
             std::string& output) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::close(out[1]);
    for (const std::string& e : extra_env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every file and directory under `root`, with its size (-1 for a directory) and its time of
// last change.
std::map<std::string, std::pair<long long, long long>> Tree(const fs::path& root) {
  std::map<std::string, std::pair<long long, long long>> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const long long size = e.is_directory() ? -1 : static_cast<long long>(e.file_size());
    tree[fs::relative(e.path(), root).string()] = {
        size, static_cast<long long>(e.last_write_time().time_since_epoch().count())};
  }
  return tree;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class Installed : public ::testing::Test {
 protected:
  // `cmake --install` into the DESTDIR, with the prefix a Debian package uses.
  void SetUp() override {
    std::string log;
    const int status =
        RunToEnd({APPFORM_CMAKE_COMMAND, "--install", APPFORM_BUILD_DIR, "--prefix", "/usr"},
                 {"DESTDIR=" + root.path().string()}, log);
    ASSERT_EQ(status, 0) << log;
  }

  // Starts the installed program in the current directory (`work`) with SDL's disk driver
  // writing what it plays into `audio`, and waits for the menu.
  void Start() {
    PtySession::Options o;
    o.argv = {program.string()};
    o.env.push_back("SDL_AUDIODRIVER=disk");
    o.env.push_back("SDL_DISKAUDIOFILE=" + audio_file.string());
    session = std::make_unique<PtySession>(o);
    std::string error;
    ASSERT_TRUE(session->Start(error)) << error;
    ASSERT_TRUE(session->WaitRaw());
    ASSERT_TRUE(WaitMenu(1));
  }
  bool RowHas(int row, const std::string& text) const {
    return session->RowText(row).find(text) != std::string::npos;
  }
  bool WaitRow(int row, const std::string& text) {
    return session->WaitFor([&] { return RowHas(row, text); });
  }
  bool WaitMenu(int item) {
    return session->WaitFor(
        [&] { return session->Cell(31, 17 + item).ch == 175 && RowHas(23, "Quit"); });
  }
  // Whether the sound written so far has anything but silence in it.
  bool Heard() const {
    const std::string pcm = TempDir::Read(audio_file);
    return pcm.find_first_not_of('\0') != std::string::npos;
  }

  TempDir root;   // the DESTDIR
  TempDir sound;  // where the disk driver writes
  TempDir work;   // the current directory: made last, so it is the one the program starts in
  const fs::path program = root.path() / "usr/bin/appform";
  const fs::path module = root.path() / "usr/share/appform/Music.ZAV";
  const fs::path audio_file = sound.path() / "audio.raw";
  std::unique_ptr<PtySession> session;
};

TEST_F(Installed, TheInstallHoldsTheProgramItsModuleTheManualAndTheDocs) {
  std::vector<std::string> files;
  for (const auto& [path, info] : Tree(root.path()))
    if (info.first >= 0) files.push_back(path);
  std::vector<std::string> expected = {"usr/bin/appform",
                                       "usr/share/appform/Music.ZAV",
                                       "usr/share/applications/appform.desktop",
                                       "usr/share/doc/appform/LICENSE",
                                       "usr/share/doc/appform/README.md",
                                       "usr/share/doc/appform/examples/sshd_config.d/appform.conf",
                                       "usr/share/icons/hicolor/48x48/apps/appform.png",
                                       "usr/share/icons/hicolor/scalable/apps/appform.svg",
                                       "usr/share/man/man6/appform.6",
                                       "usr/share/metainfo/example.zav.appform.metainfo.xml"};
  // Every document of the checkout's docs/, beside the README as there, so that its links work.
  size_t docs = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(APPFORM_SOURCE_DIR) / "docs")) {
    if (entry.path().extension() != ".md") continue;
    expected.push_back("usr/share/doc/appform/docs/" + entry.path().filename().string());
    ++docs;
  }
  EXPECT_GE(docs, 5u);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
  EXPECT_EQ(TempDir::Read(module),
            TempDir::Read(fs::path(APPFORM_SOURCE_DIR) / "assets/Music.ZAV"));
  // The installed manual page carries this build's version.
  EXPECT_NE(TempDir::Read(root.path() / "usr/share/man/man6/appform.6")
                .find(std::string("\n.ds Vn ") + APPFORM_PROJECT_VERSION + "\n"),
            std::string::npos);
  std::string version;
  EXPECT_EQ(RunToEnd({program.string(), "--version"}, {}, version), 0);
  EXPECT_EQ(version, std::string("appform ") + APPFORM_PROJECT_VERSION + "\n");
}

TEST_F(Installed, TheTypicalRunPlaysTheInstalledModuleAndWritesTheFileHereAlone) {
  const auto installed = Tree(root.path());
  Start();
  for (int i = 0; i < 2; ++i) {
    session->Send(kDown);
    ASSERT_TRUE(WaitMenu(i + 2));
  }
  session->Send(kEnter);
  ASSERT_TRUE(session->WaitFor([&] { return RowHas(14, "Coder") && RowHas(25, "Done"); }));
  const auto& answers = kTypicalAnswers;
  for (int k = 1; k <= FieldCount(3); ++k) {
    session->Send(answers[k]);
    const int col = AnswerColumn(3, k), n = static_cast<int>(answers[k].size());
    ASSERT_TRUE(session->WaitFor([&] {
      std::string shown;
      for (int c = col; c < col + n; ++c)
        shown += static_cast<char>(session->Cell(c, FieldRows[k]).ch);
      return shown == answers[k];
    })) << k;
    session->Send(kEnter);
  }
  // Enter on the last field reached the Done button; Enter there asks for the name.
  session->Idle(300);
  session->Send(kEnter);
  ASSERT_TRUE(WaitRow(1, "Type in an EIGHT LETTERS filename for your app: ["));
  session->Send("nightowl" + kEnter);
  ASSERT_TRUE(WaitRow(22, "We are here to provide you the best appz/gamez."));
  session->Send("x");
  ASSERT_TRUE(session->WaitExit());
  EXPECT_EQ(session->exit_code(), 0);

  EXPECT_EQ(Names(work.path()), std::vector<std::string>{"nightowl.app"});
  EXPECT_EQ(TempDir::Read(work.path() / "nightowl.app"), ExpectedFile(3, answers));
  EXPECT_EQ(Names(sound.path()), std::vector<std::string>{"audio.raw"});
  EXPECT_TRUE(Tree(root.path()) == installed) << "the install was changed";
  EXPECT_GT(fs::file_size(audio_file), 44100u);  // over a quarter of a second of 16-bit stereo
  EXPECT_TRUE(Heard()) << "silent: the installed module was not found";
}

// What the installed program plays with something else in the current directory, or without
// its installed module: the current directory's regular file always wins, anything else of the
// name is passed over.
TEST_F(Installed, TheModuleIsLookedForHereFirstThenWhereItIsInstalled) {
  struct Case {
    const char* what;
    void (*make)(const fs::path& work, const fs::path& module);
    bool heard;
  };
  const Case cases[] = {
      {"nothing here", [](const fs::path&, const fs::path&) {}, true},
      {"the module here, installed one gone",
       [](const fs::path& w, const fs::path& m) { fs::rename(m, w / "music.zav"); }, true},
      {"a broken module here (it wins, and plays nothing)",
       [](const fs::path& w, const fs::path&) { std::ofstream(w / "MUSIC.ZAV") << "not a mod"; },
       false},
      {"a directory of that name here",
       [](const fs::path& w, const fs::path&) { fs::create_directory(w / "Music.ZAV"); }, true},
      {"a FIFO of that name here",
       [](const fs::path& w, const fs::path&) {
         ASSERT_EQ(::mkfifo((w / "Music.ZAV").c_str(), 0600), 0);
       },
       true},
      {"no module anywhere (not the checkout's either)",
       [](const fs::path&, const fs::path& m) { fs::remove(m); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();  // a fresh install
    for (const std::string& name : Names(work.path())) fs::remove_all(work.path() / name);
    fs::remove(audio_file);
    c.make(work.path(), module);
    Start();
    session->Idle(1200);
    session->Send(kCtrlC);
    ASSERT_TRUE(session->WaitExit());
    EXPECT_EQ(session->exit_code(), 255);
    EXPECT_EQ(Heard(), c.heard);
  }
}

}  // namespace
}  // namespace appform::e2e
