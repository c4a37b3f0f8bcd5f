// The title screen on the virtual clock: the logo's shape, the reveal frame by frame with its
// colour ramp, and the marquee's to-and-fro cycle.
#include "title/title.h"

#include <algorithm>
#include <string>
#include <vector>

#include "headless_fixture.h"
#include "title/logo.h"

namespace appform {
namespace {

class TitleTest : public HeadlessTest {
 protected:
  TitleTest() { FillLogoLines(state); }

  static std::string RowBytes(const TextScreen& s, int row) {
    std::string out;
    for (int c = 1; c <= kCols; ++c) out += static_cast<char>(s.at(c, row).ch);
    return out;
  }
  // Logo line j as a full row, or a blank row outside 1..12.
  std::string ExpectedRow(int j) const {
    std::string out(j >= 1 && j <= 12 ? state.LogoLines[j].view() : std::string_view{});
    out.resize(kCols, ' ');
    return out;
  }
  // Fills every cell with a mark that no screen writes, to show which cells a step touched.
  void MarkScreen() {
    std::fill(console.screen.cells.begin(), console.screen.cells.end(), Cell{'#', 0x4E});
  }
};

TEST_F(TitleTest, LogoIsTwelveLinesOfBlockCharactersThatNeverWrap) {
  static constexpr uint8_t kAllowed[] = {' ', 219, 178, 177, 176, 223, 220, 221, 222, 254};
  ASSERT_EQ(kLogoArt.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    const std::string_view line = kLogoArt[i];
    EXPECT_GE(line.size(), 72u) << "line " << i + 1;
    EXPECT_LE(line.size(), 79u) << "line " << i + 1;
    EXPECT_NE(line.find_first_not_of(' '), std::string_view::npos) << "line " << i + 1;
    for (char ch : line) {
      const auto b = static_cast<uint8_t>(ch);
      EXPECT_NE(std::find(std::begin(kAllowed), std::end(kAllowed), b), std::end(kAllowed))
          << "line " << i + 1 << " holds byte " << int(b);
    }
    EXPECT_EQ(state.LogoLines[i + 1], line) << "line " << i + 1;
  }
  EXPECT_TRUE(state.LogoLines[0].empty());
}

TEST_F(TitleTest, RevealSlidesTheLogoDownOneRowAStepWhileColourFiveRamps) {
  struct Shot {
    uint64_t at;
    TextScreen screen;
    Rgb6 logo;
  };
  std::vector<Shot> shots;
  std::vector<unsigned> sleeps;
  device.on_present = [&](uint64_t at, const TextScreen& s, const Dac& d) {
    shots.push_back({at, s, d.entry[5]});
  };
  device.on_sleep = [&](unsigned ms) { sleeps.push_back(ms); };

  ShowTitle(state);

  EXPECT_EQ(sleeps, std::vector<unsigned>(20, 30));
  EXPECT_EQ(device.now_ms(), 600u);
  ASSERT_EQ(shots.size(), 20u);

  static constexpr uint8_t kBlue[20] = {0,  0,  6,  6,  12, 12, 18, 18, 24, 24,
                                        30, 30, 36, 36, 42, 42, 48, 48, 54, 54};
  for (int n = 0; n < 20; ++n) {
    const int k = 18 - n;
    const Shot& shot = shots[n];
    SCOPED_TRACE(testing::Message() << "step k = " << k);
    EXPECT_EQ(shot.at, 30u * n);
    EXPECT_EQ(shot.logo, (Rgb6{static_cast<uint8_t>(18 + 2 * n), 0, kBlue[n]}));
    // Line j lands on row j - k + 1: the whole screen, redrawn, nothing scrolled.
    for (int row = 1; row <= kRows; ++row) {
      ASSERT_EQ(RowBytes(shot.screen, row), ExpectedRow(row + k - 1)) << "row " << row;
    }
    EXPECT_TRUE(std::all_of(shot.screen.cells.begin(), shot.screen.cells.end(),
                            [](const Cell& c) { return c.attr == 0x05; }));
    EXPECT_EQ(shot.screen.row, 20 - k);  // the last step ends on row 21
    EXPECT_EQ(shot.screen.col, 1);
  }
  // The first six frames are empty; the first line drawn is the logo's last, on row 1.
  for (int n = 0; n < 6; ++n) {
    for (int row = 1; row <= kRows; ++row)
      EXPECT_EQ(RowBytes(shots[n].screen, row), std::string(kCols, ' ')) << n << "/" << row;
  }
  EXPECT_EQ(RowBytes(shots[6].screen, 1), ExpectedRow(12));
  EXPECT_EQ(RowBytes(shots[6].screen, 2), std::string(kCols, ' '));
  EXPECT_EQ(shots[18].logo, (Rgb6{54, 0, 54}));  // k = 0
  EXPECT_EQ(shots[19].logo, (Rgb6{56, 0, 54}));  // k = -1
}

TEST_F(TitleTest, FinishedTitleHasTheLogoOnRowsThreeToFourteenInColourFive) {
  SetDacColor(0, 7, 8, 9);
  state.MarqueePos = 40;
  state.MarqueeDir = 1;
  device.Char(100, 'x');  // typed during the reveal: left for the menu

  ShowTitle(state);

  for (int row = 1; row <= kRows; ++row) {
    const int j = row - 2;
    EXPECT_EQ(RowBytes(screen(), row), ExpectedRow(j)) << "row " << row;
  }
  EXPECT_EQ(AttrFg(cell(1, 4).attr), 5);
  EXPECT_EQ(Fg(1, 4), ToRgb8({56, 0, 54}));
  EXPECT_EQ(DacEntry(5), (Rgb6{56, 0, 54}));
  EXPECT_EQ(DacEntry(1), (Rgb6{0, 20, 63}));
  EXPECT_EQ(DacEntry(2), (Rgb6{63, 63, 63}));
  EXPECT_EQ(DacEntry(3), (Rgb6{33, 63, 0}));
  EXPECT_EQ(DacEntry(4), (Rgb6{45, 0, 63}));
  EXPECT_EQ(DacEntry(0), (Rgb6{7, 8, 9}));  // colour 0 is not the title's
  EXPECT_FALSE(screen().CursorVisible());
  EXPECT_EQ(state.MarqueePos, 1);
  EXPECT_EQ(state.MarqueeDir, 0);
  EXPECT_EQ(console.keys_buffered(), 1);
}

TEST_F(TitleTest, MarqueeRunsToAndFroInACycleOf122Steps) {
  MarkScreen();
  console.screen.attr = 0x07;
  state.MarqueePos = 1;
  state.MarqueeDir = 0;

  std::vector<int> lit;        // the position lit after each step, 0 for none
  std::vector<int> positions;  // MarqueePos after each step
  for (int step = 0; step < 123; ++step) {
    StepMarquee(state);
    positions.push_back(state.MarqueePos);
    int on = 0;
    for (int col = 1; col <= kCols; ++col) {
      for (int row = 1; row <= kRows; ++row) {
        const Cell& c = cell(col, row);
        if (row != 16 || col < 12 || col > 72) {
          ASSERT_EQ(c, (Cell{'#', 0x4E})) << "step " << step << " touched " << col << "," << row;
          continue;
        }
        ASSERT_EQ(c.ch, static_cast<uint8_t>(MarqueeText[col - 12])) << "column " << col;
        ASSERT_EQ(AttrBg(c.attr), 0);
        ASSERT_FALSE(AttrBlink(c.attr));
        if (AttrFg(c.attr) == 2) {
          ASSERT_EQ(on, 0) << "two highlights at step " << step;
          on = col - 11;
        } else {
          ASSERT_EQ(AttrFg(c.attr), 1) << "column " << col;
        }
      }
    }
    lit.push_back(on);
  }

  std::vector<int> want_lit, want_pos;
  for (int p = 2; p <= 61; ++p) want_lit.push_back(p), want_pos.push_back(p);
  want_lit.push_back(0), want_pos.push_back(62);  // one past the end: nothing lit
  for (int p = 61; p >= 1; --p) want_lit.push_back(p), want_pos.push_back(p);
  ASSERT_EQ(want_lit.size(), 122u);
  want_lit.push_back(2), want_pos.push_back(2);  // and round again
  EXPECT_EQ(lit, want_lit);
  EXPECT_EQ(positions, want_pos);

  const auto first_cycle = std::vector<int>(lit.begin(), lit.begin() + 122);
  EXPECT_EQ(std::count(first_cycle.begin(), first_cycle.end(), 61), 2);
  EXPECT_EQ(std::count(first_cycle.begin(), first_cycle.end(), 1), 1);
  EXPECT_EQ(std::count(first_cycle.begin(), first_cycle.end(), 0), 1);
  // The blank step lies between the two visits of 61.
  EXPECT_EQ(lit[59], 61);
  EXPECT_EQ(lit[60], 0);
  EXPECT_EQ(lit[61], 61);
}

TEST_F(TitleTest, MarqueeShowsInColoursOneAndTwo) {
  ShowTitle(state);
  state.MarqueePos = 3;  // the next step lights position 4, the 'Q'
  StepMarquee(state);
  EXPECT_EQ(Text(16, 12, 72), Cp437ToUtf8(MarqueeText));
  EXPECT_EQ(cell(15, 16).ch, 'Q');
  EXPECT_EQ(Fg(15, 16), ToRgb8({63, 63, 63}));
  EXPECT_EQ(Fg(12, 16), ToRgb8({0, 20, 63}));
  EXPECT_EQ(Fg(72, 16), ToRgb8({0, 20, 63}));
  EXPECT_EQ(Text(16, 1, 11), std::string(11, ' '));
  EXPECT_EQ(Text(16, 73, 80), std::string(8, ' '));
}

}  // namespace
}  // namespace appform
