// A PulseAudio server of the test's own, on a socket in a temporary directory, that a test can
// freeze (SIGSTOP) as a stalled sound server or a dropped network link would leave it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace appform::e2e {

class PulseServer {
 public:
  static constexpr const char* kBinary = "/usr/bin/pulseaudio";

  PulseServer() = default;
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;
  ~PulseServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  // Starts the server with its home and runtime directory under `dir` and waits until it
  // listens; false (and why) where it cannot run here.
  bool Start(const std::filesystem::path& dir, std::string& why) {
    if (::access(kBinary, X_OK) != 0) {
      why = "pulseaudio is not installed";
      return false;
    }
    home_ = dir / "pulse-home";
    run_ = dir / "pulse-run";
    socket_ = (dir / "pulse.sock").string();
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(run_);
    const std::string unix_module =
        "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1";
    pid_ = ::fork();
    if (pid_ < 0) {
      why = std::string("fork: ") + std::strerror(errno);
      return false;
    }
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a runner that dies leaves no server behind
      ::setsid();
      const int null_fd = ::open("/dev/null", O_RDWR);
      for (int fd = 0; fd <= 2; ++fd) ::dup2(null_fd, fd);
      ::setenv("HOME", home_.c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
      ::execl(kBinary, kBinary, "-n", "--daemonize=no", "--exit-idle-time=-1", "-L",
              "module-null-sink", "-L", unix_module.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Listens()) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        why = "pulseaudio did not start";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    why = "pulseaudio did not listen on its socket";
    return false;
  }

  void Freeze() { ::kill(pid_, SIGSTOP); }
  void Thaw() { ::kill(pid_, SIGCONT); }
  // Stopped, as /proc tells it.
  bool Frozen() const {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid_));
    FILE* f = std::fopen(path, "re");
    if (f == nullptr) return false;
    char buf[512] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    const char* after = std::strrchr(buf, ')');
    return n > 0 && after != nullptr && after[1] == ' ' && after[2] == 'T';
  }

  // What a client needs to reach this server, and only this one.
  std::vector<std::string> ClientEnv() const {
    return {"PULSE_SERVER=unix:" + socket_, "SDL_AUDIODRIVER=pulseaudio",
            "XDG_RUNTIME_DIR=" + run_.string(), "HOME=" + home_.string()};
  }

 private:
  bool Listens() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  pid_t pid_ = -1;
  std::filesystem::path home_, run_;
  std::string socket_;
};

}  // namespace appform::e2e
