// The role menu under the title on the virtual clock: its cells, the keys and the 30 ms tick,
// the flash and fade into the form, and the flow from the title to the closing screen.
#include "title/menu.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "app/flow.h"
#include "headless_fixture.h"
#include "state/form_tables.h"
#include "title/logo.h"
#include "title/title.h"

namespace appform {
namespace {

constexpr uint8_t kEsc = 27;
constexpr uint8_t kEnter = 13;
constexpr PcKey kUp{0, kScanUp};
constexpr PcKey kDown{0, kScanDown};

class MenuTest : public HeadlessTest {
 protected:
  MenuTest() {
    FillLogoLines(state);
    state.MarqueePos = 1;
  }

  // Runs ChooseRole; returns CurrentRole as it stands after each tick, the last being Enter's.
  std::vector<int> RolesAfterEachTick() {
    std::vector<int> roles;
    bool first = true;
    device.on_sleep = [&](unsigned ms) {
      EXPECT_EQ(ms, 30u);
      if (!first) roles.push_back(state.form.CurrentRole);
      first = false;
    };
    ChooseRole(state);
    device.on_sleep = nullptr;
    roles.push_back(state.form.CurrentRole);
    return roles;
  }
};

// The cells each item owns: its two frame columns and its label between them.
struct MenuRow {
  int row;
  std::string_view label;
  int length;
  int first, last;  // label columns
  int right;        // right frame column
};
constexpr MenuRow kMenuRows[] = {
    {18, " BBS/FTP SiteOp ", 16, 32, 47, 48}, {19, " BBS/FTP Courier ", 17, 32, 48, 49},
    {20, " Coder ", 7, 32, 38, 39},           {21, " Artist ", 8, 32, 39, 40},
    {22, " Supplier ", 10, 32, 41, 42},       {23, " Quit ", 6, 32, 37, 38},
};

TEST_F(MenuTest, EveryCellOfTheMenuForEverySelection) {
  SetPresetColours();
  for (int selected = 1; selected <= 6; ++selected) {
    SCOPED_TRACE(testing::Message() << "selected " << selected);
    std::fill(console.screen.cells.begin(), console.screen.cells.end(), Cell{'#', 0x4E});
    console.screen.attr = 0x07;
    state.form.CurrentRole = static_cast<uint8_t>(selected);
    DrawRoleMenu(state);

    for (const MenuRow& m : kMenuRows) {
      const bool on = m.row - 17 == selected;
      SCOPED_TRACE(testing::Message() << "row " << m.row);
      EXPECT_EQ(m.last - m.first + 1, m.length);
      EXPECT_EQ(cell(31, m.row).ch, on ? 175 : ' ');  // »
      EXPECT_EQ(Text(m.row, m.first, m.last), m.label);
      EXPECT_EQ(cell(m.right, m.row).ch, on ? 174 : ' ');  // «
      for (int col = 31; col <= m.right; ++col) {
        EXPECT_EQ(cell(col, m.row).attr, on ? 0x43 : 0x03) << "column " << col;
        EXPECT_EQ(Fg(col, m.row), ToRgb8({33, 63, 0})) << "column " << col;
        EXPECT_EQ(Bg(col, m.row), (on ? ToRgb8({45, 0, 63}) : Rgb8{0, 0, 0})) << "column " << col;
      }
      EXPECT_EQ(cell(30, m.row).ch, '#');
      EXPECT_EQ(cell(m.right + 1, m.row).ch, '#');
    }
    EXPECT_EQ(Text(17), std::string(kCols, '#'));
    EXPECT_EQ(Text(24), std::string(kCols, '#'));
    EXPECT_EQ(screen().attr, 0x03);  // text colour 3 on background 0 left in force
  }
}

TEST_F(MenuTest, KeysWorkedOffOnePerTick) {
  struct Case {
    const char* name;
    std::vector<PcKey> keys;  // all typed at once, before the first tick
    std::vector<int> roles;   // after each tick; the last tick reads Enter
  };
  const PcKey esc{kEsc, 0}, plain_h{'H', 0}, plain_p{'P', 0};
  const std::vector<Case> cases = {
      {"Up from the first item wraps to Quit", {kUp}, {6, 6}},
      {"Down from Quit wraps to the first item", {kUp, kDown}, {6, 1, 1}},
      {"a burst of Downs", {kDown, kDown, kDown, kDown, kDown}, {2, 3, 4, 5, 6, 6}},
      {"six Downs come round", {kDown, kDown, kDown, kDown, kDown, kDown}, {2, 3, 4, 5, 6, 1, 1}},
      {"Up, Up, Down", {kUp, kUp, kDown}, {6, 5, 6, 6}},
      {"Escape and letters change nothing",
       {esc, plain_h, plain_p, {'h', 0}, {'p', 0}, {'a', 0}, {' ', 0}, {8, 0}},
       {1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"other extended keys change nothing",
       {{0, kScanLeft}, {0, kScanRight}, {0, 59}, {0, 71}, kDown, {0, 81}},
       {1, 1, 1, 1, 2, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessDevice dev;
    Console con(dev);
    InstallConsole(&con);
    for (const PcKey& k : c.keys) dev.Key(0, k);
    dev.Char(0, kEnter);
    std::vector<int> roles;
    bool first = true;
    dev.on_sleep = [&](unsigned) {
      if (!first) roles.push_back(state.form.CurrentRole);
      first = false;
    };
    ChooseRole(state);
    roles.push_back(state.form.CurrentRole);
    EXPECT_EQ(roles, c.roles);
    EXPECT_EQ(dev.now_ms(), 30u * c.roles.size());
    EXPECT_EQ(con.keys_buffered(), 0);
    InstallConsole(&console);
  }
}

TEST_F(MenuTest, KeysTypedMidTickAreReadAtTheNextTick) {
  device.Scan(45, kScanDown);  // during tick 2
  device.Scan(50, kScanDown);  // waits for tick 3
  device.Char(200, kEnter);    // tick 7, at 210 ms
  EXPECT_EQ(RolesAfterEachTick(), (std::vector<int>{1, 2, 3, 3, 3, 3, 3}));
  EXPECT_EQ(device.now_ms(), 210u);
}

TEST_F(MenuTest, MenuRedrawnOnlyInTicksThatReadAKeyWhileTheMarqueeStepsEveryTick) {
  device.Char(40, kEsc);       // tick 2
  device.Char(100, kEnter);    // tick 4
  std::vector<bool> redrawn;   // per tick
  std::vector<int> positions;  // MarqueePos per tick
  bool first = true;
  auto look = [&] {
    if (!first) {
      redrawn.push_back(cell(33, 23).ch == 'Q');
      positions.push_back(state.MarqueePos);
    }
    first = false;
    console.screen.at(33, 23).ch = '#';  // inside " Quit ": only a redraw puts it back
  };
  device.on_sleep = [&](unsigned) { look(); };
  ChooseRole(state);
  look();
  EXPECT_EQ(redrawn, (std::vector<bool>{false, true, false, true}));
  // Once after the first drawing (1 to 2), then once every tick.
  EXPECT_EQ(positions, (std::vector<int>{3, 4, 5, 6}));
}

TEST_F(MenuTest, KeyPressedDuringTheRevealActsInTheFirstTick) {
  device.Scan(100, kScanDown);
  device.Char(100, kEnter);
  ShowTitle(state);
  EXPECT_EQ(console.keys_buffered(), 2);
  EXPECT_EQ(RolesAfterEachTick(), (std::vector<int>{2, 2}));
  EXPECT_EQ(device.now_ms(), 660u);
}

TEST_F(MenuTest, EveryEntryStartsOnTheFirstItemWhateverCameBefore) {
  state.form.CurrentRole = 4;
  state.LastKey = std::string_view("\r");  // the form's last key, still there
  device.Char(50, kEnter);
  bool checked = false;
  device.on_sleep = [&](unsigned) {
    if (checked) return;
    checked = true;
    EXPECT_EQ(cell(31, 18).ch, 175);  // first drawing: item 1 selected
    EXPECT_EQ(cell(31, 21).ch, ' ');
  };
  ChooseRole(state);
  EXPECT_TRUE(checked);
  EXPECT_EQ(state.form.CurrentRole, 1);
  EXPECT_EQ(device.now_ms(), 60u);  // the stale Enter did not end the first tick
  EXPECT_EQ(state.LastKey, "\r");
}

TEST_F(MenuTest, LastKeyHoldsTheScanCodeOfAnExtendedKey) {
  device.Scan(0, kScanDown);
  device.Char(40, kEnter);
  std::vector<std::string> keys;
  device.on_sleep = [&](unsigned) { keys.emplace_back(state.LastKey.view()); };
  ChooseRole(state);
  EXPECT_EQ(keys, (std::vector<std::string>{"", "P"}));  // scan code 80 reads as 'P'
  EXPECT_EQ(state.LastKey, "\r");
}

TEST_F(MenuTest, FlashGoesWhiteHoldsAndFadesToNearBlack) {
  ShowTitle(state);
  const uint64_t start = device.now_ms();
  device.Char(start + 100, 'x');  // typed during the flash: left for the form
  struct Sleep {
    unsigned ms;
    std::array<Rgb6, 6> dac;
  };
  std::vector<Sleep> sleeps;
  device.on_sleep = [&](unsigned ms) {
    Sleep s{ms, {}};
    for (int i = 0; i < 6; ++i) s.dac[i] = DacEntry(i);
    sleeps.push_back(s);
  };
  FlashToForm();

  ASSERT_EQ(sleeps.size(), 127u);
  for (int n = 0; n < 127; ++n) EXPECT_EQ(sleeps[n].ms, n == 63 ? 50u : 10u) << "sleep " << n;
  EXPECT_EQ(device.now_ms() - start, 1310u);

  const std::array<Rgb6, 6> first = {Rgb6{1, 1, 1}, {1, 21, 63}, {63, 63, 63},
                                     {34, 63, 1},   {46, 1, 63}, {1, 1, 34}};
  EXPECT_EQ(sleeps[0].dac, first);
  const std::array<Rgb6, 6> v19 = {Rgb6{19, 19, 19}, {19, 39, 63}, {63, 63, 63},
                                   {52, 63, 19},     {63, 19, 63}, {19, 19, 52}};
  EXPECT_EQ(sleeps[18].dac, v19);  // c caps at 63 from v = 18, b from v = 30
  std::array<Rgb6, 6> white;
  white.fill({63, 63, 63});
  EXPECT_EQ(sleeps[62].dac, white);  // v = 63
  EXPECT_EQ(sleeps[63].dac, white);  // the 50 ms hold
  EXPECT_EQ(sleeps[64].dac, white);  // the fade waits before its first step
  for (int n = 1; n < 63; ++n) {
    std::array<Rgb6, 6> grey;
    const auto w = static_cast<uint8_t>(64 - n);
    grey.fill({w, w, w});
    EXPECT_EQ(sleeps[64 + n].dac, grey) << "fade step " << n;
  }
  for (int i = 0; i <= 5; ++i) EXPECT_EQ(DacEntry(i), (Rgb6{1, 1, 1})) << "colour " << i;
  EXPECT_EQ(DacEntry(6), StandardDacEntry(6));
  EXPECT_EQ(console.keys_buffered(), 1);
}

// From the title through the menu, as the flow runs them.
TEST_F(MenuTest, UpEnterChoosesQuitAndGoesToTheClosingScreenWithoutAFlash) {
  device.Key(0, kUp);
  device.Char(0, kEnter);
  device.Char(20000, 'x');  // ends the closing screen
  bool flashed = false;
  std::vector<unsigned> sleeps;
  device.on_sleep = [&](unsigned ms) {
    sleeps.push_back(ms);
    flashed |= DacEntry(0) == Rgb6{63, 63, 63};
  };
  EXPECT_EQ(ExitCodeOf([&] { RunFlow(state); }), -1);  // returned after the closing key
  EXPECT_EQ(state.form.CurrentRole, kQuitRole);
  EXPECT_FALSE(flashed);
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 50u), 0);
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 10u), 0);
  // The reveal, then two menu ticks (Up, Enter) before the closing screen.
  EXPECT_EQ(std::vector<unsigned>(sleeps.begin(), sleeps.begin() + 22),
            std::vector<unsigned>(22, 30));
}

TEST_F(MenuTest, EnterOnARoleFlashesBeforeTheForm) {
  device.Char(0, kEnter);
  device.set_deadline_ms(600 + 30 + 1310);  // stop right after the fade
  std::vector<unsigned> sleeps;
  std::vector<Rgb6> colour0;
  device.on_sleep = [&](unsigned ms) {
    sleeps.push_back(ms);
    colour0.push_back(DacEntry(0));
  };
  RunUntilIdle([&] { RunFlow(state); });
  EXPECT_EQ(state.form.CurrentRole, 1);
  ASSERT_GE(sleeps.size(), 21u + 127u);
  EXPECT_EQ(std::vector<unsigned>(sleeps.begin(), sleeps.begin() + 21),
            std::vector<unsigned>(21, 30));  // the reveal and Enter's tick
  EXPECT_EQ(colour0[21], (Rgb6{1, 1, 1}));
  EXPECT_EQ(sleeps[21 + 63], 50u);
  EXPECT_EQ(colour0[21 + 63], (Rgb6{63, 63, 63}));
  EXPECT_EQ(colour0[21 + 126], (Rgb6{2, 2, 2}));
}

}  // namespace
}  // namespace appform
