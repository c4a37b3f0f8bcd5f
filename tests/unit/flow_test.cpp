// RunFlow on the headless console: the paths from the menu's " Quit " to the end of the run.
#include "shell/flow.h"

#include "closing/closing.h"
#include "headless_fixture.h"
#include "temp_dir.h"

namespace appform {
namespace {

using FlowTest = HeadlessTest;

TEST_F(FlowTest, QuitGoesToTheClosingScreenWhoseKeyEndsTheRunWithoutAFile) {
  TempDir dir;
  for (uint8_t i = 0; i <= 9; ++i) {
    GetDacColor(i, state.SavedPalette.red[i], state.SavedPalette.green[i],
                state.SavedPalette.blue[i]);
  }
  device.Char(0, 'x');  // typed early: waits for the closing screen
  bool returned = false;
  RunUntilIdle([&] {
    RunFlow(state);
    returned = true;
  });
  EXPECT_TRUE(returned);
  EXPECT_EQ(state.form.CurrentRole, kQuitRole);
  EXPECT_EQ(Text(21, 1, 25), "ZAV Commission Statement:");
  EXPECT_EQ(console.keys_buffered(), 0);
  EXPECT_EQ(dir.Listing(), "");
  EXPECT_TRUE(report.empty());
}

TEST_F(FlowTest, TheClosingScreenWaitsForItsKey) {
  bool returned = false;
  RunUntilIdle([&] {
    RunFlow(state);
    returned = true;
  });
  EXPECT_FALSE(returned);
  EXPECT_EQ(Text(21, 1, 25), "ZAV Commission Statement:");
}

}  // namespace
}  // namespace appform
