// The closing screen: the picture slides in, the statement, one key.
#pragma once

#include <array>
#include <string_view>

#include "shell/app_state.h"

namespace appform {

extern const std::array<std::string_view, 19> ClosingArt;

void ShowClosingScreen(const AppState& s);

}  // namespace appform
