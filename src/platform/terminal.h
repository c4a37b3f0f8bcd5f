// The terminal device: the console shown on the user's terminal, keys read from it.
#pragma once

#include <memory>
#include <string>

#include "pc/console_device.h"

namespace appform {

// Takes over the terminal on standard input and output (raw mode, signal handling). On failure
// returns nullptr and says why in `error`.
std::unique_ptr<ConsoleDevice> OpenTerminal(std::string& error);

}  // namespace appform
