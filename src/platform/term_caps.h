// What the user's terminal can show: its colour depth, from the environment and terminfo, and
// whether it is the Linux console (which has its own cursor-shape sequence).
#pragma once

#include <array>
#include <string>

#include "pc/text_model.h"

namespace appform {

// kPalette: the cells are drawn with the terminal's 16 palette colours, and the terminal's palette
// is set to the DAC's colours, as the VGA showed text: a DAC change is a palette write, no cell.
enum class ColourDepth { k16, k256, kDirect, kPalette };

// What the 16 ANSI colours look like where the terminal has not said: xterm's defaults (its 3 is
// a yellow and its 7 a near white, not VGA's brown and grey), and VGA's own on the Linux console.
inline constexpr std::array<Rgb8, 16> kXtermDefault16 = {{
    {0, 0, 0},
    {205, 0, 0},
    {0, 205, 0},
    {205, 205, 0},
    {0, 0, 238},
    {205, 0, 205},
    {0, 205, 205},
    {229, 229, 229},
    {127, 127, 127},
    {255, 0, 0},
    {0, 255, 0},
    {255, 255, 0},
    {92, 92, 255},
    {255, 0, 255},
    {0, 255, 255},
    {255, 255, 255},
}};
inline constexpr std::array<Rgb8, 16> kVgaAnsi16 = {{
    {0, 0, 0},
    {170, 0, 0},
    {0, 170, 0},
    {170, 85, 0},
    {0, 0, 170},
    {170, 0, 170},
    {0, 170, 170},
    {170, 170, 170},
    {85, 85, 85},
    {255, 85, 85},
    {85, 255, 85},
    {255, 255, 85},
    {85, 85, 255},
    {255, 85, 255},
    {85, 255, 255},
    {255, 255, 255},
}};

struct TermStyle {
  ColourDepth depth = ColourDepth::kDirect;
  bool linux_console = false;
  // The bright backgrounds (SGR 100-107) work: the xterm family, VTE, rxvt, kitty, st, tmux. The
  // Linux console and old terminals blink or ignore them.
  bool bright_backgrounds = false;
  // The colours the terminal shows for ANSI 0..15 (in ANSI order): what it reported, else the
  // common defaults.
  std::array<Rgb8, 16> ansi16 = kXtermDefault16;
  // ansi16 is what the terminal reported, all 16 entries: the palette to hand back.
  bool palette_reported = false;
  // In palette mode, the depth of the direct colours that the last frame is repainted in before
  // the user's palette comes back (so the last screen stays as it was shown).
  ColourDepth direct_depth = ColourDepth::k16;
};

// The environment as the decision needs it; null pointers stand for unset variables.
struct TermEnv {
  const char* term = nullptr;
  const char* colorterm = nullptr;
  const char* term_program = nullptr;
  bool in_tmux = false;
  int terminfo_colours = -1;  // terminfo's "colors" for TERM, -1 when unknown
  // The terminal answered a query for its palette, so it takes palette writes.
  bool palette_answered = false;
  // APPFORM_COLOURS: palette, truecolor, 256 or 16 chooses the colours explicitly.
  const char* colours_setting = nullptr;
};

// The decision, in this order: the Linux console 16; Apple's Terminal 256; screen outside tmux
// 256; COLORTERM truecolor or 24bit, a TERM ending in -direct, or a terminal known for 24-bit
// colour, 24-bit; inside tmux 24-bit (tmux converts to what the outer terminal has); terminfo's
// 256 colours 256; else 16. A wrong 24-bit guess shows garbage, so it falls back rather than guess.
// Where that is not 24-bit and the terminal takes palette writes (it answered the palette query,
// or it is the Linux console), palette mode instead. APPFORM_COLOURS overrides all of it; a value
// the terminal cannot do falls back to the choice above, and `note` says so in one line.
TermStyle ChooseTermStyle(const TermEnv& env, std::string* note = nullptr);

// Reads TERM, COLORTERM, TERM_PROGRAM, TMUX and the terminfo entry of this process.
TermStyle DetectTermStyle();

// terminfo's "colors" for a terminal name, from the compiled terminfo files; -1 when unknown.
int TerminfoColours(const char* term);

}  // namespace appform
