// The VGA's character generator in 9 x 16 cells: the 256 CP437 glyphs as bit masks, rendered
// once from the IBM VGA font through SDL2_ttf, with the ninth column made as the VGA makes it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace appform {

inline constexpr int kGlyphWidth = 9;
inline constexpr int kGlyphHeight = 16;

// Debian's pixel-exact outline of the IBM VGA 9 x 16 ROM font: at 16 pixels its outlines fall
// exactly on whole pixels.
inline constexpr const char* kVgaFontPath = "/usr/share/fonts/pc/Px_IBM_VGA9.ttf";
inline constexpr const char* kVgaFontPackage = "fonts-pc";

// The character generator holds eight dots a row; the ninth column of a cell repeats the eighth
// for the line-drawing codes C0h-DFh, so that their lines join, and is background elsewhere.
inline constexpr bool RepeatsEighthColumn(uint8_t code) {
  return code >= 0xC0 && code <= 0xDF;
}

// Glyph masks: bit x (0 is the leftmost column) of row y is set where the foreground shows.
// Colours are not part of a glyph, so a DAC change never renders a glyph again.
struct GlyphAtlas {
  std::array<std::array<uint16_t, kGlyphHeight>, 256> rows{};

  bool Lit(uint8_t code, int x, int y) const { return ((rows[code][y] >> x) & 1) != 0; }
};

// Renders the 256 glyphs of the font at `path` by their Unicode code points (the CP437 table the
// terminal uses), 16 pixels high, without anti-aliasing; columns 0-7 come from the font, the
// ninth by the rule above. False, with one line in `error` naming the package, when the font
// cannot be read.
bool LoadVgaFont(const char* path, GlyphAtlas& atlas, std::string& error);

}  // namespace appform
