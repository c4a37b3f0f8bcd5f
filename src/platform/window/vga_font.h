// The VGA's character generator in 9 x 16 cells: the 256 CP437 glyphs as bit masks, rendered
// once from the IBM VGA font through SDL2_ttf, with the ninth column made as the VGA makes it.
#pragma once

#include <string>

#include "pc/vga_text.h"

namespace appform {

// Debian's pixel-exact outline of the IBM VGA 9 x 16 ROM font: at 16 pixels its outlines fall
// exactly on whole pixels.
inline constexpr const char* kVgaFontPath = "/usr/share/fonts/pc/Px_IBM_VGA9.ttf";
inline constexpr const char* kVgaFontPackage = "fonts-pc";

// Renders the 256 glyphs of the font at `path` by their Unicode code points (the CP437 table the
// terminal uses), 16 pixels high, without anti-aliasing; columns 0-7 come from the font, the
// ninth as RepeatsEighthColumn says. False, with one line in `error` naming the package, when the
// font cannot be read.
bool LoadVgaFont(const char* path, GlyphAtlas& atlas, std::string& error);

}  // namespace appform
