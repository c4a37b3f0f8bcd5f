// The closing picture: a city skyline at night on the waterfront under a full moon, with the
// group's name on its lower edge. Our own drawing, kept as a grid of glyphs over a grid of
// colours and encoded at compile time into lines of the small ANSI subset the closing screen draws.
#include <array>
#include <cstdint>
#include <string_view>

#include "closing/closing.h"

namespace appform {
namespace {

// One row of the picture: its glyphs (UTF-8, one character a cell) and, cell for cell, its
// colours. The colour key, foreground on the black background: k 0, b 1, g 7, l 9, w 15; on the
// blue background: K 0, B 1, G 7, L 9, W 15. A blank cell: " " on black, "~" on blue.
struct ArtRow {
  std::string_view glyphs;
  std::string_view colours;
};

// clang-format off
constexpr ArtRow kPicture[18] = {
    {"   ■             ■             ■        ■         ■      ░░░░▄▄▄░░░░    ■     ",
     "   g             l             w        g         l      bbbbwwwbbbb    g     "},
    {"           ■                                ■          ░░ ▄███████▄ ░░        ",
     "           w                                g          bb wwwwwwwww bb        "},
    {"                        ■        ■                    ░░▄███▓███████▄░░     ■ ",
     "                        g        w                    bbwwwwwwwwwwwwwbb     l "},
    {"               ■                 ▐ ■                ■░░ █████████████ ░░      ",
     "               g                 g l                wbb wwwwwwwwwwwww bb      "},
    {"        ■                        ▐            ■      ░░ ████████▓▓███ ░░      ",
     "        l                        g            g      bb wwwwwwwwwwwww bb      "},
    {"                           ■ ▀▀▀▀▀▀▀▀▀▄▄▄▄▄           ░░▀██▓████████▀░░   ■   ",
     "                           w KKKKKKKKKbbbbb           bbwwwwwwwwwwwwwbb   w   "},
    {"            ▀▀▀▀▀▀▀▀▄▄▄▄       ▀ ▀ ▀  ▒▒▒▒▒            ░░ ▀██▓████▀ ░░        ",
     "            KKKKKKKKbbbb     ~~L~L~L~~bbbbb            bb wwwwwwwww bb        "},
    {"         ▄▄▄ ▀ ▀ ▀  ▒▒▒▒       ▀ ▀ ▀  ▒▒▒▒▒    ▄▄▄▄▄▄  ▀ ▀ ░░▀▀▀░░░░ ▀▀▀▀▀▀▀  ",
     "         bbb~L~L~L~~bbbb     ~~L~L~L~~bbbbb    bbbbbb~~L~L~bbwwwbbbb KKKKKKK  "},
    {"▄▄▀▀▀▀▀▀▀▒▒▒ ▀ ▀ ▀  ▒▒▒▒   ▄▄  ▀ ▀ ▀  ▒▒   ▀   ▒▒▒▒▒▒  ▀     ░░░  ▄▄▄  ▀      ",
     "bbKKKKKKKbbb~L~L~K~~bbbb   bb~~L~L~L~~bb~~~L~~ bbbbbb~~L~~~  bbb  bbb~~L~~~~  "},
    {"▒▒ ▀ ▀ ▀ ▒▒▒ ▀ ▀ ▀  ▒▒▀▀▀▀▀▀▒  ▀ ▀ ▀  ▒▒ ▀ ▀   ▒▒▒▒▒▒  ▀ ▀ ▄▄▀▀▀▀▀▀▀▒  ▀ ▀  ▄▄",
     "bb~L~L~L~bbb~L~K~L~~bbKKKKKKb~~L~L~L~~bb~L~L~~ bbbbbb~~L~L~bbKKKKKKKb~~W~L~~bb"},
    {"▒▒ ▀ ▀ ▀ ▀▀▀ ▀ ▀ ▀  ▒▒ ▀ ▀  ▒  ▀   ▀  ▒▒ ▀   ▀▀▀▀▀▀▒▒  ▀ ▀ ▒▒  ▀ ▀  ▒  ▀ ▀  ▒▒",
     "bb~L~L~L~KKK~L~K~W~~bb~L~L~~b~~L~~~W~~bb~L~~~LKKKKKbb~~L~W~bb~~L~L~~b~~L~L~~bb"},
    {"▒▒ ▀ ▀   ▀ ▀ ▀ ▀ ▀  ▒▒ ▀    ▒  ▀ ▀ ▀  ▒▒ ▀ ▀   ▀ ▀ ▒▒  ▀ ▀ ▒▒  ▀ ▀  ▒  ▀ ▀ ▀  ",
     "bb~K~L~~~L~W~L~L~L~~bb~K~~~~b~~L~L~L~~bb~W~L~~~K~L~bb~~L~L~bb~~L~L~~b~~L~L~L~~"},
    {"▒▒ ▀ ▀ ▀ ▀   ▀ ▀ ▀  ▒▒   ▀  ▒    ▀ ▀  ▒▒ ▀     ▀ ▀ ▒▒  ▀ ▀ ▒▒  ▀ ▀  ▒  ▀ ▀ ▀  ",
     "bb~K~L~L~L~~~L~L~L~~bb~~~K~~b~~~~L~L~~bb~L~~~~~L~L~bb~~L~L~bb~~L~L~~b~~L~L~L~~"},
    {"▒▒ ▀ ▀   ▀ ▀ ▀ ▀ ▀  ▒▒   ▀  ▒    ▀ ▀  ▒▒ ▀ ▀ ▀ ▀ ▀ ▒▒  ▀ ▀ ▒▒  ▀ ▀  ▒  ▀ ▀ ▀  ",
     "bb~L~L~~~W~L~L~L~L~~bb~~~K~~b~~~~K~L~~bb~L~L~L~L~L~bb~~L~L~bb~~L~L~~b~~L~L~L~~"},
    {"▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀",
     "GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG"},
    {" ░▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒  ▒▒▒▒▒▒ ▒▒▒▒▒▒▒▒▒  ▒▒▒▒▒▒▒▒▒▒▒  ▒▒▒▒▒▒▀▀▀■▀▀▀▒▒ ▒▒▒▒▒▒▒▒▒",
     "~LKKKKKKKKKKKKKKKKKK~~KKKKKK~KKKKKKKKK~~KKKKKKKKKKK~~KKKKKKWWWWWWWKK~KKKKKKKKK"},
    {"          ░          ░          ░          ░          ░  ▄▄ ▀▀ ▀▀░▄▄        ░ ",
     "~~~~~~~~~~L~~~~~~~~~~L~~~~~~~~~~L~~~~~~~~~~L~~~~~~~~~~L~~GG~WW~WWLGG~~~~~~~~L~"},
    {"▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀ Quorlin Interactive ▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀",
     "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb ggggggg ggggggggggg bbbbbbbbbbbbbbbbbbbbbbbbbbb"},
};
// clang-format on

constexpr int kArtLines = 19;
constexpr int kLineCap = 255;
constexpr int kNameRow = 18;

struct Paint {
  int fg;  // -1: a blank, which shows the background alone
  int bg;
};

constexpr Paint PaintOf(char key) {
  struct Key {
    char key;
    Paint paint;
  };
  constexpr Key kKeys[] = {{' ', {-1, 0}}, {'k', {0, 0}},  {'b', {1, 0}},  {'g', {7, 0}},
                           {'l', {9, 0}},  {'w', {15, 0}}, {'~', {-1, 1}}, {'K', {0, 1}},
                           {'B', {1, 1}},  {'G', {7, 1}},  {'L', {9, 1}},  {'W', {15, 1}}};
  for (const Key& k : kKeys) {
    if (k.key == key) return k.paint;
  }
  throw "unknown colour key";
}

// The CP437 byte of the next glyph of a UTF-8 row; the picture uses ASCII and these blocks.
constexpr uint8_t NextGlyph(std::string_view s, size_t& i) {
  const auto b = static_cast<uint8_t>(s[i]);
  if (b < 0x80) {
    if (b < 0x20 || b == 0x7F) throw "control code in the picture";
    ++i;
    return b;
  }
  struct Block {
    std::string_view utf8;
    uint8_t cp437;
  };
  constexpr Block kBlocks[] = {{"░", 176}, {"▒", 177}, {"▓", 178}, {"█", 219}, {"▄", 220},
                               {"▌", 221}, {"▐", 222}, {"▀", 223}, {"■", 254}};
  for (const Block& k : kBlocks) {
    if (s.substr(i, k.utf8.size()) == k.utf8) {
      i += k.utf8.size();
      return k.cp437;
    }
  }
  throw "glyph outside the picture's set";
}

struct EncodedArt {
  std::array<char, kArtLines * kLineCap> bytes{};
  std::array<uint16_t, kArtLines> start{};
  std::array<uint16_t, kArtLines> size{};
};

class LineEncoder {
 public:
  constexpr LineEncoder(EncodedArt& out, size_t& at, size_t begin)
      : out_(out), at_(at), begin_(begin) {}

