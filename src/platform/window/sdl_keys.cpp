// The SDL key table: one row per key with its four PC forms (plain, Shift, Ctrl, Alt) as the
// PC BIOS of an enhanced keyboard gives them, and the text path through CP437.
#include "platform/window/sdl_keys.h"

#include <array>

#include "pc/cp437.h"
#include "pc/key_forms.h"

namespace appform {
namespace {

struct KeyRow {
  SDL_Keycode sym;
  KeyForms forms;
};

constexpr KeyRow kKeys[] = {
    {SDLK_UP, ExtKeyForms(ExtKey::kUp)},
    {SDLK_DOWN, ExtKeyForms(ExtKey::kDown)},
    {SDLK_LEFT, ExtKeyForms(ExtKey::kLeft)},
    {SDLK_RIGHT, ExtKeyForms(ExtKey::kRight)},
    {SDLK_HOME, ExtKeyForms(ExtKey::kHome)},
    {SDLK_END, ExtKeyForms(ExtKey::kEnd)},
    {SDLK_PAGEUP, ExtKeyForms(ExtKey::kPgUp)},
    {SDLK_PAGEDOWN, ExtKeyForms(ExtKey::kPgDn)},
    {SDLK_INSERT, ExtKeyForms(ExtKey::kIns)},
    {SDLK_DELETE, ExtKeyForms(ExtKey::kDel)},
    {SDLK_F1, ExtKeyForms(ExtKey::kF1)},
    {SDLK_F2, ExtKeyForms(ExtKey::kF2)},
    {SDLK_F3, ExtKeyForms(ExtKey::kF3)},
    {SDLK_F4, ExtKeyForms(ExtKey::kF4)},
    {SDLK_F5, ExtKeyForms(ExtKey::kF5)},
    {SDLK_F6, ExtKeyForms(ExtKey::kF6)},
    {SDLK_F7, ExtKeyForms(ExtKey::kF7)},
    {SDLK_F8, ExtKeyForms(ExtKey::kF8)},
    {SDLK_F9, ExtKeyForms(ExtKey::kF9)},
    {SDLK_F10, ExtKeyForms(ExtKey::kF10)},
    {SDLK_F11, ExtKeyForms(ExtKey::kF11)},
    {SDLK_F12, ExtKeyForms(ExtKey::kF12)},
    {SDLK_RETURN, kEnterForms},
    {SDLK_KP_ENTER, kKeypadEnterForms},
    {SDLK_ESCAPE, kEscapeForms},
    {SDLK_BACKSPACE, kBackspaceForms},
    {SDLK_TAB, kTabForms},
    {SDLK_SPACE, kSpaceForms},
    // Keypad operators type their character as text; Ctrl and Alt have keys of their own.
    {SDLK_KP_MINUS, kKeypadMinusForms},
    {SDLK_KP_PLUS, kKeypadPlusForms},
    {SDLK_KP_MULTIPLY, kKeypadTimesForms},
    {SDLK_KP_DIVIDE, kKeypadSlashForms},
    // Digits and punctuation: the Ctrl forms the PC has (Ctrl-2 is the NUL key, Ctrl-6 RS, ...)
    // and the Alt scan codes of the main block.
    {SDLK_1, MainBlockForms('1')},
    {SDLK_2, MainBlockForms('2')},
    {SDLK_3, MainBlockForms('3')},
    {SDLK_4, MainBlockForms('4')},
    {SDLK_5, MainBlockForms('5')},
    {SDLK_6, MainBlockForms('6')},
    {SDLK_7, MainBlockForms('7')},
    {SDLK_8, MainBlockForms('8')},
    {SDLK_9, MainBlockForms('9')},
    {SDLK_0, MainBlockForms('0')},
    {SDLK_MINUS, MainBlockForms('-')},
    {SDLK_EQUALS, MainBlockForms('=')},
    {SDLK_LEFTBRACKET, MainBlockForms('[')},
    {SDLK_RIGHTBRACKET, MainBlockForms(']')},
    {SDLK_BACKSLASH, MainBlockForms('\\')},
    {SDLK_SEMICOLON, MainBlockForms(';')},
    {SDLK_QUOTE, MainBlockForms('\'')},
    {SDLK_BACKQUOTE, MainBlockForms('`')},
    {SDLK_COMMA, MainBlockForms(',')},
    {SDLK_PERIOD, MainBlockForms('.')},
    {SDLK_SLASH, MainBlockForms('/')},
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
constexpr KeyForms kKeypadCentre = ExtKeyForms(ExtKey::kCenter);

// Letters: Ctrl gives 1..26, Alt the scan code of the key in the PC's QWERTY rows.
constexpr std::array<KeyForms, 26> MakeLetterForms() {
  std::array<KeyForms, 26> t{};
  for (int letter = 0; letter < 26; ++letter) {
    t[static_cast<size_t>(letter)] = MainBlockForms(static_cast<char>('a' + letter));
  }
  return t;
}
constexpr auto kLetterForms = MakeLetterForms();

const KeyForms* FormsOf(SDL_Keycode sym, uint16_t mod) {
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
  const KeyForms* forms = FormsOf(sym, mod);
  uint8_t code = 0, scan = 0;
  if (forms == nullptr || !KeyOfForm((*forms)[FormFor(shift, ctrl, alt)], code, scan)) return {};
  return {SdlKeyAction::Kind::kKey, {code, scan}};
}

}  // namespace appform
