// The field editor on the form page: every key on a field and on the Done button, what it stores
// and what it changes on screen; the cursor; the scroller's windows, pace and carried state.
#include "form/editor.h"

#include <string>
#include <vector>

#include "form/form_screen.h"
#include "headless_fixture.h"

namespace appform {
namespace {

constexpr PcKey kUp{0, kScanUp}, kDown{0, kScanDown}, kLeft{0, kScanLeft}, kRight{0, kScanRight};
constexpr PcKey kF1{0, 59}, kHome{0, 71}, kDelete{0, 83}, kShiftTab{0, 15};
constexpr PcKey kEnter{13, 0}, kEscape{27, 0}, kTab{9, 0}, kBackspace{8, 0};
constexpr PcKey Ch(uint8_t c) {
  return {c, 0};
}

constexpr uint8_t kEdited = 0x0F;                      // colour 15 on 0
constexpr uint8_t kDoneHighlighted = 0x80 | 0x20 | 9;  // colour 9 blinking on 2
constexpr int kStepMs = 55;

const std::string kWholeText = "QuOrLiN  iNtErAcTiVe  KiCkiNG aSS  iN  1997       ";

class EditorTest : public HeadlessTest {
 protected:
  EditorTest() { InitScroller(state); }

  void Open(int role) {
    state.form.CurrentRole = static_cast<uint8_t>(role);
    DrawFormScreen(state);
  }
  void Keys(const std::vector<PcKey>& keys, uint64_t at_ms = 0) {
    for (PcKey k : keys) device.Key(at_ms, k);
  }
  std::string Scroller() const {
    std::string s;
    for (int c = 15; c <= 64; ++c) s += static_cast<char>(cell(c, 11).ch);
    return s;
  }
};

// A run of cells that a case expects to differ from the page as drawn.
struct Change {
  int col, row;
  std::string_view text;
  uint8_t attr;
};

struct EditCase {
  const char* name;
  int role;
  std::vector<std::pair<int, std::string_view>> preset;  // stored answers (field, text)
  std::vector<PcKey> keys;
  EditOutcome outcome;
  int field;  // CurrentField when the editor ends
  int k;      // the field whose answer is checked
  std::string_view answer;
  std::vector<Change> changes;  // the scroller's row aside
  int steps;                    // scroller steps taken
  int cursor_col, cursor_row;   // 0, 0: hidden
};

const std::string k76x(76, 'x');
const std::vector<PcKey> kDown5 = {kDown, kDown, kDown, kDown, kDown};

std::vector<PcKey> Then(std::vector<PcKey> a, const std::vector<PcKey>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<PcKey> Times(PcKey k, int n) {
  return std::vector<PcKey>(static_cast<size_t>(n), k);
}

const Change kHighlighted{38, 25, " Done ", kDoneHighlighted};

// Role 1 unless stated: 12 fields, field 12 on row 20 with its answer from column 29; 13 is Done.
// clang-format off
const std::vector<EditCase> kCases = {
    {"Enter goes to the next field", 1, {}, {kEnter, kEscape},
     EditOutcome::Escape, 2, 1, "", {}, 0, 15, 4},
    {"Down goes to the next field", 1, {}, {kDown, kEscape},
     EditOutcome::Escape, 2, 1, "", {}, 0, 15, 4},
    {"Up goes to the field above", 1, {}, {kDown, kDown, kUp, kEscape},
     EditOutcome::Escape, 2, 1, "", {}, 0, 15, 4},
    {"Up on field 1 goes to Done", 1, {}, {kUp, kEscape},
     EditOutcome::Escape, 13, 1, "", {kHighlighted}, 1, 0, 0},
    {"Down on field T goes to Done", 1, {}, Then(Times(kDown, 12), {kEscape}),
     EditOutcome::Escape, 13, 1, "", {kHighlighted}, 1, 0, 0},
    {"Enter on field T goes to Done", 1, {}, Then(Times(kDown, 11), {kEnter, kEscape}),
     EditOutcome::Escape, 13, 1, "", {kHighlighted}, 1, 0, 0},
    {"Down on Done wraps to field 1", 1, {}, {kUp, kDown, kEscape},
     EditOutcome::Escape, 1, 1, "", {}, 1, 15, 3},
    {"Up on Done goes to field T", 1, {}, {kUp, kUp, kEscape},
     EditOutcome::Escape, 12, 1, "", {}, 1, 29, 20},
    {"Up on Done goes to field T of role 2", 2, {}, {kUp, kUp, kEscape},
     EditOutcome::Escape, 14, 1, "", {}, 1, 29, 22},
    {"Up on Done goes to the last unlabelled line of role 3", 3, {}, {kUp, kUp, kEscape},
     EditOutcome::Escape, 15, 1, "", {}, 1, 3, 23},
    {"Left, Right and Tab on a field change nothing", 1, {{1, "abc"}},
     {kLeft, kRight, kTab, kEscape}, EditOutcome::Escape, 1, 1, "abc", {}, 0, 18, 3},
    {"Left on Done draws it plain and keeps it current", 1, {}, {kUp, kLeft, kEscape},
     EditOutcome::Escape, 13, 1, "", {}, 2, 0, 0},
    {"Right on Done draws it plain; Enter is still Done", 1, {}, {kUp, kRight, kEnter},
     EditOutcome::Done, 13, 1, "", {}, 2, 0, 0},
    {"F1 on Done draws it plain, stores nothing", 1, {}, {kUp, kF1, kEscape},
     EditOutcome::Escape, 13, 1, "", {}, 2, 0, 0},
    {"A letter, Tab and Backspace on Done keep it highlighted", 1, {{1, "ab"}},
     {kUp, Ch('x'), kTab, kBackspace, kEscape}, EditOutcome::Escape, 13, 1, "ab",
     {kHighlighted}, 4, 0, 0},
    {"Enter on Done ends with Done", 1, {}, {kUp, kEnter},
     EditOutcome::Done, 13, 1, "", {kHighlighted}, 1, 0, 0},
    {"Escape on a field", 1, {}, {kEscape}, EditOutcome::Escape, 1, 1, "", {}, 0, 15, 3},
    {"Typed characters are stored and drawn in colour 15", 1, {},
     {Ch('a'), Ch('b'), Ch('c'), kEscape},
     EditOutcome::Escape, 1, 1, "abc", {{15, 3, "abc", kEdited}}, 3, 18, 3},
    {"Typing goes on behind a stored answer, redrawn whole", 1, {{1, "ab"}}, {Ch('c'), kEscape},
     EditOutcome::Escape, 1, 1, "abc", {{15, 3, "abc", kEdited}}, 1, 18, 3},
    {"Typing into a role field stops at its limit", 1, {},
     Then(Times(kDown, 6), {Ch('Y'), Ch('e'), Ch('s'), Ch('!'), kEscape}),
     EditOutcome::Escape, 7, 7, "Yes", {{20, 15, "Yes", kEdited}}, 3, 23, 15},
    {"Backspace on three characters puts the dot back", 1, {{1, "abc"}}, {kBackspace, kEscape},
     EditOutcome::Escape, 1, 1, "ab", {{15, 3, "ab.", kEdited}}, 0, 17, 3},
    {"Backspace on an empty answer rewrites only the first dot", 1, {}, {kBackspace, kEscape},
     EditOutcome::Escape, 1, 1, "", {}, 0, 15, 3},
    {"A full field drops the character; the cursor is on its ]", 1, {{6, "42"}},
     Then(kDown5, {Ch('7'), kEscape}), EditOutcome::Escape, 6, 6, "42", {}, 0, 17, 8},
    {"A full unlabelled line: the cursor on column 79", 3, {{15, k76x}},
     {kUp, kUp, Ch('y'), kEscape}, EditOutcome::Escape, 15, 15, k76x, {}, 1, 79, 23},
    {"F1, Home and Delete on a field store ; G S", 1, {}, {kF1, kHome, kDelete, kEscape},
     EditOutcome::Escape, 1, 1, ";GS", {{15, 3, ";GS", kEdited}}, 3, 18, 3},
    {"Control codes are dropped without a redraw", 1, {{1, "ab"}},
     {Ch(1), Ch(7), Ch(10), Ch(26), Ch(31), kShiftTab, kEscape},
     EditOutcome::Escape, 1, 1, "ab", {}, 0, 17, 3},
    {"Other bytes are stored as they come", 1, {}, {Ch(130), Ch(127), Ch(' '), kEscape},
     EditOutcome::Escape, 1, 1, "\x82\x7f ", {{15, 3, "\x82\x7f ", kEdited}}, 3, 18, 3},
};
// clang-format on

TEST_F(EditorTest, KeysOnFieldsAndOnTheDoneButton) {
  for (const EditCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case on a fresh page, clock and scroller.
    HeadlessDevice dev;
    Console con(dev);
    InstallConsole(&con);
    AppState s;
    InitScroller(s);
    for (auto [k, text] : c.preset) s.form.Answers[c.role][k].assign(text);
    s.form.CurrentRole = static_cast<uint8_t>(c.role);
    DrawFormScreen(s);
    TextScreen want = con.screen;
    for (const Change& ch : c.changes)
      for (size_t i = 0; i < ch.text.size(); ++i)
        want.at(ch.col + static_cast<int>(i), ch.row) = {static_cast<uint8_t>(ch.text[i]), ch.attr};
    for (PcKey k : c.keys) dev.Key(0, k);

    EXPECT_EQ(EditForm(s), c.outcome);
    EXPECT_EQ(s.form.CurrentField, c.field);
    EXPECT_EQ(s.form.Answers[c.role][c.k].view(), c.answer);
    for (int row = 1; row <= kRows; ++row) {
      if (row == 11) continue;
      for (int col = 1; col <= kCols; ++col) {
        const Cell got = con.screen.at(col, row), exp = want.at(col, row);
        EXPECT_TRUE(got == exp) << "col " << col << " row " << row << ": '" << got.ch << "' "
                                << int(got.attr) << ", want '" << exp.ch << "' " << int(exp.attr);
      }
    }
    EXPECT_EQ(s.ScrollerCount, c.steps);
    EXPECT_EQ(dev.now_ms(), uint64_t(c.steps) * kStepMs);  // no wait but the scroller's
    if (c.steps == 0) {
      EXPECT_EQ(TextOf(con.screen, 11), std::string(80, ' '));
    }
    EXPECT_EQ(con.screen.bells, 0u);
    if (c.cursor_col == 0) {
      EXPECT_FALSE(con.screen.CursorVisible());
    } else {
      EXPECT_TRUE(con.screen.CursorVisible());
      EXPECT_EQ(con.screen.col, c.cursor_col);
      EXPECT_EQ(con.screen.row, c.cursor_row);
    }
    EXPECT_EQ(s.LastKey.view(), std::string(1, static_cast<char>(c.keys.back().code)));
    InstallConsole(&console);
  }
}

// What the display shows at each present: where the cursor is and whether it is visible.
struct Shown {
  uint64_t at;
  int col, row;
  bool visible;
};

TEST_F(EditorTest, CursorWaitsBehindTheAnswerAndIsHiddenAfterAnAcceptedCharacter) {
  state.form.Answers[1][1].assign("ab");
  Open(1);
  std::vector<Shown> shown;
  device.on_present = [&](uint64_t at, const TextScreen& s, const Dac&) {
    shown.push_back({at, s.col, s.row, s.CursorVisible()});
  };
  Keys({Ch('c')}, 2 * kStepMs);
  Keys({kEscape}, 4 * kStepMs);
  EXPECT_EQ(EditForm(state), EditOutcome::Escape);

  // Idle steps: every present finds the cursor behind "ab". 'c' is taken at 110 ms; through its
  // step (the presents at 110 and 115 ms) the cursor is hidden; from the next key test at
  // 165 ms it is back, behind "abc".
  size_t i = 0;
  for (; i < shown.size() && shown[i].visible; ++i) {
    EXPECT_EQ(shown[i].col, 17) << shown[i].at;
    EXPECT_EQ(shown[i].row, 3) << shown[i].at;
  }
  ASSERT_LE(i + 2, shown.size());
  EXPECT_EQ(shown[i].at, 2u * kStepMs);
  EXPECT_FALSE(shown[i + 1].visible);
  EXPECT_EQ(shown[i + 1].at, 2u * kStepMs + 5);
  ASSERT_LT(i + 2, shown.size());
  EXPECT_EQ(shown[i + 2].at, 3u * kStepMs);
  for (i += 2; i < shown.size(); ++i) {
    EXPECT_TRUE(shown[i].visible) << shown[i].at;
    EXPECT_EQ(shown[i].col, 18) << shown[i].at;
    EXPECT_EQ(shown[i].row, 3) << shown[i].at;
  }
  EXPECT_EQ(device.now_ms(), uint64_t(4 * kStepMs));
}

TEST_F(EditorTest, TheDoneButtonKeepsTheCursorHiddenWhileItWaits) {
  Open(2);
  std::vector<Shown> shown;
  Keys({kUp});
  Keys({kEnter}, 10 * kStepMs);
  device.on_present = [&](uint64_t at, const TextScreen& s, const Dac&) {
    shown.push_back({at, s.col, s.row, s.CursorVisible()});
  };
  EXPECT_EQ(EditForm(state), EditOutcome::Done);
  EXPECT_EQ(state.ScrollerCount, 10);
  // The key test and reads that take Up still show the cursor on field 1; from the button's
  // first step on it is hidden.
  size_t i = 0;
  for (; i < shown.size() && shown[i].visible; ++i) {
    EXPECT_EQ(shown[i].at, 0u);
    EXPECT_EQ(shown[i].col, 15);
  }
  EXPECT_GT(i, 0u);
  EXPECT_GT(shown.size() - i, 10u);
  for (; i < shown.size(); ++i) EXPECT_FALSE(shown[i].visible) << shown[i].at;
}

TEST_F(EditorTest, ScrollerWindowsAtTheEdges) {
  const struct {
    int pos;
    std::string window;
  } cases[] = {
      {0, kWholeText},
      {1, kWholeText.substr(0, 49) + "Q"},
      {2, kWholeText.substr(1, 48) + "Qu"},
      {49, " " + kWholeText.substr(0, 49)},
      {50, kWholeText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pos);
    state.ScrollerPos = static_cast<int16_t>(c.pos);
    const uint64_t before = device.now_ms();
    DrawScroller(state);
    EXPECT_EQ(device.now_ms() - before, 50u);
    EXPECT_EQ(Scroller(), c.window);
    for (int col = 15; col <= 64; ++col) ASSERT_EQ(cell(col, 11).attr, 0x01) << col;
    EXPECT_EQ(Text(11, 1, 14) + Text(11, 65, 80), std::string(30, ' '));
  }
}

TEST_F(EditorTest, ScrollerCycleIsOneHundredStepsOfFiveAndFiftyMilliseconds) {
  std::vector<unsigned> sleeps;
  device.on_sleep = [&](unsigned ms) { sleeps.push_back(ms); };
  std::vector<std::string> windows;
  std::vector<int> positions;
  for (int i = 1; i <= 201; ++i) {
    ScrollerStep(state);
    windows.push_back(Scroller());
    positions.push_back(state.ScrollerPos);
  }
  // From the count's start value 0: count 1 is position 0, count 100 position 50, then 1 again.
  EXPECT_EQ(positions[0], 0);
  EXPECT_EQ(positions[1], 1);
  EXPECT_EQ(positions[98], 49);
  EXPECT_EQ(positions[99], 50);
  EXPECT_EQ(positions[100], 0);
  EXPECT_EQ(state.ScrollerCount, 1);
  for (size_t i = 0; i + 100 < windows.size(); ++i) ASSERT_EQ(windows[i], windows[i + 100]) << i;
  // The text rests on its first character for four steps (positions 50, 0, 1, 1).
  for (int i = 99; i <= 102; ++i) EXPECT_EQ(windows[i][0], 'Q') << i;
  EXPECT_EQ(windows[103][0], 'u');
  ASSERT_EQ(sleeps.size(), 2u * 201);
  for (size_t i = 0; i < sleeps.size(); ++i) ASSERT_EQ(sleeps[i], i % 2 == 0 ? 5u : 50u) << i;
  EXPECT_EQ(device.now_ms(), 201u * kStepMs);
}

TEST_F(EditorTest, AnIdleFormRunsOneScrollerCycleInFiveAndAHalfSeconds) {
  Open(3);
  Keys({kEscape}, 100 * kStepMs);
  EXPECT_EQ(EditForm(state), EditOutcome::Escape);
  EXPECT_EQ(device.now_ms(), 5500u);
  EXPECT_EQ(state.ScrollerCount, 100);
  EXPECT_EQ(state.ScrollerPos, 50);
  EXPECT_EQ(Scroller(), kWholeText);
}

TEST_F(EditorTest, ScrollerGoesOnWhereItStoppedOnTheNextVisit) {
  Open(1);
  Keys({kEscape}, 30 * kStepMs);
  EditForm(state);
  EXPECT_EQ(state.ScrollerCount, 30);

  Open(2);  // another visit: the page is drawn anew, the scroller's row blank until a step
  EXPECT_EQ(Text(11), std::string(80, ' '));
  Keys({kEscape}, device.now_ms() + 7 * kStepMs);
  EditForm(state);
  EXPECT_EQ(state.ScrollerCount, 37);
  EXPECT_EQ(state.ScrollerPos, 18);
  EXPECT_EQ(Scroller(), kWholeText.substr(17, 32) + kWholeText.substr(0, 18));

  // And across the end of a cycle.
  state.ScrollerCount = 98;
  Open(1);
  Keys({kEscape}, device.now_ms() + 3 * kStepMs);
  EditForm(state);
  EXPECT_EQ(state.ScrollerCount, 1);
}

TEST_F(EditorTest, KeysArrivingFasterThanAStepAreTakenOnePerPass) {
  Open(1);
  device.Type(0, "abcdef", 10);  // 100 characters a second
  Keys({kEscape}, 60);
  EditForm(state);
  EXPECT_EQ(state.form.Answers[1][1].view(), "abcdef");
  EXPECT_EQ(device.now_ms(), 6u * kStepMs);  // one step for each accepted character
  EXPECT_EQ(state.ScrollerCount, 6);
}

TEST_F(EditorTest, AnswersStayPerRoleAcrossVisits) {
  Open(1);
  Keys({Ch('Z'), Ch('e'), Ch('d'), kDown, Ch('z'), kEscape});
  EXPECT_EQ(EditForm(state), EditOutcome::Escape);

  // Another role has its own answers, general fields included.
  Open(2);
  EXPECT_EQ(Text(3, 15, 17), "...");
  Keys({Ch('Q'), kEscape}, device.now_ms());
  EditForm(state);
  EXPECT_EQ(state.form.Answers[2][1].view(), "Q");

  // Role 1 again: its answers in colour 10, the editor on field 1, behind "Zed".
  Open(1);
  EXPECT_EQ(Text(3, 15, 18), "Zed.");
  EXPECT_EQ(Text(4, 15, 16), "z.");
  for (int col = 15; col <= 17; ++col) EXPECT_EQ(cell(col, 3).attr, 0x0A) << col;
  EXPECT_EQ(cell(15, 4).attr, 0x0A);
  Keys({kEscape}, device.now_ms());
  EditForm(state);
  EXPECT_EQ(state.form.CurrentField, 1);
  EXPECT_TRUE(screen().CursorVisible());
  EXPECT_EQ(screen().col, 18);
  EXPECT_EQ(screen().row, 3);

  // Typing goes on behind the stored text.
  Open(1);
  Keys({Ch('!'), kEscape}, device.now_ms());
  EditForm(state);
  EXPECT_EQ(state.form.Answers[1][1].view(), "Zed!");
  EXPECT_EQ(state.form.Answers[2][1].view(), "Q");
}

TEST_F(EditorTest, BackFromTheFilePromptThePageIsDrawnAgainWithItsAnswers) {
  Open(4);
  Keys({Ch('a'), kDown, Ch('b'), kUp, kUp, kEnter});  // Up, Up: field 1, then Done
  ASSERT_EQ(EditForm(state), EditOutcome::Done);
  const TextScreen edited = screen();

  // What the form shows after Escape at the file-name prompt.
  Open(4);
  EXPECT_EQ(Text(3, 15, 16), "a.");
  EXPECT_EQ(Text(4, 15, 16), "b.");
  EXPECT_EQ(cell(15, 3).attr, 0x0A);  // colour 15 while edited, 10 once drawn again
  EXPECT_EQ(edited.at(15, 3).attr, 0x0F);
  Keys({kEscape}, device.now_ms());
  EditForm(state);
  EXPECT_EQ(state.form.CurrentField, 1);
  EXPECT_EQ(screen().col, 16);
}

}  // namespace
}  // namespace appform
