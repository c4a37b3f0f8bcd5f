// The terminal device: the console shown on the user's terminal, keys read from it.
#pragma once

#include <poll.h>

#include <cstdint>
#include <memory>
#include <string>

#include "pc/console_device.h"
#include "platform/terminal/term_caps.h"

namespace appform {

// Where the device's loop takes its time and does its waiting: the monotonic clock and poll()
// in the program, a scripted clock in tests.
class DeviceClock {
 public:
  virtual uint64_t NowMs() = 0;
  // As poll(): waits at most `timeout_ms` (-1: no limit) for one of `fds`.
  virtual int Poll(pollfd* fds, int count, int timeout_ms) = 0;

 protected:
  ~DeviceClock() = default;
};
DeviceClock& SystemClock();

// The descriptors the device works on: keys and settings from `in`, frames to `out`, and
// `err` (standard error) caught while the screen is up; -1 leaves it alone.
struct TerminalPorts {
  int in = 0;
  int out = 1;
  int err = 2;
};

// Takes over the terminal on standard input and output (raw mode, signal handling) with the
// system's clock and the style the environment names. On failure returns nullptr and says why
// in `error`.
std::unique_ptr<ConsoleDevice> OpenTerminal(std::string& error);
// The same on `ports` (`in` must be a terminal), with `clock` and `style`. One device per
// process at a time: a second while the first is open ends the program with a message.
std::unique_ptr<ConsoleDevice> OpenTerminalOn(const TerminalPorts& ports, DeviceClock& clock,
                                              const TermStyle& style, std::string& error);
// The same, but the style is decided at start from `env` and the terminal's answers to a burst
// of queries closed by a fence (DA1), waited for at most kFenceWaitMs. A terminal that cannot
// show the screen is refused with the reason in `error`.
inline constexpr unsigned kFenceWaitMs = 150;
std::unique_ptr<ConsoleDevice> OpenTerminalAsking(const TerminalPorts& ports, DeviceClock& clock,
                                                  const TermEnv& env, std::string& error);

}  // namespace appform
