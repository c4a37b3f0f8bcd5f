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
  // Frames wrapped in synchronized output (DECSET 2026): only where the terminal said it has it.
  bool sync_output = true;
  // Keypad transmit mode while the program runs (terminfo smkx / rmkx), so that keypad keys come
  // in one form (st sends Delete as CSI P without it).
  std::string keypad_on;
  std::string keypad_off;
  // The cursor's shape handed back as it was found: the shape the terminal reported, else
  // terminfo's Se, else nothing at all (CSI 0 SP q is "blinking block" in xterm, not "default").
  std::string cursor_hand_back;
};

// What the terminal answered to the start-up queries before the fence (DA1) came back.
struct TermAnswers {
  bool fence = false;  // DA1 came: the terminal answers queries at all
  int sync_mode = -1;  // DECRQM 2026: 1 set, 2 reset (it has it); 0, 3, 4 or none: it has not
  std::string cursor;  // DECRQSS for DECSCUSR: "2 q", say; empty when not answered
  std::array<bool, 16> have_colour{};
  std::array<Rgb8, 16> colour{};
  bool AllColours() const {
    for (bool b : have_colour) {
      if (!b) return false;
    }
    return true;
  }
};

// The environment as the decision needs it; null pointers stand for unset variables.
struct TermEnv {
  const char* term = nullptr;
  const char* colorterm = nullptr;
  const char* term_program = nullptr;
  bool in_tmux = false;
  int terminfo_colours = -1;  // terminfo's "colors" for TERM, -1 when unknown
  // APPFORM_COLOURS: palette, truecolor, 256 or 16 chooses the colours explicitly.
  const char* colours_setting = nullptr;
  // From the terminfo entry (empty when unknown).
  bool terminfo_known = false;
  bool cursor_addressing = false;
  std::string keypad_on, keypad_off, cursor_reset;
};

// The decision, in this order: the Linux console 16; Apple's Terminal 256; screen outside tmux
// 256; COLORTERM truecolor or 24bit, a TERM ending in -direct, or a terminal known for 24-bit
// colour, 24-bit; inside tmux 24-bit (tmux converts to what the outer terminal has); terminfo's
// 256 colours 256; else 16. A wrong 24-bit guess shows garbage, so it falls back rather than guess.
// Where that is not 24-bit and the terminal takes palette writes (it answered the palette query,
// or it is the Linux console), palette mode instead. APPFORM_COLOURS overrides all of it; a value
// the terminal cannot do falls back to the choice above, and `note` says so in one line.
TermStyle ChooseTermStyle(const TermEnv& env, std::string* note = nullptr);
// The same with the terminal's own answers: they say whether palette writes, synchronized output
// and the cursor report are there, and what the palette holds.
TermStyle ChooseTermStyle(const TermEnv& env, const TermAnswers& answers,
                          std::string* note = nullptr);

// Reads TERM, COLORTERM, TERM_PROGRAM, TMUX, APPFORM_COLOURS and the terminfo entry of this
// process.
TermEnv ReadTermEnv();

// The queries sent at start, closed by the DA1 fence; empty where none may be sent (TERM unset
// or dumb). st logs an error line for each DECRQM it does not know, so it is not asked that.
std::string StartUpQueries(const char* term);

// Why this terminal cannot show the screen (TERM unset or dumb, or an entry without cursor
// addressing); empty when it can, or when only the terminal's answer can tell.
std::string CannotShowScreen(const char* term, bool terminfo_known, bool cursor_addressing);

}  // namespace appform
