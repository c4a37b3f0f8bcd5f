// The VGA's 80 x 25 text mode as it reaches the monitor: 720 x 400 pixels of 9 x 16 cells, the
// character generator's glyph masks with the ninth column, the hardware blink and the cursor on
// the 70 Hz frame count. Every display that draws the VGA's picture (the window, the web page)
// draws it by these rules, so their pixels agree.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace appform {

inline constexpr int kGlyphWidth = 9;
inline constexpr int kGlyphHeight = 16;
inline constexpr int kVgaWidth = 720;
inline constexpr int kVgaHeight = 400;

// The character generator holds eight dots a row; the ninth column of a cell repeats the eighth
// for the line-drawing codes C0h-DFh, so that their lines join, and is background elsewhere.
inline constexpr bool RepeatsEighthColumn(uint8_t code) {
  return code >= 0xC0 && code <= 0xDF;
}

// Glyph masks: bit x (0 is the leftmost column) of row y is set where the foreground shows, the
// ninth column included. Colours are not part of a glyph, so a DAC change never renders a glyph
// again.
struct GlyphAtlas {
  std::array<std::array<uint16_t, kGlyphHeight>, 256> rows{};

  bool Lit(uint8_t code, int x, int y) const { return ((rows[code][y] >> x) & 1) != 0; }
};

// What one cell looks like on the screen at one moment: two colours (in the target's pixel
// format), the glyph, whether its foreground shows, and the cursor's scan lines in it. A cell is
// drawn again only when its look has changed.
struct VgaCellLook {
  uint32_t fg = 0, bg = 0;
  uint8_t ch = 0;
  bool fg_on = true;
  int8_t cursor_first = -1, cursor_last = -1;
  friend bool operator==(const VgaCellLook&, const VgaCellLook&) = default;
};

// The 720 x 400 mode refreshes at 70 Hz; characters blink every 16 frames (32 to a cycle), the
// cursor every 8 (16 to a cycle), so a blink phase always begins where a cursor phase does.
inline constexpr int kVgaFramesPerSecond = 70;
inline constexpr uint64_t kBlinkFrames = 16;
inline constexpr uint64_t kCursorFrames = 8;

inline constexpr uint64_t VgaFrameAt(uint64_t ms) {
  return ms * kVgaFramesPerSecond / 1000;
}
inline constexpr uint64_t MsOfVgaFrame(uint64_t frame) {
  return (frame * 1000 + kVgaFramesPerSecond - 1) / kVgaFramesPerSecond;
}

// The VGA's cursor shape in a 16-line cell: the first and last scan line (0..15) it covers, or
// false when it shows nothing (the off bit, or a start below the end). A shape given for the
// 8-line cells of the CGA (both lines under 8), as DOS programs give it, is scaled to 16 lines
// as the video BIOS does: a two-line underline stays two lines thick at the cell's bottom.
inline bool CursorScanLines(uint16_t shape, int& first, int& last) {
  if ((shape & 0x2000) != 0) return false;
  int start = (shape >> 8) & 0x1F;
  int end = shape & 0x1F;
  if (start < 8 && end < 8) {
    if (end == start + 1) {
      start = 2 * end;
    } else {
      start = 2 * start + 1;
    }
    end = 2 * end + 1;
  }
  end = std::min(end, kGlyphHeight - 1);
  if (start > end) return false;
  first = start;
  last = end;
  return true;
}

// Draws one cell's 9 x 16 pixels at `out` (rows `stride` pixels apart): the glyph in `fg` on
// `bg`, its foreground hidden where `fg_on` is false (the blink's off phase), and the cursor's
// scan lines `cursor_first`..`cursor_last` (none when first is -1) solid in the foreground.
template <typename Pixel>
inline void DrawVgaCell(const GlyphAtlas& glyphs, uint8_t ch, Pixel fg, Pixel bg, bool fg_on,
                        int cursor_first, int cursor_last, Pixel* out, int stride) {
  const auto& rows = glyphs.rows[ch];
  for (int y = 0; y < kGlyphHeight; ++y, out += stride) {
    if (y >= cursor_first && y <= cursor_last) {
      std::fill(out, out + kGlyphWidth, fg);
      continue;
    }
    const unsigned bits = fg_on ? rows[y] : 0;
    for (int x = 0; x < kGlyphWidth; ++x) out[x] = ((bits >> x) & 1) != 0 ? fg : bg;
  }
}

}  // namespace appform
