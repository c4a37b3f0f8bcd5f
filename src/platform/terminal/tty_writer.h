// The terminal writer's I/O: the bytes of the frame under way and what the terminal has taken of
// them, written through a descriptor of its own that does not block where there is one. What
// it decides nothing: the pacer hears of every byte taken and every write refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pc/unique_fd.h"
#include "platform/terminal/frame_pacer.h"

namespace appform {

class DeviceClock;

class TtyWriter {
 public:
  // Writes go to `out`; where it is a terminal and its name opens to the same device, through an
  // open of our own with O_NONBLOCK (its flags are its own, not those of the descriptor shared
  // with the shell, which is never made non-blocking).
  void Open(int out);
  void Close();
  int fd() const { return fd_; }

  // The bytes not yet taken; appending goes through the pacer's accounting (Queued, FrameSent).
  std::string& wire() { return wire_; }
  bool empty() const { return at_ >= wire_.size(); }
  size_t left() const { return wire_.size() - at_; }

  // Writes what the terminal takes within `wait_ms` (0: only what it takes now), telling `pacer`.
  // False when the terminal has gone away.
  bool Push(DeviceClock& clock, FramePacer& pacer, int wait_ms);
  // What the wire holds is dropped unsent.
  void Drop();

 private:
  // Writes on the shared descriptor, which blocks, are no longer than this, and only when the
  // terminal says it has room.
  static constexpr size_t kBlockingPiece = 256;

  UniqueFd own_;
  int fd_ = -1;
  std::string wire_;
  size_t at_ = 0;
};

}  // namespace appform
