// Placeholder until the form page and the editor are built.
#include "form/editor.h"
#include "form/form_screen.h"

namespace appform {

void DrawFormScreen(const AppState&) {}
void SetFormPalette(const AppState&) {}
void DrawDoneButton(bool) {}
void InitScroller(AppState& s) { s.ScrollerWork = ScrollerText; }
EditOutcome EditForm(AppState&) { return EditOutcome::Escape; }
void ScrollerStep(AppState&) {}
void DrawScroller(const AppState&) {}

}  // namespace appform
