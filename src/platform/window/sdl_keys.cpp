// The SDL key table: one row per key with its four PC forms (plain, Shift, Ctrl, Alt) as the
// PC BIOS of an enhanced keyboard gives them, and the text path through CP437.
#include "platform/window/sdl_keys.h"

#include <array>

#include "pc/cp437.h"
#include "pc/key_forms.h"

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

// An extended key's four forms, from the PC's table.
constexpr std::array<uint16_t, 4> Ext(ExtKey k) {
  std::array<uint16_t, 4> forms{};
  for (int f = 0; f < 4; ++f) {
    const uint8_t scan = ExtKeyScan(k, static_cast<KeyForm>(f));
    forms[static_cast<size_t>(f)] = scan == 0 ? kNo : Ex(scan);
  }
  return forms;
}

struct KeyRow {
  SDL_Keycode sym;
  std::array<uint16_t, 4> forms;  // plain, Shift, Ctrl, Alt
};

constexpr KeyRow kKeys[] = {
    {SDLK_UP, Ext(ExtKey::kUp)},
    {SDLK_DOWN, Ext(ExtKey::kDown)},
    {SDLK_LEFT, Ext(ExtKey::kLeft)},
    {SDLK_RIGHT, Ext(ExtKey::kRight)},
    {SDLK_HOME, Ext(ExtKey::kHome)},
    {SDLK_END, Ext(ExtKey::kEnd)},
    {SDLK_PAGEUP, Ext(ExtKey::kPgUp)},
    {SDLK_PAGEDOWN, Ext(ExtKey::kPgDn)},
    {SDLK_INSERT, Ext(ExtKey::kIns)},
    {SDLK_DELETE, Ext(ExtKey::kDel)},
    {SDLK_F1, Ext(ExtKey::kF1)},
    {SDLK_F2, Ext(ExtKey::kF2)},
    {SDLK_F3, Ext(ExtKey::kF3)},
    {SDLK_F4, Ext(ExtKey::kF4)},
    {SDLK_F5, Ext(ExtKey::kF5)},
    {SDLK_F6, Ext(ExtKey::kF6)},
    {SDLK_F7, Ext(ExtKey::kF7)},
    {SDLK_F8, Ext(ExtKey::kF8)},
    {SDLK_F9, Ext(ExtKey::kF9)},
    {SDLK_F10, Ext(ExtKey::kF10)},
    {SDLK_F11, Ext(ExtKey::kF11)},
    {SDLK_F12, Ext(ExtKey::kF12)},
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
    {SDLK_1, {kNo, kNo, kNo, Ex(kAltScan['1'])}},
    {SDLK_2, {kNo, kNo, Ex(3), Ex(kAltScan['2'])}},
    {SDLK_3, {kNo, kNo, kNo, Ex(kAltScan['3'])}},
    {SDLK_4, {kNo, kNo, kNo, Ex(kAltScan['4'])}},
    {SDLK_5, {kNo, kNo, kNo, Ex(kAltScan['5'])}},
    {SDLK_6, {kNo, kNo, Ch(30), Ex(kAltScan['6'])}},
    {SDLK_7, {kNo, kNo, kNo, Ex(kAltScan['7'])}},
    {SDLK_8, {kNo, kNo, kNo, Ex(kAltScan['8'])}},
    {SDLK_9, {kNo, kNo, kNo, Ex(kAltScan['9'])}},
    {SDLK_0, {kNo, kNo, kNo, Ex(kAltScan['0'])}},
    {SDLK_MINUS, {kNo, kNo, Ch(31), Ex(kAltScan['-'])}},
    {SDLK_EQUALS, {kNo, kNo, kNo, Ex(kAltScan['='])}},
    {SDLK_LEFTBRACKET, {kNo, kNo, Ch(27), Ex(kAltScan['['])}},
    {SDLK_RIGHTBRACKET, {kNo, kNo, Ch(29), Ex(kAltScan[']'])}},
    {SDLK_BACKSLASH, {kNo, kNo, Ch(28), Ex(kAltScan['\\'])}},
    {SDLK_SEMICOLON, {kNo, kNo, kNo, Ex(kAltScan[';'])}},
    {SDLK_QUOTE, {kNo, kNo, kNo, Ex(kAltScan['\''])}},
    {SDLK_BACKQUOTE, {kNo, kNo, kNo, Ex(kAltScan['`'])}},
    {SDLK_COMMA, {kNo, kNo, kNo, Ex(kAltScan[','])}},
    {SDLK_PERIOD, {kNo, kNo, kNo, Ex(kAltScan['.'])}},
    {SDLK_SLASH, {kNo, kNo, kNo, Ex(kAltScan['/'])}},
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
constexpr std::array<uint16_t, 4> kKeypadCentre = Ext(ExtKey::kCenter);

// Letters: Ctrl gives 1..26, Alt the scan code of the key in the PC's QWERTY rows.
constexpr std::array<std::array<uint16_t, 4>, 26> MakeLetterForms() {
  std::array<std::array<uint16_t, 4>, 26> t{};
  for (int letter = 0; letter < 26; ++letter) {
    t[static_cast<size_t>(letter)] = {kNo, kNo, Ch(static_cast<uint8_t>(letter + 1)),
                                      Ex(kAltScan[static_cast<size_t>('a' + letter)])};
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
  const uint16_t form = (*forms)[FormFor(shift, ctrl, alt)];
  if (form == kNo) return {};
  const uint8_t value = static_cast<uint8_t>(form & 0xFF);
  if (form & kCharBit) return {SdlKeyAction::Kind::kKey, {value, 0}};
  return {SdlKeyAction::Kind::kKey, {0, value}};
}

}  // namespace appform
