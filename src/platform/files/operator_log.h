// Where the program's lines to the operator go in door mode: one line per application written
// and each notice. The system log by default, or a file. Never the applicant's terminal.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pc/unique_fd.h"

namespace appform {

class OperatorLog {
 public:
  // The system log (`path` empty; refused where no daemon listens on /dev/log) or the file at
  // `path`, opened for appending (created with mode 0640, never through a link). On failure
  // returns nullptr with why in `error`.
  static std::unique_ptr<OperatorLog> Open(const std::string& path, std::string& error);
  ~OperatorLog();
  OperatorLog(const OperatorLog&) = delete;
  OperatorLog& operator=(const OperatorLog&) = delete;

  // One line; control characters in it (C1 too) and bytes that are not UTF-8 are shown as "?". A
  // file line starts with the UTC time and "appform[PID]:"; a line that cannot be written is
  // dropped.
  void Line(std::string_view text);

 private:
  explicit OperatorLog(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // none: the system log
};

}  // namespace appform
