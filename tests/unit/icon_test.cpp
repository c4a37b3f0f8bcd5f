// The icon: the files the package installs are the picture the window is given, and the
// picture is the logo's first letter.
#include "title/icon.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace appform {
namespace {

std::string ReadSource(const std::string& name) {
  std::ifstream in(std::string(APPFORM_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(IconTest, TheShippedFilesAreTheWindowsPicture) {
  EXPECT_EQ(ReadSource("data/icons/appform.svg"), LogoIconSvg())
      << "run `cmake --build build --target icons`";
  // The PNG's image data is stored uncompressed: each pixel row, after its filter byte, is
  // there as it is, in order.
  const std::string png = ReadSource("data/icons/appform.png");
  ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  const std::vector<uint8_t> px = LogoIconRgba();
  ASSERT_EQ(px.size(), static_cast<size_t>(kIconSize * kIconSize * 4));
  size_t at = 0;
  for (int y = 0; y < kIconSize; ++y) {
    const std::string row =
        std::string(1, '\0') +
        std::string(reinterpret_cast<const char*>(&px[y * kIconSize * 4]), kIconSize * 4);
    at = png.find(row, at);
    ASSERT_NE(at, std::string::npos) << "row " << y << ": run `cmake --build build --target icons`";
    at += row.size();
  }
}

TEST(IconTest, ItIsTheLogosFirstLetterInTheLogosColour) {
  const std::vector<uint8_t> px = LogoIconRgba();
  auto at = [&](int x, int y) { return &px[static_cast<size_t>((y * kIconSize + x) * 4)]; };
  int ink = 0, shade = 0;
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      const uint8_t* p = at(x, y);
      EXPECT_EQ(p[3], 255);
      ink += p[0] == 227 && p[1] == 0 && p[2] == 219;
      shade += p[0] == 114 && p[1] == 0 && p[2] == 110;
    }
  }
  EXPECT_GT(ink, 400);        // the letter's strokes
  EXPECT_GT(shade, 50);       // its shadow
  EXPECT_EQ(at(0, 0)[0], 0);  // a black border
}

}  // namespace
}  // namespace appform
