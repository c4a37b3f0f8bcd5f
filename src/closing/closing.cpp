// The closing screen: the start-up palette back, the picture sliding in from the top edge, the
// group's statement, then one key.
#include "closing/closing.h"

#include "closing/ansi.h"
#include "shell/console.h"

namespace appform {

void ShowClosingScreen(const AppState& s) {
  HideCursor();
  // The title and the form recolour entries 1 to 5; the picture is drawn in the colours the
  // screen had when the program started. Entry 0 is never changed before this screen.
  for (uint8_t i = 1; i <= 9; ++i) {
    SetDacColor(i, s.SavedPalette.red[i], s.SavedPalette.green[i], s.SavedPalette.blue[i]);
  }
  // Each frame shows one more line at the top and pushes the picture a row down; the last one
  // has the empty line 0 on row 1.
  for (int k = static_cast<int>(ClosingArt.size()) - 1; k >= 0; --k) {
    ClearScreen();
    MoveCursor(1, 1);
    for (size_t j = static_cast<size_t>(k); j < ClosingArt.size(); ++j)
      WriteAnsiLine(ClosingArt[j]);
    DelayMs(kSlideFrameMs);
  }
  MoveCursor(1, 20);
  SetTextColor(14);
  WriteLine();
  WriteLine(kStatementHeading);
  SetTextColor(15);
  WriteLine(kStatement);  // 80 characters on row 22, the rest wraps onto row 23
  GetKey();
}

}  // namespace appform
