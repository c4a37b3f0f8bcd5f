// What the user's terminal can show: its colour depth, from the environment, terminfo and its
// answers, and whether it is the Linux console (which has its own cursor-shape sequence).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "pc/text_model.h"
#include "platform/terminal/key_decoder.h"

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
  // Alt+letter sent as ESC and the letter while the program runs (DECSET 1036, metaSendsEscape),
  // where the terminal would otherwise set the letter's eighth bit by default (xterm, mlterm):
  // saved before (XTSAVE) and restored after (XTRESTORE), so that a user's own setting survives.
  bool meta_sends_escape = false;
  // GNU screen, though the environment did not say so (over ssh): the status-string queries went
  // out, and screen 4.9 drops a cell of the first paint that follows them. The first frame is
  // painted whole once more.
  bool repaint_first_frame = false;
  friend bool operator==(const TermStyle&, const TermStyle&) = default;
};

// The palette write checked at start: entry kPaletteProbeEntry is asked for, set to
// kPaletteSentinel, asked for again, and put back after the fence. Only a terminal whose second
// answer is the sentinel shows palette writes (zutty and Konsole answer the query and ignore
// writes). Bright magenta: the entry least likely to be a theme's default text or background,
// which would flash for the moment it holds the sentinel.
inline constexpr int kPaletteProbeEntry = 13;
inline constexpr Rgb8 kPaletteSentinel = {0x13, 0x57, 0x9b};
// The pen set before the SGR read-back (DECRQSS m): a terminal that shows 24-bit colour keeps it.
inline constexpr Rgb8 kSgrProbe = {1, 2, 3};

// What the terminal answered to the start-up queries (before the fence, or late).
struct TermAnswers {
  bool fence = false;  // DA1 came: the terminal answers queries at all
  int sync_mode = -1;  // DECRQM 2026: 1 set, 2 reset (it has it); 0, 3, 4 or none: it has not
  std::string cursor;  // DECRQSS for DECSCUSR: "2 q", say; empty when not answered
  // The palette as first answered, entry by entry.
  std::array<bool, 16> have_colour{};
  std::array<Rgb8, 16> colour{};
  // The probe entry's second answer, after the sentinel was written.
  bool have_read_back = false;
  Rgb8 read_back{};
  // Palette answers that name no entry (tmux 3.3), in the order they came: the sixteen and the
  // read-back when all came; else only the entries that were set, so none can be placed.
  std::vector<Rgb8> unindexed;
  // DA2: the terminal's type (83 GNU screen, 84 tmux: the innermost multiplexer answers); -1
  // when it did not answer.
  int da2 = -1;
  // DECRQSS for SGR after the probe pen: `sgr_valid` when the terminal knew it ("1$r"), with
  // `sgr` the pen as it says it holds it.
  bool sgr_answered = false;
  bool sgr_valid = false;
  std::string sgr;
  // Status-string answers in the order they came, and whether the first said "not known"
  // ("0$r"). Both are asked for, the cursor's shape first: where the first of two or more says
  // so, the terminal has no cursor shape to set (zutty answers every one so, and logs each
  // DECSCUSR it is sent as unknown).
  int status_answers = 0;
  bool first_status_unknown = false;
  bool CursorShapeUnknown() const { return first_status_unknown && status_answers >= 2; }

  // Takes one answer in, in the order they came.
  void Take(const TermReply& r);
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
  // TMUX and STY are set: inherited by everything started inside tmux or screen, so they count
  // only where DA2 did not say which multiplexer (if any) is there.
  bool in_tmux = false;
  bool in_screen = false;
  int terminfo_colours = -1;  // terminfo's "colors" for TERM, -1 when unknown
  // APPFORM_COLOURS: palette, truecolor, 256 or 16 chooses the colours explicitly.
  const char* colours_setting = nullptr;
  // From the terminfo entry (empty when unknown).
  bool terminfo_known = false;
  bool cursor_addressing = false;
  std::string keypad_on, keypad_off, cursor_reset;
};

