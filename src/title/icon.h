// The program's icon, made from the logo: its first letter with the shadow, block by block, in
// the logo's colour on black. One picture for the window (set on it at start), the PNG and the
// SVG the package installs (tools/icon_writer writes both).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace appform {

inline constexpr int kIconSize = 48;

// kIconSize x kIconSize pixels, row by row, four bytes each: red, green, blue, alpha.
std::vector<uint8_t> LogoIconRgba();
// The same picture as an SVG document (one rectangle per lit run of a block row).
std::string LogoIconSvg();

}  // namespace appform
