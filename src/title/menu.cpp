// The role menu on rows 18-23 of the title screen, its 30 ms clock that also drives the marquee,
// and the white flash and fade that lead into the form.
#include "title/menu.h"

#include <algorithm>

#include "shell/console.h"
#include "state/form_tables.h"
#include "title/title.h"

namespace appform {
namespace {

constexpr uint8_t kMenuTextColour = 3;
constexpr uint8_t kSelectedBack = 4;
constexpr uint8_t kFirstMenuRow = 18;
constexpr uint8_t kFrameColumn = 31;
constexpr uint8_t kLeftMark = 175;   // »
constexpr uint8_t kRightMark = 174;  // «

void DrawItem(uint8_t row, std::string_view title, uint8_t left, uint8_t right) {
  const auto right_col = static_cast<uint8_t>(title.size() + 32);
  MoveCursor(kFrameColumn, row);
  WriteChar(left);
  WriteText(title);
  MoveCursor(right_col, row);
  WriteChar(right);
}

void SetLastKey(AppState& s, uint8_t key) {
  const char c = static_cast<char>(key);
  s.LastKey = std::string_view(&c, 1);
}

uint8_t Cap63(int v) {
  return static_cast<uint8_t>(std::min(v, 63));
}

}  // namespace

void DrawRoleMenu(const AppState& s) {
  SetTextColor(kMenuTextColour);
  for (uint8_t row = kFirstMenuRow; row <= kFirstMenuRow + 5; ++row) {
    const int r = row - 17;
    SetBackColor(0);
    DrawItem(row, RoleTitles[r], ' ', ' ');
    if (r == s.form.CurrentRole) {
      // Drawn a second time over the first, on the selection's background and framed.
      SetBackColor(kSelectedBack);
      DrawItem(row, RoleTitles[r], kLeftMark, kRightMark);
    }
    SetBackColor(0);
  }
}

void ChooseRole(AppState& s) {
  uint8_t& role = s.form.CurrentRole;
  role = 1;
  DrawRoleMenu(s);
  StepMarquee(s);
  s.LastKey.clear();  // it may still hold the form's last key, Enter included

  // One tick every 30 ms, at most one key a tick: keys typed faster wait in the keyboard
  // buffer and are worked off one per tick.
  for (;;) {
    DelayMs(30);
    if (KeyWaiting()) {
      SetLastKey(s, GetKey());
      if (s.LastKey[0] == 0) {  // an extended key: its scan code follows
        SetLastKey(s, GetKey());
        if (s.LastKey[0] == kScanUp) {
          --role;
        } else if (s.LastKey[0] == kScanDown) {
          ++role;
        }
      }
      if (role > kQuitRole) {
        role = 1;
      } else if (role == 0) {
        role = kQuitRole;
      }
      DrawRoleMenu(s);
    }
    StepMarquee(s);
    if (s.LastKey.size() == 1 && s.LastKey[0] == kEnter) return;
  }
}

void FlashToForm() {
  // Colours 0-5 are everything the title shows, so recolouring them turns the whole screen
  // white and then fades it, without redrawing a cell.
  for (int v = 1; v <= 63; ++v) {
    const auto u = static_cast<uint8_t>(v);
    const uint8_t a = Cap63(v + 20), b = Cap63(v + 33), c = Cap63(v + 45);
    SetDacColor(0, u, u, u);
    SetDacColor(1, u, a, 63);
    SetDacColor(2, 63, 63, 63);
    SetDacColor(3, b, 63, u);
    SetDacColor(4, c, u, 63);
    SetDacColor(5, u, u, b);
    DelayMs(10);
  }
  DelayMs(50);
  for (int w = 63; w >= 1; --w) {
    DelayMs(10);
    const auto g = static_cast<uint8_t>(w);
    for (uint8_t i = 0; i <= 5; ++i) SetDacColor(i, g, g, g);
  }
}

}  // namespace appform
