// Creating a file without following a planted link and without waiting on a FIFO: the name is
// opened with O_NOFOLLOW and O_NONBLOCK and without O_TRUNC, looked at, and only a regular file
// is emptied and kept. A link, a FIFO, a device or a socket is refused untouched.
#include "platform/files/posix_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace appform {

int PosixFileSystem::Create(std::string_view name, int& handle) {
  handle = -1;
  if (name.empty() || name.find('\0') != std::string_view::npos) return ENOENT;
  if (name.find('/') != std::string_view::npos) return ENOENT;  // one name, no path
  const std::string path(name);
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // ELOOP: the name is a symbolic link. ENXIO: a FIFO nobody reads (or a device that is not
    // there). Both are something other than a regular file.
    return errno == ELOOP || errno == ENXIO ? EACCES : errno;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return EACCES;
  }
  int err = 0;
  if (::ftruncate(fd, 0) != 0) err = errno;
  const int flags = ::fcntl(fd, F_GETFL);
  if (err == 0 && (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)) err = errno;
  if (err != 0) {
    ::close(fd);
    return err;
  }
  handle = fd;
  return 0;
}

int PosixFileSystem::Write(int handle, const void* data, size_t n, size_t& written) {
  written = 0;
  for (;;) {
    const ssize_t done = ::write(handle, data, n);
    if (done >= 0) {
      written = static_cast<size_t>(done);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int PosixFileSystem::Close(int handle) {
  // Linux frees the descriptor even when close is interrupted: it must not be retried.
  if (::close(handle) < 0 && errno != EINTR) return errno;
  return 0;
}

}  // namespace appform
