// A fresh headless console and run time for one fuzz input.
#pragma once

#include <cstdlib>

#include "shell/console.h"
#include "shell/runtime.h"
#include "shell/session.h"
#include "state/app_state.h"
#include "support/headless.h"

namespace appform {

struct FuzzConsole {
  HeadlessDevice device;
  ConsoleSession session{device, nullptr, nullptr};
  Console& console = session.console;
  FuzzConsole() {
    session.runtime.report_out = [](const std::string&) {};
    device.set_deadline_ms(60 * 1000);
  }
  // Keys from the input: a byte 0 starts an extended key whose scan code is the next byte;
  // every key arrives a little after the one before, so that the loops' ticks interleave.
  void ScriptKeys(const uint8_t* data, size_t size) {
    uint64_t at = 0;
    for (size_t i = 0; i < size; ++i) {
      at += data[i] % 7;
      if (data[i] == 0 && i + 1 < size) {
        device.Scan(at, data[++i]);
      } else if (data[i] == 3) {
        device.Break(at);
      } else {
        device.Char(at, data[i]);
      }
    }
  }
  void CheckScreen() const {
    const TextScreen& s = console.screen;
    if (s.col < 1 || s.col > kCols || s.row < 1 || s.row > kRows) std::abort();
  }
};

}  // namespace appform
