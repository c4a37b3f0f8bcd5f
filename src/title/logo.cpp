// The group's logo: QUORLIN in block letters with a shaded drop shadow between two dotted
// rules. Drawn here as UTF-8 so that it can be read and edited; turned into CP437 bytes at
// compile time, which also refuses any character outside the block set.
#include "title/logo.h"

#include <cstddef>

namespace appform {
namespace {

// clang-format off
constexpr std::string_view kArtUtf8[12] = {
    "■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■",
    "▄████████▄    ███    ███  ▄████████▄  █████████▄  ███       ██████  ███▄   ███",
    "███▀▀▀▀███▒   ███▒   ███▒ ███▀▀▀▀███▒ ███▀▀▀▀███▒ ███▒      ▀▀██▀▀▒ ████▄  ███▒",
    "███▒▒▒▒███▒   ███▒   ███▒ ███▒▒▒▒███▒ ███▒▒▒▒███▒ ███▒       ▒██▒▒▒ █████▄ ███▒",
    "███▒   ███▒   ███▒   ███▒ ███▒   ███▒ ███▄▄▄▄██▀▒ ███▒        ██▒   ███▀██▄███▒",
    "███▒   ███▒   ███▒   ███▒ ███▒   ███▒ ████████▀▒▒ ███▒        ██▒   ███▒▀█████▒",
    "███▒▀▄ ███▒   ███▒   ███▒ ███▒   ███▒ ███▒▀██▄▒▒  ███▒        ██▒   ███▒ ▀████▒",
    "███▒ ▀▄███▒   ███▒   ███▒ ███▒   ███▒ ███▒ ▒▀██▄  ███▒        ██▒   ███▒  ▀███▒",
    "███▄▄▄▀██▄▒   ███▄▄▄▄███▒ ███▄▄▄▄███▒ ███▒   ███▒ ███▄▄▄▄▄  ▄▄██▄▄  ███▒   ███▒",
    "▀███████▀██▄  ▀████████▀▒ ▀████████▀▒ ███▒   ███▒ ████████▒ ██████▒ ███▒   ███▒",
    " ▒▒▒▒▒▒▒▒▒▒▒▒  ▒▒▒▒▒▒▒▒▒▒  ▒▒▒▒▒▒▒▒▒▒  ▒▒▒    ▒▒▒  ▒▒▒▒▒▒▒▒  ▒▒▒▒▒▒  ▒▒▒    ▒▒▒",
    "■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■ ■",
};
// clang-format on

// The only characters the logo may use, as CP437 bytes.
constexpr int BlockByte(char32_t u) {
  switch (u) {
    case U' ':
      return 32;
    case U'\u2588':
      return 219;  // full block
    case U'\u2593':
      return 178;  // dark shade
    case U'\u2592':
      return 177;  // medium shade
    case U'\u2591':
      return 176;  // light shade
    case U'\u2580':
      return 223;  // upper half
    case U'\u2584':
      return 220;  // lower half
    case U'\u258C':
      return 221;  // left half
    case U'\u2590':
      return 222;  // right half
    case U'\u25A0':
      return 254;  // small square
    default:
      return -1;
  }
}

struct ArtLine {
  char bytes[80] = {};
  size_t size = 0;
};

// Fails to compile (throws during constant evaluation) on a character outside the block set,
// on malformed UTF-8, or on a line of 80 characters or more, which would wrap on the title.
constexpr ArtLine ToCp437(std::string_view utf8) {
  ArtLine line;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    char32_t u = 0;
    if (lead < 0x80) {
      u = lead;
      i += 1;
    } else if ((lead & 0xF0) == 0xE0 && i + 2 < utf8.size()) {
      u = static_cast<char32_t>(((lead & 0x0F) << 12) |
                                ((static_cast<unsigned char>(utf8[i + 1]) & 0x3F) << 6) |
                                (static_cast<unsigned char>(utf8[i + 2]) & 0x3F));
      i += 3;
    } else {
      throw "logo: malformed or unexpected UTF-8";
    }
    const int byte = BlockByte(u);
    if (byte < 0) throw "logo: only spaces and block characters";
    if (line.size == 79) throw "logo: a line of 80 characters would wrap";
    line.bytes[line.size++] = static_cast<char>(byte);
  }
  return line;
}

struct Art {
  ArtLine lines[12];
};

constexpr Art kArt = [] {
  Art art;
  for (int i = 0; i < 12; ++i) art.lines[i] = ToCp437(kArtUtf8[i]);
  return art;
}();

constexpr bool WidthsFitTheTitle() {
  for (const ArtLine& line : kArt.lines)
    if (line.size < 72 || line.size > 79) return false;
  return true;
}
static_assert(WidthsFitTheTitle(), "every logo line is 72 to 79 characters wide");

constexpr std::string_view View(int i) {
  return {kArt.lines[i].bytes, kArt.lines[i].size};
}

}  // namespace

const std::array<std::string_view, 12> kLogoArt = {View(0), View(1), View(2),  View(3),
                                                   View(4), View(5), View(6),  View(7),
                                                   View(8), View(9), View(10), View(11)};

void FillLogoLines(AppState& s) {
  for (int i = 0; i < 12; ++i) s.LogoLines[i + 1] = kLogoArt[i];
}

}  // namespace appform
