// A spool for applications: every run writes into a directory of its own inside the spool,
// named by the UTC time, the host name and a random suffix, so that runs never meet, and the
// group that owns the spool reads what each one left. The door's account may be able to add to
// the spool without listing it (write and search only): the random part keeps the names of
// others' directories out of its reach.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "pc/unique_fd.h"

namespace appform {

// Why something of the spool could not be used: the words (without the spool's path) and the
// system's error number (0 when the failure is not one).
struct SpoolError {
  std::string why;
  int err = 0;
};

// The spool itself, held open (without read access: a path descriptor) for the *at calls.
class Spool {
 public:
  // `path` must name a directory, not a symbolic link (a slash at its end does not make one
  // followed). On failure returns nullptr and says why.
  static std::unique_ptr<Spool> Open(const std::string& path, SpoolError& error);

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  bool setgid() const { return setgid_; }

  // What its file system has free for an unprivileged writer. `inodes_counted` is false where
  // the file system keeps no count of inodes (btrfs reports none). False, with errno, on
  // failure.
  struct Free {
    uint64_t bytes = 0;
    uint64_t inodes = 0;
    bool inodes_counted = false;
  };
  bool FreeSpace(Free& free) const;

 private:
  Spool(std::string path, UniqueFd fd, bool setgid)
      : path_(std::move(path)), fd_(std::move(fd)), setgid_(setgid) {}
  std::string path_;
  UniqueFd fd_;
  bool setgid_;
};

class SpoolRun {
 public:
  // Makes the run's directory (mode 0750, keeping the spool's setgid bit so that the spool's
  // group owns what is in it) inside `spool`: a new directory of this process's own, never one
  // that was there. On failure returns nullptr and says why.
  static std::unique_ptr<SpoolRun> Open(const Spool& spool, std::time_t now, SpoolError& error);
  // Removes the run's directory if nothing was left in it.
  ~SpoolRun();
  SpoolRun(const SpoolRun&) = delete;
  SpoolRun& operator=(const SpoolRun&) = delete;

  // The run's directory, open for the *at calls, and its path.
  int dir_fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

  // The directory's name for `time` on `host`, before the random suffix: the host name cut to
  // what a file name may safely hold.
  static std::string RunName(std::time_t time, const std::string& host);
  // The random suffix's length: letters and digits, some 95 bits, past guessing.
  static constexpr size_t kRandomChars = 16;

 private:
  SpoolRun(std::string path, std::string name, UniqueFd spool, UniqueFd fd)
      : path_(std::move(path)),
        name_(std::move(name)),
        spool_(std::move(spool)),
        fd_(std::move(fd)) {}
  std::string path_;
  std::string name_;
  UniqueFd spool_;
  UniqueFd fd_;
};

}  // namespace appform
