// Whether a stop can be continued is read off /proc: the process group's members and their
// parents' groups and sessions.
#include "platform/process/job_control.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace appform {
namespace {

// Reads "ppid pgrp session" of a process from /proc; false when it is gone.
bool ReadProcess(pid_t pid, pid_t& ppid, pid_t& pgrp, pid_t& session) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path, "re"), &std::fclose);
  if (f == nullptr) return false;
  char buf[512];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f.get());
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

bool HasJobControl() {
  const pid_t self = ::getpid();
  const pid_t pgrp = ::getpgrp();
  const pid_t session = ::getsid(0);
  if (session < 0 || session == self) return false;
  if (ParentOutsideGroup(::getppid(), pgrp, session)) return true;  // the usual case: a shell
  // Another member of the group may have such a parent (a wrapper started by the shell).
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
  if (proc == nullptr) return false;
  while (const dirent* e = ::readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != 0 || pid == self) continue;
    pid_t pp = 0, pg = 0, sid = 0;
    if (!ReadProcess(static_cast<pid_t>(pid), pp, pg, sid) || pg != pgrp) continue;
    if (ParentOutsideGroup(pp, pgrp, session)) return true;
  }
  return false;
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
