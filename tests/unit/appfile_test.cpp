// The application file: its exact bytes per role, the name as the file system sees it, and every
// failure ending the program with the run-time error report.
#include "appfile/appfile.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "closing/closing.h"
#include "fake_file_system.h"
#include "headless_fixture.h"
#include "support/temp_dir.h"

namespace appform {
namespace {

class AppFileTest : public HeadlessTest {
 protected:
  // Writes the file for `role` under the typed `name` (".app" is added as the prompt adds it).
  int Write(int role, std::string_view name) {
    state.form.CurrentRole = static_cast<uint8_t>(role);
    state.AppFileName = name;
    state.AppFileName.append(".app");
    return ExitCodeOf([&] { WriteAppFile(state); });
  }
  void Answer(int role, int k, std::string_view text) { state.form.Answers[role][k] = text; }

  // Writes `name`'s file in a child process, after `before` ran there (which may _exit with its
  // own code); the child's wait status and its report. A child that hangs dies of an alarm.
  struct ChildResult {
    int status = 0;
    std::string report;
  };
  ChildResult WriteInChild(std::string_view name, const std::function<void()>& before = {}) {
    ChildResult r;
    int pipe_fd[2];
    if (::pipe(pipe_fd) != 0) return r;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipe_fd[0]);
      ::alarm(20);
      if (before) before();
      const int code = Write(1, name);
      if (::write(pipe_fd[1], report.data(), report.size()) < 0) ::_exit(201);
      ::_exit(code < 0 ? 0 : code);
    }
    ::close(pipe_fd[1]);
    char buf[128];
    for (ssize_t n; (n = ::read(pipe_fd[0], buf, sizeof buf)) > 0;)
      r.report.append(buf, static_cast<size_t>(n));
    ::close(pipe_fd[0]);
    ::waitpid(pid, &r.status, 0);
    return r;
  }

  TempDir dir;
};

TEST_F(AppFileTest, SiteOpWithEmptyAnswersHasFourteenLinesOfPromptsAlone) {
  ASSERT_EQ(Write(1, "siteop"), -1);
  EXPECT_EQ(TempDir::Read("siteop.app"),
            "ZAV APPLICATION FORM\r\n"
            "Your Nick : \r\n"
            "IRC Nick  : \r\n"
            "Real Name : \r\n"
            "Country   : \r\n"
            "Real Email: \r\n"
            "Age       : \r\n"
            "\r\n"
            "FTP or BBS Site? \r\n"
            "Site name: \r\n"
            "Storage of Your Site (gig): \r\n"
            "Speed of Your site: \r\n"
            "Do you allow individual private login? \r\n"
            "Name your affiliation(s): \r\n");
}

TEST_F(AppFileTest, CourierWithSomeAnswersHasSixteenLines) {
  Answer(2, 1, "Zed");
  Answer(2, 6, "19");
  Answer(2, 7, "FTP");
  Answer(2, 8, "900");
  Answer(2, 11, "Y");
  Answer(2, 14, "None yet");
  ASSERT_EQ(Write(2, "courier"), -1);
  EXPECT_EQ(TempDir::Read("courier.app"),
            "ZAV APPLICATION FORM\r\n"
            "Your Nick : Zed\r\n"
            "IRC Nick  : \r\n"
            "Real Name : \r\n"
            "Country   : \r\n"
            "Real Email: \r\n"
            "Age       : 19\r\n"
            "\r\n"
            "FTP or BBS Courier? FTP\r\n"
            "How many megz can you transfer each week? 900\r\n"
            "How long have you been on the scene? \r\n"
            "How fast do you have access to new releasez?(0 min-1 day) \r\n"
            "Do you have a shell? Y\r\n"
            "Do you know how to use a shell? \r\n"
            "How many groups are you in as a Courier? \r\n"
            "Name your affiliation(s): None yet\r\n");
}

