// The terminal's guard for every way out that passes the device by: the hand-back from a
// signal handler (or from std::terminate, exit(), a sanitizer's report or a failed check),
// through the process host's hook. The host (platform/process/host.h) owns the signals, standard
// error and the notices. One per process.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/process/host.h"

namespace appform {

// The hand-back a handler writes is kept in a buffer of its own, filled before the terminal is
// taken: cursor shape, keypad mode, 16 palette entries as OSC 4 (21 bytes each at most) and the
// modes take some 600 bytes at most.
inline constexpr size_t kHandBackCapacity = 1024;

// Makes the terminal on `tty_fd` (settings) and `out_fd` (bytes) the display the host hands back
// from anywhere; the host is installed for the guard's lifetime (with `err_fd` caught) unless it
// is already. A second guard while one is up is a fault of the program: it ends with a message.
// False (and why) on failure.
bool InstallTerminalGuard(int tty_fd, int out_fd, int err_fd, std::string& error);
// Puts back what the guard took.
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
// Where the handler reads whether a frame's bytes are on their way with a synchronized-output
// bracket open (the writer's pacer keeps it); nullptr: none is.
void SetFrameOpenFlag(const std::atomic<bool>* open);
// The orderly hand-back's last step: the saved settings put back (after what was written has
// gone out), and the handlers have nothing to hand back any more.
// `drain`: after what was written has gone out (TCSADRAIN); else at once (a cut way out).
void HandBackSettings(bool drain = true);

}  // namespace appform
