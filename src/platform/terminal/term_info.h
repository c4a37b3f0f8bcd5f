// The terminfo entry of a terminal, read through the system's terminfo library.
#pragma once

#include <string>

namespace appform {

struct TerminfoEntry {
  bool known = false;              // the database has an entry for the name
  int colours = -1;                // "colors"; -1 when the entry has none
  bool cursor_addressing = false;  // "cup": the screen can be drawn at all
  std::string keypad_on;           // "smkx": keypad transmit mode
  std::string keypad_off;          // "rmkx"
  std::string cursor_reset;        // "Se": the cursor's shape back to the terminal's own
};

// Empty (not known) for a null or empty name, and for one that could name a path.
TerminfoEntry ReadTerminfo(const char* term);

}  // namespace appform
