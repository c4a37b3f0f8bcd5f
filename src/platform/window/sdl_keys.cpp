// The SDL key table: one row per key with its four PC forms (plain, Shift, Ctrl, Alt) as the
// PC BIOS of an enhanced keyboard gives them, and the text path through CP437.
#include "platform/window/sdl_keys.h"

#include <array>

#include "pc/cp437.h"

namespace appform {
namespace {

// A form: 0 is "the PC has none", else a character code or an extended key's scan code.
constexpr uint16_t kNo = 0;
constexpr uint16_t kCharBit = 0x100, kScanBit = 0x200;
constexpr uint16_t Ch(uint8_t code) {
  return kCharBit | code;
}
constexpr uint16_t Ex(uint8_t scan) {
  return kScanBit | scan;
}

struct KeyRow {
  SDL_Keycode sym;
  std::array<uint16_t, 4> forms;  // plain, Shift, Ctrl, Alt
};

constexpr KeyRow kKeys[] = {
    {SDLK_UP, {Ex(72), Ex(72), Ex(141), Ex(152)}},
    {SDLK_DOWN, {Ex(80), Ex(80), Ex(145), Ex(160)}},
    {SDLK_LEFT, {Ex(75), Ex(75), Ex(115), Ex(155)}},
    {SDLK_RIGHT, {Ex(77), Ex(77), Ex(116), Ex(157)}},
    {SDLK_HOME, {Ex(71), Ex(71), Ex(119), Ex(151)}},
    {SDLK_END, {Ex(79), Ex(79), Ex(117), Ex(159)}},
    {SDLK_PAGEUP, {Ex(73), Ex(73), Ex(132), Ex(153)}},
    {SDLK_PAGEDOWN, {Ex(81), Ex(81), Ex(118), Ex(161)}},
    {SDLK_INSERT, {Ex(82), Ex(82), Ex(146), Ex(162)}},
    {SDLK_DELETE, {Ex(83), Ex(83), Ex(147), Ex(163)}},
    {SDLK_F1, {Ex(59), Ex(84), Ex(94), Ex(104)}},
    {SDLK_F2, {Ex(60), Ex(85), Ex(95), Ex(105)}},
    {SDLK_F3, {Ex(61), Ex(86), Ex(96), Ex(106)}},
    {SDLK_F4, {Ex(62), Ex(87), Ex(97), Ex(107)}},
    {SDLK_F5, {Ex(63), Ex(88), Ex(98), Ex(108)}},
    {SDLK_F6, {Ex(64), Ex(89), Ex(99), Ex(109)}},
    {SDLK_F7, {Ex(65), Ex(90), Ex(100), Ex(110)}},
    {SDLK_F8, {Ex(66), Ex(91), Ex(101), Ex(111)}},
    {SDLK_F9, {Ex(67), Ex(92), Ex(102), Ex(112)}},
    {SDLK_F10, {Ex(68), Ex(93), Ex(103), Ex(113)}},
    {SDLK_F11, {Ex(133), Ex(135), Ex(137), Ex(139)}},
    {SDLK_F12, {Ex(134), Ex(136), Ex(138), Ex(140)}},
    {SDLK_RETURN, {Ch(13), Ch(13), Ch(10), Ex(28)}},
    {SDLK_KP_ENTER, {Ch(13), Ch(13), Ch(10), Ex(166)}},
    {SDLK_ESCAPE, {Ch(27), Ch(27), Ch(27), Ex(1)}},
    {SDLK_BACKSPACE, {Ch(8), Ch(8), Ch(127), Ex(14)}},
    {SDLK_TAB, {Ch(9), Ex(15), Ex(148), Ex(165)}},
    {SDLK_SPACE, {kNo, kNo, Ch(32), Ch(32)}},
    // Keypad operators type their character as text; Ctrl and Alt have keys of their own.
    {SDLK_KP_MINUS, {kNo, kNo, Ex(142), Ex(74)}},
    {SDLK_KP_PLUS, {kNo, kNo, Ex(144), Ex(78)}},
    {SDLK_KP_MULTIPLY, {kNo, kNo, Ex(150), Ex(55)}},
    {SDLK_KP_DIVIDE, {kNo, kNo, Ex(149), Ex(164)}},
    // Digits and punctuation: the Ctrl forms the PC has (Ctrl-2 is the NUL key, Ctrl-6 RS, ...)
    // and the Alt scan codes of the main block.
    {SDLK_1, {kNo, kNo, kNo, Ex(120)}},
    {SDLK_2, {kNo, kNo, Ex(3), Ex(121)}},
    {SDLK_3, {kNo, kNo, kNo, Ex(122)}},
    {SDLK_4, {kNo, kNo, kNo, Ex(123)}},
    {SDLK_5, {kNo, kNo, kNo, Ex(124)}},
    {SDLK_6, {kNo, kNo, Ch(30), Ex(125)}},
    {SDLK_7, {kNo, kNo, kNo, Ex(126)}},
    {SDLK_8, {kNo, kNo, kNo, Ex(127)}},
    {SDLK_9, {kNo, kNo, kNo, Ex(128)}},
    {SDLK_0, {kNo, kNo, kNo, Ex(129)}},
    {SDLK_MINUS, {kNo, kNo, Ch(31), Ex(130)}},
    {SDLK_EQUALS, {kNo, kNo, kNo, Ex(131)}},
    {SDLK_LEFTBRACKET, {kNo, kNo, Ch(27), Ex(26)}},
    {SDLK_RIGHTBRACKET, {kNo, kNo, Ch(29), Ex(27)}},
    {SDLK_BACKSLASH, {kNo, kNo, Ch(28), Ex(43)}},
    {SDLK_SEMICOLON, {kNo, kNo, kNo, Ex(39)}},
    {SDLK_QUOTE, {kNo, kNo, kNo, Ex(40)}},
    {SDLK_BACKQUOTE, {kNo, kNo, kNo, Ex(41)}},
    {SDLK_COMMA, {kNo, kNo, kNo, Ex(51)}},
    {SDLK_PERIOD, {kNo, kNo, kNo, Ex(52)}},
    {SDLK_SLASH, {kNo, kNo, kNo, Ex(53)}},
};

// With Num Lock off the keypad's digits are the cursor block (5 is the PC's keypad centre);
// with it on they type their digit as text.
struct KeypadRow {
  SDL_Keycode sym;
  SDL_Keycode as;
};
constexpr KeypadRow kKeypadNavigation[] = {
    {SDLK_KP_8, SDLK_UP},          {SDLK_KP_2, SDLK_DOWN},     {SDLK_KP_4, SDLK_LEFT},
    {SDLK_KP_6, SDLK_RIGHT},       {SDLK_KP_7, SDLK_HOME},     {SDLK_KP_1, SDLK_END},
    {SDLK_KP_9, SDLK_PAGEUP},      {SDLK_KP_3, SDLK_PAGEDOWN}, {SDLK_KP_0, SDLK_INSERT},
    {SDLK_KP_PERIOD, SDLK_DELETE},
};
constexpr std::array<uint16_t, 4> kKeypadCentre = {Ex(76), Ex(76), Ex(143), kNo};

// Letters: Ctrl gives 1..26, Alt the scan code of the key in the PC's QWERTY rows. By the
// letter the key types, so Alt-Q is Alt-Q on every layout.
constexpr std::array<std::array<uint16_t, 4>, 26> MakeLetterForms() {
  std::array<std::array<uint16_t, 4>, 26> t{};
  const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  const uint8_t first[] = {16, 30, 44};
  for (int r = 0; r < 3; ++r) {
    for (int i = 0; rows[r][i] != 0; ++i) {
      const int letter = rows[r][i] - 'a';
      t[letter] = {kNo, kNo, Ch(static_cast<uint8_t>(letter + 1)),
                   Ex(static_cast<uint8_t>(first[r] + i))};
    }
  }
  return t;
}
constexpr auto kLetterForms = MakeLetterForms();

const std::array<uint16_t, 4>* FormsOf(SDL_Keycode sym, uint16_t mod) {
  if (sym >= SDLK_a && sym <= SDLK_z) return &kLetterForms[sym - SDLK_a];
  if ((mod & KMOD_NUM) == 0) {
    if (sym == SDLK_KP_5) return &kKeypadCentre;
    for (const KeypadRow& k : kKeypadNavigation) {
      if (k.sym == sym) {
        sym = k.as;
        break;
      }
    }
  }
  for (const KeyRow& row : kKeys) {
    if (row.sym == sym) return &row.forms;
  }
  return nullptr;
}

}  // namespace

bool KeyPressTypesText(uint16_t mod) {
  return (mod & (KMOD_CTRL | KMOD_LALT)) == 0;
}

SdlKeyAction PcKeyForSdlKey(SDL_Keycode sym, uint16_t mod) {
  const bool alt = (mod & KMOD_LALT) != 0;
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool shift = (mod & KMOD_SHIFT) != 0;
  // Ctrl-Break is Ctrl with the Pause key; Ctrl-C counts as Ctrl-Break, as DOS takes it.
  if (ctrl && (sym == SDLK_PAUSE || (sym == SDLK_c && !alt))) {
    return {SdlKeyAction::Kind::kBreak, {0, 0}};
  }
  const std::array<uint16_t, 4>* forms = FormsOf(sym, mod);
  if (forms == nullptr) return {};
  // Alt wins over Ctrl, Ctrl over Shift: the PC has one code per key and shift state.
  const uint16_t form = (*forms)[alt ? 3 : ctrl ? 2 : shift ? 1 : 0];
  if (form == kNo) return {};
  const uint8_t value = static_cast<uint8_t>(form & 0xFF);
  if (form & kCharBit) return {SdlKeyAction::Kind::kKey, {value, 0}};
  return {SdlKeyAction::Kind::kKey, {0, value}};
}

std::string TextToCp437(const char* utf8) {
  const std::string_view text(utf8);
  std::string out;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const size_t n = DecodeUtf8(text, i, cp);
    if (n == 0) {  // a stray byte starts nothing
      ++i;
      continue;
    }
    i += n;
    const int code = UnicodeToCp437(cp);
    if (code >= 32) out += static_cast<char>(code);
  }
  return out;
}

}  // namespace appform
