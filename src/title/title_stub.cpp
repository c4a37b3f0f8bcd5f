// Placeholder until the title screen is built.
#include "title/logo.h"
#include "title/menu.h"
#include "title/title.h"

namespace appform {

// Defines the title screen's functions without drawing or reading a key: the logo lines are empty
// and the menu returns kQuitRole at once.
const std::array<std::string_view, 12> kLogoArt = {};
void FillLogoLines(AppState& s) {
  for (int i = 0; i < 12; ++i) s.LogoLines[i + 1] = kLogoArt[i];
}
void ShowTitle(AppState&) {}
void RevealLogo(const AppState&) {}
void StepMarquee(AppState&) {}
void DrawRoleMenu(const AppState&) {}
void ChooseRole(AppState& s) { s.form.CurrentRole = kQuitRole; }
void FlashToForm() {}

}  // namespace appform
