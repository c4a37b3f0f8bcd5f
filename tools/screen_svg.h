// Draws a text screen as an SVG picture of its 80 x 25 cells in their colours.
#pragma once

#include <string>

#include "pc/text_model.h"

namespace appform {

std::string ScreenToSvg(const TextScreen& screen, const Dac& dac);

}  // namespace appform
