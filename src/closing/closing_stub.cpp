// Placeholder until the closing screen is built.
#include "closing/ansi.h"
#include "closing/closing.h"
#include "shell/console.h"

namespace appform {

const std::array<std::string_view, 19> ClosingArt = {};
void WriteAnsiLine(std::string_view line) { WriteLine(line); }
void ShowClosingScreen(const AppState&) {
  HideCursor();
  GetKey();
}

}  // namespace appform
