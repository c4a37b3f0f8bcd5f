// The web key table: one row per named key with its four PC forms (plain, Shift, Ctrl, Alt) as
// the PC BIOS of an enhanced keyboard gives them, the keys by their place for the Ctrl and Alt
// forms of the main block, and the text path through CP437.
#include "platform/web/web_keys.h"

#include <array>

#include "pc/cp437.h"
#include "pc/key_forms.h"

namespace appform {
namespace {

struct NamedKey {
  std::string_view key;
  KeyForms forms;
};

// By the event's key: the keys that type no character. The keypad's digits with Num Lock off
// come as the cursor keys they stand for, and its 5 as "Clear".
constexpr NamedKey kNamedKeys[] = {
    {"ArrowUp", ExtKeyForms(ExtKey::kUp)},
    {"ArrowDown", ExtKeyForms(ExtKey::kDown)},
    {"ArrowLeft", ExtKeyForms(ExtKey::kLeft)},
    {"ArrowRight", ExtKeyForms(ExtKey::kRight)},
    {"Home", ExtKeyForms(ExtKey::kHome)},
    {"End", ExtKeyForms(ExtKey::kEnd)},
    {"PageUp", ExtKeyForms(ExtKey::kPgUp)},
    {"PageDown", ExtKeyForms(ExtKey::kPgDn)},
    {"Insert", ExtKeyForms(ExtKey::kIns)},
    {"Delete", ExtKeyForms(ExtKey::kDel)},
    {"Clear", ExtKeyForms(ExtKey::kCenter)},
    {"F1", ExtKeyForms(ExtKey::kF1)},
    {"F2", ExtKeyForms(ExtKey::kF2)},
    {"F3", ExtKeyForms(ExtKey::kF3)},
    {"F4", ExtKeyForms(ExtKey::kF4)},
    {"F5", ExtKeyForms(ExtKey::kF5)},
    {"F6", ExtKeyForms(ExtKey::kF6)},
    {"F7", ExtKeyForms(ExtKey::kF7)},
    {"F8", ExtKeyForms(ExtKey::kF8)},
    {"F9", ExtKeyForms(ExtKey::kF9)},
    {"F10", ExtKeyForms(ExtKey::kF10)},
    {"F11", ExtKeyForms(ExtKey::kF11)},
    {"F12", ExtKeyForms(ExtKey::kF12)},
    {"Enter", kEnterForms},
    {"Escape", kEscapeForms},
    {"Backspace", kBackspaceForms},
    {"Tab", kTabForms},
};

struct PlacedKey {
  std::string_view code;
  KeyForms forms;
};

// By the event's code, for Ctrl and Alt (plain and Shift type text): the keypad's Enter and
// operators, and the digits and punctuation of the main block with the Ctrl forms the PC has
// (Ctrl-2 is the NUL key, Ctrl-6 RS, ...) and the Alt scan codes of their places.
constexpr PlacedKey kPlacedKeys[] = {
    {"NumpadEnter", kKeypadEnterForms},   {"NumpadSubtract", kKeypadMinusForms},
    {"NumpadAdd", kKeypadPlusForms},      {"NumpadMultiply", kKeypadTimesForms},
    {"NumpadDivide", kKeypadSlashForms},  {"Space", kSpaceForms},
    {"Digit1", MainBlockForms('1')},      {"Digit2", MainBlockForms('2')},
    {"Digit3", MainBlockForms('3')},      {"Digit4", MainBlockForms('4')},
    {"Digit5", MainBlockForms('5')},      {"Digit6", MainBlockForms('6')},
    {"Digit7", MainBlockForms('7')},      {"Digit8", MainBlockForms('8')},
    {"Digit9", MainBlockForms('9')},      {"Digit0", MainBlockForms('0')},
    {"Minus", MainBlockForms('-')},       {"Equal", MainBlockForms('=')},
    {"BracketLeft", MainBlockForms('[')}, {"BracketRight", MainBlockForms(']')},
    {"Backslash", MainBlockForms('\\')},  {"Semicolon", MainBlockForms(';')},
    {"Quote", MainBlockForms('\'')},      {"Backquote", MainBlockForms('`')},
    {"Comma", MainBlockForms(',')},       {"Period", MainBlockForms('.')},
    {"Slash", MainBlockForms('/')},
};

// The one character `key` names, or 0 when it names a key ("Enter", "Dead") or is empty.
char32_t SingleCharacter(std::string_view key) {
  char32_t cp = 0;
  const size_t n = DecodeUtf8(key, 0, cp);
  return n != 0 && n == key.size() ? cp : 0;
}

// The letter a..z of a "KeyA".."KeyZ" code, or 0.
char LetterOfCode(std::string_view code) {
  if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z') {
    return static_cast<char>(code[3] - 'A' + 'a');
  }
  return 0;
}

WebKeyAction FromForm(uint16_t form) {
  uint8_t code = 0, scan = 0;
  if (!KeyOfForm(form, code, scan)) return {};
  return {WebKeyAction::Kind::kKey, {code, scan}};
}

}  // namespace

WebKeyAction PcKeyForWebKey(std::string_view key, std::string_view code, unsigned mods) {
  const bool shift = (mods & kWebShift) != 0;
  const bool alt_graph = (mods & kWebAltGraph) != 0;
  // AltGr is Ctrl and Alt to the browser on some systems: the key types what the layout says.
  const bool ctrl = (mods & kWebCtrl) != 0 && !alt_graph;
  const bool alt = (mods & kWebAlt) != 0 && !alt_graph;
  if ((mods & kWebMeta) != 0) return {};  // the system's and the browser's shortcuts
  const KeyForm form = FormFor(shift, ctrl, alt);
  const char32_t typed = SingleCharacter(key);
  // The letter of the layout for Ctrl (Ctrl-C is Ctrl-C on every layout), the place for Alt.
  char letter = typed < 128 && ((typed >= 'a' && typed <= 'z') || (typed >= 'A' && typed <= 'Z'))
                    ? static_cast<char>(typed | 0x20)
                    : 0;
  if (letter == 0 || alt) letter = LetterOfCode(code);

  if (ctrl && !alt) {
    if (letter == 'c' || key == "Pause" || key == "Cancel") {
      return {WebKeyAction::Kind::kBreak, {0, 0}};
    }
    // Browsers keep these for their tabs and windows, and Ctrl-V pastes.
    if (letter == 'w' || letter == 't' || letter == 'n' || letter == 'v') return {};
  }
  if (shift && !ctrl && !alt && key == "Insert") return {};  // pastes

  for (const NamedKey& k : kNamedKeys) {
    if (k.key == key) {
      // The keypad's Enter has forms of its own.
      if (key == "Enter" && code == "NumpadEnter") break;
      return FromForm(k.forms[form]);
    }
  }
  if (letter != 0 && (ctrl || alt)) {
    return FromForm(MainBlockForms(letter)[form]);
  }
  if (ctrl || alt || code == "NumpadEnter") {
    for (const PlacedKey& k : kPlacedKeys) {
      if (k.code == code) return FromForm(k.forms[form]);
    }
    return {};
  }
  // A typed character, in whatever layout: its CP437 code where there is one.
  if (typed == 0) return {};
  const int cp437 = UnicodeToCp437(typed);
  if (cp437 < 32) return {};
  return {WebKeyAction::Kind::kKey, {static_cast<uint8_t>(cp437), 0}};
}

}  // namespace appform
