// The role menu under the title, and the white flash and fade into the form.
#pragma once

#include "state/app_state.h"

namespace appform {

void DrawRoleMenu(const AppState& s);
// Returns on Enter; s.form.CurrentRole holds the choice, 1..6.
void ChooseRole(AppState& s);
void FlashToForm();

}  // namespace appform