// The multiplexer the program draws into: from DA2 where it answered (screen inside tmux answers
// 83, tmux inside screen 84, a terminal started from inside either its own type), else from TMUX,
// STY and TERM; where both variables are set, screen, the one without 24-bit colour.
enum class Multiplexer { kNone, kScreen, kTmux };
Multiplexer MultiplexerOf(const TermEnv& env, const TermAnswers& answers);

// What the SGR read-back says of 24-bit colour: kKept where the probe's colour came back, kLost
// where the terminal answered with a pen without it (it cannot show 24-bit colour), kUnknown where
// it did not answer or did not know the question.
enum class SgrReadBack { kUnknown, kKept, kLost };
SgrReadBack ReadSgrBack(const TermAnswers& answers);

// A palette write was seen: the probe entry read back as the sentinel it was set to (and it did
// not hold the sentinel before).
bool PaletteWriteSeen(const TermAnswers& answers);

// The decision over everything the terminal said, a pure function of the environment, terminfo
// and the answers, taken at start and again when late answers come. In this order: the Linux
// console 16; Apple's Terminal 256; inside GNU screen 256 (it cannot show 24-bit colour);
// COLORTERM truecolor or 24bit, a TERM ending in -direct, or a terminal known for 24-bit colour,
// 24-bit; inside tmux 24-bit (tmux converts to what the outer terminal has); terminfo's 256
// colours 256; else 16. An SGR read-back that loses the direct colour takes 24-bit away (it never
// grants it): a wrong 24-bit guess shows garbage, so it falls back rather than guess. Where that
// is not 24-bit and a palette write was seen (or it is the Linux console), palette mode instead.
// APPFORM_COLOURS overrides all of it; a value the terminal cannot do falls back to the choice
// above, and `note` says so in one line.
TermStyle ChooseTermStyle(const TermEnv& env, std::string* note = nullptr);
// The same with the terminal's own answers: they say whether palette writes, synchronized output
// and the cursor report are there, and what the palette holds.
TermStyle ChooseTermStyle(const TermEnv& env, const TermAnswers& answers,
                          std::string* note = nullptr);

// Where Alt+letter would set the letter's eighth bit (xterm's and mlterm's defaults) and the
// terminal saves and restores DECSET 1036: xterm by DA2 (41, its VT420 type) under a TERM of the
// xterm family; mlterm by its own TERM (DA2 24, its VT320 type, or no DA2 answer), or by DA2 24
// under an xterm TERM. Never inside a multiplexer, which answers DA2 itself and passes on what the
// outer terminal sends.
bool SetsMetaSendsEscape(const TermEnv& env, const TermAnswers& answers);

// Reads TERM, COLORTERM, TERM_PROGRAM, TMUX, STY, APPFORM_COLOURS and the terminfo entry of this
// process.
TermEnv ReadTermEnv();

// The queries sent at start, closed by the DA1 fence; empty where none may be sent (TERM unset
// or dumb). st logs an error line for each DECRQM and DA2, so it is not asked those; GNU screen
// (STY set) is not sent the status-string queries (DECRQSS), see AsksStatusStrings.
// Strings end with BEL, which more terminals know than ST.
std::string StartUpQueries(const TermEnv& env);
// The cursor's shape and the pen are asked for (DECRQSS), except where the environment says GNU
// screen: it answers only DA1 and DA2, and screen 4.9 drops a cell of the first paint that
// follows those queries. STY is inherited, so a terminal opened from inside screen is not asked
// either: its cursor is then handed back as terminfo says.
bool AsksStatusStrings(const TermEnv& env);
// The palette is asked for and its write probed, except on the Linux console: it answers no
// palette query, takes its own palette sequence, and an old one prints an OSC it does not know.
bool AsksForPalette(const char* term);
// After the fence: the probe entry put back as first answered (reset where it was not).
std::string PaletteProbeRestore(const TermAnswers& answers);

// Why this terminal cannot show the screen (TERM unset or dumb, or an entry without cursor
// addressing); empty when it can, or when only the terminal's answer can tell.
std::string CannotShowScreen(const char* term, bool terminfo_known, bool cursor_addressing);

}  // namespace appform
