// The write-fully loops.
#include "pc/fd_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace appform {
namespace {

// A terminal reports itself writable while fewer than 256 bytes wait in its output queue and it
// has room: a piece of this size then never blocks.
constexpr size_t kPieceBytes = 256;

}  // namespace

WriteResult WriteFully(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  WriteResult r;
  while (r.written < n) {
    const ssize_t w = ::write(fd, p + r.written, n - r.written);
    if (w < 0) {
      if (errno == EINTR) continue;
      r.error = errno;
      return r;
    }
    if (w == 0) {
      r.error = ENOSPC;
      return r;
    }
    r.written += static_cast<size_t>(w);
  }
  return r;
}

WriteResult WriteFullyWithin(int fd, const void* data, size_t n, int wait_ms) {
  const char* p = static_cast<const char*>(data);
  WriteResult r;
  while (r.written < n) {
    pollfd pfd{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&pfd, 1, wait_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
      r.error = errno;
      return r;
    }
    if (ready == 0 || (pfd.revents & POLLOUT) == 0) {
      r.error = ready == 0 ? ETIMEDOUT : EIO;
      return r;
    }
    const size_t piece = n - r.written < kPieceBytes ? n - r.written : kPieceBytes;
    const WriteResult part = WriteFully(fd, p + r.written, piece);
    r.written += part.written;
    if (!part.ok() && part.error != EAGAIN) {
      r.error = part.error;
      return r;
    }
  }
  return r;
}

}  // namespace appform
