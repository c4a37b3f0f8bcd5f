// The host's state is what a signal handler may touch: lock-free atomics, descriptors and the
// display's hand-back hook, all set before a signal can need them. Handlers only set flags and
// wake whoever waits through a pipe, or hand the display back and die.
//
// Standard error is pointed at an unlinked temporary file for the whole run, so that nothing a
// library prints (libasound, SDL's drivers, libpulse, PipeWire, libdecor) lands on the screen
// or behind it. A sanitizer's report lands there too: when one ends the process, everything
// caught is shown, the report last.
#include "platform/host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "pc/check.h"
#include "pc/fd_io.h"

// The sanitizers' run time, when it is linked into the program (clang's way); null otherwise.
extern "C" {
__attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)(void));
}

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

constexpr size_t kMaxShownBytes = 1 << 20;

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<HandBackHook>::is_always_lock_free);

struct Host {
  int depth = 0;  // nested installs
  std::atomic<bool> stderr_caught{false};
  std::atomic<bool> ending{false};  // a kEnd signal came: the next one ends at once
  std::atomic<int> resize{0}, suspend{0}, resume{0}, brk{0}, end_signal{0};
  std::atomic<HandBackHook> hand_back{nullptr};
  int err_fd = -1;
  int wake_read = -1;
  int wake_write = -1;
  int real_stderr = -1;
  int caught_stderr = -1;
  bool debug = false;
  std::atomic<bool> sanitizer_died{false};
  SignalAction action[_NSIG] = {};
  bool taken[_NSIG] = {};
  struct sigaction old[_NSIG] = {};
  std::terminate_handler old_terminate = nullptr;
  std::vector<std::string> notices;
};
Host g;

// What each sanitizer run time calls before it ends the process. GCC links each sanitizer as a
// shared library with a death callback of its own (ASan and UBSan side by side), so every one
// loaded is told. Their reports go to standard error, caught like the rest; a process that
// dies of one shows everything caught, the report last.
using SetDeathCallback = void (*)(void (*)(void));
constexpr int kMaxSanitizers = 4;
SetDeathCallback g_sanitizers[kMaxSanitizers];
int g_sanitizer_count = 0;

void AddSanitizer(SetDeathCallback set) {
  if (set == nullptr) return;
  for (int i = 0; i < g_sanitizer_count; ++i) {
    if (g_sanitizers[i] == set) return;
  }
  if (g_sanitizer_count < kMaxSanitizers) g_sanitizers[g_sanitizer_count++] = set;
}

void FindSanitizers() {
  g_sanitizer_count = 0;
  AddSanitizer(__sanitizer_set_death_callback);
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        const char* name = info->dlpi_name;
        if (name == nullptr || std::strstr(name, "san.so") == nullptr) return 0;
        if (void* lib = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD)) {
          AddSanitizer(
              reinterpret_cast<SetDeathCallback>(::dlsym(lib, "__sanitizer_set_death_callback")));
          ::dlclose(lib);  // still loaded: the program needs it
        }
        return 0;
      },
      nullptr);
}

void SetSanitizerDeathCallback(void (*on_death)(void)) {
  for (int i = 0; i < g_sanitizer_count; ++i) g_sanitizers[i](on_death);
}

sigset_t HandledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s = 1; s < _NSIG; ++s) {
    if (g.taken[s]) sigaddset(&set, s);
  }
  return set;
}

void Wake() {
  const int saved_errno = errno;
  if (g.wake_write >= 0) {
    const char b = 0;
    [[maybe_unused]] ssize_t r = ::write(g.wake_write, &b, 1);
  }
  errno = saved_errno;
}

// Copies what a catch file holds to `to`. Async-signal-safe.
void ShowFile(int from, int to) {
  if (from < 0 || ::lseek(from, 0, SEEK_SET) != 0) return;
  char buf[4096];
  size_t total = 0;
  while (total < kMaxShownBytes) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!WriteFully(to, buf, static_cast<size_t>(n)).ok()) break;
    total += static_cast<size_t>(n);
  }
}

// Standard error back where it was; what was caught shown as the user asked. Async-signal-safe;
// once only.
void PutBackStderr() {
  if (!g.stderr_caught.exchange(false)) return;
  if (g.real_stderr >= 0) {
    ::dup2(g.real_stderr, g.err_fd);
    if (g.debug || g.sanitizer_died) ShowFile(g.caught_stderr, g.err_fd);
  }
  for (int* fd : {&g.real_stderr, &g.caught_stderr}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void WriteNotice(int fd, std::string_view text) {
  std::string line = program_invocation_short_name;
  line += ": ";
  line += text;
  line += '\n';
  WriteFully(fd, line);
}

void WriteNotices() {
  std::vector<std::string> notices;
  notices.swap(g.notices);
  // Standard error is put back by now: the notices go where it really points.
  const int fd = g.err_fd >= 0 ? g.err_fd : STDERR_FILENO;
  for (const std::string& n : notices) WriteNotice(fd, n);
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

void OnTerminate() {
  EmergencyHandBack();  // std::terminate's own message then reaches the real standard error
  if (g.old_terminate != nullptr) g.old_terminate();
  std::abort();
}

void OnProcessExit() {
  EmergencyHandBack();
  WriteNotices();
}
void OnSanitizerDeath() {
  g.sanitizer_died = true;
  EmergencyHandBack();
}

int OpenCatchFile() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == 0) dir = "/tmp";
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string path = std::string(dir) + "/appform-stderr-XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

bool DebugAsked() {
  const char* v = std::getenv("APPFORM_DEBUG");
  return v != nullptr && *v != 0 && std::strcmp(v, "0") != 0;
}

void CatchStderr(int err_fd) {
  if (::fcntl(err_fd, F_GETFD) < 0) {
    // Closed: hold it with /dev/null, so no descriptor of ours can land there and get the noise.
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0 && null_fd != err_fd) {
      ::dup2(null_fd, err_fd);
      ::close(null_fd);
    }
    return;
  }
  const int real = ::fcntl(err_fd, F_DUPFD_CLOEXEC, 3);
  const int caught = real >= 0 ? OpenCatchFile() : -1;
  if (caught < 0) {
    if (real >= 0) ::close(real);
    return;
  }
  ::dup2(caught, err_fd);
  g.real_stderr = real;
  g.caught_stderr = caught;
  FindSanitizers();
  SetSanitizerDeathCallback(&OnSanitizerDeath);
  g.stderr_caught = true;
}

// Reads "ppid pgrp session" of a process from /proc; false when it is gone.
bool ReadProcess(pid_t pid, pid_t& ppid, pid_t& pgrp, pid_t& session) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = std::fopen(path, "re");
  if (f == nullptr) return false;
  char buf[512];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char* after = std::strrchr(buf, ')');  // the command name may hold anything
  if (after == nullptr) return false;
  char state = 0;
  int pp = 0, pg = 0, sid = 0;
  if (std::sscanf(after + 1, " %c %d %d %d", &state, &pp, &pg, &sid) != 4) return false;
  ppid = pp;
  pgrp = pg;
  session = sid;
  return true;
}

