// The field editor on the form page, with the status scroller that paces it.
#pragma once

#include <string_view>

#include "state/app_state.h"

namespace appform {

inline constexpr std::string_view ScrollerText =
    "QuOrLiN  iNtErAcTiVe  KiCkiNG aSS  iN  1997       ";
static_assert(ScrollerText.size() == 50);

enum class EditOutcome { Done, Escape };

// Once per run: the scroller's working copy of its text.
void InitScroller(AppState& s);
EditOutcome EditForm(AppState& s);
void ScrollerStep(AppState& s);
void DrawScroller(const AppState& s);

}  // namespace appform
