// A terminal style made up in one line, for tests that need one without a terminal's answers.
#pragma once

#include <array>

#include "platform/terminal/term_caps.h"

namespace appform {

inline TermStyle StyleOf(ColourDepth depth, bool linux_console = false,
                         bool bright_backgrounds = false,
                         const std::array<Rgb8, 16>& ansi16 = kXtermDefault16) {
  TermStyle s;
  s.depth = depth;
  s.linux_console = linux_console;
  s.bright_backgrounds = bright_backgrounds;
  s.ansi16 = ansi16;
  return s;
}

}  // namespace appform
