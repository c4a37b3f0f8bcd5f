// Files in one directory through the *at calls: a name is one path component, looked at with
// lstat, created with O_EXCL and O_NOFOLLOW and put in place with rename, or opened as it is
// with O_NOFOLLOW and emptied.
#include "platform/files/posix_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pc/unique_fd.h"

namespace appform {
namespace {

// Whether the file at `path` has extended attributes that a new file would not get by itself:
// anything but the security labels, which the system gives every new file in the directory.
// Where that cannot be told, it is taken to have them.
bool HasExtras(const std::string& path) {
  std::vector<char> names(256);
  ssize_t n;
  while ((n = ::llistxattr(path.c_str(), names.data(), names.size())) < 0) {
    if (errno == ENOTSUP) return false;  // a file system without them
    if (errno != ERANGE) return true;
    const ssize_t need = ::llistxattr(path.c_str(), nullptr, 0);
    if (need < 0) return true;
    names.resize(static_cast<size_t>(need) + 64);
  }
  for (ssize_t i = 0; i < n;) {
    const std::string_view attr(names.data() + i);
    if (attr.rfind("security.", 0) != 0) return true;
    i += static_cast<ssize_t>(attr.size()) + 1;
  }
  return false;
}

}  // namespace

int PosixFileSystem::Inspect(std::string_view name, FileFacts& facts) {
  facts = {};
  if (const int err = FileNameError(name); err != 0) return err;
  const std::string path(name);
  struct stat st;
  if (::fstatat(dir_, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  if (!S_ISREG(st.st_mode)) return EACCES;
  facts.exists = true;
  facts.links = static_cast<unsigned>(st.st_nlink);
  // The kernel's own answer for the effective user, its groups and the file's access list.
  if (::faccessat(dir_, path.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    facts.write_error = errno;
  }
  // The attribute calls take a path: through the directory's descriptor where it is not ours.
  facts.extras =
      HasExtras(dir_ == AT_FDCWD ? path : "/proc/self/fd/" + std::to_string(dir_) + "/" + path);
  return 0;
}

int PosixFileSystem::CreateNew(std::string_view name, int& handle) {
  handle = -1;
  if (const int err = FileNameError(name); err != 0) return err;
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

int PosixFileSystem::TakeAttributes(int handle, std::string_view name) {
  if (const int err = FileNameError(name); err != 0) return err;
  struct stat old, now;
  if (::fstatat(dir_, std::string(name).c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISREG(old.st_mode)) return EACCES;
  if (::fstat(handle, &now) != 0) return errno;
  // The owner first: a change of owner clears the set-id bits that the mode then puts back.
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      ::fchown(handle, old.st_uid, old.st_gid) != 0) {
    return errno;
  }
  if (::fchmod(handle, old.st_mode & 07777) != 0) return errno;
  // The system may drop a bit quietly (the set-group-id one outside the group).
  if (::fstat(handle, &now) != 0) return errno;
  const bool same = now.st_uid == old.st_uid && now.st_gid == old.st_gid &&
                    (now.st_mode & 07777) == (old.st_mode & 07777);
  return same ? 0 : EPERM;
}

int PosixFileSystem::OpenExisting(std::string_view name, int& handle) {
  handle = -1;
  if (const int err = FileNameError(name); err != 0) return err;
  const std::string path(name);
  int fd;
  do {
    fd = ::openat(dir_, path.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ELOOP ? EACCES : errno;  // a link put there meanwhile
  UniqueFd file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EACCES;  // a FIFO or a device put there meanwhile
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  handle = file.Release();
  return 0;
}

int PosixFileSystem::Truncate(int handle) {
  while (::ftruncate(handle, 0) != 0) {
    if (errno != EINTR) return errno;
  }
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
  if (const int err = FileNameError(from); err != 0) return err;
  if (const int err = FileNameError(to); err != 0) return err;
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
  if (const int err = FileNameError(name); err != 0) return err;
  return ::unlinkat(dir_, std::string(name).c_str(), 0) == 0 ? 0 : errno;
}

}  // namespace appform
