// The signal table and its handlers: each signal of this system turned into a flag and a wake-up,
// or into the display's hand-back and death. What a handler may touch is prepared before any
// signal can need it.
#pragma once

#include <signal.h>

#include <cstddef>
#include <string>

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
SignalEvents TakeSignalEvents();

// The display's own hand-back from anywhere (a crash, a second ending signal, std::terminate,
// exit(), a failed check): async-signal-safe, and harmless when there is nothing to hand back.
// nullptr: no display holds anything.
using HandBackHook = void (*)();
void SetHandBackHook(HandBackHook hook);
// Runs the hook set, if any. Async-signal-safe.
void RunHandBackHook();

// Readable when a handler has flagged something: a device waits on it beside its own input, so
// no signal can be missed between a test of the flags and the wait.
int HostWakeFd();
// Empties the wake pipe; called when a wait found it readable.
void DrainHostWake();

// Every signal the table acts on (all but kDefault): a thread of ours blocks them before it
// starts, so that every handler runs on the program's own thread.
sigset_t HandledSignals();

// The handlers in place (every row of the table), with the wake pipe. False (and why) on failure.
bool InstallSignals(std::string& error);
// The actions as they were before; the wake pipe closed.
void RemoveSignals();

}  // namespace appform
