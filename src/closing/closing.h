// The closing screen: the picture slides in, the statement, one key.
#pragma once

#include <array>
#include <string_view>

#include "state/app_state.h"

namespace appform {

// Lines 0 to 18 of the closing picture in the small ANSI subset of WriteAnsiLine. Line 0 is
// empty; each of lines 1 to 18 covers 52 to 79 columns and ends on the black background; line 18
// is the picture's lower edge, with the group's name in light grey from column 32, and ends in
// light grey on black.
extern const std::array<std::string_view, 19> ClosingArt;

inline constexpr std::string_view kStatementHeading = "ZAV Commission Statement:";
inline constexpr std::string_view kStatement =
    "We are here to provide you the best appz/gamez.  We do not release everything.  We only "
    "release WORKING and AWESOME KICKASS WAREZ!";
static_assert(kStatementHeading.size() == 25 && kStatement.size() == 130);

inline constexpr uint16_t kSlideFrameMs = 20;

// Puts DAC colours 1 to 9 back from s.SavedPalette, slides the picture in from the top, prints
// the statement and returns after one key.
void ShowClosingScreen(const AppState& s);

}  // namespace appform
