// What the terminal can show, from the environment, its terminfo entry and its own answers.
#include "platform/terminal/term_caps.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/terminal/term_info.h"

namespace appform {
namespace {

bool StartsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}
bool EndsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Terminals that have 24-bit colour and say so only through their TERM.
constexpr std::string_view kDirectTerms[] = {
    "xterm-kitty",   "foot",    "foot-extra", "wezterm",
    "xterm-ghostty", "ghostty", "contour",    "alacritty-direct"};

// Terminals whose bright backgrounds (SGR 100-107) are real colours, by TERM's start.
constexpr std::string_view kBrightBackgroundTerms[] = {
    "xterm",  "rxvt",   "vte",  "gnome",     "konsole", "kitty",   "st",      "tmux",
    "screen", "mlterm", "foot", "alacritty", "wezterm", "ghostty", "contour", "iterm"};

}  // namespace

void TermAnswers::Take(const TermReply& r) {
  switch (r.kind) {
    case TermReply::Kind::kDeviceAttributes:
      fence = true;  // everything asked before it has been answered by now
      break;
    case TermReply::Kind::kSecondaryDeviceAttributes:
      da2 = r.value;
      break;
    case TermReply::Kind::kModeReport:
      if (r.mode == 2026) sync_mode = r.value;
      break;
    case TermReply::Kind::kStatusString: {
      // "2 q": a cursor shape; one ending in "m" a pen; anything else no answer of ours.
      const std::string_view t = r.text;
      if (++status_answers == 1) first_status_unknown = !r.valid;
      if (r.valid && t.size() >= 3 && t.size() <= 4 && t.substr(t.size() - 2) == " q" &&
          t[0] >= '0' && t[0] <= '6') {
        cursor = std::string(t);
      } else if (!r.valid || (!t.empty() && t.back() == 'm')) {
        // Not known ("0$r") can only be the pen's answer or the cursor's: the pen's is asked
        // for last, so the last such answer is its.
        sgr_answered = true;
        sgr_valid = r.valid;
        sgr = r.valid ? std::string(t.substr(0, t.size() - 1)) : std::string();
      }
      break;
    }
    case TermReply::Kind::kPaletteColour:
      if (r.index < 0) {
        if (unindexed.size() < 17) unindexed.push_back(r.colour);
      } else if (r.index < 16) {
        const size_t i = static_cast<size_t>(r.index);
        if (r.index == kPaletteProbeEntry && have_colour[i]) {
          have_read_back = true;  // the second answer for the probe entry
          read_back = r.colour;
        } else if (!have_colour[i]) {
          have_colour[i] = true;
          colour[i] = r.colour;
        }
      }
      break;
  }
}

Multiplexer MultiplexerOf(const TermEnv& env, const TermAnswers& answers) {
  if (answers.da2 == 83) return Multiplexer::kScreen;
  if (answers.da2 == 84) return Multiplexer::kTmux;
  if (answers.da2 >= 0) return Multiplexer::kNone;  // a terminal started from inside one
  if (env.in_screen) return Multiplexer::kScreen;
  if (env.in_tmux) return Multiplexer::kTmux;
  const std::string_view term = env.term != nullptr ? env.term : "";
  if (StartsWith(term, "screen")) return Multiplexer::kScreen;
  if (StartsWith(term, "tmux")) return Multiplexer::kTmux;
  return Multiplexer::kNone;
}

bool SetsMetaSendsEscape(const TermEnv& env, const TermAnswers& answers) {
  if (MultiplexerOf(env, answers) != Multiplexer::kNone) return false;
  const std::string_view term = env.term != nullptr ? env.term : "";
  const bool xterm_term = StartsWith(term, "xterm");
  const bool mlterm_term = StartsWith(term, "mlterm");
  switch (answers.da2) {
    case 41:  // xterm
      return xterm_term;
    case 24:  // mlterm
      return xterm_term || mlterm_term;
    case -1:
      return mlterm_term;
    default:
      return false;
  }
}

SgrReadBack ReadSgrBack(const TermAnswers& answers) {
  if (!answers.sgr_answered || !answers.sgr_valid) return SgrReadBack::kUnknown;
  // The pen's fields, split at ';' and ':': 38 2 r g b, or 38 2 (colour space) r g b.
  std::vector<std::string_view> f;
  std::string_view s = answers.sgr;
  for (;;) {
    const size_t cut = s.find_first_of(";:");
    f.push_back(s.substr(0, cut));
    if (cut == std::string_view::npos) break;
    s.remove_prefix(cut + 1);
  }
  const std::string r = std::to_string(kSgrProbe.r), g = std::to_string(kSgrProbe.g),
                    b = std::to_string(kSgrProbe.b);
  for (size_t i = 0; i + 4 < f.size(); ++i) {
    if (f[i] != "38" || f[i + 1] != "2") continue;
    for (size_t at : {i + 2, i + 3}) {
      if (at + 2 < f.size() && f[at] == r && f[at + 1] == g && f[at + 2] == b) {
        return SgrReadBack::kKept;
      }
    }
  }
  return SgrReadBack::kLost;
}

