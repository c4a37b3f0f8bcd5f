// The SDL key table: every key the screens use and their Shift, Ctrl and Alt forms as the PC
// BIOS gives them, Ctrl-Break, the keypad with and without Num Lock, and text to CP437.
#include "platform/window/sdl_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/cp437.h"

namespace appform {
namespace {

// "13" for a character, "0:72" for an extended key, "BRK" for Ctrl-Break, "-" for none.
std::string Form(SDL_Keycode sym, uint16_t mod) {
  // All three outcomes become one string, so a table column can mix keys, breaks and dashes, and a
  // failed comparison prints both sides in the tables' own notation.
  const SdlKeyAction a = PcKeyForSdlKey(sym, mod);
  switch (a.kind) {
    case SdlKeyAction::Kind::kNone:
      return "-";
    case SdlKeyAction::Kind::kBreak:
      return "BRK";
    case SdlKeyAction::Kind::kKey:
      break;
  }
  // A code of 0 marks an extended key, known only by its scan code: F1 gives "0:59". Any other
  // code is printed alone, so the scan code that comes with Enter's 13 is not checked here.
  return a.key.code != 0 ? std::to_string(a.key.code) : "0:" + std::to_string(a.key.scan);
}

TEST(SdlKeys, EachKeyWithItsShiftCtrlAndAltForms) {
  struct Case {
    const char* name;
    SDL_Keycode sym;
    // A dash here or under shift means that the press itself yields no key; for a printable key
    // the character arrives as text, and a key as well would enter it twice.
    const char* plain;
    const char* shift;
    // Ctrl with a letter gives its place in the alphabet, a as 1 and z as 26, so Ctrl-M has the
    // same code as Enter, 13.
    const char* ctrl;
    // F1 to F10 shift their plain scan code by 25 for Shift, 35 for Ctrl and 45 for Alt: 59
    // becomes 84, 94 and 104. F11 and F12 go up in steps of two instead, 133 to 135, 137 and 139.
    const char* alt;
  } cases[] = {
      {"Up", SDLK_UP, "0:72", "0:72", "0:141", "0:152"},
      {"Down", SDLK_DOWN, "0:80", "0:80", "0:145", "0:160"},
      {"Left", SDLK_LEFT, "0:75", "0:75", "0:115", "0:155"},
      {"Right", SDLK_RIGHT, "0:77", "0:77", "0:116", "0:157"},
      {"Home", SDLK_HOME, "0:71", "0:71", "0:119", "0:151"},
      {"End", SDLK_END, "0:79", "0:79", "0:117", "0:159"},
      {"PgUp", SDLK_PAGEUP, "0:73", "0:73", "0:132", "0:153"},
      {"PgDn", SDLK_PAGEDOWN, "0:81", "0:81", "0:118", "0:161"},
      {"Ins", SDLK_INSERT, "0:82", "0:82", "0:146", "0:162"},
      {"Del", SDLK_DELETE, "0:83", "0:83", "0:147", "0:163"},
      {"F1", SDLK_F1, "0:59", "0:84", "0:94", "0:104"},
      {"F2", SDLK_F2, "0:60", "0:85", "0:95", "0:105"},
      {"F10", SDLK_F10, "0:68", "0:93", "0:103", "0:113"},
      {"F11", SDLK_F11, "0:133", "0:135", "0:137", "0:139"},
      {"F12", SDLK_F12, "0:134", "0:136", "0:138", "0:140"},
      {"Enter", SDLK_RETURN, "13", "13", "10", "0:28"},
      {"keypad Enter", SDLK_KP_ENTER, "13", "13", "10", "0:166"},
      {"Esc", SDLK_ESCAPE, "27", "27", "27", "0:1"},
      {"Backspace", SDLK_BACKSPACE, "8", "8", "127", "0:14"},
      {"Tab", SDLK_TAB, "9", "0:15", "0:148", "0:165"},
      {"Space", SDLK_SPACE, "-", "-", "32", "32"},  // plain and shifted: as text
      {"a", SDLK_a, "-", "-", "1", "0:30"},
      {"m", SDLK_m, "-", "-", "13", "0:50"},
      {"q", SDLK_q, "-", "-", "17", "0:16"},
      {"z", SDLK_z, "-", "-", "26", "0:44"},
      {"1", SDLK_1, "-", "-", "-", "0:120"},
      {"2", SDLK_2, "-", "-", "0:3", "0:121"},
      {"0", SDLK_0, "-", "-", "-", "0:129"},
      {"-", SDLK_MINUS, "-", "-", "31", "0:130"},
      {"[", SDLK_LEFTBRACKET, "-", "-", "27", "0:26"},
      {"keypad -", SDLK_KP_MINUS, "-", "-", "0:142", "0:74"},
      {"Pause", SDLK_PAUSE, "-", "-", "BRK", "-"},
      {"Shift alone", SDLK_LSHIFT, "-", "-", "-", "-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Form(c.sym, KMOD_NONE), c.plain) << c.name;
    EXPECT_EQ(Form(c.sym, KMOD_LSHIFT), c.shift) << "Shift-" << c.name;
    // SDL has a separate bit for each side, so a lookup that tested just the left one would pass
    // the line above and fail here.
    EXPECT_EQ(Form(c.sym, KMOD_RSHIFT), c.shift) << "right Shift-" << c.name;
    EXPECT_EQ(Form(c.sym, KMOD_LCTRL), c.ctrl) << "Ctrl-" << c.name;
    EXPECT_EQ(Form(c.sym, KMOD_RCTRL), c.ctrl) << "right Ctrl-" << c.name;
    // Only the left Alt is tried, since the right one leaves a key in its plain form, as the next
    // test checks.
    EXPECT_EQ(Form(c.sym, KMOD_LALT), c.alt) << "Alt-" << c.name;
  }
}

TEST(SdlKeys, CtrlCIsCtrlBreakAndModifiersRankAltCtrlShift) {
  EXPECT_EQ(Form(SDLK_c, KMOD_LCTRL), "BRK");
  EXPECT_EQ(Form(SDLK_c, KMOD_LCTRL | KMOD_LSHIFT), "BRK");
  EXPECT_EQ(Form(SDLK_c, KMOD_LCTRL | KMOD_LALT), "0:46");  // Alt wins: Alt-C
  EXPECT_EQ(Form(SDLK_UP, KMOD_LCTRL | KMOD_LSHIFT), "0:141");
  // Shift-F1 would be "0:84", so this form shows that Alt outranks Shift.
  EXPECT_EQ(Form(SDLK_F1, KMOD_LALT | KMOD_LSHIFT), "0:104");
  // The right Alt is AltGr: it neither makes Alt forms nor stops typed text.
  EXPECT_EQ(Form(SDLK_UP, KMOD_RALT), "0:72");
  // Left Alt would give "0:16" here. With no key reported, a layout that puts a character on
  // AltGr-Q can still deliver it as text.
  EXPECT_EQ(Form(SDLK_q, KMOD_RALT), "-");
  EXPECT_TRUE(KeyPressTypesText(KMOD_RALT));
  EXPECT_TRUE(KeyPressTypesText(KMOD_LSHIFT | KMOD_CAPS | KMOD_NUM));
  // Ctrl-A is already reported as key 1, so accepting text for the same press could enter it a
  // second time.
  EXPECT_FALSE(KeyPressTypesText(KMOD_LCTRL));
  EXPECT_FALSE(KeyPressTypesText(KMOD_LALT));
  // Caps Lock and Num Lock change no key's form.
  EXPECT_EQ(Form(SDLK_a, KMOD_LCTRL | KMOD_CAPS), "1");
  // The cursor key has its own keycode, distinct from keypad 2, which does yield nothing under Num
  // Lock.
  EXPECT_EQ(Form(SDLK_DOWN, KMOD_NUM), "0:80");
}

TEST(SdlKeys, KeypadIsTheCursorBlockWithoutNumLock) {
  struct Case {
    SDL_Keycode sym;
    // These match the cursor keys' forms, keypad 8 being Up's "0:72" and "0:141"; keypad 5 has no
    // such twin and brings its own pair.
    const char* without_num;
    const char* ctrl;
  } cases[] = {
      {SDLK_KP_8, "0:72", "0:141"},      {SDLK_KP_2, "0:80", "0:145"}, {SDLK_KP_4, "0:75", "0:115"},
      {SDLK_KP_6, "0:77", "0:116"},      {SDLK_KP_7, "0:71", "0:119"}, {SDLK_KP_1, "0:79", "0:117"},
      {SDLK_KP_9, "0:73", "0:132"},      {SDLK_KP_3, "0:81", "0:118"}, {SDLK_KP_0, "0:82", "0:146"},
      {SDLK_KP_PERIOD, "0:83", "0:147"}, {SDLK_KP_5, "0:76", "0:143"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Form(c.sym, KMOD_NONE), c.without_num) << SDL_GetKeyName(c.sym);
    EXPECT_EQ(Form(c.sym, KMOD_LCTRL), c.ctrl) << SDL_GetKeyName(c.sym);
    EXPECT_EQ(Form(c.sym, KMOD_NUM), "-") << SDL_GetKeyName(c.sym) << ": the digit comes as text";
  }
}

TEST(SdlKeys, TextToCodePage437) {
  struct Case {
    const char* utf8;
    // An empty string means the input is dropped without a substitute character; in the cut-short
    // row the valid "a" before the broken sequence is kept.
    std::string cp437;
  } cases[] = {
      {"a", "a"},
      {"Hello, World!", "Hello, World!"},
      {"é", "\x82"},
      {"ñÑ", "\xA4\xA5"},
      {"£¥", "\x9C\x9D"},
      {"░═╗█", "\xB0\xCD\xBB\xDB"},
      {"€", ""},             // not in code page 437
      {"a\xE2\x82", "a"},    // cut short
      {"\xC0\xAF", ""},      // overlong
      {"\xED\xA0\x80", ""},  // a surrogate
      {"♪", ""},             // the glyph of 13 would read as Enter
      {"⌂", "\x7F"},         // the house glyph is 127
  };
  for (const Case& c : cases) EXPECT_EQ(TypedTextToCp437(c.utf8), c.cp437) << c.utf8;
}

}  // namespace
}  // namespace appform
