// The icon: the logo's first letter (its columns 1 to 13, rows 2 to 11, the shadow included),
// each character cell 3 x 4 pixels, centred on a black square.
#include "title/icon.h"

#include "title/logo.h"

namespace appform {
namespace {

constexpr int kFirstRow = 1, kArtRows = 10, kFirstCol = 0, kArtCols = 13;
constexpr int kCellW = 3, kCellH = 4;
constexpr int kLeft = (kIconSize - kArtCols * kCellW) / 2,
              kTop = (kIconSize - kArtRows * kCellH) / 2;

struct Rgb {
  uint8_t r, g, b;
};
// The logo's colour, DAC (56, 0, 54), and the same at half for the shaded shadow.
constexpr Rgb kInk{227, 0, 219}, kShade{114, 0, 110}, kPaper{0, 0, 0};

// What lights pixel (x, y) of a cell holding `ch`: the ink, the shade or nothing.
const Rgb* CellPixel(uint8_t ch, int y) {
  switch (ch) {
    case 219:  // full block
      return &kInk;
    case 223:  // upper half
      return y < kCellH / 2 ? &kInk : nullptr;
    case 220:  // lower half
      return y >= kCellH / 2 ? &kInk : nullptr;
    case 176:
    case 177:
    case 178:  // the shades of the shadow
      return &kShade;
    default:
      return nullptr;
  }
}

uint8_t CellAt(int col, int row) {
  const std::string_view line = kLogoArt[static_cast<size_t>(kFirstRow + row)];
  const size_t i = static_cast<size_t>(kFirstCol + col);
  return i < line.size() ? static_cast<uint8_t>(line[i]) : ' ';
}

}  // namespace

std::vector<uint8_t> LogoIconRgba() {
  std::vector<uint8_t> px(kIconSize * kIconSize * 4);
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      const Rgb* c = &kPaper;
      const int cx = x - kLeft, cy = y - kTop;
      if (cx >= 0 && cy >= 0 && cx < kArtCols * kCellW && cy < kArtRows * kCellH) {
        if (const Rgb* lit = CellPixel(CellAt(cx / kCellW, cy / kCellH), cy % kCellH)) c = lit;
      }
      uint8_t* p = &px[static_cast<size_t>((y * kIconSize + x) * 4)];
      p[0] = c->r;
      p[1] = c->g;
      p[2] = c->b;
      p[3] = 255;
    }
  }
  return px;
}

std::string LogoIconSvg() {
  auto hex = [](const Rgb& c) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s = "#";
    for (uint8_t v : {c.r, c.g, c.b}) s += {kHex[v >> 4], kHex[v & 15]};
    return s;
  };
  const std::string n = std::to_string(kIconSize);
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
      n + "\" height=\"" + n + "\" viewBox=\"0 0 " + n + " " + n + "\">\n" + "<rect width=\"" + n +
      "\" height=\"" + n + "\" fill=\"" + hex(kPaper) + "\"/>\n";
  // One rectangle per run of pixels of one colour along a pixel row.
  const std::vector<uint8_t> px = LogoIconRgba();
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize;) {
      const uint8_t* p = &px[static_cast<size_t>((y * kIconSize + x) * 4)];
      const Rgb c{p[0], p[1], p[2]};
      int end = x + 1;
      while (end < kIconSize) {
        const uint8_t* q = &px[static_cast<size_t>((y * kIconSize + end) * 4)];
        if (q[0] != c.r || q[1] != c.g || q[2] != c.b) break;
        ++end;
      }
      if (c.r != kPaper.r || c.g != kPaper.g || c.b != kPaper.b) {
        svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
               std::to_string(end - x) + "\" height=\"1\" fill=\"" + hex(c) + "\"/>\n";
      }
      x = end;
    }
  }
  return svg + "</svg>\n";
}

}  // namespace appform
