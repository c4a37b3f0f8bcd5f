// Slots held with flock in the spool's state folder.
#include "platform/files/session_slots.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace appform {
namespace {

// How long an admission waits for the one before it (each takes a few milliseconds).
constexpr int kAdmissionWaitMs = 5000;
constexpr int kAdmissionStepMs = 5;

struct Failure {
  std::string why;
  int err = 0;
};

// Opens the lock file `name` in the folder `dir`: a regular file of this user's with one link,
// never through a link (a planted FIFO does not make the open wait). -1 with `failure` set,
// or with failure.err ENOENT and no words when it is not there and `create` is false.
int OpenLockFile(int dir, const std::string& name, bool create, Failure& failure) {
  const int flags =
      O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT : 0);
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT && !create) {
      failure = {"", ENOENT};
    } else if (err == ELOOP || err == EISDIR || err == ENXIO) {
      failure = {"its state folder holds '" + name + "', which is not a lock file", EACCES};
    } else {
      failure = {"cannot open '" + name + "' in its state folder: " + std::strerror(err), err};
    }
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_nlink != 1) {
    ::close(fd);
    failure = {"its state folder holds '" + name + "', which is not a lock file of this account's",
               EACCES};
    return -1;
  }
  return fd;
}

bool TryLock(int fd) {
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

std::string SlotName(long i) {
  return "slot-" + std::to_string(i);
}

// The address a held slot's session wrote into it (a line).
std::string ReadAddress(int fd) {
  char buf[64];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n <= 0) return {};
  std::string s(buf, static_cast<size_t>(n));
  const size_t end = s.find('\n');
  return end == std::string::npos ? std::string() : s.substr(0, end);
}

}  // namespace

std::unique_ptr<SessionSlots> SessionSlots::Take(int spool_fd, long max_sessions,
                                                 long max_per_address, const std::string& address,
                                                 Outcome& outcome) {
  outcome = {};
  auto fail = [&](const Failure& f) {
    outcome.kind = Outcome::kFailed;
    outcome.why = f.why;
    outcome.err = f.err;
    return nullptr;
  };
  if (::mkdirat(spool_fd, kStateFolder, 0700) != 0 && errno != EEXIST) {
    const int err = errno;
    return fail({std::string("cannot make its state folder: ") + std::strerror(err), err});
  }
  UniqueFd state(::openat(spool_fd, kStateFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!state) {
    const int err = errno;
    if (err == ELOOP || err == ENOTDIR) return fail({"its state folder is not a folder", EACCES});
    return fail({std::string("cannot open its state folder: ") + std::strerror(err), err});
  }
  if (::fstat(state.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    return fail({"its state folder is not this account's own, or others may write to it", EACCES});
  }

  Failure failure;
  UniqueFd admission(OpenLockFile(state.get(), "admission", true, failure));
  if (!admission) return fail(failure);
  for (int waited = 0; !TryLock(admission.get()); waited += kAdmissionStepMs) {
    if (waited >= kAdmissionWaitMs) {
      return fail({"another session's admission held its state folder too long", EAGAIN});
    }
    const timespec step{0, kAdmissionStepMs * 1000000L};
    ::nanosleep(&step, nullptr);
  }

  // Under the admission lock every held slot already names its address.
  const long slots = max_sessions > 0 ? max_sessions : kUnlimitedSlots;
  const bool per_address = max_per_address > 0 && !address.empty();
  long free_slot = -1;
  UniqueFd free_fd;  // the free slot, locked, when its file is there
  for (long i = 0; i < slots; ++i) {
    UniqueFd fd(OpenLockFile(state.get(), SlotName(i), false, failure));
    if (!fd) {
      if (failure.err != ENOENT) return fail(failure);
      if (free_slot < 0) free_slot = i;
      continue;
    }
    if (TryLock(fd.get())) {
      if (free_slot < 0) {
        free_slot = i;
        free_fd = std::move(fd);
      }
      continue;  // a free slot not kept: its lock goes with the descriptor
    }
    ++outcome.running;
    if (per_address && ReadAddress(fd.get()) == address &&
        ++outcome.from_address >= max_per_address) {
      outcome.kind = Outcome::kAddressFull;
      return nullptr;
    }
  }
  if (free_slot < 0) {
    outcome.kind = Outcome::kFull;
    return nullptr;
  }
  if (!free_fd) {
    free_fd.Reset(OpenLockFile(state.get(), SlotName(free_slot), true, failure));
    if (!free_fd) return fail(failure);
    if (!TryLock(free_fd.get())) return fail({"a new slot was taken under it", EAGAIN});
  }
  const std::string line = address + "\n";
  if (::ftruncate(free_fd.get(), 0) != 0 ||
      ::pwrite(free_fd.get(), line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) {
    const int err = errno;
    return fail({std::string("cannot write its slot: ") + std::strerror(err), err});
  }
  outcome.kind = Outcome::kTaken;
  return std::unique_ptr<SessionSlots>(
      new SessionSlots(std::move(free_fd), static_cast<int>(free_slot)));
}

std::string SessionSlots::ClientAddress(const char* ssh_connection) {
  if (ssh_connection == nullptr) return {};
  std::string field(ssh_connection, ::strnlen(ssh_connection, 200));
  field = field.substr(0, field.find(' '));
  field = field.substr(0, field.find('%'));  // a link-local address's zone
  unsigned char bytes[16];
  char text[INET6_ADDRSTRLEN];
  for (int family : {AF_INET, AF_INET6}) {
    if (::inet_pton(family, field.c_str(), bytes) == 1 &&
        ::inet_ntop(family, bytes, text, sizeof text) != nullptr) {
      return text;
    }
  }
  return {};
}

}  // namespace appform
