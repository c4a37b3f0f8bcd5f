// Threads of our own never take the program's signals: each is started with every signal
// blocked but the faults (they belong to the thread that causes them), so that no handler runs
// on it, even in the moment before it could block them itself. Threads that libraries start
// from it (a sound server's loop) inherit the mask.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace appform {

inline sigset_t SignalsOffOurThreads() {
  sigset_t set;
  sigfillset(&set);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&set, sig);
  return set;
}

template <typename F, typename... Args>
std::thread StartQuietThread(F&& f, Args&&... args) {
  const sigset_t block = SignalsOffOurThreads();
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, &block, &mask);
  std::thread thread(std::forward<F>(f), std::forward<Args>(args)...);
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  return thread;
}

}  // namespace appform
