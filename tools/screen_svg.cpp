// SVG pictures of the text screen: one rectangle per run of equal background, one text element
// per run of equal foreground, in a monospace font at the VGA's 9 x 16 cell size.
#include "screen_svg.h"

#include <cstdio>

#include "pc/cp437.h"

namespace appform {
namespace {

// Turns a screen of character cells into SVG text, row by row. Each row first gets its background
// rectangles and then its glyphs, because SVG paints in document order and a later rectangle would
// cover them. Colours are resolved through the palette passed in, and pieces are formatted in a
// fixed buffer before being appended to the result.
constexpr int kCellW = 9;
constexpr int kCellH = 16;

std::string Hex(Rgb8 c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
  return buf;
}

// Escapes only what would be read as markup in element content; quotes can pass because no glyph
// is written into an attribute.
void AppendEscaped(std::string& out, char32_t u) {
  switch (u) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    default:
      AppendUtf8(out, u);
  }
}

}  // namespace

std::string ScreenToSvg(const TextScreen& screen, const Dac& dac) {
  std::string out;
  char buf[256];
  // The viewBox equals the pixel size, so one unit is one pixel: 80 x 25 cells give 720 x 400.
  std::snprintf(buf, sizeof buf,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                "viewBox=\"0 0 %d %d\" font-family=\"DejaVu Sans Mono, monospace\" "
                "font-size=\"15\">\n",
                kCols * kCellW, kRows * kCellH, kCols * kCellW, kRows * kCellH);
  out += buf;
  for (int row = 1; row <= kRows; ++row) {
    const int y = (row - 1) * kCellH;
    // No increment here: the body moves col past the run it has drawn. Columns 1 to 10 in one
    // colour give x 0 and width 90.
    for (int col = 1; col <= kCols;) {
      const Rgb8 bg = CellBg(dac, screen.at(col, row));
      int end = col;
      while (end + 1 <= kCols && CellBg(dac, screen.at(end + 1, row)) == bg) ++end;
      std::snprintf(buf, sizeof buf,
                    "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>\n",
                    (col - 1) * kCellW, y, (end - col + 1) * kCellW, kCellH, Hex(bg).c_str());
      out += buf;
      col = end + 1;
    }
    for (int col = 1; col <= kCols; ++col) {
      const Cell& c = screen.at(col, row);
      const char32_t u = kCp437ToUnicode[c.ch];
      // Blanks have no ink, and their background is already drawn.
      if (u == ' ' || u == 0xA0) continue;
      const std::string fg = Hex(CellFg(dac, c));
      const int x = (col - 1) * kCellW;
      // Block glyphs as rectangles, so that they tile exactly whatever font draws the rest.
      struct Block {
        uint8_t ch;
        int x, y, w, h;
        const char* opacity;
      };
      // Offsets and sizes are within the cell. Halves meet without overlap: 221 covers x 0 to 4
      // and 222 covers 5 to 8. Partial opacity lets the background show through the shades.
      static constexpr Block kBlocks[] = {
          {219, 0, 0, 9, 16, "1"},   {223, 0, 0, 9, 8, "1"},     {220, 0, 8, 9, 8, "1"},
          {221, 0, 0, 5, 16, "1"},   {222, 5, 0, 4, 16, "1"},    {176, 0, 0, 9, 16, "0.25"},
          {177, 0, 0, 9, 16, "0.5"}, {178, 0, 0, 9, 16, "0.75"}, {254, 2, 5, 5, 6, "1"}};
      bool drawn = false;
      for (const Block& b : kBlocks) {
        if (b.ch != c.ch) continue;
        std::snprintf(buf, sizeof buf,
                      "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\" "
                      "fill-opacity=\"%s\"/>\n",
                      x + b.x, y + b.y, b.w, b.h, fg.c_str(), b.opacity);
        out += buf;
        drawn = true;
      }
      if (drawn) continue;
      // SVG text is placed by its baseline, here 12 below the cell's top.
      std::snprintf(buf, sizeof buf, "<text x=\"%d\" y=\"%d\" fill=\"%s\"%s>", x, y + kCellH - 4,
                    fg.c_str(), AttrBlink(c.attr) ? " class=\"blink\"" : "");
      out += buf;
      AppendEscaped(out, u);
      out += "</text>\n";
    }
  }
  out += "</svg>\n";
  return out;
}

}  // namespace appform
