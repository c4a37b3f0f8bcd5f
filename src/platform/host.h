// The process host: what the whole process shares whichever device shows the screen. It catches
// standard error for the run (libraries' noise never reaches the screen), holds the program's
// own notices until the display is handed back, and turns signals into flags and a wake-up
// through one table; the hand-back of the device holding the display is its one hook.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace appform {

// What a signal does while the host is installed.
enum class SignalAction {
  kResize,   // read the terminal's size again and repaint
  kSuspend,  // hand the display back and stop, as Ctrl-Z, where job control can continue us
  kResume,   // take the display again: settings, raw mode, size, a full repaint
  kBreak,    // as Ctrl-C: the Ctrl-Break key
  kEnd,      // the orderly exit with 128 + its number at the next wait; a second one while that
             // is under way hands the display back at once and dies of the signal
  kCrash,    // the program's own fault: the display handed back at once, then it dies of the
             // signal (a core dump where they are on); sent by another process it is as kEnd
  kIgnore,   // ignored: the system call that raised it fails with its error instead (EFBIG,
             // EPIPE) and the program reports that as it reports any failed write
  kDefault,  // left alone: cannot be caught, stops a program in the background, or is ignored
             // by default
};

struct SignalRow {
  int sig;  // kRealTimeSignals stands for every signal from SIGRTMIN to SIGRTMAX
  SignalAction action;
};
inline constexpr int kRealTimeSignals = -1;

// Every signal of this system, each once.
extern const SignalRow kSignalTable[];
extern const size_t kSignalTableSize;

// The action of one signal number (1..SIGRTMAX); kDefault for one the table does not name.
SignalAction ActionOf(int sig);

// What the handlers have flagged since the last call; the flags are cleared.
struct SignalEvents {
  bool resize = false;
  bool suspend = false;
  bool resume = false;
  bool brk = false;
  int end_signal = 0;  // the first kEnd signal, 0 when none
};

// Takes the process's signals (every row of the table), std::terminate, exit() and a
// sanitizer's death; with `err_fd` >= 0 also standard error, pointed at an unlinked file until
// the host is removed. Installs nest: the outermost one (main's, for the whole run) owns the
// host, an inner one (a device opened in a test) only counts. False (and why) on failure.
bool InstallHost(int err_fd, std::string& error);
// Undoes the matching InstallHost. The outermost puts back what the host took; what libraries
// wrote to standard error meanwhile is shown only when APPFORM_DEBUG is set (and not "0"), or
// when a sanitizer ends the process (its report is among it); then the notices.
void RemoveHost();

// The host for one scope: main holds one for the whole run.
class ProcessHost {
 public:
  ProcessHost() { ok_ = InstallHost(2, error_); }
  ~ProcessHost() {
    if (ok_) RemoveHost();
  }
  ProcessHost(const ProcessHost&) = delete;
  ProcessHost& operator=(const ProcessHost&) = delete;
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  bool ok_ = false;
  std::string error_;
};

// The display's own hand-back from anywhere (a crash, a second ending signal, std::terminate,
// exit(), a failed check): async-signal-safe, and harmless when there is nothing to hand back.
// nullptr: no display holds anything.
using HandBackHook = void (*)();
void SetHandBackHook(HandBackHook hook);

// Readable when a handler has flagged something: a device waits on it beside its own input, so
// no signal can be missed between a test of the flags and the wait.
int HostWakeFd();
// Empties the wake pipe; called when a wait found it readable.
void DrainHostWake();
SignalEvents TakeSignalEvents();

// The program's own words for the user ("appform: " and a line end are added): held while the
// host is installed and written to the real standard error when it is removed, after the
// display has been handed back; written at once when no host is installed.
void AddNotice(std::string_view text);

// The hand-back from anywhere: the display's hook, then standard error put back.
// Async-signal-safe; does nothing twice.
void EmergencyHandBack();

// The real standard error, kept on a descriptor of its own while standard error is caught.
int ProgramErrorFd();

// A fault of the program: the display handed back, `message` on the real standard error, then
// abort(). For checks that stay on in every build.
[[noreturn]] void FailCheck(std::string_view message);

// Job control can continue this process after a stop: its process group is not orphaned (a
// member's parent is in another group of the same session, as a shell is) and it does not lead
// its session. Asked afresh at each suspend: the parent can go away meanwhile.
bool HasJobControl();
// Stops the whole process group as a shell's Ctrl-Z does (SIGTSTP with its default action, so a
// wrapper shell stops too); returns once continued, the host's handler back in place.
void StopProcessGroup();

}  // namespace appform
