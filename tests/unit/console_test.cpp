// The console operations on the headless device: write rules, colours, keys, delay, the DAC.
#include <cerrno>

#include "headless_fixture.h"
#include "pc/poll_backoff.h"

namespace appform {
namespace {

using ConsoleTest = HeadlessTest;

// Entries 20 and 56 to 63 are checked because text colours 6 and 8 to 15 are looked up there.
// Light grey comes out as 170 because level 42 of 63 scales to 42 * 255 / 63.
TEST_F(ConsoleTest, StartsBlankInLightGreyWithTheStandardPalette) {
  EXPECT_EQ(screen().attr, 0x07);
  EXPECT_EQ(cell(1, 1), (Cell{' ', 0x07}));
  EXPECT_EQ(DacEntry(1), (Rgb6{0, 0, 42}));
  EXPECT_EQ(DacEntry(7), (Rgb6{42, 42, 42}));
  EXPECT_EQ(DacEntry(20), (Rgb6{42, 21, 0}));
  EXPECT_EQ(DacEntry(56), (Rgb6{21, 21, 21}));
  EXPECT_EQ(DacEntry(57), (Rgb6{21, 21, 63}));
  EXPECT_EQ(DacEntry(63), (Rgb6{63, 63, 63}));
  EXPECT_EQ(Fg(1, 1), (Rgb8{170, 170, 170}));
  EXPECT_EQ(Bg(1, 1), (Rgb8{0, 0, 0}));
}

// The low four bits of the value give the colour, and a value of 16 or more also sets bit 7, the
// blink bit. 25 is 16 + 9, so it gives colour 9 blinking, while 15 clears the blink again. The
// background bits stay as they were throughout.
TEST_F(ConsoleTest, TextColourSixteenAndUpBlinks) {
  SetBackColor(3);
  SetTextColor(25);
  EXPECT_EQ(screen().attr, 0x80 | 0x30 | 9);
  SetTextColor(15);
  EXPECT_EQ(screen().attr, 0x30 | 15);
  SetTextColor(37);  // what the closing picture's ESC[37m gives
  EXPECT_EQ(screen().attr, 0x80 | 0x30 | 5);
}

// Only bits 4 to 6 change: 10 & 7 is 2, so the attribute becomes 0xA4, with the blink bit and red
// kept from SetTextColor.
TEST_F(ConsoleTest, BackColourIsTakenModEight) {
  SetTextColor(20);  // blinking red
  SetBackColor(10);
  EXPECT_EQ(screen().attr, 0x80 | 0x20 | 4);
  SetBackColor(4);
  EXPECT_EQ(screen().attr, 0x80 | 0x40 | 4);
}

TEST_F(ConsoleTest, ColourOperationsOverEveryAttributeAndValue) {
  for (int start = 0; start < 256; ++start) {
    for (int v = 0; v < 256; ++v) {
      // The attribute is set directly before each of the two calls, so neither result depends on
      // the one before it.
      console.screen.attr = static_cast<uint8_t>(start);
      SetTextColor(static_cast<uint8_t>(v));
      // The old blink bit must not survive: from 0xFF, SetTextColor(3) gives 0x73, keeping just
      // the background.
      const int want_fg = (start & 0x70) | (v & 15) | (v >= 16 ? 0x80 : 0);
      ASSERT_EQ(screen().attr, want_fg) << "start " << start << " SetTextColor " << v;
      console.screen.attr = static_cast<uint8_t>(start);
      SetBackColor(static_cast<uint8_t>(v));
      ASSERT_EQ(screen().attr, (start & 0x8F) | ((v & 7) << 4))
          << "start " << start << " SetBackColor " << v;
    }
  }
}

TEST_F(ConsoleTest, EveryAttributeShowsThroughTheTextColourDacEntries) {
  // Colour 6 reads DAC entry 20, and colours 8 to 15 read entries 56 to 63. Setting DAC entry 8
  // therefore leaves text in colour 8 unchanged; entry 56 is the one to set.
  static constexpr int kMap[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
  for (int a = 0; a < 256; ++a) {
    const Cell c{'x', static_cast<uint8_t>(a)};
    ASSERT_EQ(CellFg(console.dac, c), ToRgb8(console.dac.entry[kMap[a & 15]])) << a;
    // The background takes three bits, since bit 7 means blink and not a bright background: 0xF1
    // is colour 1 blinking on 7.
    ASSERT_EQ(CellBg(console.dac, c), ToRgb8(console.dac.entry[kMap[(a >> 4) & 7]])) << a;
    ASSERT_EQ(AttrBlink(static_cast<uint8_t>(a)), a >= 128) << a;
  }
}

TEST_F(ConsoleTest, EverySixBitLevelBecomesTheNearestEightBitValue) {
  for (int v = 0; v < 64; ++v) {
    const double exact = v * 255.0 / 63.0;
    // An error of at most 0.5 means rounding, not cutting off: level 20 is 80.95 exactly and must
    // become 81. The strict rise checked below keeps two levels from falling together.
    ASSERT_LE(std::abs(Dac6To8(static_cast<uint8_t>(v)) - exact), 0.5) << v;
    if (v > 0) {
      ASSERT_GT(Dac6To8(static_cast<uint8_t>(v)), Dac6To8(static_cast<uint8_t>(v - 1)));
    }
  }
  EXPECT_EQ(Dac6To8(0), 0);
  EXPECT_EQ(Dac6To8(42), 170);
  EXPECT_EQ(Dac6To8(63), 255);
}

TEST_F(ConsoleTest, DacReadsBackWhatWasWrittenAtEveryLevel) {
  for (int v = 0; v < 64; ++v) {
    const auto u = static_cast<uint8_t>(v);
    // Green runs against red and blue, so a green value mixed up with either of them shows. The
    // index v * 4 spreads the writes over entries 0 to 252.
    SetDacColor(static_cast<uint8_t>(v * 4), u, static_cast<uint8_t>(63 - v), u);
    uint8_t r, g, b;
    GetDacColor(static_cast<uint8_t>(v * 4), r, g, b);
    ASSERT_EQ(r, v);
    ASSERT_EQ(g, 63 - v);
    ASSERT_EQ(b, v);
  }
  SetDacColor(9, 64, 127, 255);  // the DAC keeps six bits
  // Higher bits are cut off, not clamped: 64 & 63 is 0, while 127 and 255 both leave 63.
  EXPECT_EQ(DacEntry(9), (Rgb6{0, 63, 63}));
}

TEST_F(ConsoleTest, DacChangeRecoloursWhatIsDrawnWithoutARedraw) {
  SetTextColor(5);
  SetBackColor(1);
  WriteText("logo");
  const Cell before = cell(2, 1);
  SetDacColor(5, 54, 0, 54);
  SetDacColor(1, 0, 20, 63);
  // The cell holds an attribute, not a colour, so it compares equal while Fg and Bg, which go
  // through the DAC, already give the new values: 54 * 255 / 63 rounds to 219.
  EXPECT_EQ(cell(2, 1), before);
  EXPECT_EQ(Fg(2, 1), (Rgb8{219, 0, 219}));
  EXPECT_EQ(Bg(2, 1), (Rgb8{0, 81, 255}));
  EXPECT_EQ(Fg(5, 1), (Rgb8{170, 170, 170}));  // untouched cell, colour 7
}

TEST_F(ConsoleTest, SetPresetColoursSetsTheSharedFour) {
  SetPresetColours();
  EXPECT_EQ(DacEntry(1), (Rgb6{0, 20, 63}));
  EXPECT_EQ(DacEntry(2), (Rgb6{63, 63, 63}));
  EXPECT_EQ(DacEntry(3), (Rgb6{33, 63, 0}));
  EXPECT_EQ(DacEntry(4), (Rgb6{45, 0, 63}));
}

// A pair with one bad half is refused whole, not clamped: (5, 26) does not even move the column.
TEST_F(ConsoleTest, MoveCursorIgnoresPairsOutOfRange) {
  struct Case {
    int col, row;
    bool taken;
  };
  const Case cases[] = {{1, 1, true},   {80, 25, true},    {0, 0, false},
                        {0, 5, false},  {5, 0, false},     {81, 5, false},
                        {5, 26, false}, {255, 255, false}, {40, 13, true}};
  for (const Case& c : cases) {
    // Starting from a known position makes a refused move visible as 10, 10.
    MoveCursor(10, 10);
    MoveCursor(static_cast<uint8_t>(c.col), static_cast<uint8_t>(c.row));
    if (c.taken) {
      EXPECT_EQ(screen().col, c.col);
      EXPECT_EQ(screen().row, c.row);
    } else {
      EXPECT_EQ(screen().col, 10) << c.col << "," << c.row;
      EXPECT_EQ(screen().row, 10) << c.col << "," << c.row;
    }
  }
  // After a refused move, writing goes on at the old position.
  MoveCursor(10, 10);
  MoveCursor(81, 3);
  WriteText("x");
  EXPECT_EQ(cell(10, 10).ch, 'x');
}

// The cursor wraps as soon as column 80 is written. From row 24 it only moves down, so "top" stays
// on row 1; from row 25 the screen moves up one row, which takes 'a' from row 24 to 23 and 'b'
// from row 25 to 24.
TEST_F(ConsoleTest, WriteIntoColumnEightyWrapsAndScrollsOnlyOnTheLastRow) {
  MoveCursor(1, 1);
  WriteText("top");
  MoveCursor(80, 24);
  WriteChar('a');
  EXPECT_EQ(screen().col, 1);
  EXPECT_EQ(screen().row, 25);
  EXPECT_EQ(Text(1, 1, 3), "top");
  EXPECT_EQ(cell(80, 24).ch, 'a');

  MoveCursor(80, 25);
  WriteChar('b');  // scrolls at once, not when the next character comes
  EXPECT_EQ(screen().col, 1);
  EXPECT_EQ(screen().row, 25);
  EXPECT_EQ(cell(80, 23).ch, 'a');
  EXPECT_EQ(cell(80, 24).ch, 'b');
  EXPECT_EQ(Text(25), std::string(80, ' '));
}

TEST_F(ConsoleTest, WriteLineOnTheLastRowScrollsWithBlanksInTheCurrentColours) {
  MoveCursor(1, 2);
  WriteText("second");
  SetBackColor(1);
  MoveCursor(1, 25);
  WriteLine("last");
  EXPECT_EQ(Text(1, 1, 6), "second");
  EXPECT_EQ(Text(24, 1, 4), "last");
  // The new bottom row takes the whole current attribute, background 1 under colour 7, not the
  // start-up 0x07.
  EXPECT_EQ(cell(1, 25), (Cell{' ', 0x17}));
  EXPECT_EQ(screen().col, 1);
  EXPECT_EQ(screen().row, 25);
}

TEST_F(ConsoleTest, ControlCharactersFollowTheWriteRules) {
  MoveCursor(5, 5);
  WriteText("ab\x07");
  EXPECT_EQ(screen().bells, 1u);
  EXPECT_EQ(screen().col, 7);
  WriteText(
      "\x08\x08"
      "X");  // backspace moves left and erases nothing
  // The two backspaces go from column 7 to 5, so X replaces 'a' and 'b' is left standing.
  EXPECT_EQ(Text(5, 5, 6), "Xb");
  WriteText("\r");
  EXPECT_EQ(screen().col, 1);
  WriteText("\x08\n");  // not past column 1; a line feed keeps the column
  EXPECT_EQ(screen().col, 1);
  EXPECT_EQ(screen().row, 6);
  WriteText("\x1b\x09");  // escape and tab are glyphs
  EXPECT_EQ(cell(1, 6).ch, 27);
  EXPECT_EQ(cell(2, 6).ch, 9);
  EXPECT_EQ(Text(6, 1, 2), "←○");
}

TEST_F(ConsoleTest, ClearScreenTakesTheCurrentBackground) {
  SetTextColor(14);
  SetBackColor(0);
  WriteText("junk");
  ClearScreen();
  for (const Cell& c : screen().cells) ASSERT_EQ(c, (Cell{' ', 14}));
  EXPECT_EQ(Bg(40, 12), (Rgb8{0, 0, 0}));
  EXPECT_EQ(screen().col, 1);
  EXPECT_EQ(screen().row, 1);
}

TEST_F(ConsoleTest, CursorShapes) {
  HideCursor();
  EXPECT_EQ(screen().cursor_shape, 0x2607);
  EXPECT_FALSE(screen().CursorVisible());
  ShowCursor();
  EXPECT_EQ(screen().cursor_shape, 0x0506);
  EXPECT_TRUE(screen().CursorVisible());
}

// An extended key takes two reads, and KeyWaiting stays true between them, so a caller that gets 0
// must read once more to have the whole key.
TEST_F(ConsoleTest, ExtendedKeyReadsAsZeroThenScanCode) {
  device.Scan(0, kScanUp);
  device.Char(0, 'a');
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(GetKey(), 0);
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(GetKey(), 72);
  EXPECT_EQ(GetKey(), 'a');
  EXPECT_FALSE(KeyWaiting());
}

TEST_F(ConsoleTest, GetKeyWaitsForTheNextKeyAndKeyWaitingNever) {
  device.Char(500, 'z');
  EXPECT_FALSE(KeyWaiting());
  // The empty poll is one of the free ones and does not move the clock; GetKey then advances it
  // just to the key's arrival at 500.
  EXPECT_EQ(device.now_ms(), 0u);
  EXPECT_EQ(GetKey(), 'z');
  EXPECT_EQ(device.now_ms(), 500u);
}

TEST_F(ConsoleTest, DelayLetsVirtualTimePassAndKeepsKeysBuffered) {
  device.Char(10, 'k');
  DelayMs(0);
  EXPECT_EQ(device.now_ms(), 0u);
  DelayMs(30);
  EXPECT_EQ(device.now_ms(), 30u);
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(GetKey(), 'k');
}

TEST_F(ConsoleTest, WritesAreShownBeforeEveryWait) {
  int seen = 0;
  // The hook runs when the device sleeps, so it records whether a present had already happened by
  // then.
  device.on_sleep = [&](unsigned) {
    if (device.presents() > 0) seen = 1;
  };
  WriteText("visible");
  DelayMs(10);
  EXPECT_EQ(seen, 1);
}

TEST_F(ConsoleTest, TheKeyBufferDropsKeysWhenFull) {
  for (int i = 0; i < Console::kKeyBufferSize + 50; ++i) device.Char(0, 'a');
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(console.keys_buffered(), Console::kKeyBufferSize);
}

TEST_F(ConsoleTest, CtrlBreakIsActedOnAfterTheNextWrite) {
  bool hook_ran = false;
  AddExitHook([&] { hook_ran = true; });
  SetTextColor(12);
  SetBackColor(1);
  MoveCursor(10, 4);
  device.Break(5);
  device.Char(6, 'q');
  DelayMs(10);                // the flag is left alone by the delay ...
  EXPECT_TRUE(KeyWaiting());  // ... and by the key test
  EXPECT_TRUE(console.break_flag());
  // The text is written out in full before the flag is acted on, which is why "^C" stands behind
  // "ab" and not in front of it. The cursor then goes to the start of the next row, the exit hook
  // runs and the device is released once.
  const int code = ExitCodeOf([] { WriteText("ab"); });
  EXPECT_EQ(code, 255);
  EXPECT_TRUE(hook_ran);
  EXPECT_EQ(Text(4, 10, 13), "ab^C");
  EXPECT_EQ(cell(12, 4).attr, 0x1C);  // "^C" in the current colours
  EXPECT_EQ(screen().col, 1);
  EXPECT_EQ(screen().row, 5);
  EXPECT_EQ(console.keys_buffered(), 0);  // keys waiting are discarded
  EXPECT_EQ(device.releases(), 1);
  EXPECT_EQ(report, "");
}

TEST_F(ConsoleTest, CtrlBreakReadsAsThreeAndEndsAfterGetKey) {
  device.Break(0);
  int key = -1;
  const int code = ExitCodeOf([&] {
    // Going from -1 to 0 shows that the lambda ran; had GetKey returned, key would hold its result
    // instead.
    key = 0;
    key = GetKey();
  });
  EXPECT_EQ(code, 255);
  EXPECT_EQ(key, 0);  // GetKey never returned: the exit came right after the key was taken
  EXPECT_EQ(Text(1, 1, 2), "^C");
}

TEST_F(ConsoleTest, CtrlBreakWhileAnExtendedKeyIsPendingEndsAfterTheScanCode) {
  device.Scan(0, kScanDown);
  EXPECT_EQ(GetKey(), 0);
  // The break is set between the two halves of the Down key, and the second GetKey ends the
  // program instead of returning the scan code.
  console.SetBreak();
  EXPECT_EQ(ExitCodeOf([] { GetKey(); }), 255);
}

}  // namespace
}  // namespace appform

namespace appform {
namespace {

// OnEmptyPoll returns the wait for one empty poll: 0 for the first kFreePolls, then 2 for
// kLongIdleAfterWaits polls, then 10. Reset starts the whole sequence again.
TEST(PollBackoffTest, FreeAtFirstThenShortThenLongerWaits) {
  PollBackoff b;
  for (int i = 0; i < PollBackoff::kFreePolls; ++i) ASSERT_EQ(b.OnEmptyPoll(), 0u) << i;
  for (int i = 0; i < PollBackoff::kLongIdleAfterWaits; ++i) ASSERT_EQ(b.OnEmptyPoll(), 2u) << i;
  EXPECT_EQ(b.OnEmptyPoll(), 10u);
  b.Reset();  // a key came
  EXPECT_EQ(b.OnEmptyPoll(), 0u);
}

TEST_F(ConsoleTest, ABusyKeyWaitingLoopLetsTimePassAndStillTakesKeysAtOnce) {
  device.Char(1000, 'k');
  int polls = 0;
  while (!KeyWaiting()) ++polls;
  // Without the back-off this loop would spin a core; with it, a second of waiting costs a few
  // hundred polls, and the key is seen within one wait of its arrival.
  EXPECT_LT(polls, 700);
  EXPECT_GE(device.now_ms(), 1000u);
  // The key can arrive just after a wait has begun, so it may be seen late by up to one long wait.
  EXPECT_LE(device.now_ms(), 1000u + PollBackoff::kLongWaitMs);
  EXPECT_EQ(GetKey(), 'k');
  const uint64_t at = device.now_ms();
  device.Char(at + 50, 'z');
  EXPECT_FALSE(KeyWaiting());  // the key reset it: the next polls are free again
  EXPECT_EQ(device.now_ms(), at);
}

}  // namespace
}  // namespace appform
