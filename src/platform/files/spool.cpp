// The run's own directory in the spool.
#include "platform/files/spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace appform {

std::string SpoolRun::RunName(std::time_t time, const std::string& host) {
  std::tm tm{};
  ::gmtime_r(&time, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  std::string name = stamp;
  name += '-';
  std::string h;
  for (char c : host) {
    if (h.size() == 64) break;
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.';
    h += safe ? c : '_';
  }
  if (h.empty() || h[0] == '.') h.insert(h.begin(), 'h');
  return name + h;
}

std::unique_ptr<SpoolRun> SpoolRun::Open(const std::string& spool, std::time_t now,
                                         std::string& error) {
  // A name that ends in a slash names what a link points to: the link itself is what is judged.
  std::string dir = spool;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) {
    error =
        errno == ENOENT ? "does not exist" : std::string("cannot be used: ") + std::strerror(errno);
    return nullptr;
  }
  if (S_ISLNK(st.st_mode)) {
    error = "is a symbolic link";
    return nullptr;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = "is not a directory";
    return nullptr;
  }
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "host");
  std::string tmpl = dir;
  if (tmpl.back() != '/') tmpl += '/';
  tmpl += RunName(now, host) + "-XXXXXX";
  std::vector<char> path(tmpl.begin(), tmpl.end());
  path.push_back('\0');
  if (::mkdtemp(path.data()) == nullptr) {
    error = std::string("cannot make the run's directory in it: ") + std::strerror(errno);
    return nullptr;
  }
  UniqueFd fd(::open(path.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // In a setgid spool the directory inherits the bit, and with it the group for its file.
  if (!fd || ::fchmod(fd.get(), 0750 | (st.st_mode & S_ISGID)) != 0) {
    error = std::string("cannot use the run's directory: ") + std::strerror(errno);
    fd.Reset();
    ::rmdir(path.data());
    return nullptr;
  }
  return std::unique_ptr<SpoolRun>(new SpoolRun(path.data(), std::move(fd)));
}

SpoolRun::~SpoolRun() {
  fd_.Reset();
  ::rmdir(path_.c_str());  // fails, as it should, when the file is there
}

}  // namespace appform
