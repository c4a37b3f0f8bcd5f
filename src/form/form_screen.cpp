// The form page: the double-line frame of the general and the role section, every field's prompt,
// brackets, dots and stored answer, the Done button, and the palette the form is edited in.
#include "form/form_screen.h"

#include "shell/console.h"

namespace appform {
namespace {

// CP437 frame glyphs.
constexpr uint8_t kTopLeft = 201;      // ╔
constexpr uint8_t kTopRight = 187;     // ╗
constexpr uint8_t kBottomLeft = 200;   // ╚
constexpr uint8_t kBottomRight = 188;  // ╝
constexpr uint8_t kHorizontal = 205;   // ═
constexpr uint8_t kVertical = 186;     // ║
constexpr uint8_t kTitleLeft = 185;    // ╣
constexpr uint8_t kTitleRight = 204;   // ╠

constexpr uint8_t kFrameColour = 11;
constexpr uint8_t kTitleColour = 3;
constexpr uint8_t kPromptColour = 14;
constexpr uint8_t kBracketColour = 1;
constexpr uint8_t kDotColour = 15;
constexpr uint8_t kStoredAnswerColour = 10;

constexpr std::string_view kGeneralTitle = " General Information ";

// Repeated glyphs go out one at a time, as the page has always been drawn.
void WriteRun(uint8_t ch, int count) {
  for (int i = 0; i < count; ++i) WriteChar(ch);
}

// A section's top line: ╔, the left run, ╣, the title in its own colour, ╠, the right run, ╗.
void WriteTitleLine(std::string_view title, int left, int right) {
  WriteChar(kTopLeft);
  WriteRun(kHorizontal, left);
  WriteChar(kTitleLeft);
  SetTextColor(kTitleColour);
  WriteText(title);
  SetTextColor(kFrameColour);
  WriteChar(kTitleRight);
  WriteRun(kHorizontal, right);
  WriteChar(kTopRight);
}

void WriteBottomLine() {
  WriteChar(kBottomLeft);
  WriteRun(kHorizontal, kCols - 2);
  WriteChar(kBottomRight);
}

void WriteSides(int from_row, int to_row) {
  for (int y = from_row; y <= to_row; ++y) {
    MoveCursor(1, static_cast<uint8_t>(y));
    WriteChar(kVertical);
    MoveCursor(kCols, static_cast<uint8_t>(y));
    WriteChar(kVertical);
  }
}

void WriteField(int role, int k, FieldRef field, std::string_view answer) {
  const auto row = FieldRows[k];
  SetTextColor(kPromptColour);
  MoveCursor(2, row);
  WriteText(field.prompt());
  SetTextColor(kBracketColour);
  WriteChar('[');
  SetTextColor(kDotColour);
  WriteRun('.', field.limit());
  SetTextColor(kBracketColour);
  WriteChar(']');
  SetTextColor(kStoredAnswerColour);
  MoveCursor(static_cast<uint8_t>(AnswerColumn(role, k)), row);
  WriteText(answer);
}

}  // namespace

void DrawFormScreen(const AppState& s) {
  const int r = s.form.CurrentRole;
  const int t = FieldCount(r);

  // The role menu and the Done button both leave background 0 current, so the clear is black.
  ClearScreen();

  SetTextColor(kFrameColour);
  MoveCursor(1, FieldRows[1] - 1);
  WriteTitleLine(kGeneralTitle, 27, 28);
  MoveCursor(1, FieldRows[kGeneralFields] + 1);
  WriteBottomLine();
  WriteSides(FieldRows[1], FieldRows[kGeneralFields]);

  // The role title is centred as far as the frame's 78 inner columns allow.
  const std::string_view title = RoleTitles[r];
  const int len = static_cast<int>(title.size());
  const int n = 38 - len / 2;
  MoveCursor(1, FieldRows[kGeneralFields + 1] - 1);
  WriteTitleLine(title, n, 76 - len - n);
  // One row below the last field, by the row rule of the tables; row 24 at the lowest.
  MoveCursor(1, static_cast<uint8_t>(t + 9));
  WriteBottomLine();
  WriteSides(FieldRows[kGeneralFields + 1], t + 8);

  DrawDoneButton(false);

  ForEachField(r, [&](int k, FieldRef field) { WriteField(r, k, field, s.form.Answers[r][k]); });

  // Only now: after the menu's fade, colours 0 to 5 are dark, and the page appears at once.
  SetFormPalette(s);
}

void SetFormPalette(const AppState& s) {
  for (uint8_t i = 0; i <= 9; ++i) {
    SetDacColor(i, s.SavedPalette.red[i], s.SavedPalette.green[i], s.SavedPalette.blue[i]);
  }
  SetPresetColours();
}

void DrawDoneButton(bool highlighted) {
  SetBackColor(2);
  SetTextColor(highlighted ? 25 : 7);  // 25: colour 9, blinking
  MoveCursor(38, 25);
  WriteText(" Done ");
  SetBackColor(0);
}

}  // namespace appform
