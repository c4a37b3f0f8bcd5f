// Fuzz target: random key streams into the field editor and the file-name prompt. Answers never
// pass their limits, the editor's place stays legal, the name stays within eight characters and
// holds no control code, and nothing crashes.
#include <cstdint>

#include "appfile/appfile.h"
#include "form/editor.h"
#include "form/form_screen.h"
#include "fuzz_console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace appform;
  if (size < 1) return 0;
  FuzzConsole fc;
  static AppState s;
  s = AppState{};
  const bool prompt = data[0] & 0x80;
  const int role = data[0] % kRoleCount + 1;
  s.form.CurrentRole = static_cast<uint8_t>(role);
  InitScroller(s);
  fc.ScriptKeys(data + 1, size - 1);
  try {
    if (prompt) {
      AskAppFileName(s);
    } else {
      for (int visits = 0; visits < 4; ++visits) {
        DrawFormScreen(s);
        EditForm(s);
      }
    }
  } catch (const HeadlessScriptEnd&) {
  } catch (const ProgramExit& e) {
    if (e.code != 255) std::abort();  // only Ctrl-Break ends these loops
  }
  fc.CheckScreen();
  for (int k = 1; k <= FieldCount(role); ++k) {
    if (s.form.Answers[role][k].size() > LookupField(role, k).limit()) std::abort();
    for (int i = 0; i < s.form.Answers[role][k].size(); ++i)
      if (s.form.Answers[role][k][i] < 32) std::abort();
  }
  if (!prompt && (s.form.CurrentField < 1 || s.form.CurrentField > FieldCount(role) + 2)) {
    std::abort();
  }
  std::string_view name = s.AppFileName.view();
  if (name.size() > 4 && name.substr(name.size() - 4) == ".app") name.remove_suffix(4);
  if (name.size() > kAppNameMax) std::abort();
  for (char c : name)
    if (static_cast<uint8_t>(c) < 32) std::abort();
  return 0;
}
