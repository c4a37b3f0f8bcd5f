// The process host: what the whole process shares whichever device shows the screen. It catches
// standard error for the run (stderr_catch.h), holds the program's notices until the display is
// handed back, and turns signals into flags and a wake-up through one table (signals.h); the
// hand-back of the device holding the display is its one hook. Job control is job_control.h.
#pragma once

#include <string>
#include <string_view>

#include "platform/process/job_control.h"
#include "platform/process/signals.h"
#include "platform/process/stderr_catch.h"

namespace appform {

// Takes the process's signals (every row of the table), std::terminate, exit() and a
// sanitizer's death; with `err_fd` >= 0 also standard error, pointed at an unlinked file until
// the host is removed. Installs nest: the outermost one (main's, for the whole run) owns the
// host, an inner one (a device opened in a test) only counts. False (and why) on failure.
bool InstallHost(int err_fd, std::string& error);
// Undoes the matching InstallHost. The outermost puts back what the host took, then writes the
// notices.
void RemoveHost();

// The host for one scope: main holds one for the whole run.
class ProcessHost {
 public:
  ProcessHost() { ok_ = InstallHost(2, error_); }
  ~ProcessHost() {
    if (ok_) RemoveHost();
  }
  ProcessHost(const ProcessHost&) = delete;
  ProcessHost& operator=(const ProcessHost&) = delete;
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  bool ok_ = false;
  std::string error_;
};

// The hand-back from anywhere: the display's hook, then standard error put back.
// Async-signal-safe; does nothing twice.
void EmergencyHandBack();

// A fault of the program: the display handed back, `message` on the real standard error, then
// abort(). For checks that stay on in every build.
[[noreturn]] void FailCheck(std::string_view message);

}  // namespace appform
