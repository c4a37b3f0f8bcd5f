// What the user's terminal can show: its colour depth, from the environment and terminfo, and
// whether it is the Linux console (which has its own cursor-shape sequence).
#pragma once

namespace appform {

enum class ColourDepth { k16, k256, kDirect };

struct TermStyle {
  ColourDepth depth = ColourDepth::kDirect;
  bool linux_console = false;
};

// The environment as the decision needs it; null pointers stand for unset variables.
struct TermEnv {
  const char* term = nullptr;
  const char* colorterm = nullptr;
  const char* term_program = nullptr;
  bool in_tmux = false;
  int terminfo_colours = -1;  // terminfo's "colors" for TERM, -1 when unknown
};

// The decision, in this order: the Linux console 16; Apple's Terminal 256; screen outside tmux
// 256; COLORTERM truecolor or 24bit, a TERM ending in -direct, or a terminal known for 24-bit
// colour, 24-bit; inside tmux 24-bit (tmux converts to what the outer terminal has); terminfo's
// 256 colours 256; else 16. A wrong 24-bit guess shows garbage, so it falls back rather than guess.
TermStyle ChooseTermStyle(const TermEnv& env);

// Reads TERM, COLORTERM, TERM_PROGRAM, TMUX and the terminfo entry of this process.
TermStyle DetectTermStyle();

// terminfo's "colors" for a terminal name, from the compiled terminfo files; -1 when unknown.
int TerminfoColours(const char* term);

}  // namespace appform
