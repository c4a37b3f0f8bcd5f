// The form page: the two framed sections, the fields with their stored answers, the Done button.
#pragma once

#include "state/app_state.h"

namespace appform {

void DrawFormScreen(const AppState& s);
void SetFormPalette(const AppState& s);
void DrawDoneButton(bool highlighted);

}  // namespace appform
