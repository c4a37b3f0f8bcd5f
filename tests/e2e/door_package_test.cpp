// The door as the package appform-door sets it up, tried as an operator and an attacker would:
// its maintainer script run (adduser, passwd, setfacl) with the package's own files (the door,
// its settings, the sshd snippet) in a view of the file system of the test's own (overlays on
// /etc, /usr/games, /usr/sbin, /var and /run, gone with the test), and the machine's sshd
// started on a free port of 127.0.0.1 with Debian's own configuration and PAM. An applicant's
// run lands where the readers read it and the door's account cannot list it; every other way in
// (su from another user, login, ssh with a command, sftp, scp, a connection without a session)
// gets the form, or one line, or nothing, and never a shell. As root only (CI runs the tests as
// root); skipped with the reason elsewhere.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <shadow.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "applicant.h"
#include "loopback_sshd.h"
#include "private_mounts.h"
#include "pty_session.h"
#include "support/temp_dir.h"

namespace appform::e2e {
namespace {

namespace fs = std::filesystem;
using namespace applicant;
using Clock = std::chrono::steady_clock;

const std::string kUser = "apply";  // the build's account (APPFORM_DOOR_USER)
const fs::path kSpool = "/var/spool/appform";
const fs::path kDoor = "/usr/games/appform-door";
const fs::path kLog = "/var/log/appform/door.log";

struct Ran {
  int code = -1;  // the exit status, 128 + N after signal N, -1 when it did not end in time
  std::string out, err;
};

// Runs `argv` with `input` on its standard input, for at most `seconds`.
Ran RunToEnd(const std::vector<std::string>& argv, const std::string& input = {},
             int seconds = 60) {
  Ran ran;
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    return ran;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::setsid();  // no terminal of the test's: ssh and su see none
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (!input.empty()) [[maybe_unused]]
    const ssize_t n = ::write(in[1], input.data(), input.size());
  ::close(in[1]);
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&ran.out, &ran.err};
  int open = 2;
  while (open > 0 && Clock::now() < deadline) {
    if (::poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        texts[i]->append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  if (open > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return ran;
  }
  ::waitpid(pid, &status, 0);
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran;
}

// `body` run as `user` (with that user's groups, as a login gives them); its result, or -1.
int AsUser(const std::string& user, const std::function<int()>& body) {
  const passwd* pw = ::getpwnam(user.c_str());
  if (pw == nullptr) return -1;
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::initgroups(user.c_str(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
      ::_exit(126);
    }
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 0 when `dir` can be listed, else its errno.
int ListError(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

class DoorPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    passwd_before_ = TempDir::Read("/etc/passwd");
    why_ = SetUpDoor();
  }
  static void TearDownTestSuite() {
    if (sshd_ > 0) {
      ::kill(sshd_, SIGTERM);
      ::waitpid(sshd_, nullptr, 0);
      sshd_ = -1;
    }
    delete mounts_;
    mounts_ = nullptr;
    // Nothing of the accounts made in there is left on the machine.
    EXPECT_EQ(TempDir::Read("/etc/passwd"), passwd_before_);
    delete scratch_;
    scratch_ = nullptr;
  }
  void SetUp() override {
    if (!why_.empty()) GTEST_SKIP() << why_;
  }

  // The view, the package's files, its maintainer script, two local users and sshd.
  static std::string SetUpDoor() {
    if (std::string why = PrivateMounts::Unavailable(); !why.empty()) return why;
    for (const char* tool :
         {"/usr/sbin/sshd", "/usr/bin/ssh", "/usr/bin/sftp", "/usr/bin/scp", "/usr/sbin/adduser",
          "/usr/bin/setfacl", "/usr/sbin/runuser", "/usr/bin/su", "/usr/sbin/useradd"}) {
      if (::access(tool, X_OK) != 0) return std::string(tool) + " is not installed";
    }
    scratch_ = new TempDir;
    mounts_ = new PrivateMounts;
    std::string why;
    if (!mounts_->Enter(scratch_->path(), why)) return why;
    for (const char* dir : {"/etc", "/usr/games", "/usr/sbin", "/var", "/run"}) {
      if (!mounts_->Overlay(dir, why)) return why;
    }
    // The package's files where it puts them; the program beside the door, as its package
    // (appform, which the door's depends on) puts it. The log in a file: a test has no syslog.
    const fs::path build = APPFORM_BUILD_DIR;
    for (const char* program : {"appform", "appform-door"}) {
      fs::copy_file(build / program, fs::path("/usr/games") / program,
                    fs::copy_options::overwrite_existing);
      ::chmod((fs::path("/usr/games") / program).c_str(), 0755);
    }
    fs::create_directories("/etc/appform");
    std::string conf = TempDir::Read(build / "door/door.conf");
    const std::string syslog = "\nlog = syslog\n";
    if (conf.find(syslog) == std::string::npos) return "the shipped door.conf has no log line";
    conf.replace(conf.find(syslog), syslog.size(), "\nlog = " + kLog.string() + "\n");
    std::ofstream("/etc/appform/door.conf") << conf;
    fs::copy_file(build / "door/sshd_config.d/appform-door.conf",
                  "/etc/ssh/sshd_config.d/appform-door.conf", fs::copy_options::overwrite_existing);
    // invoke-rc.d is told to leave the machine's sshd alone.
    std::ofstream("/usr/sbin/policy-rc.d") << "#!/bin/sh\nexit 101\n";
    ::chmod("/usr/sbin/policy-rc.d", 0755);

    postinst_ = RunToEnd({(build / "debian/door/postinst").string(), "configure"});
    if (postinst_.code != 0) return "the postinst failed: " + postinst_.err;
    // Two local users: alice, and bob of the readers' group.
    for (const char* user : {"alice", "bob"}) {
      if (RunToEnd({"/usr/sbin/useradd", "--create-home", "--shell", "/bin/sh", user}).code != 0) {
        return std::string("useradd ") + user + " failed";
      }
    }
    if (RunToEnd({"/usr/sbin/adduser", "--quiet", "bob", "appform-readers"}).code != 0) {
      return "adduser bob appform-readers failed";
    }

    // The machine's sshd with its own configuration (Debian's: PAM, the snippets' folder), on
    // a port of its own.
    fs::create_directories("/run/sshd");
    port_ = LoopbackSshd::FreePort();
    const std::string err_path = (scratch_->path() / "sshd.err").string();
    sshd_ = ::fork();
    if (sshd_ == 0) {
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) ::dup2(err, 2);
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) ::dup2(null, 0), ::dup2(null, 1);
      const std::string port = "Port=" + std::to_string(port_);
      const std::string pid = "PidFile=" + (scratch_->path() / "sshd.pid").string();
      ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-o", port.c_str(), "-o",
              "ListenAddress=127.0.0.1", "-o", pid.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 400 && !LoopbackSshd::Accepts(port_); ++i) {
      if (::waitpid(sshd_, nullptr, WNOHANG) == sshd_) {
        sshd_ = -1;
        return "sshd did not start: " + TempDir::Read(err_path);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return LoopbackSshd::Accepts(port_) ? "" : "sshd takes no connections";
  }

  // An ssh client as an applicant runs one: no key, no configuration of its own.
  std::vector<std::string> Ssh(std::vector<std::string> options, const std::string& command = {},
                               const char* tool = "/usr/bin/ssh") const {
    std::vector<std::string> argv = {tool,
                                     "-F",
                                     "/dev/null",
                                     "-o",
                                     "UserKnownHostsFile=/dev/null",
                                     "-o",
                                     "StrictHostKeyChecking=no",
                                     "-o",
                                     "BatchMode=yes",
                                     "-o",
                                     "LogLevel=ERROR",
                                     std::string(tool).ends_with("ssh") ? "-p" : "-P",
                                     std::to_string(port_)};
    argv.insert(argv.end(), options.begin(), options.end());
    if (std::string(tool).ends_with("ssh")) argv.push_back(kUser + "@127.0.0.1");
    if (!command.empty()) argv.push_back(command);
    return argv;
  }
  std::unique_ptr<PtySession> InPty(std::vector<std::string> argv) {
    PtySession::Options o;
    o.argv = std::move(argv);
    auto s = std::make_unique<PtySession>(o);
    std::string error;
    EXPECT_TRUE(s->Start(error)) << error;
    return s;
  }
  static std::vector<fs::path> RunDirs() {
    std::vector<fs::path> dirs;
    for (const auto& e : fs::directory_iterator(kSpool)) {
      if (e.path().filename() != ".state") dirs.push_back(e.path());
    }
    return dirs;
  }
  // What the log gained while `body` ran.
  static std::string Logged(const std::function<void()>& body) {
    const size_t before = TempDir::Read(kLog).size();
    body();
    return TempDir::Read(kLog).substr(before);
  }

  static std::string why_, passwd_before_;
  static TempDir* scratch_;
  static PrivateMounts* mounts_;
  static Ran postinst_;
  static pid_t sshd_;
  static int port_;
};

std::string DoorPackage::why_, DoorPackage::passwd_before_;
TempDir* DoorPackage::scratch_ = nullptr;
PrivateMounts* DoorPackage::mounts_ = nullptr;
Ran DoorPackage::postinst_;
pid_t DoorPackage::sshd_ = -1;
int DoorPackage::port_ = 0;

TEST_F(DoorPackage, TheAccountTheSpoolAndSshdAreAsThePackageMakesThem) {
  const passwd* pw = ::getpwnam(kUser.c_str());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(pw->pw_shell, kDoor.string());
  EXPECT_LT(pw->pw_uid, 1000u) << "a system account";
  const spwd* sp = ::getspnam(kUser.c_str());
  ASSERT_NE(sp, nullptr);
  EXPECT_STREQ(sp->sp_pwdp, "") << "the empty password ssh lets applicants in with";
  struct stat st {};
  ASSERT_EQ(::stat(pw->pw_dir, &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "the account's home is root's";
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Not one of the readers.
  const group* readers = ::getgrnam("appform-readers");
  ASSERT_NE(readers, nullptr);
  int n = 64;
  std::vector<gid_t> groups(64);
  ASSERT_GE(::getgrouplist(kUser.c_str(), pw->pw_gid, groups.data(), &n), 0);
  groups.resize(static_cast<size_t>(n));
  EXPECT_EQ(std::count(groups.begin(), groups.end(), readers->gr_gid), 0);
  // The spool: root and the readers', setgid, the door's account writing and searching only.
  ASSERT_EQ(::stat(kSpool.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, readers->gr_gid);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  const Ran acl = RunToEnd({"/usr/bin/getfacl", "--omit-header", "--absolute-names", kSpool});
  EXPECT_NE(acl.out.find("user:" + kUser + ":-wx\n"), std::string::npos) << acl.out;
  // sshd reads the door's Match block among Debian's settings.
  const Ran t =
      RunToEnd({"/usr/sbin/sshd", "-T", "-C", "user=" + kUser + ",host=h,addr=127.0.0.1"});
  for (const std::string& line :
       {"forcecommand " + kDoor.string(), std::string("maxsessions 1"),
        std::string("unusedconnectiontimeout 30"), std::string("channeltimeout session=20m"),
        std::string("clientaliveinterval 30"), std::string("clientalivecountmax 4"),
        std::string("permitemptypasswords yes"), std::string("disableforwarding yes"),
        std::string("usepam yes")}) {
    EXPECT_NE(t.out.find("\n" + line + "\n"), std::string::npos) << line;
  }
  // Where it could not reload sshd (here invoke-rc.d is told not to), it says how.
  EXPECT_NE(postinst_.out.find("reload sshd to open the door"), std::string::npos)
      << postinst_.out << postinst_.err;
  // Configured again (an upgrade), it changes nothing and fails nothing.
  EXPECT_EQ(
      RunToEnd({(fs::path(APPFORM_BUILD_DIR) / "debian/door/postinst").string(), "configure"}).code,
      0);
  EXPECT_EQ(::getpwnam(kUser.c_str())->pw_shell, kDoor.string());
}

TEST_F(DoorPackage, TheTypicalRunLandsWhereTheReadersReadItAndTheDoorCannotList) {
  auto s = InPty(Ssh({"-tt"}));
  ASSERT_TRUE(s->WaitFor([&] { return ShowsMenu(*s); })) << s->RowText(1);
  std::string logged = Logged([&] {
    std::string failed;
    ASSERT_TRUE(Walk(*s, SiteOpWalk("remote", "remote"), &failed)) << failed;
    s->Send(kEnter);
    ASSERT_TRUE(s->WaitExit());
  });
  EXPECT_EQ(s->exit_code(), 0);
  fs::path file;
  for (const fs::path& d : RunDirs()) {
    if (fs::exists(d / "remote.app")) file = d / "remote.app";
  }
  ASSERT_FALSE(file.empty());
  EXPECT_NE(logged.find("]: application " + file.string() + " role 1 "), std::string::npos)
      << logged;
  const group* readers = ::getgrnam("appform-readers");
  struct stat st {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02750u);
  EXPECT_EQ(st.st_gid, readers->gr_gid);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_gid, readers->gr_gid) << "the file is the readers' group's";

  // The door's account cannot list the spool; a reader lists it and reads the entry; another
  // user reaches neither.
  EXPECT_EQ(AsUser(kUser, [] { return ListError(kSpool); }), EACCES);
  const std::string expected = SiteOpFile("remote");
  EXPECT_EQ(AsUser("bob",
                   [&] {
                     if (ListError(kSpool) != 0 || ListError(file.parent_path()) != 0) return 1;
                     return TempDir::Read(file) == expected ? 0 : 2;
                   }),
            0);
  EXPECT_EQ(AsUser("alice", [&] { return ListError(kSpool); }), EACCES);
  EXPECT_EQ(AsUser("alice", [&] { return ::access(file.c_str(), R_OK) == 0 ? 0 : errno; }), EACCES);
}

// su from another user (any form of it), and login: the form, never a shell or the command.
TEST_F(DoorPackage, SuAndLoginGiveTheFormAndNeverAShell) {
  const std::string su = "/usr/bin/su", runuser = "/usr/sbin/runuser";
  const struct {
    std::vector<std::string> argv;
    std::string refused;  // what the log says was refused
  } cases[] = {
      {{runuser, "-u", "alice", "--", su, kUser}, ""},
      {{runuser, "-u", "alice", "--", su, "-", kUser}, ""},
      {{runuser, "-u", "alice", "--", su, kUser, "-c", "id"}, "the command 'id'"},
      {{runuser, "-u", "alice", "--", su, "-s", "/bin/sh", kUser, "-c", "id"}, "the command 'id'"},
      {{runuser, "-u", "alice", "--", su, "--session-command=sh -i", kUser}, "the command 'sh -i'"},
      {{"/bin/login", "-f", kUser}, ""},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& a : c.argv) shown += a + " ";
    SCOPED_TRACE(shown);
    std::unique_ptr<PtySession> s;
    const std::string logged = Logged([&] {
      s = InPty(c.argv);
      ASSERT_TRUE(s->WaitFor([&] { return ShowsMenu(*s); })) << s->output().substr(0, 300);
      s->Send("\x03");
      ASSERT_TRUE(s->WaitExit());
    });
    EXPECT_EQ(s->output().find("uid="), std::string::npos);
    if (!c.refused.empty()) {
      EXPECT_NE(logged.find("]: the door refused " + c.refused + "; the form runs instead"),
                std::string::npos)
          << logged;
    }
    EXPECT_NE(logged.find(" ended without an application: Ctrl-C (exit status 255)"),
              std::string::npos)
        << logged;
  }
}

// ssh with a command, sftp and scp: the form where there is a terminal, else one line and
// nothing else; the command is refused and logged.
TEST_F(DoorPackage, OverSshACommandSftpAndScpGetNothingButTheFormOrALine) {
  const fs::path got = scratch_->path() / "got";
  {
    Ran ran;
    const std::string logged = Logged([&] { ran = RunToEnd(Ssh({"-T"}, "id")); });
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "appform: standard input and output are not a terminal\n");
    EXPECT_NE(logged.find("]: the door refused the command 'id' asked of ssh"), std::string::npos)
        << logged;
  }
  {
    auto s = InPty(Ssh({"-tt"}, "id"));
    ASSERT_TRUE(s->WaitFor([&] { return ShowsMenu(*s); }));
    s->Send("\x03");
    ASSERT_TRUE(s->WaitExit());
    EXPECT_EQ(s->output().find("uid="), std::string::npos);
  }
  const struct {
    const char* label;
    std::vector<std::string> argv;
    std::string refused;
  } transfers[] = {
      {"sftp", Ssh({"-b", "-", kUser + "@127.0.0.1:/etc/passwd", got}, {}, "/usr/bin/sftp"),
       "'/usr/lib/openssh/sftp-server'"},
      {"scp", Ssh({kUser + "@127.0.0.1:/etc/passwd", got}, {}, "/usr/bin/scp"),
       "'/usr/lib/openssh/sftp-server'"},
      {"scp -O", Ssh({"-O", kUser + "@127.0.0.1:/etc/passwd", got}, {}, "/usr/bin/scp"),
       "'scp -f /etc/passwd'"},
  };
  for (const auto& t : transfers) {
    SCOPED_TRACE(t.label);
    Ran ran;
    const std::string logged = Logged([&] { ran = RunToEnd(t.argv); });
    EXPECT_NE(ran.code, 0);
    EXPECT_FALSE(fs::exists(got));
    EXPECT_NE(logged.find("]: the door refused the command " + t.refused + " asked of ssh"),
              std::string::npos)
        << logged;
  }
}

// A connection that never opens a session (ssh -N) starts no program, so the program's limits
// cannot hold it: sshd drops it (UnusedConnectionTimeout 30 in the door's Match block).
TEST_F(DoorPackage, AConnectionWithoutASessionIsDropped) {
  Ran ran;
  const auto start = Clock::now();
  const std::string logged = Logged([&] { ran = RunToEnd(Ssh({"-N"}), {}, 90); });
  EXPECT_NE(ran.code, -1) << "still connected after 90 s";
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(25)) << "dropped before its time";
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(logged, "") << "a program ran";
}

// Removing the package takes the door away (dpkg removes its files, then runs the postrm):
// sshd turns away an account whose shell is gone, su has nothing to run, and the empty password
// is locked besides.
TEST_F(DoorPackage, RemovingThePackageClosesTheDoor) {
  fs::remove(kDoor);
  const Ran postrm =
      RunToEnd({(fs::path(APPFORM_BUILD_DIR) / "debian/door/postrm").string(), "remove"});
  EXPECT_EQ(postrm.code, 0) << postrm.err;
  const spwd* sp = ::getspnam(kUser.c_str());
  ASSERT_NE(sp, nullptr);
  EXPECT_EQ(sp->sp_pwdp[0], '!') << "the password is locked";
  for (const std::vector<std::string>& argv :
       {Ssh({"-tt"}),
        std::vector<std::string>{"/usr/sbin/runuser", "-u", "alice", "--", "/usr/bin/su", kUser}}) {
    SCOPED_TRACE(argv[0]);
    auto s = InPty(argv);
    // su asks for the password that is no longer empty: an empty one is refused.
    ASSERT_TRUE(s->WaitFor([&] { return s->ScreenContains("Password:"); }, 5000) || !s->running());
    if (s->running()) s->Send("\r");
    ASSERT_TRUE(s->WaitExit());
    EXPECT_NE(s->exit_code(), 0);
    EXPECT_FALSE(ShowsMenu(*s));
  }
}

}  // namespace
}  // namespace appform::e2e
