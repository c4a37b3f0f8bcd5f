// The terminal device: raw mode on the user's terminal, frames from the renderer in one write
// each, keys through the decoder, and the signals a terminal program lives with.
//
// Raw mode switches ISIG off, so Ctrl-C arrives as byte 3 (the Ctrl-Break key) and Ctrl-Z as
// byte 26, which suspends: the terminal is handed back, then SIGSTOP; on resume the settings are
// read again, raw mode, size, and a full repaint. A SIGTSTP from elsewhere does the same, and an
// outside SIGINT counts as Ctrl-Break. SIGTERM, SIGHUP and SIGQUIT (and a terminal that went
// away) end the program through the orderly exit at the next wait, so the exit hooks run and the
// terminal is handed back there; a second one while that is under way, or a crash signal, hands
// the terminal back at once from the handler and dies of the signal.
//
// Signal handlers only set flags and write a byte to a pipe that every wait polls alongside the
// terminal, so a signal can never be missed between a flag test and poll(). The terminal is
// never put into non-blocking mode: it is shared with the shell.
//
// While the screen is up, standard error (when it is the terminal) points at an unlinked
// temporary file, so that nothing a library prints lands on the screen; what was caught is
// copied to the real standard error once the terminal is handed back.
#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

#include "pc/poll_backoff.h"
#include "platform/key_decoder.h"
#include "platform/term_caps.h"
#include "platform/term_renderer.h"

