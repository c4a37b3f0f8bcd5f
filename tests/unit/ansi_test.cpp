// The ANSI line renderer as a table of lines and the cells they give, the subset and the byte
// runs outside it. Every line is handed over in a heap block of its exact size, so that a read
// past its end is caught (by AddressSanitizer, and by the cells when the bytes after it differ).
#include "closing/ansi.h"

#include <cstring>
#include <memory>
#include <vector>

#include "headless_fixture.h"

namespace appform {
namespace {

constexpr uint8_t kSentinelCh = 0xFA;  // "·": a cell the line did not reach
constexpr uint8_t kSentinelAttr = 0x70;

struct CellRun {
  std::string text;  // CP437
  uint8_t attr;
};

struct AnsiCase {
  const char* what;
  std::string line;
  uint8_t start_attr;
  std::vector<CellRun> cells;  // row 1 from column 1; the cell after them is untouched
  uint8_t end_attr;
};

class AnsiTest : public HeadlessTest {
 protected:
  void SetUp() override {
    std::fill(console.screen.cells.begin(), console.screen.cells.end(),
              Cell{kSentinelCh, kSentinelAttr});
  }
  void Draw(std::string_view line) {
    std::unique_ptr<char[]> exact(new char[line.size()]);
    std::memcpy(exact.get(), line.data(), line.size());
    WriteAnsiLine(std::string_view(exact.get(), line.size()));
  }
};

std::string Esc(std::string_view seq) {
  return "\x1b[" + std::string(seq);
}

TEST_F(AnsiTest, LinesAndTheirCells) {
  const std::string b75(75, ' ');
  const AnsiCase cases[] = {
      {"empty line", "", 0x07, {}, 0x07},
      {"plain text", "ab\xdb", 0x07, {{"ab\xdb", 0x07}}, 0x07},
      {"blanks in the current background", Esc("3C") + "x", 0x1E, {{"   x", 0x1E}}, 0x1E},
      {"no blanks", Esc("0C") + "x", 0x07, {{"x", 0x07}}, 0x07},
      {"75 blanks from column 1", Esc("75C") + "x", 0x10, {{b75 + "x", 0x10}}, 0x10},
      {"background and foreground", Esc("1;9m") + "ab", 0x07, {{"ab", 0x19}}, 0x19},
      {"back to grey on black", Esc("0;7m") + "a", 0x19, {{"a", 0x07}}, 0x07},
      {"foreground alone keeps the background", Esc("15m") + "A", 0x17, {{"A", 0x1F}}, 0x1F},
      {"37 is blinking magenta", Esc("37m") + " ", 0x10, {{" ", 0x95}}, 0x95},
      {"blinking, then steady", Esc("37m") + Esc("15m") + "A", 0x00, {{"A", 0x0F}}, 0x0F},
      {"a skip straight into colours",
       Esc("8C") + Esc("0;7m") + "X",
       0x19,
       {{"        ", 0x19}, {"X", 0x07}},
       0x07},
      {"three sequences in a row",
       Esc("1;9m") + Esc("15m") + Esc("2C") + "z",
       0x07,
       {{"  z", 0x1F}},
       0x1F},
      {"black on black", Esc("0;0m") + "q", 0x1F, {{"q", 0x00}}, 0x00},
      {"leading blanks in a number",
       Esc(" 2C") + Esc("1; 9m") + "x",
       0x07,
       {{"  ", 0x07}, {"x", 0x19}},
       0x19},
      // Outside the subset: dropped without a trace.
      {"another final letter", Esc("5A") + "x" + Esc("2;3H") + "y", 0x07, {{"xy", 0x07}}, 0x07},
      {"no final letter before the end", "ab" + Esc("12"), 0x07, {{"ab", 0x07}}, 0x07},
      {"ends after the parameters' separator", "ab" + Esc("1;"), 0x07, {{"ab", 0x07}}, 0x07},
      {"ends after the bracket", "ab" + Esc(""), 0x07, {{"ab", 0x07}}, 0x07},
      {"ends after ESC", "ab\x1b", 0x07, {{"ab", 0x07}}, 0x07},
      {"ESC without a bracket", "\x1bxy", 0x07, {{"xy", 0x07}}, 0x07},
      {"no digits", Esc("m") + Esc("C") + Esc(";m") + Esc(" m") + "A", 0x1E, {{"A", 0x1E}}, 0x1E},
      {"a number missing on one side", Esc("1;m") + Esc(";9m") + "A", 0x1E, {{"A", 0x1E}}, 0x1E},
      {"a background of two digits, mod 8", Esc("12;9m") + "A", 0x07, {{"A", 0x49}}, 0x49},
      {"a number above 255", Esc("256C") + Esc("999m") + "x", 0x07, {{"x", 0x07}}, 0x07},
      {"three numbers", Esc("1;2;3m") + "A", 0x07, {{"A", 0x07}}, 0x07},
      {"cut short by a CP437 byte",
       Esc("5\xdb"
           "C"),
       0x07,
       {{"\xdb"
         "C",
         0x07}},
       0x07},
      {"cut short by the next ESC", Esc("5") + Esc("1;9m") + "X", 0x07, {{"X", 0x19}}, 0x19},
  };
  for (const AnsiCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::fill(console.screen.cells.begin(), console.screen.cells.end(),
              Cell{kSentinelCh, kSentinelAttr});
    console.screen.attr = c.start_attr;
    MoveCursor(1, 1);
    Draw(c.line);
    int col = 1;
    for (const CellRun& r : c.cells) {
      for (char ch : r.text) {
        ASSERT_EQ(cell(col, 1), (Cell{static_cast<uint8_t>(ch), r.attr})) << "column " << col;
        ++col;
      }
    }
    EXPECT_EQ(cell(col, 1), (Cell{kSentinelCh, kSentinelAttr})) << "column " << col;
    EXPECT_EQ(screen().attr, c.end_attr);
    EXPECT_EQ(screen().col, 1);  // the line end
    EXPECT_EQ(screen().row, 2);
  }
}

TEST_F(AnsiTest, ColoursCarryOverToTheNextLine) {
  MoveCursor(1, 1);
  Draw(Esc("1;9m") + "a");
  Draw("b");
  Draw(Esc("15m") + "c");
  Draw("d");
  EXPECT_EQ(cell(1, 2), (Cell{'b', 0x19}));
  EXPECT_EQ(cell(1, 4), (Cell{'d', 0x1F}));
}

TEST_F(AnsiTest, ALineLongerThanTheRowWrapsLikeText) {
  MoveCursor(1, 1);
  Draw(Esc("79C") + "xy");
  EXPECT_EQ(cell(80, 1).ch, 'x');
  EXPECT_EQ(cell(1, 2).ch, 'y');
  EXPECT_EQ(screen().row, 3);
}

TEST_F(AnsiTest, NothingAfterTheEndOfTheLineIsRead) {
  // The bytes that would complete each sequence sit right behind the line's end.
  const std::string buffer = "ab" + Esc("5") + "C" + "|" + Esc("1;9") + "m";
  const std::string_view whole(buffer);
  console.screen.attr = 0x07;
  MoveCursor(1, 1);
  WriteAnsiLine(whole.substr(0, 5));  // "ab" ESC [ 5
  WriteAnsiLine(whole.substr(7, 5));  // ESC [ 1 ; 9
  EXPECT_EQ(Text(1, 1, 3), "ab·");
  EXPECT_EQ(Text(2, 1, 1), "·");
  EXPECT_EQ(screen().attr, 0x07);
  EXPECT_EQ(screen().row, 3);
}

}  // namespace
}  // namespace appform