bool PaletteWriteSeen(const TermAnswers& answers) {
  constexpr size_t k = kPaletteProbeEntry;
  if (answers.have_read_back) {
    return answers.read_back == kPaletteSentinel &&
           !(answers.have_colour[k] && answers.colour[k] == kPaletteSentinel);
  }
  // Answers without an index: the sentinel can only come back if the write took.
  const std::vector<Rgb8>& u = answers.unindexed;
  return !u.empty() && u.back() == kPaletteSentinel && !(u.size() == 17 && u[k] == u.back());
}

TermStyle ChooseTermStyle(const TermEnv& env, std::string* note) {
  return ChooseTermStyle(env, TermAnswers{}, note);
}

TermStyle ChooseTermStyle(const TermEnv& env, const TermAnswers& answers, std::string* note) {
  const std::string_view term = env.term != nullptr ? env.term : "";
  const std::string_view colorterm = env.colorterm != nullptr ? env.colorterm : "";
  const std::string_view program = env.term_program != nullptr ? env.term_program : "";
  const Multiplexer mux = MultiplexerOf(env, answers);
  TermStyle style;
  style.linux_console = term == "linux";
  if (style.linux_console) style.ansi16 = kVgaAnsi16;
  for (std::string_view family : kBrightBackgroundTerms) {
    if (StartsWith(term, family)) style.bright_backgrounds = true;
  }
  if (env.terminfo_colours >= 16) style.bright_backgrounds = !style.linux_console;
  const bool direct_lost = ReadSgrBack(answers) == SgrReadBack::kLost;
  auto depth = [&] {
    if (term == "linux") return ColourDepth::k16;
    if (program == "Apple_Terminal") return ColourDepth::k256;
    if (mux == Multiplexer::kScreen) return ColourDepth::k256;
    if (!direct_lost) {
      if (colorterm == "truecolor" || colorterm == "24bit") return ColourDepth::kDirect;
      if (EndsWith(term, "-direct")) return ColourDepth::kDirect;
      for (std::string_view t : kDirectTerms) {
        if (term == t) return ColourDepth::kDirect;
      }
      if (mux == Multiplexer::kTmux) return ColourDepth::kDirect;
    }
    if (env.terminfo_colours >= 256) return ColourDepth::k256;
    // Without a terminfo entry, the name is the last hint.
    if (env.terminfo_colours < 0 && term.find("256color") != std::string_view::npos) {
      return ColourDepth::k256;
    }
    return ColourDepth::k16;
  };
  const ColourDepth found = depth();
  // Palette writes are taken where one was seen, or on the Linux console, which answers no
  // query and has its own palette sequence.
  const bool takes_palette = PaletteWriteSeen(answers) || style.linux_console;
  if (answers.AllColours()) {
    style.ansi16 = answers.colour;
    style.palette_reported = true;
  } else if (answers.unindexed.size() == 17) {
    std::copy_n(answers.unindexed.begin(), 16, style.ansi16.begin());
    style.palette_reported = true;
  }
  // Synchronized output only where the terminal said so; without a fence, where it is not
  // known, none (a terminal that does not know it may print an error for every frame).
  style.sync_output = answers.sync_mode == 1 || answers.sync_mode == 2;
  style.keypad_on = env.keypad_on;
  style.keypad_off = env.keypad_off;
  if (style.linux_console) {
    style.cursor_hand_back = "\x1b[?0c";
  } else if (!answers.cursor.empty()) {
    style.cursor_hand_back = "\x1b[" + answers.cursor;
  } else if (!answers.CursorShapeUnknown()) {
    style.cursor_hand_back = env.cursor_reset;
  }  // else the terminal said it has no cursor shape: it is never set, nor handed back
  style.meta_sends_escape = SetsMetaSendsEscape(env, answers);
  style.repaint_first_frame = answers.da2 == 83 && AsksStatusStrings(env);
  style.direct_depth = found;
  style.depth = found != ColourDepth::kDirect && takes_palette ? ColourDepth::kPalette : found;

  const std::string_view setting = env.colours_setting != nullptr ? env.colours_setting : "";
  if (setting.empty()) return style;
  auto fall_back = [&](const char* why) {
    if (note != nullptr) {
      *note = "appform: APPFORM_COLOURS=" + std::string(setting.substr(0, 40)) + ": " + why +
              "; the colours were chosen as without it";
    }
  };
  if (setting == "truecolor" || setting == "24bit") {
    style.depth = style.direct_depth = ColourDepth::kDirect;  // the user knows the terminal
  } else if (setting == "256") {
    if (env.terminfo_colours >= 256 || found == ColourDepth::kDirect) {
      style.depth = style.direct_depth = ColourDepth::k256;
    } else {
      fall_back("the terminal does not say it has 256 colours");
    }
  } else if (setting == "16") {
    style.depth = style.direct_depth = ColourDepth::k16;
  } else if (setting == "palette") {
    if (takes_palette) {
      style.depth = ColourDepth::kPalette;
    } else {
      fall_back("the terminal did not show a palette entry that was set when it was read back");
    }
  } else {
    fall_back("not one of palette, truecolor, 256, 16");
  }
  return style;
}

