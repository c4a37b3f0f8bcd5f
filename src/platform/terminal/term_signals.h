// The terminal's guard for every way out that passes the device by: the signal table and its
// handlers, the hand-back from a handler (or from std::terminate, exit(), a sanitizer's report
// or a failed check), and standard error caught while the screen is up. One per process.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace appform {

// What a signal does while the terminal is taken.
enum class SignalAction {
  kResize,   // read the terminal's size again and repaint
  kSuspend,  // hand the terminal back and stop, as Ctrl-Z
  kResume,   // take the terminal again: settings, raw mode, size, a full repaint
  kBreak,    // as Ctrl-C: the Ctrl-Break key
  kEnd,      // the orderly exit with 128 + its number at the next wait; a second one while that
             // is under way hands the terminal back at once and dies of the signal
  kCrash,    // the program's own fault: the terminal handed back at once, then it dies of the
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

// The hand-back a handler writes is kept in a buffer of its own, filled before the terminal is
// taken: cursor shape, keypad mode, 16 palette entries as OSC 4 (21 bytes each at most) and the
// modes take some 600 bytes at most.
inline constexpr size_t kHandBackCapacity = 1024;

// Takes the process's signals (every row of the table), std::terminate, exit() and a sanitizer's
// death for the terminal on `tty_fd` (settings) and `out_fd` (bytes); with `err_fd` >= 0 also
// standard error, pointed at an unlinked file until the guard is removed. A second guard while
// one is up is a fault of the program: it ends with a message. False (and why) on failure.
bool InstallTerminalGuard(int tty_fd, int out_fd, int err_fd, std::string& error);
// Puts back what the guard took. Standard error: what libraries wrote to it meanwhile is shown
// only when APPFORM_DEBUG is set (and not "0"), or when a sanitizer ends the process (its report
// is among it).
void RemoveTerminalGuard();

// The terminal is the program's: a handler hands it back with `bytes` and `saved`, or with
// `in_frame_bytes` while a frame is open (they close its synchronized output first). Both are
// prepared here, so that the handler only chooses. The bytes must fit kHandBackCapacity: false
// (and why) otherwise, so that start-up fails loudly instead of a hand-back cut short.
bool ArmHandBack(std::string_view bytes, std::string_view in_frame_bytes, const termios& saved,
                 std::string& error);
inline bool ArmHandBack(std::string_view bytes, const termios& saved, std::string& error) {
  return ArmHandBack(bytes, bytes, saved, error);
}
// A frame's bytes are on their way (true) or all gone out (false). Lock-free; cleared by each
// hand-back.
void SetFrameOpen(bool open);
bool FrameOpen();
// The orderly hand-back's last step: the saved settings put back (after what was written has
// gone out), and the handlers have nothing to hand back any more.
void HandBackSettings();

// Readable when a handler has flagged something: the device polls it beside the terminal, so no
// signal can be missed between a test of the flags and the wait.
int GuardWakeFd();
// Empties the wake pipe; called when a wait found it readable (not at every wait: an idle loop
// would pay a failed read for each).
void DrainGuardWake();
SignalEvents TakeSignalEvents();

// The hand-back from anywhere: the bytes (each write waits at most about 100 ms for the
// terminal), the settings (TCSANOW), standard error. Async-signal-safe; does nothing twice.
void EmergencyHandBack();

// The real standard error, kept on a descriptor of its own while the guard is up: where the
// program's own messages go.
int ProgramErrorFd();

// A fault of the program: the terminal handed back, `message` on the real standard error, then
// abort(). For checks that stay on in every build.
[[noreturn]] void FailCheck(std::string_view message);

}  // namespace appform
