// A real OpenSSH server on a free port of 127.0.0.1, configured from the door's shipped Match
// block as a test needs it: its own host key, the test's own authorized key for the user the
// test runs as, no PAM, the build's program in door mode as the ForceCommand writing into a
// spool of the test's, and MaxStartups raised for many clients at once. The ssh tests and the
// load benchmark share it (the door's own account, shell and PAM are tests/e2e/door_package_test).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace appform::e2e {

class LoopbackSshd {
 public:
  static constexpr const char* kSshd = "/usr/sbin/sshd";
  static constexpr const char* kSsh = "/usr/bin/ssh";
  static constexpr const char* kKeygen = "/usr/bin/ssh-keygen";

  // Everything in `work` (an empty directory that outlives the server). `example` is the
  // shipped configuration; `program` the binary for the ForceCommand, with `args` after its own
  // (the limits). False, and why, when the server cannot start here.
  // With `cpus` (a list of processor numbers) the server and every session it starts run on
  // those alone.
  bool Start(const std::filesystem::path& work, const std::filesystem::path& example,
             const std::string& program, std::string& why, const std::vector<int>& cpus = {},
             const std::vector<std::string>& args = {}) {
    namespace fs = std::filesystem;
    work_ = work;
    program_ = std::filesystem::weakly_canonical(program);
    spool_ = work / "spool";
    log_ = work / "operator.log";
    for (const char* tool : {kSshd, kSsh, kKeygen}) {
      if (::access(tool, X_OK) != 0) {
        why = std::string(tool) + " is not installed (package openssh-server/openssh-client)";
        return false;
      }
    }
    // Privilege separation wants its empty directory.
    if (::access("/run/sshd", F_OK) != 0 && ::mkdir("/run/sshd", 0755) != 0) {
      why = "cannot make /run/sshd";
      return false;
    }
    fs::create_directory(spool_);
    if (!Run({kKeygen, "-q", "-t", "ed25519", "-N", "", "-f", (work / "host_key").string()}) ||
        !Run({kKeygen, "-q", "-t", "ed25519", "-N", "", "-f", (work / "client_key").string()})) {
      why = "ssh-keygen failed";
      return false;
    }
    fs::copy_file(work / "client_key.pub", work / "authorized_keys");
    const passwd* pw = ::getpwuid(::geteuid());
    if (pw == nullptr) {
      why = "no user name for this process";
      return false;
    }
    user_ = pw->pw_name;

    std::ifstream in(example);
    std::stringstream shipped;
    shipped << in.rdbuf();
    std::string block = shipped.str();
    std::string command =
        program + " --door --spool " + spool_.string() + " --log " + log_.string();
    for (const std::string& a : args) command += " " + a;
    if (!ReplaceLine(block, "Match User ", "Match User " + user_) ||
        !ReplaceLine(block, "\tForceCommand ", "\tForceCommand " + command)) {
      why = "the shipped example has no Match User block with its ForceCommand";
      return false;
    }
    port_ = FreePort();
    std::ofstream config(work / "sshd_config");
    config << "Port " << port_ << "\nListenAddress 127.0.0.1\n"
           << "HostKey " << (work / "host_key").string() << "\n"
           << "PidFile " << (work / "sshd.pid").string() << "\n"
           << "AuthorizedKeysFile " << (work / "authorized_keys").string() << "\n"
           << "StrictModes no\nUsePAM no\nPermitRootLogin prohibit-password\n"
           << "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
           << "MaxStartups 1000:30:2000\nLogLevel ERROR\n"
           << block;
    config.close();

    const std::string err_path = (work / "sshd.err").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) ::dup2(err, 2);
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) ::dup2(null, 0), ::dup2(null, 1);
      const std::string cfg = (work / "sshd_config").string();
      if (!cpus.empty()) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c : cpus) CPU_SET(c, &set);
        if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(126);
      }
      ::execl(kSshd, kSshd, "-D", "-e", "-f", cfg.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Up once it takes a connection (generously, on a busy machine).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        std::ifstream e(err_path);
        std::stringstream s;
        s << e.rdbuf();
        why = "sshd did not start: " + s.str();
        return false;
      }
      if (Accepts(port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    why = "sshd did not take connections";
    Stop();
    return false;
  }

  ~LoopbackSshd() { Stop(); }

  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  // The client's command line: a terminal asked for (-tt), no host key remembered or checked.
  std::vector<std::string> ClientArgv() const {
    return {kSsh,
            "-tt",
            "-o",
            "UserKnownHostsFile=/dev/null",
            "-o",
            "StrictHostKeyChecking=no",
            "-o",
            "BatchMode=yes",
            "-o",
            "LogLevel=ERROR",
            "-i",
            (work_ / "client_key").string(),
            "-p",
            std::to_string(port_),
            user_ + "@127.0.0.1"};
  }
  const std::filesystem::path& spool() const { return spool_; }
  const std::filesystem::path& log() const { return log_; }
  pid_t pid() const { return pid_; }

  // The pids of the program's processes this server started (their command line names the
  // spool).
  std::vector<pid_t> ProgramPids() const {
    std::vector<pid_t> pids;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ec;
      if (std::filesystem::read_symlink(e.path() / "exe", ec) != program_) continue;
      std::ifstream in(e.path() / "cmdline");
      const std::string cmd((std::istreambuf_iterator<char>(in)), {});
      if (cmd.find(spool_.string()) != std::string::npos) {
        pids.push_back(static_cast<pid_t>(std::stoi(name)));
      }
    }
    return pids;
  }

  // A port of 127.0.0.1 that nothing listens on now.
  static int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
  }
  // Whether something takes connections on `port` of 127.0.0.1.
  static bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

 private:
  // The line that starts with `start` becomes `to`.
  static bool ReplaceLine(std::string& s, const std::string& start, const std::string& to) {
    const size_t at = s.find("\n" + start);
    if (at == std::string::npos) return false;
    const size_t end = s.find('\n', at + 1);
    s.replace(at + 1, (end == std::string::npos ? s.size() : end) - at - 1, to);
    return true;
  }
  static bool Run(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }
  std::filesystem::path work_, program_, spool_, log_;
  std::string user_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace appform::e2e
