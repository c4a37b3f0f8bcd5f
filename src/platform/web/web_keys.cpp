// The web key table: one row per named key with its four PC forms (plain, Shift, Ctrl, Alt) as
// the PC BIOS of an enhanced keyboard gives them, the keys by their place for the Ctrl and Alt
// forms of the main block, and the text path through CP437.
#include "platform/web/web_keys.h"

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
using Forms = std::array<uint16_t, 4>;  // plain, Shift, Ctrl, Alt

constexpr Forms Ext(ExtKey k) {
  Forms forms{};
  for (int f = 0; f < 4; ++f) {
    const uint8_t scan = ExtKeyScan(k, static_cast<KeyForm>(f));
    forms[static_cast<size_t>(f)] = scan == 0 ? kNo : Ex(scan);
  }
  return forms;
}

struct NamedKey {
  std::string_view key;
  Forms forms;
};

// By the event's key: the keys that type no character. The keypad's digits with Num Lock off
// come as the cursor keys they stand for, and its 5 as "Clear".
constexpr NamedKey kNamedKeys[] = {
    {"ArrowUp", Ext(ExtKey::kUp)},
    {"ArrowDown", Ext(ExtKey::kDown)},
    {"ArrowLeft", Ext(ExtKey::kLeft)},
    {"ArrowRight", Ext(ExtKey::kRight)},
    {"Home", Ext(ExtKey::kHome)},
    {"End", Ext(ExtKey::kEnd)},
    {"PageUp", Ext(ExtKey::kPgUp)},
    {"PageDown", Ext(ExtKey::kPgDn)},
    {"Insert", Ext(ExtKey::kIns)},
    {"Delete", Ext(ExtKey::kDel)},
    {"Clear", Ext(ExtKey::kCenter)},
    {"F1", Ext(ExtKey::kF1)},
    {"F2", Ext(ExtKey::kF2)},
    {"F3", Ext(ExtKey::kF3)},
    {"F4", Ext(ExtKey::kF4)},
    {"F5", Ext(ExtKey::kF5)},
    {"F6", Ext(ExtKey::kF6)},
    {"F7", Ext(ExtKey::kF7)},
    {"F8", Ext(ExtKey::kF8)},
    {"F9", Ext(ExtKey::kF9)},
    {"F10", Ext(ExtKey::kF10)},
    {"F11", Ext(ExtKey::kF11)},
    {"F12", Ext(ExtKey::kF12)},
    {"Enter", {Ch(13), Ch(13), Ch(10), Ex(28)}},
    {"Escape", {Ch(27), Ch(27), Ch(27), Ex(1)}},
    {"Backspace", {Ch(8), Ch(8), Ch(127), Ex(14)}},
    {"Tab", {Ch(9), Ex(15), Ex(148), Ex(165)}},
};

struct PlacedKey {
  std::string_view code;
  Forms forms;
};

// By the event's code, for Ctrl and Alt (plain and Shift type text): the keypad's Enter and
// operators, and the digits and punctuation of the main block with the Ctrl forms the PC has
// (Ctrl-2 is the NUL key, Ctrl-6 RS, ...) and the Alt scan codes of their places.
constexpr PlacedKey kPlacedKeys[] = {
    {"NumpadEnter", {Ch(13), Ch(13), Ch(10), Ex(166)}},
    {"NumpadSubtract", {kNo, kNo, Ex(142), Ex(74)}},
    {"NumpadAdd", {kNo, kNo, Ex(144), Ex(78)}},
    {"NumpadMultiply", {kNo, kNo, Ex(150), Ex(55)}},
    {"NumpadDivide", {kNo, kNo, Ex(149), Ex(164)}},
    {"Space", {kNo, kNo, Ch(32), Ch(32)}},
    {"Digit1", {kNo, kNo, kNo, Ex(kAltScan['1'])}},
    {"Digit2", {kNo, kNo, Ex(3), Ex(kAltScan['2'])}},
    {"Digit3", {kNo, kNo, kNo, Ex(kAltScan['3'])}},
    {"Digit4", {kNo, kNo, kNo, Ex(kAltScan['4'])}},
    {"Digit5", {kNo, kNo, kNo, Ex(kAltScan['5'])}},
    {"Digit6", {kNo, kNo, Ch(30), Ex(kAltScan['6'])}},
    {"Digit7", {kNo, kNo, kNo, Ex(kAltScan['7'])}},
    {"Digit8", {kNo, kNo, kNo, Ex(kAltScan['8'])}},
    {"Digit9", {kNo, kNo, kNo, Ex(kAltScan['9'])}},
    {"Digit0", {kNo, kNo, kNo, Ex(kAltScan['0'])}},
    {"Minus", {kNo, kNo, Ch(31), Ex(kAltScan['-'])}},
    {"Equal", {kNo, kNo, kNo, Ex(kAltScan['='])}},
    {"BracketLeft", {kNo, kNo, Ch(27), Ex(kAltScan['['])}},
    {"BracketRight", {kNo, kNo, Ch(29), Ex(kAltScan[']'])}},
    {"Backslash", {kNo, kNo, Ch(28), Ex(kAltScan['\\'])}},
    {"Semicolon", {kNo, kNo, kNo, Ex(kAltScan[';'])}},
    {"Quote", {kNo, kNo, kNo, Ex(kAltScan['\''])}},
    {"Backquote", {kNo, kNo, kNo, Ex(kAltScan['`'])}},
    {"Comma", {kNo, kNo, kNo, Ex(kAltScan[','])}},
    {"Period", {kNo, kNo, kNo, Ex(kAltScan['.'])}},
    {"Slash", {kNo, kNo, kNo, Ex(kAltScan['/'])}},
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
  if (form == kNo) return {};
  const uint8_t value = static_cast<uint8_t>(form & 0xFF);
  if (form & kCharBit) return {WebKeyAction::Kind::kKey, {value, 0}};
  return {WebKeyAction::Kind::kKey, {0, value}};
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
    if (alt) return FromForm(Ex(kAltScan[static_cast<size_t>(letter)]));
    return FromForm(Ch(static_cast<uint8_t>(letter - 'a' + 1)));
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
