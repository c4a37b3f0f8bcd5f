// The signal table and its handlers. Handlers only set flags and wake whoever waits through a
// pipe, or hand the display back and die; what they touch is lock-free atomics, descriptors and
// the display's hook, all set before a signal can need them.
#include "platform/process/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "pc/unique_fd.h"
#include "platform/process/host.h"

namespace appform {

using enum SignalAction;

const SignalRow kSignalTable[] = {
    {SIGWINCH, kResize}, {SIGTSTP, kSuspend},
    {SIGCONT, kResume},  {SIGINT, kBreak},  // as DOS's own Ctrl-C exit: code 255
    {SIGHUP, kEnd},      {SIGTERM, kEnd},
    {SIGQUIT, kEnd},     {SIGUSR1, kEnd},
    {SIGUSR2, kEnd},     {SIGALRM, kEnd},
    {SIGVTALRM, kEnd},   {SIGPROF, kEnd},
    {SIGXCPU, kEnd},  // the soft CPU limit; the hard one kills outright
    {SIGIO, kEnd},       {SIGPWR, kEnd},
    {SIGSTKFLT, kEnd},   {kRealTimeSignals, kEnd},
    {SIGSEGV, kCrash},   {SIGBUS, kCrash},
    {SIGFPE, kCrash},    {SIGILL, kCrash},
    {SIGABRT, kCrash},   {SIGTRAP, kCrash},
    {SIGSYS, kCrash},    {SIGPIPE, kIgnore},  // a write into a closed pipe fails with EPIPE
    {SIGXFSZ, kIgnore},  // a write past the file-size limit fails with EFBIG: error 101
    {SIGKILL, kDefault}, {SIGSTOP, kDefault},
    {SIGTTIN, kDefault},  // stops a program in the background until it is brought back
    {SIGTTOU, kDefault}, {SIGCHLD, kDefault},
    {SIGURG, kDefault},
};
const size_t kSignalTableSize = std::size(kSignalTable);

SignalAction ActionOf(int sig) {
  for (const SignalRow& row : kSignalTable) {
    if (row.sig == sig) return row.action;
    if (row.sig == kRealTimeSignals && sig >= SIGRTMIN && sig <= SIGRTMAX) return row.action;
  }
  return kDefault;
}

namespace {

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<HandBackHook>::is_always_lock_free);

struct Signals {
  std::atomic<bool> ending{false};  // a kEnd signal came: the next one ends at once
  std::atomic<int> resize{0}, suspend{0}, resume{0}, brk{0}, end_signal{0};
  std::atomic<HandBackHook> hand_back{nullptr};
  UniqueFd wake_read;
  UniqueFd wake_write;
  SignalAction action[_NSIG] = {};
  bool taken[_NSIG] = {};
  struct sigaction old[_NSIG] = {};
};
Signals g;

void Wake() {
  const int saved_errno = errno;
  if (g.wake_write.valid()) {
    const char b = 0;
    [[maybe_unused]] ssize_t r = ::write(g.wake_write.get(), &b, 1);
  }
  errno = saved_errno;
}

[[noreturn]] void DieOf(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::raise(sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);  // delivered here, with its default action
  ::_exit(128 + sig);                              // a signal whose default is to go on
}

void OnSignal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  SignalAction action = g.action[sig];
  // A crash signal sent by another process is no fault of ours: the orderly exit is safe.
  if (action == kCrash && info != nullptr && info->si_code <= 0 && info->si_pid != ::getpid()) {
    action = kEnd;
  }
  switch (action) {
    case kResize:
      g.resize = 1;
      break;
    case kSuspend:
      g.suspend = 1;
      break;
    case kResume:
      g.resume = 1;
      break;
    case kBreak:
      g.brk = 1;
      break;
    case kEnd:
      if (g.ending.exchange(true)) {  // asked again while the orderly exit is under way
        EmergencyHandBack();
        DieOf(sig);
      }
      g.end_signal = sig;
      break;
    case kCrash:
      EmergencyHandBack();
      DieOf(sig);
    case kIgnore:
    case kDefault:
      break;
  }
  Wake();
  errno = saved_errno;
}

sigset_t TakenSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s = 1; s < _NSIG; ++s) {
    if (g.taken[s]) sigaddset(&set, s);
  }
  return set;
}

}  // namespace

sigset_t HandledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s = 1; s < _NSIG; ++s) {
    const SignalAction a = ActionOf(s);
    if (a != kDefault && a != kIgnore) sigaddset(&set, s);
  }
  return set;
}

bool InstallSignals(std::string& error) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) < 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  g.wake_read.Reset(pipe_fds[0]);
  g.wake_write.Reset(pipe_fds[1]);
  for (auto* flag : {&g.resize, &g.suspend, &g.resume, &g.brk, &g.end_signal}) *flag = 0;
  g.ending = false;
  for (int s = 1; s < _NSIG; ++s) {
    g.action[s] = ActionOf(s);
    g.taken[s] = g.action[s] != kDefault;
  }
  const sigset_t handled = TakenSignals();
  sigset_t old_mask;
  ::pthread_sigmask(SIG_BLOCK, &handled, &old_mask);
  for (int s = 1; s < _NSIG; ++s) {
    if (!g.taken[s]) continue;
    struct sigaction sa {};
    if (g.action[s] == kIgnore) {
      sa.sa_handler = SIG_IGN;
    } else {
      sa.sa_sigaction = &OnSignal;
      sa.sa_flags = SA_SIGINFO | SA_RESTART;
    }
    sa.sa_mask = handled;  // one handler at a time: a hand-back is never cut into by another
    ::sigaction(s, &sa, &g.old[s]);
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return true;
}

void RemoveSignals() {
  const sigset_t handled = TakenSignals();
  sigset_t old_mask;
  ::pthread_sigmask(SIG_BLOCK, &handled, &old_mask);
  for (int s = 1; s < _NSIG; ++s) {
    if (g.taken[s]) ::sigaction(s, &g.old[s], nullptr);
    g.taken[s] = false;
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  g.wake_read.Reset();
  g.wake_write.Reset();
}

void SetHandBackHook(HandBackHook hook) {
  g.hand_back = hook;
}

void RunHandBackHook() {
  if (const HandBackHook hook = g.hand_back.load()) hook();  // each hook does its work once
}

int HostWakeFd() {
  return g.wake_read.get();
}

void DrainHostWake() {
  char drain[64];
  while (g.wake_read.valid() && ::read(g.wake_read.get(), drain, sizeof drain) > 0) {
  }
}

SignalEvents TakeSignalEvents() {
  SignalEvents e;
  e.resize = g.resize.exchange(0) != 0;
  e.suspend = g.suspend.exchange(0) != 0;
  e.resume = g.resume.exchange(0) != 0;
  e.brk = g.brk.exchange(0) != 0;
  e.end_signal = g.end_signal.exchange(0);
  return e;
}

}  // namespace appform