// A member of `pgrp` whose parent is in another group of `session` keeps the group from being
// orphaned.
bool ParentOutsideGroup(pid_t parent, pid_t pgrp, pid_t session) {
  pid_t pp = 0, pg = 0, sid = 0;
  return parent > 0 && ReadProcess(parent, pp, pg, sid) && pg != pgrp && sid == session;
}

}  // namespace

bool InstallHost(int err_fd, std::string& error) {
  if (g.depth > 0) {
    ++g.depth;
    return true;
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) < 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  g.depth = 1;
  g.err_fd = err_fd;
  g.wake_read = pipe_fds[0];
  g.wake_write = pipe_fds[1];
  g.debug = DebugAsked();
  // The program's own failed checks reach the real standard error, after the hand-back.
  SetCheckFailureHandler([](const char* message) { FailCheck(message); });
  for (auto* flag : {&g.resize, &g.suspend, &g.resume, &g.brk, &g.end_signal}) *flag = 0;
  g.ending = false;
  if (err_fd >= 0) CatchStderr(err_fd);

  for (int s = 1; s < _NSIG; ++s) {
    g.action[s] = ActionOf(s);
    g.taken[s] = g.action[s] != kDefault;
  }
  const sigset_t handled = HandledSignals();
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
  g.old_terminate = std::set_terminate(&OnTerminate);
  static bool at_exit_registered = false;
  if (!at_exit_registered) std::atexit(&OnProcessExit);
  at_exit_registered = true;
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return true;
}

void RemoveHost() {
  if (g.depth == 0) return;
  if (--g.depth > 0) return;
  SetCheckFailureHandler(nullptr);
  EmergencyHandBack();  // nothing to do when the device has handed the display back
  {
    const sigset_t handled = HandledSignals();
    sigset_t old_mask;
    ::pthread_sigmask(SIG_BLOCK, &handled, &old_mask);
    for (int s = 1; s < _NSIG; ++s) {
      if (g.taken[s]) ::sigaction(s, &g.old[s], nullptr);
    }
    std::set_terminate(g.old_terminate);
    SetSanitizerDeathCallback(nullptr);
    PutBackStderr();
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  }
  for (int s = 1; s < _NSIG; ++s) g.taken[s] = false;
  ::close(g.wake_read);
  ::close(g.wake_write);
  g.wake_read = g.wake_write = -1;
  WriteNotices();
}

void SetHandBackHook(HandBackHook hook) {
  g.hand_back = hook;
}

int HostWakeFd() {
  return g.wake_read;
}

void DrainHostWake() {
  char drain[64];
  while (g.wake_read >= 0 && ::read(g.wake_read, drain, sizeof drain) > 0) {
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

void AddNotice(std::string_view text) {
  if (text.empty()) return;
  if (g.depth == 0) {
    WriteNotice(STDERR_FILENO, text);
    return;
  }
  g.notices.emplace_back(text);
}

void EmergencyHandBack() {
  const int saved_errno = errno;
  if (const HandBackHook hook = g.hand_back.load()) hook();  // each hook does its work once
  PutBackStderr();
  errno = saved_errno;
}

int ProgramErrorFd() {
  return g.stderr_caught && g.real_stderr >= 0 ? g.real_stderr : STDERR_FILENO;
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

bool HasJobControl() {
  const pid_t self = ::getpid();
  const pid_t pgrp = ::getpgrp();
  const pid_t session = ::getsid(0);
  if (session < 0 || session == self) return false;
  if (ParentOutsideGroup(::getppid(), pgrp, session)) return true;  // the usual case: a shell
  // Another member of the group may have such a parent (a wrapper started by the shell).
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (const dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != 0 || pid == self) continue;
    pid_t pp = 0, pg = 0, sid = 0;
    if (!ReadProcess(static_cast<pid_t>(pid), pp, pg, sid) || pg != pgrp) continue;
    if (ParentOutsideGroup(pp, pgrp, session)) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

void StopProcessGroup() {
  struct sigaction dfl {
  }, old{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGTSTP, &dfl, &old);
  sigset_t tstp, before;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  ::pthread_sigmask(SIG_UNBLOCK, &tstp, &before);
  // This thread takes its own group's SIGTSTP before kill() returns: stopped here until SIGCONT.
  ::kill(0, SIGTSTP);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::sigaction(SIGTSTP, &old, nullptr);
}

}  // namespace appform
