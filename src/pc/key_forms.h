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

}  // namespace appform
