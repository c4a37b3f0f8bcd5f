// The program's own state: static for the whole run, zero at start. One plain struct, so that
// tests can make a fresh one; the flow hands it to the screens it runs.
#pragma once

#include <array>
#include <cstdint>

#include "pc/pstring.h"
#include "pc/text_model.h"
#include "state/form_tables.h"

namespace appform {

struct AppState {
  // The title logo, lines 1..12 (index 0 unused); filled once at start-up.
  std::array<PString<80>, 13> LogoLines;
  // DAC colours 0..9 as they were at start-up.
  struct {
    std::array<uint8_t, 10> red{}, green{}, blue{};
  } SavedPalette;
  // The last key read by the menu, the field editor and the file-name prompt (empty at start).
  PString<255> LastKey;
  // The marquee on the title screen.
  int16_t MarqueePos = 0;
  uint16_t MarqueeDir = 0;  // 0 right, 1 left
  // The status scroller on the form: its working copy of the text, step counter and window.
  PString<255> ScrollerWork;
  int16_t ScrollerCount = 0;
  int16_t ScrollerPos = 0;
  // Answers, CurrentRole and CurrentField.
  FormStore form;
  // The name typed at the file-name prompt, ".app" appended once accepted.
  PString<255> AppFileName;
};

}  // namespace appform
