// Writes the program's icon, made from the logo, as the package installs it:
// icon_writer PNG SVG (data/icons/appform.png and data/icons/appform.svg).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "title/icon.h"

namespace {

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

void Be32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

void Chunk(std::string& png, const char* type, const std::string& data) {
  Be32(png, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  png += body;
  Be32(png, Crc32(body));
}

// An RGBA PNG whose image data is one zlib stream of stored (uncompressed) blocks: small enough
// at 48 x 48, and the same bytes on every machine.
std::string Png(const std::vector<uint8_t>& rgba, int size) {
  std::string raw;
  for (int y = 0; y < size; ++y) {
    raw += '\0';  // no filter
    raw.append(reinterpret_cast<const char*>(&rgba[static_cast<size_t>(y * size * 4)]),
               static_cast<size_t>(size * 4));
  }
  std::string z = "\x78\x01";
  for (size_t at = 0; at < raw.size() || raw.empty();) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    const bool last = at + n == raw.size();
    z += static_cast<char>(last ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z.append(raw, at, n);
    at += n;
    if (last) break;
  }
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  Be32(z, (b << 16) | a);
  std::string ihdr;
  Be32(ihdr, static_cast<uint32_t>(size));
  Be32(ihdr, static_cast<uint32_t>(size));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", "");
  return png;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: icon_writer PNG SVG\n");
    return 2;
  }
  std::ofstream(argv[1], std::ios::binary) << Png(appform::LogoIconRgba(), appform::kIconSize);
  std::ofstream(argv[2], std::ios::binary) << appform::LogoIconSvg();
  return 0;
}
