// The operator's log: syslog, or whole lines appended to a file in one write each, so that
// the lines of many sessions at once never mix.
#include "platform/files/operator_log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace appform {

std::unique_ptr<OperatorLog> OperatorLog::Open(const std::string& path, std::string& error) {
  if (path.empty()) {
    ::openlog("appform", LOG_PID, LOG_USER);  // no LOG_CONS: nothing onto a console
    return std::unique_ptr<OperatorLog>(new OperatorLog(UniqueFd()));
  }
  UniqueFd fd(::open(path.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0640));
  if (!fd) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<OperatorLog>(new OperatorLog(std::move(fd)));
}

OperatorLog::~OperatorLog() {
  if (!fd_) ::closelog();
}

void OperatorLog::Line(std::string_view text) {
  std::string clean;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    clean += u < 0x20 || u == 0x7F ? '?' : c;
  }
  if (!fd_) {
    ::syslog(LOG_NOTICE, "%s", clean.c_str());
    return;
  }
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  const std::string line =
      std::string(stamp) + " appform[" + std::to_string(::getpid()) + "]: " + clean + "\n";
  ssize_t n;
  do {
    n = ::write(fd_.get(), line.data(), line.size());
  } while (n < 0 && errno == EINTR);
}

}  // namespace appform
