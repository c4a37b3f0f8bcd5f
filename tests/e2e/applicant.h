// An applicant at the terminal of a PtySession: what each screen looks like once it is up, and
// the walk through a SiteOp run (the nick, the Done button, the file name), waiting for each
// key's effect. The door tests, the ssh tests and the ssh load benchmark share it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pty_session.h"
#include "state/form_tables.h"

namespace appform::e2e::applicant {

inline const std::string kUp = "\x1b[A", kEnter = "\r";

inline bool RowHas(const PtySession& s, int row, const std::string& text) {
  return s.RowText(row).find(text) != std::string::npos;
}
// `n` cells of a row from column `col`, as their CP437 bytes.
inline std::string Span(const PtySession& s, int row, int col, int n) {
  std::string out;
  for (int c = col; c < col + n && c <= s.cols(); ++c) out += static_cast<char>(s.Cell(c, row).ch);
  return out;
}
inline bool ShowsMenu(const PtySession& s) {
  return s.Cell(31, 18).ch == 175 && RowHas(s, 23, "Quit") && RowHas(s, 16, "I  n  t  e  r");
}
inline bool ShowsForm(const PtySession& s, int role) {
  return RowHas(s, 14, std::string(RoleTitles[role])) && RowHas(s, 25, "Done");
}
inline bool ShowsPrompt(const PtySession& s) {
  return RowHas(s, 1, "Type in an EIGHT LETTERS filename for your app: [");
}
inline bool ShowsClosing(const PtySession& s) {
  return RowHas(s, 22, "We are here to provide you the best appz/gamez.");
}
// The Done button selected: its label in blinking light blue, the cursor hidden.
inline bool ShowsDoneSelected(const PtySession& s) {
  const Rgb8 fg = s.Cell(39, 25).fg;
  return !s.cursor_visible() && (fg == Rgb8{85, 85, 255} || fg == s.Cell(39, 25).bg);
}
// The nick typed so far shows in the first field of the SiteOp form.
inline bool ShowsNick(const PtySession& s, const std::string& typed) {
  return Span(s, FieldRows[1], AnswerColumn(1, 1), static_cast<int>(typed.size())) == typed;
}

// One step of the walk: the keys, and the screen that shows they were taken.
struct Step {
  std::string keys;
  std::function<bool(const PtySession&)> shows;
};

// From the title screen to the closing screen of a SiteOp run with `nick` and the file `name`,
// one key a step. Each step is sent by `send` (which may wait first, or time the echo).
inline std::vector<Step> SiteOpWalk(const std::string& nick, const std::string& name) {
  std::vector<Step> steps;
  steps.push_back({kEnter, [](const PtySession& s) { return ShowsForm(s, 1); }});
  for (size_t i = 1; i <= nick.size(); ++i) {
    const std::string typed = nick.substr(0, i);
    steps.push_back(
        {nick.substr(i - 1, 1), [typed](const PtySession& s) { return ShowsNick(s, typed); }});
  }
  steps.push_back({kUp, ShowsDoneSelected});
  steps.push_back({kEnter, ShowsPrompt});
  for (size_t i = 1; i <= name.size(); ++i) {
    const std::string shown = "[" + name.substr(0, i);
    steps.push_back(
        {name.substr(i - 1, 1), [shown](const PtySession& s) { return RowHas(s, 1, shown); }});
  }
  steps.push_back({kEnter, ShowsClosing});
  return steps;
}

// Walks the steps, each once the one before showed; false (and which step) when one never did.
inline bool Walk(PtySession& s, const std::vector<Step>& steps, std::string* failed = nullptr) {
  for (size_t i = 0; i < steps.size(); ++i) {
    s.Send(steps[i].keys);
    if (!s.WaitFor([&] { return steps[i].shows(s); })) {
      if (failed != nullptr) *failed = "step " + std::to_string(i) + " (" + steps[i].keys + ")";
      return false;
    }
  }
  return true;
}

// The file a SiteOp run with only the nick answered holds.
inline std::string SiteOpFile(const std::string& nick) {
  std::string f = "ZAV APPLICATION FORM\r\n";
  ForEachField(1, [&](int k, FieldRef field) {
    if (k == kGeneralFields + 1) f += "\r\n";
    f += std::string(field.prompt()) + (k == 1 ? nick : "") + "\r\n";
  });
  return f;
}

}  // namespace appform::e2e::applicant
