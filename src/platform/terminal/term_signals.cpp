// The guard's state is what a signal handler may touch: lock-free atomics, descriptors and the
// bytes and settings of the hand-back, all prepared before the terminal is taken.
#include "platform/terminal/term_signals.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "pc/fd_io.h"

namespace appform {
namespace {

constexpr int kEmergencyWaitMs = 100;

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<const std::atomic<bool>*>::is_always_lock_free);

struct Guard {
  std::atomic<bool> installed{false};
  std::atomic<bool> armed{false};
  std::atomic<const std::atomic<bool>*> frame_open{nullptr};
  int tty_fd = -1;
  int out_fd = -1;
  termios saved{};
  char bytes[kHandBackCapacity] = {};
  size_t bytes_len = 0;
  char in_frame_bytes[kHandBackCapacity] = {};
  size_t in_frame_len = 0;
};
Guard g;

// Blocks the signals the host handles in this thread while state the handlers read is changed.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s = 1; s < _NSIG; ++s) {
      if (ActionOf(s) != SignalAction::kDefault && ActionOf(s) != SignalAction::kIgnore) {
        sigaddset(&set, s);
      }
    }
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// The bytes (each write waits at most about 100 ms for the terminal), then the settings
// (TCSANOW). Async-signal-safe; does nothing twice.
void HandBackFromAnywhere() {
  if (!g.armed.exchange(false)) return;
  // What the terminal's queue still holds of the frames is dropped; the bytes start with CAN.
  ::tcflush(g.tty_fd, TCOFLUSH);
  // A frame cut short left its synchronized output open: that hand-back closes it first.
  const std::atomic<bool>* open = g.frame_open.load();
  if (open != nullptr && open->load()) {
    WriteFullyWithin(g.out_fd, g.in_frame_bytes, g.in_frame_len, kEmergencyWaitMs);
  } else {
    WriteFullyWithin(g.out_fd, g.bytes, g.bytes_len, kEmergencyWaitMs);
  }
  while (::tcsetattr(g.tty_fd, TCSANOW, &g.saved) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool InstallTerminalGuard(int tty_fd, int out_fd, int err_fd, std::string& error) {
  if (g.installed.exchange(true)) {
    FailCheck("one terminal device per process: a second was opened while the first is in use");
  }
  if (!InstallHost(err_fd, error)) {
    g.installed = false;
    return false;
  }
  g.tty_fd = tty_fd;
  g.out_fd = out_fd;
  g.frame_open = nullptr;
  g.armed = false;
  SetHandBackHook(&HandBackFromAnywhere);
  return true;
}

void RemoveTerminalGuard() {
  if (!g.installed) return;
  HandBackFromAnywhere();  // nothing to do when the device has handed the terminal back
  SetHandBackHook(nullptr);
  RemoveHost();
  g.installed = false;
}

bool ArmHandBack(std::string_view bytes, std::string_view in_frame_bytes, const termios& saved,
                 std::string& error) {
  const size_t size = std::max(bytes.size(), in_frame_bytes.size());
  if (size > kHandBackCapacity) {
    error = "the terminal's hand-back takes " + std::to_string(size) + " bytes, more than the " +
            std::to_string(kHandBackCapacity) + " kept for it";
    return false;
  }
  SignalsBlocked blocked;
  g.armed = false;
  std::memcpy(g.bytes, bytes.data(), bytes.size());
  g.bytes_len = bytes.size();
  std::memcpy(g.in_frame_bytes, in_frame_bytes.data(), in_frame_bytes.size());
  g.in_frame_len = in_frame_bytes.size();
  g.saved = saved;
  g.armed = true;
  return true;
}

void SetFrameOpenFlag(const std::atomic<bool>* open) {
  g.frame_open.store(open);
}

void HandBackSettings(bool drain) {
  SignalsBlocked blocked;
  if (!g.armed.exchange(false)) return;
  while (::tcsetattr(g.tty_fd, drain ? TCSADRAIN : TCSANOW, &g.saved) < 0 && errno == EINTR) {
  }
}

}  // namespace appform
