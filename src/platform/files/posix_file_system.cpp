// Files in one directory through the *at calls: a name is one path component, looked at with
// lstat, created with O_EXCL and O_NOFOLLOW, and put in place with rename.
#include "platform/files/posix_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "pc/unique_fd.h"

namespace appform {
namespace {

// One name in the directory, or why not: no path, no empty name, no NUL.
int NameError(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return ENOENT;
  if (name.find('/') != std::string_view::npos) return ENOENT;
  return 0;
}

}  // namespace

int PosixFileSystem::Inspect(std::string_view name) {
  if (const int err = NameError(name); err != 0) return err;
  struct stat st;
  if (::fstatat(dir_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  return S_ISREG(st.st_mode) ? 0 : EACCES;
}

int PosixFileSystem::CreateNew(std::string_view name, int& handle) {
  handle = -1;
  if (const int err = NameError(name); err != 0) return err;
  const std::string path(name);
  int fd;
  do {
    fd = ::openat(dir_, path.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode_);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  // In a spool the group reads every file: its mode does not depend on the umask.
  if (exact_ && ::fchmod(fd, mode_) != 0) {
    const int err = errno;
    UniqueFd(fd).Reset();
    ::unlinkat(dir_, path.c_str(), 0);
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

int PosixFileSystem::Sync(int handle) {
  while (::fsync(handle) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int PosixFileSystem::Close(int handle) {
  // Linux frees the descriptor even when close is interrupted: it must not be retried.
  if (::close(handle) < 0 && errno != EINTR) return errno;
  return 0;
}

int PosixFileSystem::Rename(std::string_view from, std::string_view to) {
  if (const int err = NameError(from); err != 0) return err;
  if (const int err = NameError(to); err != 0) return err;
  if (::renameat(dir_, std::string(from).c_str(), dir_, std::string(to).c_str()) != 0) {
    return errno;
  }
  // The new name is on the disk only once its directory is: a crash would otherwise bring the
  // old file back. A directory that cannot be synced (some file systems) is no error.
  const UniqueFd here(dir_ == AT_FDCWD ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
  const int dir = here ? here.get() : dir_;
  if (dir >= 0) ::fsync(dir);
  return 0;
}

int PosixFileSystem::Remove(std::string_view name) {
  if (const int err = NameError(name); err != 0) return err;
  return ::unlinkat(dir_, std::string(name).c_str(), 0) == 0 ? 0 : errno;
}

}  // namespace appform