TEST_F(AppFileTest, CoderWithFullAnswersHasSeventeenLinesAndTheBareLinesAlone) {
  // Every answer at its limit, in raw CP437 (0x81 is "ü", 0xDB a full block).
  auto full = [](int n, char c) { return std::string(static_cast<size_t>(n), c); };
  const std::string a[16] = {"",
                             std::string("N\x81") + "ck" + full(46, 'n'),
                             full(50, 'i'),
                             full(50, 'r'),
                             full(50, 'c'),
                             full(50, 'e'),
                             "99",
                             full(37, 'l'),
                             "yes",
                             "no!",
                             "3",
                             full(57, 'g'),
                             full(49, 'o'),
                             full(75, '\xdb') + "1",
                             full(75, '-') + "2",
                             full(75, '=') + "3"};
  for (int k = 1; k <= 15; ++k) Answer(3, k, a[k]);
  Answer(1, 1, "not this role");  // only the current role's answers go into the file
  ASSERT_EQ(Write(3, "coder"), -1);
  const std::string lines[] = {"ZAV APPLICATION FORM",
                               "Your Nick : " + a[1],
                               "IRC Nick  : " + a[2],
                               "Real Name : " + a[3],
                               "Country   : " + a[4],
                               "Real Email: " + a[5],
                               "Age       : " + a[6],
                               "",
                               "Do you know C/VC/VB/Pascal/Asm/Delphi? " + a[7],
                               "Can you code graphic demo? " + a[8],
                               "Can you code windows application: " + a[9],
                               "How many groups are you in as a coder? " + a[10],
                               "Name those groups: " + a[11],
                               "What can you offer to ZAV? " + a[12],
                               a[13],
                               a[14],
                               a[15]};
  std::string want;
  for (const std::string& line : lines) want += line + "\r\n";
  EXPECT_EQ(TempDir::Read("coder.app"), want);
}

TEST_F(AppFileTest, EveryRoleHasItsLineCountAndTheEmptyLineEight) {
  const int lines[6] = {0, 14, 16, 17, 17, 17};
  for (int role = 1; role <= 5; ++role) {
    const std::string name = "r" + std::to_string(role);
    ASSERT_EQ(Write(role, name), -1);
    const std::string bytes = TempDir::Read(name + ".app");
    int crlf = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) crlf += bytes[i] == '\r' && bytes[i + 1] == '\n';
    EXPECT_EQ(crlf, lines[role]) << "role " << role;
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n") << "role " << role;  // nothing after it
    // Line 7 ends at byte 106 (a 22-byte title, six 14-byte general lines); line 8 is empty.
    EXPECT_EQ(bytes.substr(104, 4), "\r\n\r\n") << "role " << role;
  }
}

TEST_F(AppFileTest, AnExistingFileIsReplacedWhole) {
  std::ofstream("old.app") << std::string(5000, 'x');
  ASSERT_EQ(Write(1, "new"), -1);
  ASSERT_EQ(Write(1, "old"), -1);
  EXPECT_EQ(TempDir::Read("old.app"), TempDir::Read("new.app"));
}

