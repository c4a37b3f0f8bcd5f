// terminfo through libtinfo. The library keeps its entry in a global of its own; it is set up
// here, read, and freed again, and the one in place before is put back.
#include "platform/terminal/term_info.h"

#include <cstring>
#include <string_view>

// Last: <term.h> defines a macro for every capability name.
#include <curses.h>
#include <term.h>

namespace appform {
namespace {

std::string StringCap(const char* name) {
  char* v = tigetstr(name);
  if (v == nullptr || v == reinterpret_cast<char*>(-1)) return {};
  return v;
}

}  // namespace

TerminfoEntry ReadTerminfo(const char* term) {
  TerminfoEntry e;
  if (term == nullptr || *term == 0) return e;
  const std::string_view name = term;
  if (name.find('/') != std::string_view::npos || name[0] == '.') return e;
  TERMINAL* const before = cur_term;
  int err = 0;
  // -1: no terminal to look at; only the entry is wanted.
  if (setupterm(term, -1, &err) != OK) {
    set_curterm(before);
    return e;
  }
  e.known = true;
  e.colours = tigetnum("colors");
  if (e.colours < 0) e.colours = -1;
  e.cursor_addressing = !StringCap("cup").empty();
  e.keypad_on = StringCap("smkx");
  e.keypad_off = StringCap("rmkx");
  e.cursor_reset = StringCap("Se");
  TERMINAL* const mine = set_curterm(before);
  del_curterm(mine);
  return e;
}

}  // namespace appform
