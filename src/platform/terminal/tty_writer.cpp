// Writing the wire out as the terminal takes it.
#include "platform/terminal/tty_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/terminal/terminal.h"

namespace appform {

void TtyWriter::Open(int out) {
  fd_ = out;
  if (::isatty(out) != 1) return;
  const char* name = ::ttyname(out);
  if (name == nullptr) return;
  UniqueFd fd(::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  struct stat mine {
  }, shared{};
  if (!fd || ::fstat(fd.get(), &mine) != 0 || ::fstat(out, &shared) != 0 ||
      mine.st_rdev != shared.st_rdev) {
    return;  // the name leads elsewhere now: keep to the shared descriptor
  }
  own_ = std::move(fd);
  fd_ = own_.get();
}

void TtyWriter::Close() {
  own_.Reset();
  fd_ = -1;
  Drop();
}

void TtyWriter::Drop() {
  wire_.clear();
  at_ = 0;
}

bool TtyWriter::Push(DeviceClock& clock, FramePacer& pacer, int wait_ms) {
  const uint64_t start = clock.NowMs();
  auto wait_left = [&]() -> int {
    const uint64_t spent = clock.NowMs() - start;
    return spent >= static_cast<uint64_t>(std::max(wait_ms, 0))
               ? 0
               : static_cast<int>(static_cast<uint64_t>(wait_ms) - spent);
  };
  while (!empty()) {
    size_t n = left();
    if (!own_) {
      // The shared descriptor blocks: only pieces the terminal has room for, when it says so.
      // Whether it has room now is no wait: asked directly, the clock's waits stay the waits.
      pollfd pfd{fd_, POLLOUT, 0};
      if (::poll(&pfd, 1, 0) == 0) {
        const int left_ms = wait_left();
        if (left_ms == 0) break;
        clock.Poll(&pfd, 1, std::min(left_ms, 100));
        continue;
      }
      n = std::min(n, kBlockingPiece);
    }
    const ssize_t w = ::write(fd_, wire_.data() + at_, n);
    if (w > 0) {
      at_ += static_cast<size_t>(w);
      pacer.Wrote(clock.NowMs(), static_cast<size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pacer.Refused(clock.NowMs());
      const int left_ms = wait_left();
      if (left_ms == 0) break;
      pollfd pfd{fd_, POLLOUT, 0};
      clock.Poll(&pfd, 1, std::min(left_ms, 100));
      continue;
    }
    // The terminal went away.
    Drop();
    pacer.WireDropped(clock.NowMs());
    return false;
  }
  if (empty()) Drop();  // the buffer starts afresh for the next frame
  return true;
}

}  // namespace appform