TEST_F(AppFileTest, TheNameIsListedAsTypedInOneFileOfTheCurrentDirectory) {
  struct Case {
    const char* typed;
    const char* listed;
  };
  const Case cases[] = {
      {"abc", "abc.app"},
      {"\x81"
       "ber",
       "\xc3\xbc"
       "ber.app"},  // CP437 "über" comes out in UTF-8
      {"a b!", "a b!.app"},
      {".", "..app"},
      {"..", "...app"},
      {"\\", "\\.app"},
  };
  const mode_t mask = ::umask(022);
  ::umask(mask);
  for (const Case& c : cases) {
    ASSERT_EQ(Write(1, c.typed), -1) << c.typed;
    EXPECT_EQ(dir.Listing(), c.listed) << c.typed;
    struct stat st {};
    ASSERT_EQ(::stat(c.listed, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask) << c.typed;
    std::filesystem::remove(c.listed);
  }
}

// A failure ends the program before the closing screen that the flow would show next.
struct FailCase {
  const char* label;
  const char* name;
  int code;
  const char* report;
};

void PrintTo(const FailCase& c, std::ostream* os) {
  *os << '"' << c.name << '"';
}

class AppFileFailTest : public AppFileTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(AppFileFailTest, EndsWithTheReportAndItsCodeAndNoClosingScreen) {
  std::filesystem::create_directory("dir.app");
  std::filesystem::create_directory("sub");  // "sub/x.app" could be created as a path
  WriteText("prompt");
  const FailCase& c = GetParam();
  const int code = ExitCodeOf([&] {
    state.form.CurrentRole = 2;
    state.AppFileName = std::string_view(c.name);
    state.AppFileName.append(".app");
    WriteAppFile(state);
    ShowClosingScreen(state);
  });
  EXPECT_EQ(code, c.code);
  EXPECT_EQ(report, c.report);
  EXPECT_EQ(Text(1, 1, 6), "prompt");
  EXPECT_EQ(device.releases(), 1);
  EXPECT_FALSE(std::filesystem::exists("sub/x.app"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppFileFailTest,
    ::testing::Values(FailCase{"Directory", "dir", 5, "Runtime error 005 at 0001:0010.\r\n"},
                      FailCase{"Path", "sub/x", 3, "Runtime error 003 at 0001:0010.\r\n"},
                      FailCase{"Slash", "/", 3, "Runtime error 003 at 0001:0010.\r\n"}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.label); });

// Only a regular file in the current directory is written. Anything else in the name's place is
// refused as access denied at the create, without waiting on it, and left exactly as it was; a
// planted link is never followed. Each case runs in a child with a generous alarm, so that a
// hang fails the case instead of the suite.
TEST_F(AppFileTest, AnythingButARegularFileInTheNamesPlaceIsRefusedUntouched) {
  struct Case {
    const char* label;
    std::function<void()> plant;  // makes "x.app" and whatever it points at
    const char* target;           // what must stay as it was ("" when only x.app itself)
  };
  std::filesystem::create_directory("outside");
  const Case cases[] = {
      {"a FIFO nobody reads", [] { ASSERT_EQ(::mkfifo("x.app", 0644), 0); }, ""},
      {"a FIFO someone reads",
       [] {
         ASSERT_EQ(::mkfifo("x.app", 0644), 0);
         ASSERT_GE(::open("x.app", O_RDONLY | O_NONBLOCK), 0);  // the child's reader
       },
       ""},
      {"a link to a file",
       [] {
         std::ofstream("outside/victim.txt") << "precious";
         std::filesystem::create_symlink("outside/victim.txt", "x.app");
       },
       "outside/victim.txt"},
      {"a dangling link", [] { std::filesystem::create_symlink("outside/new.txt", "x.app"); },
       "outside/new.txt"},
      {"a link to a directory", [] { std::filesystem::create_symlink("outside", "x.app"); },
       "outside"},
      {"a link to /dev/null", [] { std::filesystem::create_symlink("/dev/null", "x.app"); },
       "/dev/null"},
  };
  auto state_of = [](const std::string& path) -> std::string {
    if (path.empty()) return {};
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "absent";
    std::string out = std::to_string(st.st_mode) + " " + std::to_string(st.st_size);
    if (S_ISREG(st.st_mode)) out += " " + TempDir::Read(path);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove("x.app");
    std::filesystem::remove("outside/new.txt");
    c.plant();
    struct stat planted {};
    ASSERT_EQ(::lstat("x.app", &planted), 0);
    const std::string before = state_of(c.target);

    const ChildResult r = WriteInChild("x");
    ASSERT_TRUE(WIFEXITED(r.status)) << "it hung (killed by signal " << WTERMSIG(r.status) << ")";
    EXPECT_EQ(WEXITSTATUS(r.status), 5);
    EXPECT_EQ(r.report, "Runtime error 005 at 0001:0010.\r\n");
    struct stat after {};
    ASSERT_EQ(::lstat("x.app", &after), 0);
    EXPECT_EQ(after.st_mode, planted.st_mode);
    EXPECT_EQ(after.st_ino, planted.st_ino);
    EXPECT_EQ(state_of(c.target), before);
  }
  // A regular file of that name is still replaced.
  std::filesystem::remove("x.app");
  std::ofstream("x.app") << std::string(5000, 'o');
  ASSERT_EQ(Write(1, "x"), -1);
  EXPECT_EQ(TempDir::Read("x.app").substr(0, 22), "ZAV APPLICATION FORM\r\n");
  EXPECT_LT(TempDir::Read("x.app").size(), 5000u);
}

// A file already at the name, as an ordinary user finds it: what the user may not write is
// refused and left exactly as it was; what the user may write gets the new content and keeps its
// mode, group, links and access list. Each row runs in a child that has become a user of its
// own (with a second group), in a directory of its own that root prepared.
TEST_F(AppFileTest, AnExistingFileKeepsWhatTheUserProtected) {
  constexpr uid_t kUser = 64101;
  constexpr gid_t kGroup = 64101, kSecond = 64102, kOther = 64103;
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to become a user of its own and to plant files that are not "
                    "that user's";
  }
  struct Row {
    const char* label;
    mode_t dir_mode;
    uid_t file_owner;
    gid_t file_group;
    mode_t file_mode;
    bool second_link;  // "cd.app" names the same file
    bool access_list;  // another user may write it through an access list
    // Refused: error 5, untouched. Written as a new file renamed onto the name (a new inode),
    // or in place (the same one).
    enum { kRefused, kRenamed, kInPlace } outcome;
  };
  const Row rows[] = {
      {"no file there", 0755, kUser, kGroup, 0, false, false, Row::kRenamed},
      {"mode 0444, the user's", 0755, kUser, kGroup, 0444, false, false, Row::kRefused},
      {"root's 0644, the directory the user's", 0755, 0, 0, 0644, false, false, Row::kRefused},
      {"mode 0600", 0755, kUser, kGroup, 0600, false, false, Row::kRenamed},
      {"mode 0640 in the user's second group", 0755, kUser, kSecond, 0640, false, false,
       Row::kRenamed},
      {"mode 0660 in a group the user is not in", 0755, kUser, kOther, 0660, false, false,
       Row::kInPlace},
      {"a second hard link", 0755, kUser, kGroup, 0644, true, false, Row::kInPlace},
      {"writable, in a 0555 directory", 0555, kUser, kGroup, 0644, false, false, Row::kInPlace},
      {"an access list", 0755, kUser, kGroup, 0644, false, true, Row::kInPlace},
  };
  state.form.CurrentRole = 1;  // as Write has it, with no answers
  std::string want;
  for (const std::string& line : AppFileLines(state)) want += line;
  const std::string old = "an older application, longer than the new one " + std::string(400, 'o');
  auto become_the_user = [] {
    const gid_t groups[] = {kSecond};
    ::umask(022);
    if (::setgroups(1, groups) != 0 || ::setgid(kGroup) != 0 || ::setuid(kUser) != 0) ::_exit(200);
  };
  {  // root without the right to change its ids (a user namespace, a container) cannot try it
    std::ofstream("probe") << "";
    const pid_t pid = ::fork();
    if (pid == 0) {
      become_the_user();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (::chown("probe", kUser, kOther) != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      GTEST_SKIP() << "cannot become a user of its own here (setuid, setgid or chown refused)";
    }
    std::filesystem::remove("probe");
  }
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::filesystem::path home = dir.path() / ("row" + std::to_string(++n));
    std::filesystem::create_directory(home);
    std::filesystem::current_path(home);
    const bool planted = row.file_mode != 0;
    if (planted) {
      std::ofstream("ab.app") << old;
      ASSERT_EQ(::chown("ab.app", row.file_owner, row.file_group), 0);
      ASSERT_EQ(::chmod("ab.app", row.file_mode), 0);
    }
    if (row.second_link) {
      ASSERT_EQ(::link("ab.app", "cd.app"), 0);
    }
    if (row.access_list && std::system("setfacl -m u:64105:rw ab.app 2>/dev/null") != 0) {
      std::filesystem::current_path(dir.path());
      ADD_FAILURE() << "setfacl could not give ab.app an access list here";
      continue;
    }
    ASSERT_EQ(::chown(".", kUser, kGroup), 0);
    ASSERT_EQ(::chmod(".", row.dir_mode), 0);
    struct stat before {};
    ASSERT_EQ(::stat("ab.app", &before) == 0, planted);

    const ChildResult r = WriteInChild("ab", become_the_user);

    ASSERT_TRUE(WIFEXITED(r.status)) << "killed by signal " << WTERMSIG(r.status);
    ASSERT_NE(WEXITSTATUS(r.status), 200) << "could not become the user";
    struct stat after {};
    ASSERT_EQ(::stat("ab.app", &after), 0);
    if (row.outcome == Row::kRefused) {
      EXPECT_EQ(WEXITSTATUS(r.status), 5);
      EXPECT_EQ(r.report, "Runtime error 005 at 0001:0010.\r\n");
      EXPECT_EQ(TempDir::Read("ab.app"), old);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    } else {
      EXPECT_EQ(WEXITSTATUS(r.status), 0);
      EXPECT_EQ(r.report, "");
      EXPECT_EQ(TempDir::Read("ab.app"), want);
      if (planted) {
        EXPECT_EQ(after.st_ino == before.st_ino, row.outcome == Row::kInPlace);
      }
    }
    EXPECT_EQ(after.st_mode & 07777, planted ? before.st_mode & 07777 : 0644);
    EXPECT_EQ(after.st_uid, row.file_owner);
    EXPECT_EQ(after.st_gid, row.file_group);
    EXPECT_EQ(after.st_nlink, row.second_link ? 2u : 1u);
    if (row.second_link) {
      EXPECT_EQ(TempDir::Read("cd.app"), TempDir::Read("ab.app"));
    }
    if (row.access_list) {
      EXPECT_GT(::getxattr("ab.app", "system.posix_acl_access", nullptr, 0), 0);
    }
    std::string listing;  // nothing of the new file's own name stays behind
    for (const auto& e : std::filesystem::directory_iterator(home)) {
      listing += e.path().filename().string() + " ";
    }
    EXPECT_TRUE(listing == "ab.app " || (row.second_link && listing.size() == 14)) << listing;
    std::filesystem::current_path(dir.path());
  }
}

// Putting the file in place, through a directory in memory: every failure the issue of a write
// can meet, with the error number and location it reports, and what the final name holds after
// it (the new file whole, or exactly what stood there before). Nothing else stays behind.
TEST(StoreAppFileTest, TheFinalNameHoldsTheOldFileOrTheWholeNewOne) {
  using Kind = FakeFileSystem::Kind;
  const std::vector<std::string> lines = {"ZAV APPLICATION FORM\r\n", "Your Nick : a\r\n", "\r\n",
                                          "Site name: b\r\n"};
  std::string whole;
  for (const std::string& l : lines) whole += l;
  constexpr ErrorLocation kCreate = kAppFileCreateAt, kWrite = kAppFileWriteAt,
                          kClose = kAppFileCloseAt;
  struct Case {
    std::string label;
    std::function<void(FakeFileSystem&)> setup;
    int error;  // 0: the new file is in place; -1: the program ended in the middle (129)
    ErrorLocation where;
    bool fresh_only = false;
  };
  std::vector<Case> cases = {
      {"a fresh name", [](FakeFileSystem&) {}, 0, {}},
      // Over a file the user may write, that file is written in place (the next test).
      {"a read-only directory", [](FakeFileSystem& f) { f.create_error = EACCES; }, 5, kCreate,
       true},
      {"a read-only file system", [](FakeFileSystem& f) { f.create_error = EROFS; }, 150, kCreate},
      {"no space for the sync", [](FakeFileSystem& f) { f.sync_error = ENOSPC; }, 101, kWrite},
      {"an I/O error at the sync", [](FakeFileSystem& f) { f.sync_error = EIO; }, 160, kWrite},
      {"no space at the close", [](FakeFileSystem& f) { f.close_error = ENOSPC; }, 101, kClose},
      {"an I/O error at the close", [](FakeFileSystem& f) { f.close_error = EIO; }, 160, kClose},
      {"no space at the rename", [](FakeFileSystem& f) { f.rename_error = ENOSPC; }, 101, kClose},
      {"a directory made at the name meanwhile", [](FakeFileSystem& f) { f.rename_error = EISDIR; },
       5, kClose},
  };
  for (int k = 1; k <= static_cast<int>(lines.size()); ++k) {
    cases.push_back({"no space at write " + std::to_string(k),
                     [k](FakeFileSystem& f) { f.fail_write = k; }, 101, kWrite});
    cases.push_back({"a write that stores nothing at " + std::to_string(k),
                     [k](FakeFileSystem& f) { f.fail_write = k, f.write_error = 0; }, 101, kWrite});
    cases.push_back({"a hang-up at write " + std::to_string(k),
                     [k](FakeFileSystem& f) {
                       f.before_write = [k](int n) {
                         if (n == k) throw ProgramExit{129};
                       };
                     },
                     -1,
                     {}});
  }
  for (const bool existing : {false, true}) {
    for (const Case& c : cases) {
      if (existing && c.fresh_only) continue;
      SCOPED_TRACE(c.label + (existing ? ", over an existing file" : ", a fresh name"));
      FakeFileSystem fs;
      const std::string old = std::string(5000, 'o');
      if (existing) fs.Plant("x.app", Kind::kFile, old);
      c.setup(fs);
      fs.Watch("x.app");
      AppFileResult r;
      int exit_code = 0;
      try {
        r = StoreAppFile(fs, "x.app", lines);
      } catch (const ProgramExit& e) {
        exit_code = e.code;
      }
      const std::string before = existing ? old : "<absent>";
      if (c.error == -1) {
        EXPECT_EQ(exit_code, 129);
      } else {
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.where.segment, c.where.segment);
        EXPECT_EQ(r.where.offset, c.where.offset);
      }
      if (c.error == 0) {
        EXPECT_EQ(fs.At("x.app")->data, whole);
        EXPECT_EQ(r.bytes, whole.size());
        EXPECT_EQ(fs.seen(), (std::set<std::string>{before, whole}));
      } else {
        EXPECT_EQ(fs.seen(), std::set<std::string>{before});  // never anything else, even meanwhile
      }
      EXPECT_EQ(fs.Names(), existing ? std::vector<std::string>{"x.app"}
                                     : (c.error == 0 ? std::vector<std::string>{"x.app"}
                                                     : std::vector<std::string>{}));
      EXPECT_EQ(fs.open_handles(), 0u);
      for (const std::string& name : fs.created()) {
        EXPECT_GT(name.size(), 12u) << name;  // no typed name can be it
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
      }
    }
  }
  // Something other than a regular file at the name: refused before anything is created, and
  // left as it was.
  for (const Kind kind : {Kind::kLink, Kind::kFifo, Kind::kDirectory}) {
    FakeFileSystem fs;
    const auto planted = fs.Plant("x.app", kind, "target");
    const AppFileResult r = StoreAppFile(fs, "x.app", lines);
    EXPECT_EQ(r.error, 5);
    EXPECT_EQ(r.where.offset, kCreate.offset);
    EXPECT_EQ(fs.At("x.app"), planted);
    EXPECT_EQ(planted->data, "target");
    EXPECT_TRUE(fs.created().empty());
  }
}

