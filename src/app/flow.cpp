// The spine of the program: start-up after the console is up, and the order of the screens.
#include "app/flow.h"

#include "appfile/appfile.h"
#include "closing/closing.h"
#include "form/editor.h"
#include "form/form_screen.h"
#include "shell/console.h"
#include "shell/music.h"
#include "title/logo.h"
#include "title/menu.h"
#include "title/title.h"

namespace appform {

void RunFlow(AppState& s) {
  InitScroller(s);
  for (;;) {  // title point
    ShowTitle(s);
    ChooseRole(s);
    if (s.form.CurrentRole == kQuitRole) break;
    FlashToForm();
    bool to_title = false;
    while (!to_title) {  // form point
      DrawFormScreen(s);
      if (EditForm(s) == EditOutcome::Escape) {
        to_title = true;
      } else if (AskAppFileName(s) == PromptOutcome::Accepted) {
        WriteAppFile(s);
        ShowClosingScreen(s);
        return;
      }
    }
  }
  ShowClosingScreen(s);
}

void RunProgram(AppState& s) {
  ClearScreen();
  MusicInit(0, 0, 0, 0);
  MusicLoad("Music.ZAV");
  MusicSetVolume(100);
  MusicPlay(1);
  FillLogoLines(s);
  for (uint8_t i = 0; i <= 9; ++i) {
    GetDacColor(i, s.SavedPalette.red[i], s.SavedPalette.green[i], s.SavedPalette.blue[i]);
  }
  RunFlow(s);
}

}  // namespace appform
