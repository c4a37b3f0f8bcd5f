// The spool and the run's own directory in it.
#include "platform/files/spool.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace appform {
namespace {

SpoolError Failed(std::string why, int err) {
  return {why + ": " + std::strerror(err), err};
}

// Letters and digits from the kernel's random source; false when it gives none.
bool RandomSuffix(std::string& out) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kCount = sizeof kChars - 1;  // 62
  out.clear();
  while (out.size() < SpoolRun::kRandomChars) {
    unsigned char bytes[32];
    ssize_t n;
    do {
      n = ::getrandom(bytes, sizeof bytes, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n && out.size() < SpoolRun::kRandomChars; ++i) {
      // 248 is the largest multiple of 62 that a byte holds: above it a pick would be biased.
      if (bytes[i] < 248) out += kChars[bytes[i] % kCount];
    }
  }
  return true;
}

// Fresh names that meet one already there (a local user's, planted) are rare; a few tries.
constexpr int kNameTries = 8;

}  // namespace

std::unique_ptr<Spool> Spool::Open(const std::string& path, SpoolError& error) {
  // A name that ends in a slash names what a link points to: the link itself is what is judged.
  std::string dir = path;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // A path descriptor: the door's account may search the spool without reading it.
  UniqueFd fd(::open(dir.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    const int err = errno;
    error = err == ENOENT ? SpoolError{"does not exist", err} : Failed("cannot be used", err);
    return nullptr;
  }
  if (S_ISLNK(st.st_mode)) {
    error = {"is a symbolic link", ELOOP};
    return nullptr;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = {"is not a directory", ENOTDIR};
    return nullptr;
  }
  return std::unique_ptr<Spool>(new Spool(dir, std::move(fd), (st.st_mode & S_ISGID) != 0));
}

bool Spool::FreeSpace(Free& free) const {
  struct statvfs vfs;
  if (::fstatvfs(fd_.get(), &vfs) != 0) return false;
  free.bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  free.inodes_counted = vfs.f_files != 0;
  free.inodes = vfs.f_favail;
  return true;
}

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

std::unique_ptr<SpoolRun> SpoolRun::Open(const Spool& spool, std::time_t now, SpoolError& error) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "host");
  UniqueFd spool_fd(::fcntl(spool.fd(), F_DUPFD_CLOEXEC, 3));
  if (!spool_fd) {
    error = Failed("cannot be used", errno);
    return nullptr;
  }
  const uid_t me = ::geteuid();
  std::string name, suffix;
  int err = EEXIST;
  for (int i = 0; i < kNameTries && err == EEXIST; ++i) {
    if (!RandomSuffix(suffix)) {
      error = Failed("cannot name the run's directory", errno);
      return nullptr;
    }
    name = RunName(now, host) + "-" + suffix;
    // 0750 whatever the umask, and without a chmod afterwards: a chmod by an owner outside the
    // directory's group (the door's account, in a spool of the readers' group) drops the setgid
    // bit the directory inherits, and with it the group of the file inside.
    const mode_t old_mask = ::umask(027);
    err = ::mkdirat(spool_fd.get(), name.c_str(), 0750) == 0 ? 0 : errno;
    ::umask(old_mask);
  }
  if (err != 0) {
    error = Failed("cannot make the run's directory in it", err);
    return nullptr;
  }
  auto remove = [&] { ::unlinkat(spool_fd.get(), name.c_str(), AT_REMOVEDIR); };
  UniqueFd fd(
      ::openat(spool_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    error = Failed("cannot use the run's directory", errno);
    remove();
    return nullptr;
  }
  // Made just now by this process: anything else there (swapped in by someone who may write to
  // the spool) is not written into, and not removed either.
  if (st.st_uid != me) {
    error = {"had the run's directory replaced under it", EACCES};
    return nullptr;
  }
  const mode_t want = 0750 | (spool.setgid() ? S_ISGID : 0);
  if ((st.st_mode & 07777) != want && ::fchmod(fd.get(), want) != 0) {
    error = Failed("cannot use the run's directory", errno);
    fd.Reset();
    remove();
    return nullptr;
  }
  std::string path = spool.path();
  if (path.back() != '/') path += '/';
  path += name;
  return std::unique_ptr<SpoolRun>(
      new SpoolRun(std::move(path), std::move(name), std::move(spool_fd), std::move(fd)));
}

SpoolRun::~SpoolRun() {
  fd_.Reset();
  // Fails, as it should, when the file is there.
  ::unlinkat(spool_.get(), name_.c_str(), AT_REMOVEDIR);
}

}  // namespace appform
