// The form page, cell by cell, for every role: frame, titles, fields, stored answers, the Done
// button, colours, and the palette it leaves.
#include "form/form_screen.h"

#include <string>

#include "headless_fixture.h"

namespace appform {
namespace {

constexpr uint8_t Attr(int fg, int bg = 0) {
  return static_cast<uint8_t>(bg << 4 | fg);
}

constexpr uint8_t kFrame = Attr(11);
constexpr uint8_t kTitle = Attr(3);
constexpr uint8_t kPrompt = Attr(14);
constexpr uint8_t kBracket = Attr(1);
constexpr uint8_t kDot = Attr(15);
constexpr uint8_t kStored = Attr(10);
constexpr uint8_t kDonePlain = Attr(7, 2);

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class FormScreenTest : public HeadlessTest {
 protected:
  FormScreenTest() {
    // Start-up colours unlike every preset and every standard entry, so each entry's source shows.
    for (int i = 0; i <= 9; ++i) {
      state.SavedPalette.red[i] = static_cast<uint8_t>(i + 1);
      state.SavedPalette.green[i] = static_cast<uint8_t>(2 * i + 3);
      state.SavedPalette.blue[i] = static_cast<uint8_t>(3 * i + 5);
    }
  }
  void Draw(int role) {
    state.form.CurrentRole = static_cast<uint8_t>(role);
    DrawFormScreen(state);
  }
  void SetAnswer(int role, int k, std::string_view a) { state.form.Answers[role][k].assign(a); }

  // The cells from `col` on hold `text` (CP437 bytes) in `attr`.
  void ExpectCells(int col, int row, std::string_view text, uint8_t attr) {
    for (size_t i = 0; i < text.size(); ++i) {
      const int c = col + static_cast<int>(i);
      ASSERT_EQ(cell(c, row).ch, static_cast<uint8_t>(text[i])) << "col " << c << " row " << row;
      ASSERT_EQ(int(cell(c, row).attr), int(attr)) << "col " << c << " row " << row;
    }
  }
  void ExpectAttrs(int row, int from, int to, uint8_t attr) {
    for (int c = from; c <= to; ++c)
      ASSERT_EQ(int(cell(c, row).attr), int(attr)) << "col " << c << " row " << row;
  }
  void ExpectBlank(int row, int from = 1, int to = kCols) {
    for (int c = from; c <= to; ++c)
      ASSERT_EQ(cell(c, row).ch, ' ') << "col " << c << " row " << row;
  }
};

const std::string kGeneralTop =
    "╔═══════════════════════════╣ General Information ╠════════════════════════════╗";
const std::string kBottom =
    "╚══════════════════════════════════════════════════════════════════════════════╝";
const std::string kSide = "║" + std::string(78, ' ') + "║";

struct RolePage {
  int role;
  int left_end;   // column of ╣
  int right_end;  // column of ╠
  int bottom_row;
};
constexpr RolePage kPages[] = {
    {1, 32, 49, 21}, {2, 32, 50, 23}, {3, 37, 45, 24}, {4, 36, 45, 24}, {5, 35, 46, 24},
};

TEST_F(FormScreenTest, EveryRolesPageFollowsTheLayout) {
  for (const RolePage& p : kPages) {
    SCOPED_TRACE("role " + std::to_string(p.role));
    const int t = FieldCount(p.role);
    console.screen.attr = 0x07;  // what the clear leaves in untouched cells
    Draw(p.role);

    // General section: frame lines 80 columns wide, sides on rows 3 to 8.
    ExpectBlank(1);
    EXPECT_EQ(Text(2), kGeneralTop);
    ExpectAttrs(2, 1, 29, kFrame);
    ExpectAttrs(2, 30, 50, kTitle);
    ExpectAttrs(2, 51, 80, kFrame);
    for (int y = 3; y <= 8; ++y) {
      EXPECT_EQ(Text(y, 1, 1) + Text(y, 80, 80), "║║") << "row " << y;
      EXPECT_EQ(cell(1, y).attr, kFrame);
      EXPECT_EQ(cell(80, y).attr, kFrame);
    }
    EXPECT_EQ(Text(9), kBottom);
    ExpectAttrs(9, 1, 80, kFrame);

    // Rows 10 to 13 stay for the scroller, which the editor draws.
    for (int y = 10; y <= 13; ++y) ExpectBlank(y);

    // Role section: the title between ╣ and ╠ at the columns of the centring rule.
    const std::string_view title = RoleTitles[p.role];
    ASSERT_EQ(p.right_end - p.left_end - 1, static_cast<int>(title.size()));
    EXPECT_EQ(Text(14), "╔" + Repeat("═", p.left_end - 2) + "╣" + std::string(title) + "╠" +
                            Repeat("═", 79 - p.right_end) + "╗");
    ExpectAttrs(14, 1, p.left_end, kFrame);
    ExpectAttrs(14, p.left_end + 1, p.right_end - 1, kTitle);
    ExpectAttrs(14, p.right_end, 80, kFrame);
    for (int y = 15; y <= t + 8; ++y) {
      EXPECT_EQ(Text(y, 1, 1) + Text(y, 80, 80), "║║") << "row " << y;
      EXPECT_EQ(cell(1, y).attr, kFrame);
      EXPECT_EQ(cell(80, y).attr, kFrame);
    }
    EXPECT_EQ(t + 9, p.bottom_row);
    EXPECT_EQ(Text(p.bottom_row), kBottom);
    ExpectAttrs(p.bottom_row, 1, 80, kFrame);
    for (int y = p.bottom_row + 1; y <= 24; ++y) ExpectBlank(y);

    // Every field: prompt, "[", dots, "]" no further right than column 79, blanks to the frame.
    int fields = 0;
    int last_row = 0;
    ForEachField(p.role, [&](int k, FieldRef f) {
      SCOPED_TRACE("field " + std::to_string(k));
      ++fields;
      const int row = FieldRows[k];
      EXPECT_GT(row, last_row);
      last_row = row;
      const int len = static_cast<int>(f.prompt().size());
      const int m = f.limit();
      ExpectCells(2, row, f.prompt(), kPrompt);
      ExpectCells(len + 2, row, "[", kBracket);
      ExpectCells(len + 3, row, std::string(m, '.'), kDot);
      ExpectCells(len + 3 + m, row, "]", kBracket);
      EXPECT_LE(len + 3 + m, 79);
      ExpectBlank(row, len + 4 + m, 79);
      EXPECT_EQ(AnswerColumn(p.role, k), len + 3);
    });
    EXPECT_EQ(fields, t);
    EXPECT_EQ(last_row, t + 8);  // the last field sits just above the bottom line

    // Row 25: only the Done button, plain; nothing in column 80, so nothing scrolled.
    EXPECT_EQ(Text(25), std::string(37, ' ') + " Done " + std::string(37, ' '));
    ExpectAttrs(25, 38, 43, kDonePlain);
    EXPECT_EQ(cell(80, 25), (Cell{' ', 0x07}));
  }
}

TEST_F(FormScreenTest, GeneralAnswersStartInColumnFifteen) {
  Draw(4);
  for (int k = 1; k <= 6; ++k) {
    EXPECT_EQ(AnswerColumn(4, k), 15);
    EXPECT_EQ(Text(FieldRows[k], 14, 14), "[");
  }
  EXPECT_EQ(Text(3, 65, 65), "]");
  EXPECT_EQ(Text(8, 17, 17), "]");  // the age field, limit 2
}

TEST_F(FormScreenTest, RolesThreeToFiveHaveThreeUnlabelledFullWidthLines) {
  const std::string bare = "║[" + std::string(76, '.') + "]║";
  for (int role = 3; role <= 5; ++role) {
    SCOPED_TRACE("role " + std::to_string(role));
    Draw(role);
    for (int row = 21; row <= 23; ++row) {
      EXPECT_EQ(Text(row), bare) << "row " << row;
      ExpectCells(2, row, "[", kBracket);
      ExpectCells(3, row, std::string(76, '.'), kDot);
      ExpectCells(79, row, "]", kBracket);
    }
  }
}

TEST_F(FormScreenTest, RoleOneEndsOnRowTwentyOneAndShowsNoItemsSevenToNine) {
  Draw(1);
  EXPECT_EQ(Text(14, 33, 48), " BBS/FTP SiteOp ");
  EXPECT_EQ(Text(20), "║Name your affiliation(s): [" + std::string(50, '.') + "]║");
  EXPECT_EQ(Text(21), kBottom);
  for (int row = 22; row <= 24; ++row) EXPECT_EQ(Text(row), std::string(80, ' '));
}

TEST_F(FormScreenTest, StoredAnswersStandOverTheDotsInColourTen) {
  SetAnswer(1, 1, "abc");                  // 3 of 50
  SetAnswer(1, 6, "42");                   // full: "]" follows at once
  SetAnswer(1, 7, "FTP");                  // full role field
  SetAnswer(1, 12, std::string(50, 'z'));  // full to column 78
  SetAnswer(2, 1, "other role");           // not on role 1's page
  Draw(1);

  ExpectCells(15, 3, "abc", kStored);
  ExpectCells(18, 3, std::string(47, '.'), kDot);
  ExpectCells(65, 3, "]", kBracket);
  ExpectCells(15, 8, "42", kStored);
  ExpectCells(17, 8, "]", kBracket);
  ExpectCells(20, 15, "FTP", kStored);
  ExpectCells(23, 15, "]", kBracket);
  ExpectCells(29, 20, std::string(50, 'z'), kStored);
  ExpectCells(79, 20, "]", kBracket);
  ExpectCells(15, 4, std::string(50, '.'), kDot);  // role 1's own field 2 is empty

  SetAnswer(3, 15, std::string(76, 'q'));  // an unlabelled line filled to the frame
  Draw(3);
  ExpectCells(3, 23, std::string(76, 'q'), kStored);
  EXPECT_EQ(Text(23, 78, 80), "q]║");
  ExpectCells(15, 3, std::string(50, '.'), kDot);  // role 3 has its own general answers
}

TEST_F(FormScreenTest, FormPaletteRestoresStartUpColoursAndSetsThePresets) {
  // The menu's fade leaves entries 0 to 5 dark while the page is drawn.
  for (uint8_t i = 0; i <= 5; ++i) SetDacColor(i, 0, 0, 0);
  SetDacColor(8, 63, 0, 0);
  const Dac before = console.dac;
  Draw(3);

  const Rgb6 presets[5] = {{}, {0, 20, 63}, {63, 63, 63}, {33, 63, 0}, {45, 0, 63}};
  for (int i = 0; i <= 9; ++i) {
    const Rgb6 saved{state.SavedPalette.red[i], state.SavedPalette.green[i],
                     state.SavedPalette.blue[i]};
    EXPECT_EQ(DacEntry(i), (i >= 1 && i <= 4) ? presets[i] : saved) << "entry " << i;
  }
  for (int i = 10; i < 256; ++i) ASSERT_EQ(DacEntry(i), before.entry[i]) << "entry " << i;
  // What the applicant sees: brackets blue, the button's face white, the titles yellow-green.
  EXPECT_EQ(Fg(14, 3), (Rgb8{0, 81, 255}));
  EXPECT_EQ(Bg(40, 25), (Rgb8{255, 255, 255}));
  EXPECT_EQ(Fg(30, 2), (Rgb8{134, 255, 0}));
}

TEST_F(FormScreenTest, DoneButtonLooks) {
  DrawDoneButton(true);
  ExpectCells(38, 25, " Done ", 0x80 | Attr(9, 2));  // colour 9, blinking, on 2
  EXPECT_EQ(AttrBg(screen().attr), 0);               // background 0 left behind for what follows
  DrawDoneButton(false);
  ExpectCells(38, 25, " Done ", kDonePlain);
  EXPECT_EQ(AttrBg(screen().attr), 0);
  ExpectBlank(25, 1, 37);
  ExpectBlank(25, 44, 80);
}

TEST_F(FormScreenTest, ALongerRoleSectionLeavesNoTrace) {
  SetAnswer(1, 2, "one");
  SetAnswer(2, 14, std::string(50, 'x'));
  Draw(1);
  Draw(1);
  const TextScreen reference = screen();
  Draw(2);
  Draw(1);
  for (int row = 1; row <= kRows; ++row)
    for (int col = 1; col <= kCols; ++col)
      ASSERT_EQ(cell(col, row), reference.at(col, row)) << "col " << col << " row " << row;
}

}  // namespace
}  // namespace appform
