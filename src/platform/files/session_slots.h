// Sessions counted across processes: a slot is a lock file in the spool's state folder, held
// with flock for as long as its session runs, so the kernel frees it when the process ends,
// however it ends (a SIGKILL included). Each slot holds the client address of its session, for
// the count per address. One admission at a time, under a lock of its own, so two sessions never
// take the last slot together.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pc/unique_fd.h"

namespace appform {

class SessionSlots {
 public:
  // The state folder's name inside the spool (a dot: a reader's `*/*.app` passes it over).
  static constexpr const char* kStateFolder = ".state";
  // The most slots there are when the count at once is not limited (the count per address
  // still is).
  static constexpr long kUnlimitedSlots = 10000;

  struct Outcome {
    enum Kind {
      kTaken,        // a slot is held
      kFull,         // `max_sessions` are running
      kAddressFull,  // `max_per_address` from this address are running
      kFailed,       // the state folder cannot be used (`why`, `err`)
    } kind = kFailed;
    long running = 0;       // sessions found running (up to the first limit met)
    long from_address = 0;  // of them from this address
    std::string why;
    int err = 0;
  };

  // Takes a slot for this process in the state folder of the spool open on `spool_fd` (made
  // there, mode 0700, when missing), unless a limit is met: `max_sessions` (0: none) or
  // `max_per_address` sessions from `address` (0 or an empty address: no count). The folder
  // must be this user's own, a directory that nobody else may write to; every slot a regular
  // file of this user's with one link; a link or anything else planted there refuses the
  // session. Returns the held slot when `outcome.kind` is kTaken, else nullptr.
  static std::unique_ptr<SessionSlots> Take(int spool_fd, long max_sessions, long max_per_address,
                                            const std::string& address, Outcome& outcome);
  SessionSlots(const SessionSlots&) = delete;
  SessionSlots& operator=(const SessionSlots&) = delete;
  ~SessionSlots() = default;  // the descriptor's close frees the slot

  int slot() const { return slot_; }

  // The client address in SSH_CONNECTION's first field, in its usual form ("192.0.2.7",
  // "2001:db8::1"); empty when the variable is unset or its first field is not an address.
  static std::string ClientAddress(const char* ssh_connection);

 private:
  SessionSlots(UniqueFd fd, int slot) : fd_(std::move(fd)), slot_(slot) {}
  UniqueFd fd_;
  int slot_;
};

}  // namespace appform
