// Writes the VGA glyph masks the window renders from fonts-pc's font into a file for the web
// page, so that the page and the window draw the same pixels: 256 glyphs of 16 rows, each row a
// 16-bit little-endian mask (bit x is column x, the ninth included), 8192 bytes in all.
//   vga_font_file OUT [FONT.ttf]
#include <cstdio>
#include <string>

#include "platform/window/vga_font.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: vga_font_file OUT [FONT.ttf]\n");
    return 2;
  }
  appform::GlyphAtlas atlas;
  std::string error;
  if (!appform::LoadVgaFont(argc == 3 ? argv[2] : appform::kVgaFontPath, atlas, error)) {
    std::fprintf(stderr, "vga_font_file: %s\n", error.c_str());
    return 1;
  }
  std::string bytes;
  for (const auto& glyph : atlas.rows) {
    for (uint16_t row : glyph) {
      bytes += static_cast<char>(row & 0xFF);
      bytes += static_cast<char>(row >> 8);
    }
  }
  const std::string out = argv[1];
  const std::string temp = out + ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0 || std::rename(temp.c_str(), out.c_str()) != 0) {
    std::perror(out.c_str());
    return 1;
  }
  return 0;
}
