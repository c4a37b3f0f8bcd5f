// The closing picture's properties, each line drawn through the renderer, and the closing
// screen: the palette put back, the slide-in frame by frame, the statement, the key that ends it.
#include "closing/closing.h"

#include <set>

#include "closing/ansi.h"
#include "headless_fixture.h"

namespace appform {
namespace {

using ClosingArtTest = HeadlessTest;

// What a cell shows: a blank shows its background alone, whatever foreground it was written in.
Cell Shown(Cell c) {
  if (c.ch == ' ') c.attr &= 0x70;
  return c;
}
bool SameShown(const TextScreen& a, int a_row, const TextScreen& b, int b_row) {
  for (int col = 1; col <= kCols; ++col) {
    if (Shown(a.at(col, a_row)) != Shown(b.at(col, b_row))) return false;
  }
  return true;
}

// Every sequence of the line is ESC[nC, ESC[b;fm or ESC[fm, with b one digit.
bool OnlySubsetShapes(std::string_view line) {
  auto digits = [&](size_t& i) {
    const size_t from = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    return i - from;
  };
  for (size_t i = 0; i < line.size();) {
    if (line[i++] != 27) continue;
    if (i >= line.size() || line[i++] != '[') return false;
    const size_t first = digits(i);
    if (first == 0 || i >= line.size()) return false;
    if (line[i] == 'C' || line[i] == 'm') {
      ++i;
      continue;
    }
    if (line[i++] != ';' || first != 1) return false;
    if (digits(i) == 0 || i >= line.size() || line[i++] != 'm') return false;
  }
  return true;
}

TEST_F(ClosingArtTest, EveryLineKeepsThePicturesProperties) {
  EXPECT_TRUE(ClosingArt[0].empty());
  const std::set<uint8_t> glyphs = {' ', 176, 177, 178, 219, 220, 223, 221, 222, 254};
  const std::set<int> foregrounds = {0, 1, 7, 9, 15};
  for (size_t j = 1; j < ClosingArt.size(); ++j) {
    SCOPED_TRACE("line " + std::to_string(j));
    const std::string_view line = ClosingArt[j];
    EXPECT_LE(line.size(), 255u);
    EXPECT_TRUE(OnlySubsetShapes(line));
    // Drawn after a line that ended in any foreground (or after the statement's yellow), the
    // line looks the same: it never leans on the colours it starts in, only on the black
    // background that every line ends on.
    TextScreen first;
    for (uint8_t start_fg : {7, 14, 1}) {
      std::fill(console.screen.cells.begin(), console.screen.cells.end(), Cell{0xFA, 0x70});
      console.screen.attr = start_fg;
      MoveCursor(1, 1);
      WriteAnsiLine(line);
      if (start_fg == 7) first = screen();
      ASSERT_TRUE(SameShown(screen(), 1, first, 1)) << "after foreground " << int(start_fg);
      EXPECT_EQ(AttrBg(screen().attr), 0);
      EXPECT_FALSE(AttrBlink(screen().attr));
      EXPECT_EQ(screen().row, 2);
    }
    int width = 0;
    for (int col = 1; col <= kCols; ++col) {
      const Cell& c = cell(col, 1);
      if (c.ch == 0xFA) break;
      width = col;
      EXPECT_LE(AttrBg(c.attr), 1) << "column " << col;
      if (c.ch == ' ') continue;
      if (j != 18) {
        EXPECT_TRUE(glyphs.count(c.ch)) << "column " << col << " byte " << int(c.ch);
      }
      EXPECT_TRUE(foregrounds.count(AttrFg(c.attr))) << "column " << col;
      EXPECT_FALSE(AttrBlink(c.attr)) << "column " << col;
    }
    EXPECT_GE(width, 52);
    EXPECT_LE(width, 79);
    EXPECT_EQ(cell(1, 2).ch, 0xFA);  // nothing wrapped onto the next row
  }
}

TEST_F(ClosingArtTest, TheLowerEdgeCarriesTheNameInLightGreyAndEndsInIt) {
  console.screen.attr = 0x07;
  WriteAnsiLine(ClosingArt[18]);
  const std::string name = "Quorlin Interactive";
  EXPECT_EQ(Text(1, 32, 31 + static_cast<int>(name.size())), name);
  for (int col = 32; col < 32 + static_cast<int>(name.size()); ++col) {
    EXPECT_EQ(cell(col, 1).attr, 0x07) << col;
  }
  EXPECT_EQ(screen().attr, 0x07);
  // The rest of the line is the drawing's edge, in blocks.
  EXPECT_EQ(cell(1, 1).ch, 223);
  EXPECT_EQ(cell(60, 1).ch, 223);
}

class ClosingScreenTest : public HeadlessTest {
 protected:
  ClosingScreenTest() {
    // Start-up's saved palette, then the title and the form recolour entries 1 to 9.
    for (uint8_t i = 0; i <= 9; ++i) {
      GetDacColor(i, state.SavedPalette.red[i], state.SavedPalette.green[i],
                  state.SavedPalette.blue[i]);
    }
    SetPresetColours();
    for (uint8_t i = 5; i <= 9; ++i) SetDacColor(i, 63, 0, 0);
    SetBackColor(0);
    SetTextColor(15);
    ShowCursor();
    device.set_record_frames(true);
  }
  // Runs the screen; true when it returned (a key ended it).
  bool Run() {
    bool returned = false;
    RunUntilIdle([&] {
      ShowClosingScreen(state);
      returned = true;
    });
    return returned;
  }
  static bool RowBlank(const TextScreen& s, int row) {
    for (int col = 1; col <= kCols; ++col) {
      if (s.at(col, row).ch != ' ' || AttrBg(s.at(col, row).attr) != 0) return false;
    }
    return true;
  }
};

TEST_F(ClosingScreenTest, TheSlideInFramesPushThePictureDownOneRowEvery20Ms) {
  std::vector<unsigned> sleeps;
  device.on_sleep = [&](unsigned ms) { sleeps.push_back(ms); };
  EXPECT_FALSE(Run());
  EXPECT_EQ(sleeps, std::vector<unsigned>(19, 20));
  const auto& frames = device.frames();
  ASSERT_EQ(frames.size(), 20u);  // 19 slide-in frames, then the statement
  const TextScreen& last = frames[18].screen;
  // The finished picture: line 0 (empty) on row 1, line j on row j + 1.
  EXPECT_TRUE(RowBlank(last, 1));
  for (int row = 2; row <= 19; ++row) EXPECT_FALSE(RowBlank(last, row)) << row;
  for (int row = 20; row <= 25; ++row) EXPECT_TRUE(RowBlank(last, row)) << row;
  for (int f = 0; f < 19; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    EXPECT_EQ(frames[f].at_ms, 20u * f);
    // Frame f shows lines 18 - f .. 18 on rows 1 .. f + 1, and nothing below.
    const TextScreen& s = frames[f].screen;
    for (int row = 1; row <= f + 1; ++row) {
      ASSERT_TRUE(SameShown(s, row, last, row + 18 - f)) << "row " << row;
    }
    for (int row = f + 2; row <= 25; ++row) ASSERT_TRUE(RowBlank(s, row)) << "row " << row;
  }
  EXPECT_EQ(TextOf(frames[0].screen, 1, 32, 50), "Quorlin Interactive");
}

TEST_F(ClosingScreenTest, TheStatementBelowThePictureAndTheCursorHidden) {
  EXPECT_FALSE(Run());
  EXPECT_TRUE(RowBlank(screen(), 1));
  EXPECT_TRUE(RowBlank(screen(), 20));
  EXPECT_EQ(Text(21), "ZAV Commission Statement:" + std::string(55, ' '));
  EXPECT_EQ(Text(22), std::string(kStatement.substr(0, 80)));
  EXPECT_EQ(Text(23), std::string(kStatement.substr(80)) + std::string(30, ' '));
  EXPECT_TRUE(RowBlank(screen(), 24));
  EXPECT_TRUE(RowBlank(screen(), 25));
  for (int col = 1; col <= 25; ++col) EXPECT_EQ(cell(col, 21).attr, 0x0E) << col;
  for (int col = 1; col <= 80; ++col) EXPECT_EQ(cell(col, 22).attr, 0x0F) << col;
  for (int col = 1; col <= 50; ++col) EXPECT_EQ(cell(col, 23).attr, 0x0F) << col;
  EXPECT_EQ(screen().col, 1);
  EXPECT_EQ(screen().row, 24);
  EXPECT_FALSE(screen().CursorVisible());
}

TEST_F(ClosingScreenTest, TheStartUpPaletteComesBackBeforeTheFirstFrame) {
  EXPECT_FALSE(Run());
  for (const auto& frame : {device.frames().front(), device.frames().back()}) {
    for (int i = 0; i <= 9; ++i) {
      EXPECT_EQ(frame.dac.entry[i], StandardDacEntry(i)) << "entry " << i;
    }
  }
}

TEST_F(ClosingScreenTest, AKeyTypedDuringTheSlideInEndsItOnceTheStatementIsShown) {
  device.Char(100, 'x');
  device.Char(100, 'y');
  EXPECT_TRUE(Run());
  EXPECT_EQ(device.now_ms(), 380u);
  EXPECT_EQ(device.frames().size(), 20u);
  EXPECT_EQ(Text(21, 1, 25), "ZAV Commission Statement:");
  EXPECT_EQ(console.keys_buffered(), 1);  // one key read, the next left waiting
}

TEST_F(ClosingScreenTest, AnExtendedKeyEndsItOnItsFirstHalf) {
  device.Scan(1000, kScanUp);
  EXPECT_TRUE(Run());
  EXPECT_EQ(device.now_ms(), 1000u);
  EXPECT_TRUE(KeyWaiting());  // the scan code is still pending
}

}  // namespace
}  // namespace appform
