// The group's block-letter logo.
#pragma once

#include <array>
#include <string_view>

#include "state/app_state.h"

namespace appform {

extern const std::array<std::string_view, 12> kLogoArt;

// Start-up step: LogoLines 1..12 from the art, in order.
void FillLogoLines(AppState& s);

}  // namespace appform
