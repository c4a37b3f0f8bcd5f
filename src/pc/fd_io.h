// Writing a whole buffer to a descriptor: the one loop over short writes and EINTR. What an
// error means (a terminal gone, a full disk, a pipe that is not read) is the caller's to decide.
#pragma once

#include <cstddef>
#include <string_view>

namespace appform {

struct WriteResult {
  size_t written = 0;  // bytes that went out, in order, before the error
  int error = 0;       // 0 when every byte went out; else the errno of the write that failed
  bool ok() const { return error == 0; }
};

// Writes all `n` bytes, retrying after short writes and EINTR. EAGAIN is returned like any
// other error, so that a caller can wait in its own way. A write that stores nothing and reports
// no error (a device that takes no more) comes back as ENOSPC. Async-signal-safe.
WriteResult WriteFully(int fd, const void* data, size_t n);
inline WriteResult WriteFully(int fd, std::string_view bytes) {
  return WriteFully(fd, bytes.data(), bytes.size());
}

// As WriteFully, for a descriptor that may have stopped taking bytes: before each write it waits
// at most `wait_ms` for the descriptor to become writable and gives up with ETIMEDOUT when it
// does not. Writes go in pieces small enough that a writable terminal takes each without
// blocking. Async-signal-safe: the emergency hand-back writes through it.
WriteResult WriteFullyWithin(int fd, const void* data, size_t n, int wait_ms);

}  // namespace appform
