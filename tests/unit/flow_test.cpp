// RunFlow on the headless console, every path from the title to the end of the run. Each run's
// keys are typed at once and wait in the keyboard buffer, so the key run itself proves which
// screen each key reached: a key that landed on the wrong screen would lead somewhere else.
#include "app/flow.h"

#include "closing/closing.h"
#include "headless_fixture.h"
#include "support/temp_dir.h"

namespace appform {
namespace {

constexpr PcKey kUp{0, kScanUp}, kDown{0, kScanDown};
constexpr PcKey kEnter{13, 0}, kEscape{27, 0};

class FlowTest : public HeadlessTest {
 protected:
  FlowTest() {
    for (uint8_t i = 0; i <= 9; ++i) {
      GetDacColor(i, state.SavedPalette.red[i], state.SavedPalette.green[i],
                  state.SavedPalette.blue[i]);
    }
  }
  void Keys(std::initializer_list<PcKey> keys) {
    for (PcKey k : keys) device.Key(0, k);
  }
  void Type(std::string_view text) { device.Type(0, text); }
  // Runs the flow to its end: the exit code, or -1 when it returned after the closing key.
  int Run() {
    return ExitCodeOf([&] { RunFlow(state); });
  }
  bool ClosingShown() const { return Text(21, 1, 25) == "ZAV Commission Statement:"; }

  TempDir dir;
};

TEST_F(FlowTest, QuitGoesStraightToTheClosingScreenAndWritesNoFile) {
  Keys({kUp, kEnter});
  Type("x");
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(state.form.CurrentRole, kQuitRole);
  EXPECT_TRUE(ClosingShown());
  EXPECT_EQ(console.keys_buffered(), 0);
  EXPECT_EQ(dir.Listing(), "");
  EXPECT_TRUE(report.empty());
}

TEST_F(FlowTest, ARoleTheFormDoneANameThenTheFileAndTheClosingScreen) {
  Keys({kDown, kDown, kEnter});  // " Coder "
  Type("Zed");                   // the nick, field 1
  Keys({kUp, kEnter});           // Up from field 1 is the Done button
  Type("app\r");
  Type("x");
  EXPECT_EQ(Run(), -1);
  EXPECT_TRUE(ClosingShown());
  EXPECT_EQ(dir.Listing(), "app.app");
  const std::string bytes = TempDir::Read("app.app");
  EXPECT_EQ(bytes.substr(0, 39), "ZAV APPLICATION FORM\r\nYour Nick : Zed\r\n");
  EXPECT_EQ(bytes.substr(bytes.size() - 6), "\r\n\r\n\r\n");  // the three bare lines
  EXPECT_FALSE(screen().CursorVisible());
  for (int i = 0; i <= 9; ++i) EXPECT_EQ(DacEntry(i), StandardDacEntry(i)) << i;
}

TEST_F(FlowTest, EscapeAtThePromptGoesBackToTheFormWithTheAnswers) {
  Keys({kEnter});  // " BBS/FTP SiteOp "
  Type("Ann");
  Keys({kUp, kEnter});
  Type("ab");
  Keys({kEscape});      // back to the form, not the title
  Keys({kUp, kEnter});  // Done again
  Type("cd\r");         // the prompt starts empty: "cd", not "abcd"
  Type("x");
  EXPECT_EQ(Run(), -1);
  EXPECT_TRUE(ClosingShown());
  EXPECT_EQ(dir.Listing(), "cd.app");
  EXPECT_EQ(TempDir::Read("cd.app").substr(22, 17), "Your Nick : Ann\r\n");
}

TEST_F(FlowTest, EscapeOnTheFormGoesBackToTheTitleWithTheMenuOnItsFirstItem) {
  Keys({kDown, kEnter});  // " BBS/FTP Courier "
  Type("Bo");
  Keys({kEscape});      // the title again, the menu on item 1
  Keys({kUp, kEnter});  // so Up is " Quit "
  Type("x");
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(state.form.CurrentRole, kQuitRole);
  EXPECT_TRUE(ClosingShown());
  EXPECT_EQ(dir.Listing(), "");
  EXPECT_EQ(state.form.Answers[2][1].view(), "Bo");  // kept for the rest of the run
}

TEST_F(FlowTest, AFileFailureEndsTheRunWithTheReportInsteadOfTheClosingScreen) {
  std::filesystem::create_directory("dir.app");
  Keys({kEnter});
  Keys({kUp, kEnter});
  Type("dir\r");
  Type("x");
  EXPECT_EQ(Run(), 5);
  EXPECT_EQ(report, "Runtime error 005 at 0001:0010.\r\n");
  EXPECT_FALSE(ClosingShown());
  EXPECT_EQ(Text(1, 1, 48), "Type in an EIGHT LETTERS filename for your app: ");
  EXPECT_EQ(console.keys_buffered(), 1);  // the closing screen's key was never read
}

// The real start-up: the palette found at start (here one of the test's own, so that a save made
// after the title changed it cannot pass) is what the state keeps, however the title changed it.
TEST_F(FlowTest, StartUpSavesThePaletteBeforeAnythingChangesIt) {
  Rgb6 found[10];
  for (int i = 0; i <= 9; ++i) {
    found[i] = {static_cast<uint8_t>(i + 1), static_cast<uint8_t>(20 + i),
                static_cast<uint8_t>(40 + i)};
    console.dac.entry[i] = found[i];
  }
  AppState fresh;
  device.set_deadline_ms(5000);  // well into the menu: the reveal has set its colours
  RunUntilIdle([&] { RunProgram(fresh); });
  bool changed = false;
  for (int i = 0; i <= 9; ++i) {
    EXPECT_EQ(fresh.SavedPalette.red[i], found[i].r) << i;
    EXPECT_EQ(fresh.SavedPalette.green[i], found[i].g) << i;
    EXPECT_EQ(fresh.SavedPalette.blue[i], found[i].b) << i;
    changed = changed || !(console.dac.entry[i] == found[i]);
  }
  EXPECT_TRUE(changed) << "the title set no colour, so the order was not tried";
}

TEST_F(FlowTest, TheClosingScreenWaitsForItsKey) {
  Keys({kUp, kEnter});
  bool returned = false;
  RunUntilIdle([&] {
    RunFlow(state);
    returned = true;
  });
  EXPECT_FALSE(returned);
  EXPECT_TRUE(ClosingShown());
}

}  // namespace
}  // namespace appform
