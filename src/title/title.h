// The title screen: the logo reveal and the marquee.
#pragma once

#include <string_view>

#include "state/app_state.h"

namespace appform {

// 61 characters: CP437 249 at positions 1, 25 and 61, a letter at every third position between.
inline constexpr std::string_view MarqueeText =
    "\xF9  Q  u  o  r  L  i  n  \xF9  I  n  t  e  r  a  c  t  i  v  e  \xF9";
static_assert(MarqueeText.size() == 61);

void ShowTitle(AppState& s);
void RevealLogo(const AppState& s);
void StepMarquee(AppState& s);

}  // namespace appform