  constexpr void Byte(uint8_t b) {
    if (at_ - begin_ >= kLineCap) throw "line longer than 255 bytes";
    out_.bytes[at_++] = static_cast<char>(b);
  }
  constexpr void Number(int v) {
    if (v >= 10) Number(v / 10);
    Byte(static_cast<uint8_t>('0' + v % 10));
  }
  constexpr void Skip(int n) {  // ESC[nC
    Byte(27), Byte('['), Number(n), Byte('C');
  }
  constexpr void Colours(int bg, int fg) {  // ESC[b;fm
    Byte(27), Byte('['), Number(bg), Byte(';'), Number(fg), Byte('m');
    bg_ = bg;
    fg_ = fg;
  }
  constexpr void Foreground(int fg) {  // ESC[fm
    Byte(27), Byte('['), Number(fg), Byte('m');
    fg_ = fg;
  }
  constexpr int fg() const { return fg_; }
  constexpr int bg() const { return bg_; }

 private:
  EncodedArt& out_;
  size_t& at_;
  size_t begin_;
  // Every line starts on the black background (the one before it ended there); the foreground
  // it starts in depends on which line came before, so it counts as unknown.
  int fg_ = -1;
  int bg_ = 0;
};

constexpr void EncodeRow(const ArtRow& row, bool name_row, EncodedArt& out, size_t& at) {
  uint8_t glyph[80]{};
  Paint paint[80]{};
  int cells = 0;
  for (size_t i = 0; i < row.glyphs.size();) {
    if (cells == 80) throw "row wider than the screen";
    glyph[cells++] = NextGlyph(row.glyphs, i);
  }
  if (static_cast<size_t>(cells) != row.colours.size()) throw "glyph and colour rows differ";
  for (int x = 0; x < cells; ++x) {
    paint[x] = PaintOf(row.colours[static_cast<size_t>(x)]);
    if ((glyph[x] == ' ') != (paint[x].fg < 0)) throw "blank and colour key disagree";
  }
  // Blanks on black at the end need not be drawn: each frame starts from a black screen.
  int width = cells;
  while (width > 0 && paint[width - 1].fg < 0 && paint[width - 1].bg == 0) --width;
  if (width < 52 || width > 79) throw "a row must cover 52 to 79 columns";

  LineEncoder line(out, at, at);
  for (int x = 0; x < width;) {
    const Paint p = paint[x];
    if (p.fg < 0) {
      int run = 1;
      while (x + run < width && paint[x + run].fg < 0 && paint[x + run].bg == p.bg) ++run;
      if (p.bg != line.bg()) {
        int fg = line.fg();
        for (int y = x + run; fg < 0 && y < width; ++y) fg = paint[y].fg;
        line.Colours(p.bg, fg < 0 ? 1 : fg);
      }
      if (run == 1) {
        line.Byte(' ');
      } else {
        line.Skip(run);
      }
      x += run;
      continue;
    }
    if (p.bg != line.bg()) {
      line.Colours(p.bg, p.fg);
    } else if (p.fg != line.fg()) {
      line.Foreground(p.fg);
    }
    line.Byte(glyph[x]);
    ++x;
  }
  // The next line, the next clear and the statement all start on black.
  if (line.bg() != 0) line.Colours(0, line.fg());
  if (name_row && line.fg() != 7) line.Foreground(7);
}

constexpr EncodedArt Encode() {
  EncodedArt art;
  size_t at = 0;
  for (int j = 1; j < kArtLines; ++j) {  // line 0 stays empty
    art.start[j] = static_cast<uint16_t>(at);
    EncodeRow(kPicture[j - 1], j == kNameRow, art, at);
    art.size[j] = static_cast<uint16_t>(at - art.start[j]);
  }
  return art;
}

constexpr EncodedArt kEncoded = Encode();

constexpr std::array<std::string_view, kArtLines> Lines() {
  std::array<std::string_view, kArtLines> lines{};
  for (int j = 0; j < kArtLines; ++j) {
    lines[j] = std::string_view(kEncoded.bytes.data() + kEncoded.start[j], kEncoded.size[j]);
  }
  return lines;
}

}  // namespace

constinit const std::array<std::string_view, 19> ClosingArt = Lines();

}  // namespace appform
