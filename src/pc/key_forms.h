// The extended keys of the PC's enhanced keyboard and the codes its BIOS gives each in every
// shift state: one table for every device that turns a real key into a PC code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace appform {

enum class ExtKey : uint8_t {
  kUp,
  kDown,
  kRight,
  kLeft,
  kHome,
  kEnd,
  kPgUp,
  kPgDn,
  kIns,
  kDel,
  kCenter,  // keypad 5 with Num Lock off
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kBackTab,
  kCount
};

// Which of a key's forms a shift state gives: Alt wins over Ctrl, Ctrl over Shift, as the PC
// has one code per key and shift state.
enum KeyForm : uint8_t { kFormPlain, kFormShift, kFormCtrl, kFormAlt };
constexpr KeyForm FormFor(bool shift, bool ctrl, bool alt) {
  return alt ? kFormAlt : ctrl ? kFormCtrl : shift ? kFormShift : kFormPlain;
}

// Scan codes of each extended key: plain, Shift, Ctrl, Alt (0: the PC has no such form).
inline constexpr std::array<std::array<uint8_t, 4>, static_cast<size_t>(ExtKey::kCount)>
    kExtKeyScan = {{
        {72, 72, 141, 152},    // Up
        {80, 80, 145, 160},    // Down
        {77, 77, 116, 157},    // Right
        {75, 75, 115, 155},    // Left
        {71, 71, 119, 151},    // Home
        {79, 79, 117, 159},    // End
        {73, 73, 132, 153},    // PgUp
        {81, 81, 118, 161},    // PgDn
        {82, 82, 146, 162},    // Insert
        {83, 83, 147, 163},    // Delete
        {76, 76, 143, 0},      // keypad 5
        {59, 84, 94, 104},     // F1
        {60, 85, 95, 105},     // F2
        {61, 86, 96, 106},     // F3
        {62, 87, 97, 107},     // F4
        {63, 88, 98, 108},     // F5
        {64, 89, 99, 109},     // F6
        {65, 90, 100, 110},    // F7
        {66, 91, 101, 111},    // F8
        {67, 92, 102, 112},    // F9
        {68, 93, 103, 113},    // F10
        {133, 135, 137, 139},  // F11
        {134, 136, 138, 140},  // F12
        {15, 15, 15, 15},      // Shift-Tab
    }};

constexpr uint8_t ExtKeyScan(ExtKey k, KeyForm form) {
  return kExtKeyScan[static_cast<size_t>(k)][form];
}

// The Alt+key scan codes of the main block, by the ASCII character the key types (either case
// for letters; 0: none). By character, so that Alt-Q is Alt-Q on every layout.
constexpr std::array<uint8_t, 128> MakeAltScan() {
  std::array<uint8_t, 128> t{};
  const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  const uint8_t first[] = {16, 30, 44};
  for (int r = 0; r < 3; ++r) {
    for (int i = 0; rows[r][i] != 0; ++i) {
      const char c = rows[r][i];
      t[static_cast<uint8_t>(c)] = static_cast<uint8_t>(first[r] + i);
      t[static_cast<uint8_t>(c - 'a' + 'A')] = static_cast<uint8_t>(first[r] + i);
    }
  }
  for (int d = 1; d <= 9; ++d) t['0' + d] = static_cast<uint8_t>(119 + d);
  t['0'] = 129;
  t['-'] = 130;
  t['='] = 131;
  t['['] = 26;
  t[']'] = 27;
  t[';'] = 39;
  t['\''] = 40;
  t['`'] = 41;
  t['\\'] = 43;
  t[','] = 51;
  t['.'] = 52;
  t['/'] = 53;
  return t;
}
inline constexpr std::array<uint8_t, 128> kAltScan = MakeAltScan();

// One key's four forms (plain, Shift, Ctrl, Alt) as a device's key table holds them: 0 is "the
// PC has none", else a character code or an extended key's scan code.
using KeyForms = std::array<uint16_t, 4>;
inline constexpr uint16_t kNoForm = 0;
constexpr uint16_t CharForm(uint8_t code) {
  return 0x100 | code;
}
constexpr uint16_t ScanForm(uint8_t scan) {
  return 0x200 | scan;
}
// The PC key a form gives; false for none.
constexpr bool KeyOfForm(uint16_t form, uint8_t& code, uint8_t& scan) {
  if (form == kNoForm) return false;
  const auto value = static_cast<uint8_t>(form & 0xFF);
  code = (form & 0x100) != 0 ? value : 0;
  scan = (form & 0x100) != 0 ? 0 : value;
  return true;
}

constexpr KeyForms ExtKeyForms(ExtKey k) {
  KeyForms forms{};
  for (int f = 0; f < 4; ++f) {
    const uint8_t scan = ExtKeyScan(k, static_cast<KeyForm>(f));
    forms[static_cast<size_t>(f)] = scan == 0 ? kNoForm : ScanForm(scan);
  }
  return forms;
}

// The main keys that type no character of their own in every shift state, and the keypad's.
inline constexpr KeyForms kEnterForms = {CharForm(13), CharForm(13), CharForm(10), ScanForm(28)};
inline constexpr KeyForms kKeypadEnterForms = {CharForm(13), CharForm(13), CharForm(10),
                                               ScanForm(166)};
inline constexpr KeyForms kEscapeForms = {CharForm(27), CharForm(27), CharForm(27), ScanForm(1)};
inline constexpr KeyForms kBackspaceForms = {CharForm(8), CharForm(8), CharForm(127), ScanForm(14)};
inline constexpr KeyForms kTabForms = {CharForm(9), ScanForm(15), ScanForm(148), ScanForm(165)};
// Space, and the keypad's operators: their plain and Shift forms are typed text; Ctrl and Alt
// have keys of their own.
inline constexpr KeyForms kSpaceForms = {kNoForm, kNoForm, CharForm(32), CharForm(32)};
inline constexpr KeyForms kKeypadMinusForms = {kNoForm, kNoForm, ScanForm(142), ScanForm(74)};
inline constexpr KeyForms kKeypadPlusForms = {kNoForm, kNoForm, ScanForm(144), ScanForm(78)};
inline constexpr KeyForms kKeypadTimesForms = {kNoForm, kNoForm, ScanForm(150), ScanForm(55)};
inline constexpr KeyForms kKeypadSlashForms = {kNoForm, kNoForm, ScanForm(149), ScanForm(164)};

// A key of the main block by the ASCII character it types unshifted (a letter, a digit or
// punctuation): typed text plain and with Shift, the Ctrl forms the PC has (Ctrl-A..Z are
// 1..26, Ctrl-2 the NUL key, Ctrl-6 RS, ...) and the Alt scan code of its place.
constexpr KeyForms MainBlockForms(char c) {
  uint16_t ctrl = kNoForm;
  if (c >= 'a' && c <= 'z') ctrl = CharForm(static_cast<uint8_t>(c - 'a' + 1));
  if (c == '2') ctrl = ScanForm(3);
  if (c == '6') ctrl = CharForm(30);
  if (c == '-') ctrl = CharForm(31);
  if (c == '[') ctrl = CharForm(27);
  if (c == ']') ctrl = CharForm(29);
  if (c == '\\') ctrl = CharForm(28);
  const uint8_t alt = kAltScan[static_cast<uint8_t>(c) & 0x7F];
  return {kNoForm, kNoForm, ctrl, alt == 0 ? kNoForm : ScanForm(alt)};
}

}  // namespace appform