namespace {

void AppendPaletteEntry(std::string& q, int index, std::string_view value) {
  q += "\x1b]4;";
  q += std::to_string(index);
  q += ';';
  q += value;
  q += '\a';
}

std::string X11Colour(Rgb8 c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "rgb:%02x/%02x/%02x", c.r, c.g, c.b);
  return buf;
}

}  // namespace

bool AsksForPalette(const char* term) {
  const std::string_view t = term != nullptr ? term : "";
  return !t.empty() && t != "dumb" && t != "linux";
}

bool AsksStatusStrings(const TermEnv& env) {
  return !env.in_screen;
}

std::string StartUpQueries(const TermEnv& env) {
  const char* term = env.term;
  const std::string_view t = term != nullptr ? term : "";
  if (t.empty() || t == "dumb") return {};
  // st logs an error line on its own standard error for each DECRQM and DA2 it is sent.
  const bool st = StartsWith(t, "st-") || t == "st";
  std::string q;
  if (!st) q += "\x1b[?2026$p";  // DECRQM: synchronized output
  if (AsksStatusStrings(env)) {
    q += "\x1bP$q q\x1b\\";  // DECRQSS: the cursor's shape (DECSCUSR)
    // The pen read back with a 24-bit colour set (DECRQSS for SGR), then reset.
    q += "\x1b[0;38;2;" + std::to_string(kSgrProbe.r) + ';' + std::to_string(kSgrProbe.g) + ';' +
         std::to_string(kSgrProbe.b) + 'm';
    q += "\x1bP$qm\x1b\\";
    q += "\x1b[0m";
  }
  if (AsksForPalette(term)) {
    for (int i = 0; i < 16; ++i) AppendPaletteEntry(q, i, "?");  // the palette, entry by entry
    // A palette write, read back.
    AppendPaletteEntry(q, kPaletteProbeEntry, X11Colour(kPaletteSentinel));
    AppendPaletteEntry(q, kPaletteProbeEntry, "?");
  }
  // DA2: which terminal, or which multiplexer, answers. Last before the fence: a terminal that
  // answers it in DA1's form must not end the wait before the rest has come.
  if (!st) q += "\x1b[>c";
  q += "\x1b[c";  // DA1, the fence: every terminal answers it, after everything asked before
  return q;
}

std::string PaletteProbeRestore(const TermAnswers& answers) {
  constexpr size_t k = kPaletteProbeEntry;
  std::string out;
  // A first answer that is the sentinel already came after the write (Alacritty answers a
  // burst's queries only once it has taken the whole burst): what the entry held is unknown.
  if (answers.have_colour[k] && answers.colour[k] != kPaletteSentinel) {
    AppendPaletteEntry(out, kPaletteProbeEntry, X11Colour(answers.colour[k]));
  } else if (answers.have_colour[k]) {
    out += "\x1b]104;" + std::to_string(kPaletteProbeEntry) + '\a';
  } else if (answers.unindexed.size() == 17 && answers.unindexed[k] != kPaletteSentinel) {
    AppendPaletteEntry(out, kPaletteProbeEntry, X11Colour(answers.unindexed[k]));
  } else {
    out += "\x1b]104;" + std::to_string(kPaletteProbeEntry) + '\a';  // the terminal's own
  }
  return out;
}

std::string CannotShowScreen(const char* term, bool terminfo_known, bool cursor_addressing) {
  const std::string_view t = term != nullptr ? term : "";
  const std::string need =
      "it needs a terminal that can place the cursor and show colours, 80 x 25 or larger";
  if (t.empty()) return "TERM is not set, so the terminal cannot be drawn on: " + need;
  if (t == "dumb") return "this terminal (TERM=dumb) cannot show the screen: " + need;
  if (terminfo_known && !cursor_addressing) {
    return "this terminal (TERM=" + std::string(t.substr(0, 40)) +
           ") cannot place the cursor: " + need;
  }
  return {};
}

TermEnv ReadTermEnv() {
  TermEnv env;
  env.colours_setting = std::getenv("APPFORM_COLOURS");
  env.term = std::getenv("TERM");
  env.colorterm = std::getenv("COLORTERM");
  env.term_program = std::getenv("TERM_PROGRAM");
  const char* tmux = std::getenv("TMUX");
  env.in_tmux = tmux != nullptr && *tmux != 0;
  const char* sty = std::getenv("STY");
  env.in_screen = sty != nullptr && *sty != 0;
  const TerminfoEntry entry = ReadTerminfo(env.term);
  env.terminfo_colours = entry.colours;
  env.terminfo_known = entry.known;
  env.cursor_addressing = entry.cursor_addressing;
  env.keypad_on = entry.keypad_on;
  env.keypad_off = entry.keypad_off;
  env.cursor_reset = entry.cursor_reset;
  return env;
}

}  // namespace appform
