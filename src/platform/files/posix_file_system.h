// The file system on POSIX: one directory (the current one, or one opened for the run), where
// only regular files are ever written and a planted link is never followed.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include "pc/file_system.h"

namespace appform {

class PosixFileSystem final : public FileSystem {
 public:
  // Files in the current directory, with the mode 0644 less the umask.
  PosixFileSystem() = default;
  // Files in the directory open on `dir_fd` (kept open by the caller), each with exactly
  // `file_mode`, whatever the umask.
  PosixFileSystem(int dir_fd, mode_t file_mode) : dir_(dir_fd), mode_(file_mode), exact_(true) {}

  int Inspect(std::string_view name, FileFacts& facts) override;
  int CreateNew(std::string_view name, int& handle) override;
  int TakeAttributes(int handle, std::string_view name) override;
  int OpenExisting(std::string_view name, int& handle) override;
  int Truncate(int handle) override;
  int Write(int handle, const void* data, size_t n, size_t& written) override;
  int Sync(int handle) override;
  int Close(int handle) override;
  int Rename(std::string_view from, std::string_view to) override;
  int Remove(std::string_view name) override;

 private:
  int dir_ = AT_FDCWD;
  mode_t mode_ = 0644;
  bool exact_ = false;
};

}  // namespace appform
