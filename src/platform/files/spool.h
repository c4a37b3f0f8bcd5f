// A spool for applications: every run writes into a directory of its own inside the spool,
// named by the UTC time, the host name and a random suffix, so that runs never meet, and the
// group that owns the spool reads what each one left.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "pc/unique_fd.h"

namespace appform {

class SpoolRun {
 public:
  // Makes the run's directory (mode 0750, keeping the spool's setgid bit so that the spool's
  // group owns what is in it) inside `spool`, which must be a directory and not a symbolic
  // link. On failure returns nullptr and says why in `error` (without the path).
  static std::unique_ptr<SpoolRun> Open(const std::string& spool, std::time_t now,
                                        std::string& error);
  // Removes the run's directory if nothing was left in it.
  ~SpoolRun();
  SpoolRun(const SpoolRun&) = delete;
  SpoolRun& operator=(const SpoolRun&) = delete;

  // The run's directory, open for the *at calls, and its path.
  int dir_fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

  // The directory's name for `time` on `host`, before the random suffix ("-XXXXXX"): the host
  // name cut to what a file name may safely hold.
  static std::string RunName(std::time_t time, const std::string& host);

 private:
  SpoolRun(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  UniqueFd fd_;
};

}  // namespace appform