// Over a file that is there, through a directory in memory: what the user may not write is
// refused untouched; where a rename would lose something of the old file, the old file itself is
// emptied and written (its every name gets the new content), and its failures are reported where
// the create, the writes and the close report theirs; elsewhere the new file takes the old one's
// attributes and is renamed onto it.
TEST(StoreAppFileTest, ARenameOnlyWhereItKeepsWhatTheOldFileHad) {
  using Node = FakeFileSystem::Node;
  const std::vector<std::string> lines = {"ZAV APPLICATION FORM\r\n", "Your Nick : a\r\n"};
  const std::string whole = lines[0] + lines[1];
  const std::string old = std::string(300, 'o');
  enum Outcome { kRenamed, kInPlace, kUntouched };
  struct Case {
    const char* label;
    std::function<void(FakeFileSystem&, Node&)> setup;
    Outcome outcome;
    int error = 0;
    ErrorLocation where{};
    const char* data = nullptr;  // what the old file holds after a failure in place
  };
  const ErrorLocation kCreate = kAppFileCreateAt, kWrite = kAppFileWriteAt,
                      kClose = kAppFileCloseAt;
  const Case cases[] = {
      {"the user's, with one name", [](FakeFileSystem&, Node&) {}, kRenamed},
      {"not the user's to write", [](FakeFileSystem&, Node& n) { n.write_error = EACCES; },
       kUntouched, 5, kCreate},
      {"on a read-only file system", [](FakeFileSystem&, Node& n) { n.write_error = EROFS; },
       kUntouched, 150, kCreate},
      {"with a second name", [](FakeFileSystem& f, Node&) { f.Link("x.app", "y.app"); }, kInPlace},
      {"with an access list", [](FakeFileSystem&, Node& n) { n.extras = true; }, kInPlace},
      {"of a group the user is not in", [](FakeFileSystem&, Node& n) { n.foreign_owner = true; },
       kInPlace},
      {"in a directory the user may not write",
       [](FakeFileSystem& f, Node&) { f.create_error = EACCES; }, kInPlace},
      {"on a disk with no room for a second file",
       [](FakeFileSystem& f, Node&) { f.create_error = ENOSPC; }, kInPlace},
      {"with no descriptor left", [](FakeFileSystem& f, Node&) { f.create_error = EMFILE; },
       kUntouched, 4, kCreate},
      {"in place, the open failing",
       [](FakeFileSystem& f, Node&) { f.Link("x.app", "y.app"), f.open_error = EIO; }, kUntouched,
       160, kCreate},
      {"in place, the emptying failing",
       [](FakeFileSystem& f, Node&) { f.Link("x.app", "y.app"), f.truncate_error = EIO; },
       kUntouched, 160, kCreate},
      {"in place, no room at the second write",
       [](FakeFileSystem& f, Node&) { f.Link("x.app", "y.app"), f.fail_write = 2; }, kInPlace, 101,
       kWrite, "ZAV APPLICATION FORM\r\n"},
      {"in place, no room at the sync",
       [](FakeFileSystem& f, Node&) { f.Link("x.app", "y.app"), f.sync_error = ENOSPC; }, kInPlace,
       101, kWrite, "ZAV APPLICATION FORM\r\nYour Nick : a\r\n"},
      {"in place, an I/O error at the close",
       [](FakeFileSystem& f, Node&) { f.Link("x.app", "y.app"), f.close_error = EIO; }, kInPlace,
       160, kClose, "ZAV APPLICATION FORM\r\nYour Nick : a\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeFileSystem fs;
    const auto planted = fs.Plant("x.app", FakeFileSystem::Kind::kFile, old);
    planted->attributes = "0600 user:second";
    c.setup(fs, *planted);
    const std::vector<std::string> names = fs.Names();
    const AppFileResult r = StoreAppFile(fs, "x.app", lines);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.where.segment, c.where.segment);
    EXPECT_EQ(r.where.offset, c.where.offset);
    EXPECT_EQ(r.bytes, c.error == 0 ? whole.size() : 0u);
    EXPECT_EQ(fs.Names(), names);  // no new file left beside it
    EXPECT_EQ(fs.open_handles(), 0u);
    const auto now = fs.At("x.app");
    switch (c.outcome) {
      case kRenamed:
        EXPECT_NE(now, planted);
        EXPECT_EQ(now->data, whole);
        EXPECT_EQ(now->attributes, planted->attributes);
        break;
      case kInPlace:
        EXPECT_EQ(now, planted);
        EXPECT_EQ(now->data, c.data != nullptr ? c.data : whole);
        for (const std::string& name : names) EXPECT_EQ(fs.At(name), planted) << name;
        break;
      case kUntouched:
        EXPECT_EQ(now, planted);
        EXPECT_EQ(now->data, old);
        if (c.error != 4) {
          EXPECT_TRUE(fs.created().empty());  // nothing was even tried
        }
        break;
    }
  }
}

