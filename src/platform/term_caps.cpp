// Colour depth from the environment, and the few bytes of a compiled terminfo entry we read.
#include "platform/term_caps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace appform {
namespace {

bool StartsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}
// The size test comes first because the unsigned subtraction would wrap for a shorter `s`, and
// substr would then throw. StartsWith needs no such test, as substr cuts its length to what is
// there.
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

// Returns -2 only when the file cannot be opened, which lets TerminfoColours try the next place;
// -1 means a file was there but gave no usable count, and that ends the search.
int ReadColours(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -2;
  unsigned char buf[4096];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  // The header is six 16-bit little-endian words. This also catches a failed read, where n is
  // negative, before n is cast to unsigned below.
  if (n < 12) return -1;
  auto word = [&](size_t at) { return static_cast<int>(buf[at] | (buf[at + 1] << 8)); };
  const int magic = word(0);
  // The magic number tells how wide the numeric capabilities are: 2 bytes each in the older
  // format, 4 in the extended one.
  const size_t number_size = magic == 0432 ? 2 : magic == 01036 ? 4 : 0;
  if (number_size == 0) return -1;
  const size_t names = static_cast<size_t>(word(2));
  const size_t bools = static_cast<size_t>(word(4));
  const size_t numbers = static_cast<size_t>(word(6));
  constexpr size_t kColours = 13;  // index of "colors" among the numeric capabilities
  if (numbers <= kColours) return -1;
  size_t at = 12 + names + bools;
  // With 21 bytes of names and 38 booleans, 12 + 21 + 38 = 71 is rounded up to 72, and 2-byte
  // numbers put the colour count at 72 + 26 = 98.
  at += at & 1;  // the numbers start on an even byte
  at += kColours * number_size;
  // Checked against the bytes read, not the sizes the header claims, so neither word() call below
  // goes past the data.
  if (at + number_size > static_cast<size_t>(n)) return -1;
  int64_t v = word(at);
  if (number_size == 4) {
    v |= static_cast<int64_t>(word(at + 2)) << 16;
    // The sign has to be restored: an absent number is stored as all ones and must come out as -1,
    // not 65535.
    v = static_cast<int32_t>(static_cast<uint32_t>(v));
  } else {
    v = static_cast<int16_t>(static_cast<uint16_t>(v));
  }
  // Any negative becomes -1, so a stored -2 cannot be mistaken for the file that did not open.
  return v < 0 ? -1 : static_cast<int>(v);
}

}  // namespace

int TerminfoColours(const char* term) {
  if (term == nullptr || *term == 0) return -1;
  const std::string name = term;
  // The name becomes the last part of a path, so one that could lead out of the terminfo directory
  // is refused.
  if (name.find('/') != std::string::npos || name[0] == '.') return -1;
  std::string dirs;
  auto add = [&](const std::string& d) {
    // Each entry ends in a colon, so the search loop below finds one for every directory.
    if (!d.empty()) dirs += d + ":";
  };
  if (const char* t = std::getenv("TERMINFO")) add(t);
  if (const char* h = std::getenv("HOME")) add(std::string(h) + "/.terminfo");
  if (const char* t = std::getenv("TERMINFO_DIRS")) {
    std::string_view rest = t;
    // The second condition lets a set but empty TERMINFO_DIRS run once, adding the system
    // directory; the break then ends the loop.
    while (!rest.empty() || t[0] == 0) {
      const size_t colon = rest.find(':');
      std::string_view d = rest.substr(0, colon);
      add(d.empty() ? "/usr/share/terminfo" : std::string(d));
      if (colon == std::string_view::npos) break;
      rest = rest.substr(colon + 1);
    }
  }
  add("/etc/terminfo");
  add("/lib/terminfo");
  add("/usr/share/terminfo");
  size_t start = 0;
  while (start < dirs.size()) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    char hex[3];
    static const char kHex[] = "0123456789abcdef";
    hex[0] = kHex[(static_cast<unsigned char>(name[0]) >> 4) & 15];
    hex[1] = kHex[static_cast<unsigned char>(name[0]) & 15];
    hex[2] = 0;
    // Entries are filed under the first letter or under its hex code: "xterm" is tried as x/xterm,
    // then 78/xterm.
    for (const std::string& sub : {std::string(1, name[0]), std::string(hex)}) {
      const int v = ReadColours(dir + "/" + sub + "/" + name);
      if (v != -2) return v;
    }
  }
  return -1;
}

TermStyle ChooseTermStyle(const TermEnv& env, std::string* note) {
  const std::string_view term = env.term != nullptr ? env.term : "";
  const std::string_view colorterm = env.colorterm != nullptr ? env.colorterm : "";
  const std::string_view program = env.term_program != nullptr ? env.term_program : "";
  TermStyle style;
  style.linux_console = term == "linux";
  if (style.linux_console) style.ansi16 = kVgaAnsi16;
  for (std::string_view family : kBrightBackgroundTerms) {
    if (StartsWith(term, family)) style.bright_backgrounds = true;
  }
  // A terminfo count of 16 or more settles it for everything but the Linux console; with a lower
  // or unknown count the match by name stands.
  if (env.terminfo_colours >= 16) style.bright_backgrounds = !style.linux_console;
  // The first test that matches wins, so the early ones keep COLORTERM from raising the depth of
  // terminals they name.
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
  const bool takes_palette = env.palette_answered || style.linux_console;
  style.direct_depth = found;
  // Only `depth` turns to palette; `direct_depth` keeps what was found. TERM=linux gives kPalette
  // with k16 behind it.
  style.depth = found != ColourDepth::kDirect && takes_palette ? ColourDepth::kPalette : found;

  const std::string_view setting = env.colours_setting != nullptr ? env.colours_setting : "";
  if (setting.empty()) return style;
  // Only writes the note: `style` already holds the automatic choice, so leaving it alone is the
  // fallback.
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
      // `direct_depth` stays as found, since the last frame is still repainted in direct colours.
      style.depth = ColourDepth::kPalette;
    } else {
      fall_back("the terminal did not answer for its palette");
    }
  } else {
    fall_back("not one of palette, truecolor, 256, 16");
  }
  return style;
}

// `palette_answered` stays false here, so without a setting only the Linux console gets palette
// mode. No note is passed, so a refused setting falls back silently.
TermStyle DetectTermStyle() {
  TermEnv env;
  env.colours_setting = std::getenv("APPFORM_COLOURS");
  env.term = std::getenv("TERM");
  env.colorterm = std::getenv("COLORTERM");
  env.term_program = std::getenv("TERM_PROGRAM");
  const char* tmux = std::getenv("TMUX");
  env.in_tmux = tmux != nullptr && *tmux != 0;
  env.terminfo_colours = TerminfoColours(env.term);
  return ChooseTermStyle(env);
}

}  // namespace appform
