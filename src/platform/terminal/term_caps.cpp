// What the terminal can show, from the environment, its terminfo entry and its own answers.
#include "platform/terminal/term_caps.h"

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

TermStyle ChooseTermStyle(const TermEnv& env, std::string* note) {
  return ChooseTermStyle(env, TermAnswers{}, note);
}

TermStyle ChooseTermStyle(const TermEnv& env, const TermAnswers& answers, std::string* note) {
  const std::string_view term = env.term != nullptr ? env.term : "";
  const std::string_view colorterm = env.colorterm != nullptr ? env.colorterm : "";
  const std::string_view program = env.term_program != nullptr ? env.term_program : "";
  TermStyle style;
  style.linux_console = term == "linux";
  if (style.linux_console) style.ansi16 = kVgaAnsi16;
  for (std::string_view family : kBrightBackgroundTerms) {
    if (StartsWith(term, family)) style.bright_backgrounds = true;
  }
  if (env.terminfo_colours >= 16) style.bright_backgrounds = !style.linux_console;
  auto depth = [&] {
    if (term == "linux") return ColourDepth::k16;
    if (program == "Apple_Terminal") return ColourDepth::k256;
    if (StartsWith(term, "screen") && !env.in_tmux) return ColourDepth::k256;
    if (colorterm == "truecolor" || colorterm == "24bit") return ColourDepth::kDirect;
    if (EndsWith(term, "-direct")) return ColourDepth::kDirect;
    for (std::string_view t : kDirectTerms) {
      if (term == t) return ColourDepth::kDirect;
    }
    if (env.in_tmux) return ColourDepth::kDirect;
    if (env.terminfo_colours >= 256) return ColourDepth::k256;
    // Without a terminfo entry, the name is the last hint.
    if (env.terminfo_colours < 0 && term.find("256color") != std::string_view::npos) {
      return ColourDepth::k256;
    }
    return ColourDepth::k16;
  };
  const ColourDepth found = depth();
  // Palette writes are taken where a palette query was answered (an answer for entry 0 at the
  // least) or on the Linux console, which answers none.
  const bool takes_palette = answers.have_colour[0] || style.linux_console;
  if (answers.AllColours()) {
    style.ansi16 = answers.colour;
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
  } else {
    style.cursor_hand_back = env.cursor_reset;
  }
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
      fall_back("the terminal did not answer for its palette");
    }
  } else {
    fall_back("not one of palette, truecolor, 256, 16");
  }
  return style;
}

std::string StartUpQueries(const char* term) {
  const std::string_view t = term != nullptr ? term : "";
  if (t.empty() || t == "dumb") return {};
  std::string q;
  if (!StartsWith(t, "st-") && t != "st") q += "\x1b[?2026$p";  // DECRQM: synchronized output
  q += "\x1bP$q q\x1b\\";  // DECRQSS: the cursor's shape (DECSCUSR)
  for (int i = 0; i < 16; ++i) {
    q += "\x1b]4;";
    q += std::to_string(i);
    q += ";?\x1b\\";  // the palette, entry by entry
  }
  q += "\x1b[c";  // DA1, the fence: every terminal answers it, after everything asked before
  return q;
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
