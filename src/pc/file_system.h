// The disk as the program's file services reach it: create, write and close a file in the
// current directory. Failures come back as the system's error number (errno); what they mean
// to the program is the caller's business.
#pragma once

#include <cstddef>
#include <string_view>

namespace appform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates the file `name` in the current directory, or empties the regular file of that name.
  // Only a regular file is ever opened: a symbolic link, a FIFO, a device or a socket in its
  // place is refused with EACCES and left exactly as it was, and nothing waits on it. Returns 0
  // and sets `handle`, or the error.
  virtual int Create(std::string_view name, int& handle) = 0;
  // Writes up to `n` bytes; `written` says how many were stored. Returns 0 or the error; an
  // interrupted write is retried, a short one is not.
  virtual int Write(int handle, const void* data, size_t n, size_t& written) = 0;
  // Returns 0 or the error; the handle is gone either way.
  virtual int Close(int handle) = 0;
};

}  // namespace appform
