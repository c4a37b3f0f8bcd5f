// The field editor: a polling loop over the form page that edits the answers in place, moves
// between the fields and the Done button, and runs the status scroller while no key waits.
#include "form/editor.h"

#include "form/form_screen.h"
#include "shell/console.h"

namespace appform {
namespace {

constexpr uint8_t kEditedAnswerColour = 15;

constexpr uint8_t kScrollerColour = 1;
constexpr uint8_t kScrollerCol = 15;
constexpr uint8_t kScrollerRow = 11;

uint8_t ReadKey(AppState& s) {
  const uint8_t c = GetKey();
  s.LastKey.clear();
  s.LastKey.push_back(c);
  return c;
}

// Writes the answer again from its first column, in the colour of edited answers. Leaves the
// cursor hidden: it comes back at the start of the next pass, behind the answer.
void RedrawAnswer(int role, int k, std::string_view answer) {
  HideCursor();
  SetTextColor(kEditedAnswerColour);
  MoveCursor(static_cast<uint8_t>(AnswerColumn(role, k)), FieldRows[k]);
  WriteText(answer);
}

// The Done button as the current place. Returns true when the editor ends (outcome in `out`);
// false when an arrow has moved `CurrentField` off the button, for the next pass to take.
bool RunDoneButton(AppState& s, EditOutcome& out) {
  HideCursor();
  DrawDoneButton(true);
  for (;;) {
    ScrollerStep(s);
    if (!KeyWaiting()) continue;
    uint8_t c = ReadKey(s);
    if (c == 0) {
      const uint8_t c2 = ReadKey(s);
      DrawDoneButton(false);
      if (c2 == kScanUp) {
        --s.form.CurrentField;  // the last field
        return false;
      }
      if (c2 == kScanDown) {
        ++s.form.CurrentField;  // one past the end: the next pass wraps to field 1
        return false;
      }
      c = c2;  // any other extended key: its second code as a plain key, the button plain
    }
    if (c == kEnter) {
      out = EditOutcome::Done;
      return true;
    }
    if (c == kEscape) {
      out = EditOutcome::Escape;
      return true;
    }
  }
}

}  // namespace

// The count keeps the zero it starts the run with: the first step then shows the whole text.
void InitScroller(AppState& s) {
  s.ScrollerWork = ScrollerText;
}

EditOutcome EditForm(AppState& s) {
  FormStore& f = s.form;
  const int r = f.CurrentRole;
  const int t = FieldCount(r);
  EditOutcome outcome = EditOutcome::Escape;

  f.CurrentField = 1;
  for (;;) {
    ShowCursor();
    bool to_done = false;
    if (f.CurrentField > t) {
      f.CurrentField = 1;
    } else if (f.CurrentField < 1) {  // Up from field 1
      f.CurrentField = static_cast<uint8_t>(t + 1);
      to_done = true;
    }

    if (!to_done) {
      const int k = f.CurrentField;
      const FieldRef field = LookupField(r, k);
      PString<255>& answer = f.Answers[r][k];
      const int col = AnswerColumn(r, k);
      // Behind the answer: on the first dot still showing, or on "]" when the field is full.
      MoveCursor(static_cast<uint8_t>(col + answer.size()), FieldRows[k]);

      s.LastKey.clear();
      if (!KeyWaiting()) {
        ScrollerStep(s);
        continue;
      }

      uint8_t c = ReadKey(s);
      if (c == 0) {
        const uint8_t c2 = ReadKey(s);
        if (c2 == kScanLeft || c2 == kScanRight) continue;
        if (c2 == kScanUp) {
          --f.CurrentField;
          continue;
        }
        if (c2 == kScanDown) {
          ++f.CurrentField;
          to_done = f.CurrentField == t + 1;
          if (!to_done) continue;
        } else {
          c = c2;  // F1 is ';', Home 'G', Delete 'S': stored like the plain keys
        }
      }

      if (!to_done) {
        if (c == kEnter) {
          ++f.CurrentField;
          to_done = f.CurrentField == t + 1;
          if (!to_done) continue;
        } else if (c == kEscape) {
          return EditOutcome::Escape;
        } else if (c == kTab) {
          continue;
        } else if (c == kBackspace) {
          answer.pop_back();
          RedrawAnswer(r, k, answer);
          WriteChar('.');  // the removed character's column shows its dot again
          continue;
        } else {
          // A control code stored in an answer would act on the page at every redraw (a line
          // feed moves the writing down a row, a bell rings) and break the file's line
          // structure, so it is dropped like a key typed into a full field.
          if (c < 32 || answer.size() >= field.limit()) continue;
          answer.push_back(c);
          RedrawAnswer(r, k, answer);
          ScrollerStep(s);  // an accepted character costs one step: the typing rate's limit
          continue;
        }
      }
    }

    if (RunDoneButton(s, outcome)) return outcome;
  }
}

void ScrollerStep(AppState& s) {
  const int cycle = 2 * s.ScrollerWork.size();
  if (++s.ScrollerCount > cycle) s.ScrollerCount = 1;
  DelayMs(5);
  s.ScrollerPos = static_cast<int16_t>(s.ScrollerCount / 2);
  DrawScroller(s);
}

void DrawScroller(const AppState& s) {
  DelayMs(50);
  SetTextColor(kScrollerColour);
  MoveCursor(kScrollerCol, kScrollerRow);
  // Positions 0 and n show the whole text; positions 1 to n - 1 cut their window from the first
  // n - 1 characters repeated, so the text's last blank shows only in those two windows.
  const PString<255>& text = s.ScrollerWork;
  const int n = text.size();
  const int p = s.ScrollerPos;
  PString<255> window;
  if (p <= 0 || p >= n) {
    window = text;
  } else {
    window = text.view().substr(static_cast<size_t>(p - 1), static_cast<size_t>(n - p));
    window.append(text.view().substr(0, static_cast<size_t>(p)));
  }
  WriteText(window);
}

}  // namespace appform
