// Placeholder until the terminal device is built.
#include "platform/terminal.h"

namespace appform {

std::unique_ptr<ConsoleDevice> OpenTerminal(std::string& error) {
  error = "the terminal device is not built yet";
  return nullptr;
}

}  // namespace appform
