// The title screen: the logo slides down from above the top edge while DAC colour 5 ramps from
// dark red to magenta, and the marquee's one-character highlight runs to and fro under it.
#include "title/title.h"

#include "shell/console.h"

namespace appform {
namespace {

constexpr uint8_t kLogoColour = 5;
constexpr uint8_t kMarqueeColour = 1;
constexpr uint8_t kHighlightColour = 2;
constexpr uint8_t kMarqueeRow = 16;
constexpr int kMarqueeLast = static_cast<int>(MarqueeText.size());  // 61

// The reveal reads lines -1..18; only 1..12 hold art.
std::string_view LogoLine(const AppState& s, int j) {
  return j >= 1 && j <= 12 ? s.LogoLines[j].view() : std::string_view{};
}

}  // namespace

void ShowTitle(AppState& s) {
  ClearScreen();  // in whatever background is in force: the title sets none of its own
  HideCursor();
  SetPresetColours();
  SetDacColor(kLogoColour, 0, 0, 30);
  SetTextColor(kLogoColour);
  RevealLogo(s);
  s.MarqueeDir = 0;
  s.MarqueePos = 1;
}

void RevealLogo(const AppState& s) {
  // Every step redraws the whole screen rather than scrolling it, so each frame is the complete
  // logo one row lower and one shade brighter. The last step writes 20 lines and ends with the
  // cursor on row 21: nothing scrolls.
  for (int k = 18; k >= -1; --k) {
    SetDacColor(kLogoColour, static_cast<uint8_t>(54 - 2 * k), 0,
                static_cast<uint8_t>(6 * ((18 - k) / 2)));
    ClearScreen();
    MoveCursor(1, 1);
    for (int j = k; j <= 18; ++j) WriteLine(LogoLine(s, j));
    DelayMs(30);
  }
}

void StepMarquee(AppState& s) {
  SetTextColor(kMarqueeColour);
  MoveCursor(12, kMarqueeRow);
  WriteText(MarqueeText);  // also wipes out the previous highlight

  // The bounds are tested before the move, so the highlight reaches 62 (one past the text,
  // lighting nothing) and turns there.
  if (s.MarqueePos > kMarqueeLast) s.MarqueeDir = 1;
  if (s.MarqueePos < 2) s.MarqueeDir = 0;
  if (s.MarqueeDir == 0) {
    ++s.MarqueePos;
  } else if (s.MarqueeDir == 1) {
    --s.MarqueePos;
  }

  SetTextColor(kHighlightColour);
  MoveCursor(static_cast<uint8_t>(s.MarqueePos + 11), kMarqueeRow);
  const bool inside = s.MarqueePos >= 1 && s.MarqueePos <= kMarqueeLast;
  WriteText(inside ? MarqueeText.substr(static_cast<size_t>(s.MarqueePos - 1), 1)
                   : std::string_view{});
}

}  // namespace appform
