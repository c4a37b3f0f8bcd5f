// RunFlow: runs the screens one at a time and decides from their outcome which comes next.
#pragma once

#include "state/app_state.h"

namespace appform {

// From the title screen to the key that ends the closing screen.
void RunFlow(AppState& s);

// Start-up steps 3 to 9 and 10: the first screen clear, the music, the logo table, the saved
// palette, then RunFlow. Runs on the installed console and run time.
void RunProgram(AppState& s);

}  // namespace appform
