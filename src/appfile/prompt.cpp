// The file-name prompt: the instruction line, the dotted name field and its key loop.
#include "appfile/appfile.h"
#include "shell/console.h"

#ifndef APPFORM_CONTACT_EMAIL
#define APPFORM_CONTACT_EMAIL "app@zav.example"
#endif
#ifndef APPFORM_CONTACT_NICK
#define APPFORM_CONTACT_NICK "ZAVHQ"
#endif

namespace appform {

const std::string_view ContactEmail = APPFORM_CONTACT_EMAIL;
const std::string_view ContactNick = APPFORM_CONTACT_NICK;

namespace {

constexpr std::string_view kNameLine = "Type in an EIGHT LETTERS filename for your app: [........]";
constexpr uint8_t kNameCol = 50;  // the first dot
static_assert(kNameLine.size() == 58 && kNameLine[kNameCol - 2] == '[');

void DrawPromptScreen() {
  SetTextColor(15);
  MoveCursor(1, 3);
  PString<255> line("Please Email your app to <");
  line.append(ContactEmail);
  line.append("> or send it to [");
  line.append(ContactNick);
  line.append("] on Efnet #ZAV.");
  WriteLine(line);
  MoveCursor(1, 1);
  WriteLine(kNameLine);
  SetTextColor(15);
  MoveCursor(kNameCol, 1);
  ShowCursor();
}

void RedrawName(const PString<255>& name, bool dot_behind) {
  MoveCursor(kNameCol, 1);
  WriteText(name);
  if (dot_behind) WriteChar('.');
  MoveCursor(static_cast<uint8_t>(kNameCol + name.size()), 1);
}

}  // namespace

PromptOutcome AskAppFileName(AppState& s) {
  HideCursor();
  ClearScreen();
  s.AppFileName.clear();
  DrawPromptScreen();
  PString<255>& name = s.AppFileName;
  for (;;) {
    // No pause of our own: the console device backs off by itself while nothing comes.
    if (!KeyWaiting()) continue;
    const uint8_t key = GetKey();
    s.LastKey.assign(std::string_view(reinterpret_cast<const char*>(&key), 1));
    // 0 is the first half of an extended key: its scan code comes on the next pass and is taken
    // like a typed character (cursor up adds "H").
    if (key == 0) continue;
    if (key == kEscape) return PromptOutcome::Escape;
    if (key == kEnter) {
      if (name.empty()) continue;
      // One character is a name as good as two.
      name.append(".app");
      return PromptOutcome::Accepted;
    }
    if (key == kBackspace) {
      name.pop_back();
      RedrawName(name, true);
      continue;
    }
    // A control code would give a file name that cannot be listed or typed again: it is left
    // out, like a ninth character.
    if (key < 32) continue;
    if (name.size() >= kAppNameMax) continue;
    name.push_back(key);
    RedrawName(name, false);
  }
}

}  // namespace appform
