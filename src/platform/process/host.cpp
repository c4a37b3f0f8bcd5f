// Installing the host's parts together, and the ways out that pass the orderly exit by:
// std::terminate, exit(), a failed check.
#include "platform/process/host.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <exception>

#include "pc/check.h"
#include "pc/fd_io.h"

namespace appform {
namespace {

int g_depth = 0;  // nested installs
std::terminate_handler g_old_terminate = nullptr;

void OnTerminate() {
  EmergencyHandBack();  // std::terminate's own message then reaches the real standard error
  if (g_old_terminate != nullptr) g_old_terminate();
  std::abort();
}

void OnProcessExit() {
  EmergencyHandBack();
  WriteNotices();
}

}  // namespace

bool InstallHost(int err_fd, std::string& error) {
  if (g_depth > 0) {
    ++g_depth;
    return true;
  }
  if (!InstallSignals(error)) return false;
  g_depth = 1;
  // The program's own failed checks reach the real standard error, after the hand-back.
  SetCheckFailureHandler([](const char* message) { FailCheck(message); });
  HoldNotices(true);
  // Nothing that the host's handlers act on may come while it is half set up.
  const sigset_t handled = HandledSignals();
  sigset_t old_mask;
  ::pthread_sigmask(SIG_BLOCK, &handled, &old_mask);
  CatchStderr(err_fd);
  g_old_terminate = std::set_terminate(&OnTerminate);
  static bool at_exit_registered = false;
  if (!at_exit_registered) std::atexit(&OnProcessExit);
  at_exit_registered = true;
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return true;
}

void RemoveHost() {
  if (g_depth == 0) return;
  if (--g_depth > 0) return;
  SetCheckFailureHandler(nullptr);
  EmergencyHandBack();  // nothing to do when the device has handed the display back
  {
    const sigset_t handled = HandledSignals();
    sigset_t old_mask;
    ::pthread_sigmask(SIG_BLOCK, &handled, &old_mask);
    std::set_terminate(g_old_terminate);
    StopCatchingStderr();
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  }
  RemoveSignals();
  HoldNotices(false);
  WriteNotices();
}

void EmergencyHandBack() {
  const int saved_errno = errno;
  RunHandBackHook();
  PutBackStderr();
  errno = saved_errno;
}

void FailCheck(std::string_view message) {
  EmergencyHandBack();
  const int fd = ProgramErrorFd();
  WriteFully(fd, program_invocation_short_name, std::strlen(program_invocation_short_name));
  WriteFully(fd, ": ", 2);
  WriteFully(fd, message);
  WriteFully(fd, "\n", 1);
  std::abort();
}

}  // namespace appform
