// The emulated VGA colour text screen: 80 x 25 cells of (CP437 byte, attribute byte), the cursor,
// and the 256-entry DAC. Pure data; it knows nothing of terminals.
#pragma once

#include <array>
#include <cstdint>

namespace appform {

inline constexpr int kCols = 80;
inline constexpr int kRows = 25;

// Attribute byte: bits 0-3 foreground, 4-6 background, 7 blink.
inline constexpr uint8_t AttrFg(uint8_t attr) {
  return attr & 0x0F;
}
inline constexpr uint8_t AttrBg(uint8_t attr) {
  return (attr >> 4) & 0x07;
}
inline constexpr bool AttrBlink(uint8_t attr) {
  return (attr & 0x80) != 0;
}

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// Cursor shape as the video BIOS takes it in CX: CH start line (bit 5 = off), CL end line.
inline constexpr uint16_t kCursorHidden = 0x2607;
inline constexpr uint16_t kCursorThin = 0x0506;
inline constexpr uint16_t kCursorDosDefault = 0x0607;

struct TextScreen {
  std::array<Cell, kCols * kRows> cells{};
  int col = 1;  // 1-based cursor position
  int row = 1;
  uint8_t attr = 0x07;  // current colours
  uint16_t cursor_shape = kCursorDosDefault;
  uint32_t bells = 0;  // bells rung so far; the display sounds the new ones

  Cell& at(int c, int r) { return cells[(r - 1) * kCols + (c - 1)]; }
  const Cell& at(int c, int r) const { return cells[(r - 1) * kCols + (c - 1)]; }
  bool CursorVisible() const { return (cursor_shape & 0x2000) == 0; }
};

// Whether a display shows two screens alike: their cells, the cursor with its shape, the bells
// rung. The current colours are only those of the next write, and show nowhere.
inline bool SameShown(const TextScreen& a, const TextScreen& b) {
  return a.cells == b.cells && a.col == b.col && a.row == b.row &&
         a.cursor_shape == b.cursor_shape && a.bells == b.bells;
}

struct Rgb6 {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb6&, const Rgb6&) = default;
};

struct Rgb8 {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb8&, const Rgb8&) = default;
};

// The VGA DAC: 256 entries of three 6-bit components.
struct Dac {
  std::array<Rgb6, 256> entry{};
  // Bumped on every write, so a display can tell cheaply whether colours may have changed.
  uint32_t generation = 0;
};

// The attribute controller's palette in text mode: text colour c is shown through DAC entry
// kTextColourDac[c]. Colour 6 goes through entry 20 (brown), 8..15 through 56..63.
inline constexpr std::array<uint8_t, 16> kTextColourDac = {0,  1,  2,  3,  4,  5,  20, 7,
                                                           56, 57, 58, 59, 60, 61, 62, 63};

// A 6-bit DAC component as the nearest 8-bit value.
inline constexpr uint8_t Dac6To8(uint8_t v) {
  return static_cast<uint8_t>((v * 255 + 31) / 63);
}

inline constexpr Rgb8 ToRgb8(Rgb6 c) {
  return {Dac6To8(c.r), Dac6To8(c.g), Dac6To8(c.b)};
}

// The standard text-mode palette: entry i of 0..63 is the EGA colour with bits rgbRGB
// (capitals two thirds of full scale, lower case one third); the rest repeat it.
inline constexpr Rgb6 StandardDacEntry(int i) {
  i &= 63;
  auto comp = [i](int hi, int lo) {
    return static_cast<uint8_t>(((i >> hi) & 1) * 42 + ((i >> lo) & 1) * 21);
  };
  return {comp(2, 5), comp(1, 4), comp(0, 3)};
}

inline Dac StandardDac() {
  Dac d;
  for (int i = 0; i < 256; ++i) d.entry[i] = StandardDacEntry(i);
  return d;
}

// The colours a cell shows through the DAC.
inline Rgb8 CellFg(const Dac& d, const Cell& c) {
  return ToRgb8(d.entry[kTextColourDac[AttrFg(c.attr)]]);
}
inline Rgb8 CellBg(const Dac& d, const Cell& c) {
  return ToRgb8(d.entry[kTextColourDac[AttrBg(c.attr)]]);
}

// One key as the keyboard BIOS holds it: a character code, and a scan code that matters when the
// character code is 0 (extended keys; both 0 is Ctrl-Break).
struct PcKey {
  uint8_t code = 0;
  uint8_t scan = 0;
};

// Plain key codes the screens compare.
inline constexpr uint8_t kEnter = 13;
inline constexpr uint8_t kEscape = 27;
inline constexpr uint8_t kTab = 9;
inline constexpr uint8_t kBackspace = 8;

// Scan codes the screens compare.
inline constexpr uint8_t kScanUp = 72;
inline constexpr uint8_t kScanDown = 80;
inline constexpr uint8_t kScanLeft = 75;
inline constexpr uint8_t kScanRight = 77;

}  // namespace appform