// Two runs that pick the same name at the same moment, many times over: each succeeds, and the
// name only ever holds nothing or one of the two applications whole.
TEST(StoreAppFileTest, TwoWritersAtOnceNeverMix) {
  std::vector<std::string> a, b;
  for (int i = 0; i < 17; ++i) {
    a.push_back(std::string(40, static_cast<char>('a' + i % 26)) + "\r\n");
    b.push_back(std::string(30, static_cast<char>('A' + i % 26)) + "\r\n");
  }
  auto join = [](const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += s;
    return out;
  };
  const std::set<std::string> allowed = {"<absent>", join(a), join(b)};
  for (int trial = 0; trial < 200; ++trial) {
    FakeFileSystem fs;
    fs.interleave = true;
    fs.Watch("same.app");
    AppFileResult ra, rb;
    std::thread ta([&] { ra = StoreAppFile(fs, "same.app", a); });
    std::thread tb([&] { rb = StoreAppFile(fs, "same.app", b); });
    ta.join();
    tb.join();
    ASSERT_EQ(ra.error, 0) << "trial " << trial;
    ASSERT_EQ(rb.error, 0) << "trial " << trial;
    for (const std::string& s : fs.seen()) ASSERT_EQ(allowed.count(s), 1u) << "trial " << trial;
    ASSERT_EQ(fs.Names(), std::vector<std::string>{"same.app"}) << "trial " << trial;
  }
}

