// The file system on POSIX: only a regular file in the current directory is ever written.
#pragma once

#include "pc/file_system.h"

namespace appform {

class PosixFileSystem final : public FileSystem {
 public:
  int Create(std::string_view name, int& handle) override;
  int Write(int handle, const void* data, size_t n, size_t& written) override;
  int Close(int handle) override;
};

}  // namespace appform
