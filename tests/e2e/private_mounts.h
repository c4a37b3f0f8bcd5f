// A view of the file system of the test's own, for tests run as root: the test process moves
// into a mount namespace of its own, where directories are overlaid (whatever is written there,
// by adduser, passwd or the package's scripts, lands in a scratch folder) and small file systems
// are mounted; the programs it starts see the same view. Leaving it (or the process's end) puts
// the machine's view back untouched.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace appform::e2e {

class PrivateMounts {
 public:
  PrivateMounts() = default;
  PrivateMounts(const PrivateMounts&) = delete;
  PrivateMounts& operator=(const PrivateMounts&) = delete;
  ~PrivateMounts() { Leave(); }

  // Why this process cannot have a view of its own here; empty when it can.
  static std::string Unavailable() {
    if (::geteuid() != 0) return "needs root (CI runs the tests as root)";
    return {};
  }

  // Moves into a mount namespace of its own; overlays' scratch under `scratch`. False, and why.
  bool Enter(const std::filesystem::path& scratch, std::string& why) {
    scratch_ = scratch;
    original_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    cwd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (original_ < 0) return Fail("cannot open /proc/self/ns/mnt", why);
    if (::unshare(CLONE_NEWNS) != 0) return Fail("unshare(CLONE_NEWNS)", why);
    entered_ = true;
    // Nothing mounted here reaches the machine's view.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return Fail("making / private", why);
    }
    return true;
  }

  // `dir` as it is, with every change to it kept in the scratch folder.
  bool Overlay(const std::filesystem::path& dir, std::string& why) {
    const std::filesystem::path base = scratch_ / ("overlay" + std::to_string(mounted_.size()));
    std::error_code ec;
    std::filesystem::create_directories(base / "upper", ec);
    std::filesystem::create_directories(base / "work", ec);
    const std::string options = "lowerdir=" + dir.string() +
                                ",upperdir=" + (base / "upper").string() +
                                ",workdir=" + (base / "work").string();
    return Mount("overlay", dir, "overlay", 0, options, why);
  }

  bool Mount(const std::string& source, const std::filesystem::path& target, const char* type,
             unsigned long flags, const std::string& options, std::string& why) {
    if (::mount(source.c_str(), target.c_str(), type, flags,
                options.empty() ? nullptr : options.c_str()) != 0) {
      return Fail("mounting " + std::string(type != nullptr ? type : "") + " on " + target.string(),
                  why);
    }
    mounted_.push_back(target);
    return true;
  }

  // `source` seen at `target` as well, read-only.
  bool BindReadOnly(const std::filesystem::path& source, const std::filesystem::path& target,
                    std::string& why) {
    if (!Mount(source, target, nullptr, MS_BIND, {}, why)) return false;
    if (::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      return Fail("making " + target.string() + " read-only", why);
    }
    return true;
  }

  // Back to the machine's view; the namespace goes once the programs started in it have ended.
  void Leave() {
    if (!entered_) return;
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) {
      ::umount2(it->c_str(), MNT_DETACH);
    }
    mounted_.clear();
    if (original_ >= 0) {
      ::setns(original_, CLONE_NEWNS);  // which moves the process to that view's root
      ::close(original_);
      original_ = -1;
    }
    if (cwd_ >= 0) {
      [[maybe_unused]] const int back = ::fchdir(cwd_);
      ::close(cwd_);
      cwd_ = -1;
    }
    entered_ = false;
  }

 private:
  static bool Fail(const std::string& what, std::string& why) {
    why = what + ": " + std::strerror(errno);
    return false;
  }

  std::filesystem::path scratch_;
  std::vector<std::filesystem::path> mounted_;
  int original_ = -1;
  int cwd_ = -1;
  bool entered_ = false;
};

}  // namespace appform::e2e