namespace appform {
namespace {

constexpr int kInFd = STDIN_FILENO;
constexpr int kOutFd = STDOUT_FILENO;
constexpr size_t kMaxCaughtStderr = 1 << 20;

// What the signal handlers may touch: flags, and what handing the terminal back takes.
struct SignalShared {
  volatile sig_atomic_t winch = 0;
  volatile sig_atomic_t tstp = 0;
  volatile sig_atomic_t cont = 0;
  volatile sig_atomic_t intr = 0;
  volatile sig_atomic_t term_sig = 0;
  volatile sig_atomic_t active = 0;  // the terminal is ours: hand it back before dying
  int wake_read = -1;
  int wake_write = -1;
  termios saved{};
  char restore[64] = {};
  size_t restore_len = 0;
  int real_stderr = -1;
  int caught_stderr = -1;
};
SignalShared g_sig;

std::terminate_handler g_old_terminate = nullptr;

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kAllSignals[] = {SIGWINCH, SIGTSTP, SIGCONT, SIGINT, SIGTERM, SIGHUP,
                               SIGQUIT,  SIGSEGV, SIGBUS,  SIGFPE, SIGILL,  SIGABRT};
struct sigaction g_old_actions[std::size(kAllSignals)];

void RawWrite(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void Wake() {
  const int saved_errno = errno;
  if (g_sig.wake_write >= 0) {
    const char b = 0;
    [[maybe_unused]] ssize_t r = ::write(g_sig.wake_write, &b, 1);
  }
  errno = saved_errno;
}

// Puts standard error back and shows what was caught. Async-signal-safe.
void RestoreStderr() {
  if (g_sig.real_stderr < 0) return;
  ::dup2(g_sig.real_stderr, STDERR_FILENO);
  const int caught = g_sig.caught_stderr;
  if (caught >= 0 && ::lseek(caught, 0, SEEK_SET) == 0) {
    char buf[4096];
    size_t total = 0;
    ssize_t n;
    while (total < kMaxCaughtStderr && (n = ::read(caught, buf, sizeof buf)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      RawWrite(STDERR_FILENO, buf, static_cast<size_t>(n));
      total += static_cast<size_t>(n);
    }
  }
  ::close(g_sig.real_stderr);
  if (caught >= 0) ::close(caught);
  g_sig.real_stderr = -1;
  g_sig.caught_stderr = -1;
}

// The terminal handed back from a handler: the precomputed bytes, the saved settings.
void EmergencyHandBack() {
  if (g_sig.active) {
    g_sig.active = 0;
    RawWrite(kOutFd, g_sig.restore, g_sig.restore_len);
    while (::tcsetattr(kInFd, TCSADRAIN, &g_sig.saved) < 0 && errno == EINTR) {
    }
  }
  RestoreStderr();
}

void OnFlagSignal(int sig) {
  switch (sig) {
    case SIGWINCH:
      g_sig.winch = 1;
      break;
    case SIGTSTP:
      g_sig.tstp = 1;
      break;
    case SIGCONT:
      g_sig.cont = 1;
      break;
    case SIGINT:
      g_sig.intr = 1;
      break;
    default:
      break;
  }
  Wake();
}

void OnEndSignal(int sig) {
  if (g_sig.term_sig == 0) {
    g_sig.term_sig = sig;
    Wake();
    return;
  }
  // Asked again while the orderly exit has not come to it: end now.
  EmergencyHandBack();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void OnCrashSignal(int sig) {
  // SA_RESETHAND has put the default action back; SA_NODEFER lets the raise take effect here.
  EmergencyHandBack();
  ::raise(sig);
}

void OnTerminate() {
  EmergencyHandBack();
  if (g_old_terminate != nullptr) g_old_terminate();
  std::abort();
}

void OnProcessExit() {
  EmergencyHandBack();
}

void InstallHandlers() {
  for (size_t i = 0; i < std::size(kAllSignals); ++i) {
    const int sig = kAllSignals[i];
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    bool crash = false;
    for (int s : kCrashSignals) crash = crash || s == sig;
    bool end = false;
    for (int s : kEndSignals) end = end || s == sig;
    if (crash) {
      sa.sa_handler = OnCrashSignal;
      sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    } else {
      sa.sa_handler = end ? OnEndSignal : OnFlagSignal;
      sa.sa_flags = SA_RESTART;
    }
    ::sigaction(sig, &sa, &g_old_actions[i]);
  }
}

void RestoreHandlers() {
  for (size_t i = 0; i < std::size(kAllSignals); ++i) {
    ::sigaction(kAllSignals[i], &g_old_actions[i], nullptr);
  }
}

// Blocks the handled signals while state they read is changed.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kAllSignals) sigaddset(&set, s);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

termios MakeRaw(termios t) {
  // As cfmakeraw; every other setting stays as found.
  t.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

void SetTermios(const termios& t) {
  while (::tcsetattr(kInFd, TCSADRAIN, &t) < 0 && errno == EINTR) {
  }
}

int OpenCatchFile() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == 0) dir = "/tmp";
  int fd = -1;
#ifdef O_TMPFILE
  fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string path = std::string(dir) + "/appform-stderr-XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

class TerminalDevice final : public ConsoleDevice, private KeyDecoder::Output {
 public:
  explicit TerminalDevice(TermStyle style) : renderer_(style) {}
  ~TerminalDevice() override { Release(); }

  bool Open(std::string& error);

  void Present(const TextScreen& screen, const Dac& dac) override;
  void Sleep(unsigned ms, KeySink& sink) override;
  void Poll(KeySink& sink, bool block) override;
  void Release() override;

 private:
  // KeyDecoder::Output
  void Key(PcKey key) override {
    sink_->PushKey(key);
    ++delivered_;
  }
  void Break() override {
    sink_->SetBreak();
    sink_->PushKey({0, 0});
    ++delivered_;
  }
  void Suspend() override { suspend_requested_ = true; }

  uint64_t NowMs() const {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start_)
                                     .count());
  }
  bool BlinkDue() const {
    const uint64_t next = renderer_.NextBlinkMs(last_draw_ms_);
    return next != UINT64_MAX && next <= NowMs();
  }
  // One wait of at most `max_ms` (-1: no limit) for input, a signal, a key timing out or a blink.
  void Pump(KeySink& sink, int max_ms);
  void ReadInput();
  // Acts on what the handlers flagged; with a sink, also on what ends or suspends the program.
  void HandleSignals(KeySink* sink, bool draw = true);
  void DoSuspend();
  void Resume();
  void UpdateSize();
  void Draw();
  void WriteAll(std::string_view bytes);
  void HandBack(bool park_at_bottom);

  KeyDecoder decoder_;
  TermRenderer renderer_;
  PollBackoff backoff_;
  void ResetBackoff() {
    backoff_.Reset();
    poll_wait_ms_ = 0;
  }
  unsigned poll_wait_ms_ = 0;  // how long the next non-blocking poll may wait
  KeySink* sink_ = nullptr;
  int delivered_ = 0;
  bool suspend_requested_ = false;
  bool repaint_due_ = false;
  bool hung_up_ = false;
  bool exit_asked_ = false;

  TextScreen last_screen_;
  Dac last_dac_;
  bool have_frame_ = false;
  uint64_t last_draw_ms_ = 0;

  termios saved_{};
  termios raw_{};
  bool taken_ = false;
  bool released_ = false;
  bool opened_ = false;

  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  uint64_t last_input_clock_ms_ = 0;
  std::string out_;
};

bool TerminalDevice::Open(std::string& error) {
  const bool in_tty = ::isatty(kInFd) == 1;
  const bool out_tty = ::isatty(kOutFd) == 1;
  if (!in_tty || !out_tty) {
    error = !in_tty && !out_tty ? "standard input and output are not a terminal"
            : !in_tty           ? "standard input is not a terminal"
                                : "standard output is not a terminal";
    return false;
  }
  if (::tcgetattr(kInFd, &saved_) < 0) {
    error = std::string("cannot read the terminal settings: ") + std::strerror(errno);
    return false;
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) < 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  opened_ = true;
  raw_ = MakeRaw(saved_);
  UpdateSize();
  {
    const std::string restore = renderer_.HandBackBytes();
    SignalsBlocked blocked;
    for (volatile sig_atomic_t* flag :
         {&g_sig.winch, &g_sig.tstp, &g_sig.cont, &g_sig.intr, &g_sig.term_sig}) {
      *flag = 0;
    }
    g_sig.wake_read = pipe_fds[0];
    g_sig.wake_write = pipe_fds[1];
    g_sig.saved = saved_;
    g_sig.restore_len = std::min(restore.size(), sizeof g_sig.restore);
    std::memcpy(g_sig.restore, restore.data(), g_sig.restore_len);
    InstallHandlers();
    g_old_terminate = std::set_terminate(OnTerminate);
    static bool at_exit_registered = false;
    if (!at_exit_registered) std::atexit(OnProcessExit);
    at_exit_registered = true;

    if (::isatty(STDERR_FILENO) == 1) {
      const int real = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
      const int caught = real >= 0 ? OpenCatchFile() : -1;
      if (caught >= 0) {
        ::dup2(caught, STDERR_FILENO);
        g_sig.real_stderr = real;
        g_sig.caught_stderr = caught;
      } else if (real >= 0) {
        ::close(real);
      }
    }
    SetTermios(raw_);
    taken_ = true;
    g_sig.active = 1;
  }
  WriteAll(renderer_.SetUpBytes());
  return true;
}

void TerminalDevice::UpdateSize() {
  winsize ws{};
  if (::ioctl(kOutFd, TIOCGWINSZ, &ws) == 0) {
    renderer_.SetSize(ws.ws_col, ws.ws_row);
  }
}

void TerminalDevice::WriteAll(std::string_view bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0 && !hung_up_) {
    const ssize_t w = ::write(kOutFd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Someone else made the shared terminal non-blocking; wait until it takes more.
        pollfd pfd{kOutFd, POLLOUT, 0};
        ::poll(&pfd, 1, 100);
        continue;
      }
      hung_up_ = true;  // the terminal went away
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void TerminalDevice::Draw() {
  if (released_ || !taken_ || !have_frame_) return;
  const uint64_t now = NowMs();
  out_.clear();
  renderer_.Render(last_screen_, last_dac_, now, out_);
  WriteAll(out_);
  last_draw_ms_ = now;
  repaint_due_ = false;
}

void TerminalDevice::Present(const TextScreen& screen, const Dac& dac) {
  if (released_) return;
  HandleSignals(nullptr, false);
  const bool same = have_frame_ && screen.cells == last_screen_.cells &&
                    screen.col == last_screen_.col && screen.row == last_screen_.row &&
                    screen.cursor_shape == last_screen_.cursor_shape &&
                    screen.bells == last_screen_.bells && dac.entry == last_dac_.entry;
  if (!same) {
    last_screen_ = screen;
    last_dac_ = dac;
    have_frame_ = true;
    Draw();
  } else if (repaint_due_ || BlinkDue()) {
    Draw();
  }
}

void TerminalDevice::ReadInput() {
  uint8_t buf[4096];
  const ssize_t n = ::read(kInFd, buf, sizeof buf);
  if (n > 0) {
    decoder_.Feed(buf, static_cast<size_t>(n), *this);
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
    hung_up_ = true;
  }
}

void TerminalDevice::Pump(KeySink& sink, int max_ms) {
  sink_ = &sink;
  HandleSignals(&sink);

  int wait = max_ms;
  auto limit = [&wait](int ms) {
    if (ms >= 0 && (wait < 0 || ms < wait)) wait = ms;
  };
  limit(decoder_.MsUntilTimeout());
  const uint64_t now = NowMs();
  const uint64_t blink = have_frame_ ? renderer_.NextBlinkMs(last_draw_ms_) : UINT64_MAX;
  if (blink != UINT64_MAX) limit(blink > now ? static_cast<int>(blink - now) : 0);

  pollfd fds[2] = {{hung_up_ || !taken_ ? -1 : kInFd, POLLIN, 0}, {g_sig.wake_read, POLLIN, 0}};
  const int ready = ::poll(fds, 2, wait);
  if (ready > 0 && (fds[1].revents & POLLIN)) {
    char drain[64];
    while (::read(g_sig.wake_read, drain, sizeof drain) > 0) {
    }
  }
  const uint64_t after = NowMs();
  decoder_.Elapse(static_cast<unsigned>(after - last_input_clock_ms_), *this);
  last_input_clock_ms_ = after;
  if (ready > 0 && fds[0].fd >= 0) {
    if (fds[0].revents & POLLIN) {
      ReadInput();
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      hung_up_ = true;
    }
  }

  HandleSignals(&sink);
  if (suspend_requested_) DoSuspend();
  if (repaint_due_ || (have_frame_ && BlinkDue())) Draw();
}

void TerminalDevice::HandleSignals(KeySink* sink, bool draw) {
  if (g_sig.winch) {
    g_sig.winch = 0;
    UpdateSize();
    repaint_due_ = true;
  }
  if (g_sig.cont) {
    g_sig.cont = 0;
    Resume();
  }
  if (sink != nullptr) {
    if (g_sig.intr) {  // an outside SIGINT: as Ctrl-C
      g_sig.intr = 0;
      sink->SetBreak();
      sink->PushKey({0, 0});
      ++delivered_;
    }
    if (g_sig.tstp) {
      g_sig.tstp = 0;
      suspend_requested_ = true;
    }
    if (!exit_asked_ && (g_sig.term_sig != 0 || hung_up_)) {
      exit_asked_ = true;
      sink->EndProgram(128 + (g_sig.term_sig != 0 ? g_sig.term_sig : SIGHUP));
    }
  }
  if (draw && repaint_due_) Draw();
}

void TerminalDevice::HandBack(bool park_at_bottom) {
  if (!taken_) return;
  out_.clear();
  if (park_at_bottom) {
    out_ += "\x1b[";
    out_ += std::to_string(renderer_.rows());
    out_ += 'H';
  } else {
    renderer_.AppendParkCursor(out_);
  }
  out_ += renderer_.HandBackBytes();
  WriteAll(out_);
  {
    SignalsBlocked blocked;
    g_sig.active = 0;
    SetTermios(saved_);
    taken_ = false;
  }
}

void TerminalDevice::DoSuspend() {
  suspend_requested_ = false;
  if (!taken_) return;
  HandBack(true);  // the shell's "Stopped" goes below the screen
  ::raise(SIGSTOP);
  // Continued: the SIGCONT flag is this resume.
  g_sig.cont = 0;
  Resume();
}

void TerminalDevice::Resume() {
  if (released_) return;
  termios now{};
  if (::tcgetattr(kInFd, &now) == 0 && !SameTermios(now, raw_)) {
    // The settings as the shell left them are the ones to hand back from now on.
    saved_ = now;
    raw_ = MakeRaw(saved_);
  }
  {
    SignalsBlocked blocked;
    g_sig.saved = saved_;
    SetTermios(raw_);
    taken_ = true;
    g_sig.active = 1;
  }
  WriteAll("\x1b[?7l");  // autowrap off again
  UpdateSize();
  renderer_.Invalidate();
  repaint_due_ = true;
}

void TerminalDevice::Sleep(unsigned ms, KeySink& sink) {
  const uint64_t deadline = NowMs() + ms;
  uint64_t now = NowMs();
  do {
    Pump(sink, static_cast<int>(deadline > now ? deadline - now : 0));
    now = NowMs();
  } while (now < deadline);
  ResetBackoff();
}

void TerminalDevice::Poll(KeySink& sink, bool block) {
  delivered_ = 0;
  if (!block) {
    // One poll() per call: free while keys came lately, else the back-off's short wait, and a
    // longer one once the loop has idled for a while. Every wait still ends at once on a key, a
    // signal, the Escape timeout or a blink phase, so the length costs no latency; it only sets
    // how often an idle loop wakes (each wake-up costs some 20 us of CPU).
    Pump(sink, static_cast<int>(poll_wait_ms_));
    if (delivered_ > 0) {
      ResetBackoff();
    } else {
      poll_wait_ms_ = backoff_.OnEmptyPoll();
    }
    return;
  }
  while (delivered_ == 0) Pump(sink, -1);
  ResetBackoff();
}

void TerminalDevice::Release() {
  if (released_ || !opened_) return;
  HandBack(false);
  released_ = true;
  SignalsBlocked blocked;
  RestoreStderr();
  RestoreHandlers();
  std::set_terminate(g_old_terminate);
  ::close(g_sig.wake_read);
  ::close(g_sig.wake_write);
  g_sig.wake_read = g_sig.wake_write = -1;
}

}  // namespace

std::unique_ptr<ConsoleDevice> OpenTerminal(std::string& error) {
  auto device = std::make_unique<TerminalDevice>(DetectTermStyle());
  if (!device->Open(error)) return nullptr;
  return device;
}

}  // namespace appform