// A disk that fills up during the writes: a small file system of its own, where that can be
// mounted (as root); the report names the write.
TEST_F(AppFileTest, AFullDiskIsReportedAtTheWrite) {
  std::filesystem::create_directory("small");
  if (::geteuid() != 0 ||
      ::mount("tmpfs", "small", "tmpfs", MS_NOSUID | MS_NODEV, "size=4k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): the full disk is not tried";
  }
  std::filesystem::current_path("small");
  for (int k = 1; k <= 15; ++k) Answer(1, k, std::string(200, 'a'));
  std::ofstream("filler") << std::string(3000, 'f');
  const int code = Write(1, "full");
  std::filesystem::current_path(dir.path());
  ::umount2((dir.path() / "small").c_str(), MNT_DETACH);
  EXPECT_EQ(code, 101);
  EXPECT_EQ(report, "Runtime error 101 at 0001:0020.\r\n");
}

TEST_F(AppFileTest, ADirectoryThatMayNotBeWrittenIsAccessDenied) {
  std::filesystem::create_directory("ro");
  ::chmod(dir.path().c_str(), 0755);
  ::chmod("ro", 0555);
  std::filesystem::current_path("ro");
  if (::geteuid() != 0) {
    EXPECT_EQ(Write(1, "app"), 5);
    EXPECT_EQ(report, "Runtime error 005 at 0001:0010.\r\n");
    return;
  }
  // Root may write anywhere: the check runs in a child that has become nobody.
  const ChildResult r = WriteInChild("app", [] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(200);
  });
  ASSERT_TRUE(WIFEXITED(r.status));
  if (WEXITSTATUS(r.status) == 200) GTEST_SKIP() << "cannot drop privileges here";
  EXPECT_EQ(WEXITSTATUS(r.status), 5);
  EXPECT_EQ(r.report, "Runtime error 005 at 0001:0010.\r\n");
  EXPECT_FALSE(std::filesystem::exists("app.app"));
}

}  // namespace
}  // namespace appform
