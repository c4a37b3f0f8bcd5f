// The operator's log: syslog, or whole lines appended to a file in one write each, so that
// the lines of many sessions at once never mix.
#include "platform/files/operator_log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "pc/cp437.h"

namespace appform {
namespace {

// Whether a system log daemon takes lines at `path`: syslog(3) drops every line silently where
// none does.
bool Listening(const char* path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::unique_ptr<OperatorLog> OperatorLog::Open(const std::string& path, std::string& error) {
  if (path.empty()) {
    if (!Listening(_PATH_LOG)) {
      error = std::string("nothing takes the system log's lines at ") + _PATH_LOG;
      return nullptr;
    }
    // No LOG_CONS: nothing onto a console. LOG_NDELAY: connected now, while the check holds.
    ::openlog("appform", LOG_PID | LOG_NDELAY, LOG_USER);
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
  // Whoever reads the log in a terminal must not have it driven by what a line holds: control
  // characters (C0, DEL, and C1 in UTF-8 or as bare bytes, which an 8-bit terminal obeys) and
  // bytes that are not UTF-8 are shown as "?".
  std::string clean;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const size_t n = DecodeUtf8(text, i, cp);
    if (n == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      clean += '?';
      i += n == 0 ? 1 : n;
      continue;
    }
    clean.append(text.substr(i, n));
    i += n;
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
