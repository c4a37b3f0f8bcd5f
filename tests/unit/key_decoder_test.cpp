// The key decoder: the byte forms of xterm, VT220, rxvt, the Linux console, tmux and Konsole,
// sequences split across reads, the Escape timeout, UTF-8, and hostile input.
#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "pc/cp437.h"

namespace appform {
namespace {

// Writes what the decoder emits as text: "97" for a character, "0:72" for an extended key,
// "BRK" for Ctrl-C, "SUSP" for Ctrl-Z.
class Recorder final : public KeyDecoder::Output {
 public:
  void Key(PcKey k) override {
    Add(k.code != 0 ? std::to_string(k.code) : "0:" + std::to_string(k.scan));
    if (k.code == 0 && k.scan == 0) zero_keys++;
    keys++;
  }
  void Break() override { Add("BRK"); }
  void Suspend() override { Add("SUSP"); }
  void Reply(const TermReply& t) override {
    switch (t.kind) {
      case TermReply::Kind::kDeviceAttributes:
        Add("DA");
        break;
      case TermReply::Kind::kSecondaryDeviceAttributes:
        Add("DA2=" + std::to_string(t.value));
        break;
      case TermReply::Kind::kModeReport:
        Add("MODE" + std::to_string(t.mode) + "=" + std::to_string(t.value));
        break;
      case TermReply::Kind::kStatusString:
        Add(std::string(t.valid ? "SS[" : "SS?[") + std::string(t.text) + "]");
        break;
      case TermReply::Kind::kPaletteColour: {
        char buf[40];
        std::snprintf(buf, sizeof buf, "PAL%d=%d,%d,%d", t.index, t.colour.r, t.colour.g,
                      t.colour.b);
        Add(buf);
        break;
      }
    }
  }
  void Add(const std::string& s) { text += (text.empty() ? "" : " ") + s; }

  std::string text;
  size_t keys = 0;
  int zero_keys = 0;
};

constexpr unsigned kTimeout = KeyDecoder::kEscTimeoutMs;

// All at once, then quiet long enough to resolve whatever is held.
std::string Decode(const std::string& bytes) {
  KeyDecoder d;
  Recorder r;
  d.Feed(bytes, r);
  d.Elapse(kTimeout, r);
  EXPECT_FALSE(d.Pending());
  return r.text;
}

// One byte per read, with just less than the timeout between them: every byte re-arms it.
std::string DecodeSlowly(const std::string& bytes) {
  KeyDecoder d;
  Recorder r;
  for (char c : bytes) {
    d.Feed(std::string(1, c), r);
    d.Elapse(kTimeout - 1, r);
  }
  d.Elapse(kTimeout, r);
  return r.text;
}

struct Case {
  const char* form;
  std::string bytes;
  std::string want;
};

const Case kCases[] = {
    // Plain keys
    {"plain", "a", "97"},
    {"plain", "\r", "13"},
    {"plain", "\n", "10"},  // Ctrl-J is line feed, not Enter
    {"plain", "\x7f", "8"},
    {"plain", "\b", "8"},
    {"plain", "\t", "9"},
    {"plain", "\x01", "1"},
    {"plain", std::string(1, '\0'), "0:3"},
    {"plain", "\x1c", "28"},
    {"plain", "\x03", "BRK"},
    {"plain", "\x1a", "SUSP"},
    {"plain", "\x1b", "27"},
    {"plain", "\x1b[Aa", "0:72 97"},
    // xterm
    {"xterm", "\x1b[A", "0:72"},
    {"xterm", "\x1b[B", "0:80"},
    {"xterm", "\x1b[C", "0:77"},
    {"xterm", "\x1b[D", "0:75"},
    {"xterm", "\x1b[H", "0:71"},
    {"xterm", "\x1b[F", "0:79"},
    {"xterm", "\x1b[E", "0:76"},
    {"xterm", "\x1bOA", "0:72"},
    {"xterm", "\x1bOH", "0:71"},
    {"xterm", "\x1bOF", "0:79"},
    {"xterm", "\x1bOP", "0:59"},
    {"xterm", "\x1bOQ", "0:60"},
    {"xterm", "\x1bOR", "0:61"},
    {"xterm", "\x1bOS", "0:62"},
    {"xterm", "\x1b[15~", "0:63"},
    {"xterm", "\x1b[24~", "0:134"},
    {"xterm", "\x1b[1;5A", "0:141"},
    {"xterm", "\x1b[1;5B", "0:145"},
    {"xterm", "\x1b[1;5D", "0:115"},
    {"xterm", "\x1b[1;5C", "0:116"},
    {"xterm", "\x1b[1;5H", "0:119"},
    {"xterm", "\x1b[1;5F", "0:117"},
    {"xterm", "\x1b[1;3A", "0:152"},
    {"xterm", "\x1b[1;9B", "0:160"},  // Meta counts as Alt
    {"xterm", "\x1b[1;2A", "0:72"},   // Shift+arrow is the arrow on a PC
    {"xterm", "\x1b[1;7C", "0:157"},  // Ctrl+Alt: Alt wins
    {"xterm", "\x1b[1;2P", "0:84"},
    {"xterm", "\x1b[1;5P", "0:94"},
    {"xterm", "\x1b[1;3S", "0:107"},
    {"xterm", "\x1b[15;2~", "0:88"},
    {"xterm", "\x1b[21;5~", "0:103"},
    {"xterm", "\x1b[23;2~", "0:135"},
    {"xterm", "\x1b[24;5~", "0:138"},
    {"xterm", "\x1b[23;3~", "0:139"},
    {"xterm", "\x1b[5;5~", "0:132"},
    {"xterm", "\x1b[6;5~", "0:118"},
    {"xterm", "\x1b[2;5~", "0:146"},
    {"xterm", "\x1b[3;5~", "0:147"},
    {"xterm", "\x1b[3;3~", "0:163"},
    {"xterm", "\x1b[Z", "0:15"},
    // VT220
    {"vt220", "\x1b[1~", "0:71"},
    {"vt220", "\x1b[2~", "0:82"},
    {"vt220", "\x1b[3~", "0:83"},
    {"vt220", "\x1b[4~", "0:79"},
    {"vt220", "\x1b[5~", "0:73"},
    {"vt220", "\x1b[6~", "0:81"},
    {"vt220", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", "0:59 0:60 0:61 0:62 0:63"},
    {"vt220", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", "0:64 0:65 0:66 0:67 0:68"},
    {"vt220", "\x1b[23~\x1b[24~", "0:133 0:134"},
    // rxvt
    {"rxvt", "\x1b[7~", "0:71"},
    {"rxvt", "\x1b[8~", "0:79"},
    {"rxvt", "\x1b[a", "0:72"},
    {"rxvt", "\x1b[d", "0:75"},
    {"rxvt", "\x1bOa", "0:141"},
    {"rxvt", "\x1bOb", "0:145"},
    {"rxvt", "\x1bOc", "0:116"},
    {"rxvt", "\x1bOd", "0:115"},
    {"rxvt", "\x1b[2^", "0:146"},
    {"rxvt", "\x1b[7^", "0:119"},
    {"rxvt", "\x1b[8^", "0:117"},
    {"rxvt", "\x1b[11^", "0:94"},
    {"rxvt", "\x1b[24^", "0:138"},
    {"rxvt", "\x1b[23$", "0:135"},
    {"rxvt", "\x1b[11@", "0:94"},
    {"rxvt", "\x1b[25~", "0:86"},
    {"rxvt", "\x1b[34~", "0:93"},
    {"rxvt", "\x1bOM", "13"},  // keypad Enter in application keypad mode
    {"rxvt", "\x1bOp\x1bOy\x1bOk", "48 57 43"},
    // Linux console
    {"linux", "\x1b[[A", "0:59"},
    {"linux", "\x1b[[B\x1b[[C\x1b[[D\x1b[[E", "0:60 0:61 0:62 0:63"},
    {"linux", "\x1b[G", "0:76"},
    {"linux", "\x1b[1~\x1b[4~", "0:71 0:79"},
    {"linux", "\x1b[17~", "0:64"},
    // tmux (screen and tmux terminfo)
    {"tmux", "\x1b[1~", "0:71"},
    {"tmux", "\x1b[4~", "0:79"},
    {"tmux", "\x1bOA", "0:72"},
    {"tmux", "\x1b[1;5A", "0:141"},
    {"tmux", "\x1b\x1b[A", "0:152"},  // Alt+Up as a meta prefix
    {"tmux", "\x1b\x1bOP", "0:104"},
    {"tmux", "\x1b[Z", "0:15"},
    // Konsole
    {"konsole", "\x1bO5P", "0:94"},
    {"konsole", "\x1bO2Q", "0:85"},
    {"konsole", "\x1bO3R", "0:106"},
    // Alt+key
    {"alt", "\x1bx", "0:45"},
    {"alt", "\x1bX", "0:45"},
    {"alt", "\x1bq\x1bm", "0:16 0:50"},
    {"alt", "\0331\0330\033-\033=", "0:120 0:129 0:130 0:131"},
    {"alt", "\x1b\x7f", "0:14"},
    {"alt", "\x1b\r", "0:28"},
    {"alt", "\x1b!", ""},  // no such PC key
    {"alt", "\x1b\xc3\xa9", ""},
    {"alt", "\x1b\x03", "27 BRK"},
    {"alt", "\x1b[", "0:26"},  // ESC [ and nothing after it
    {"alt", "\x1bO", "0:24"},
    // Escape twice
    {"esc", "\x1b\x1b", "27 27"},
    {"esc", "\x1b\x1bx", "27 0:45"},
    {"esc", "\x1b\x1b\x1b[A", "27 0:152"},
    // UTF-8 to CP437
    {"utf8", "\xc3\xa9", "130"},
    {"utf8", "\xe2\x96\x91", "176"},
    {"utf8", "\xc3\x9f", "225"},
    {"utf8", "\xce\xb2", "225"},  // β typed for ß
    {"utf8", "\xc2\xa0", "255"},
    {"utf8", "\xe2\x8c\x82", "127"},
    {"utf8", "\xe2\x82\xac", ""},      // € is not in CP437
    {"utf8", "\xf0\x9f\x98\x80", ""},  // nor is 😀
    {"utf8", "\xe2\x99\xaa", ""},      // ♪ would read as Enter
    {"utf8", "\xe2\x86\x90", ""},      // ← would read as Escape
    // Broken UTF-8: dropped whole, the next byte taken afresh
    {"bad utf8", "\303a", "97"},
    {"bad utf8", "\x80\xbf", ""},
    {"bad utf8", "\xc0\xaf\xc1\xbf", ""},  // over-long
    {"bad utf8", "\xe0\x80\xaf", ""},
    {"bad utf8", "\xed\xa0\x80", ""},      // a surrogate
    {"bad utf8", "\xf4\x90\x80\x80", ""},  // past U+10FFFF
    {"bad utf8", "\xf5\x80\x80\x80\xff", ""},
    {"bad utf8", "\xe2\x96\x1b[A", "0:72"},
    // Unknown and broken sequences: dropped whole
    {"unknown", "\x1b[99~", ""},
    {"answer", "\x1b[?1;2c", "DA"},  // the device attributes: no key
    {"answer", "\x1b[>84;0;0c", "DA2=84"},
    {"unknown", "\x1b[>1;2q", ""},
    {"unknown", "\x1b[1;5;7A", ""},
    {"unknown", "\x1b[1;17A", ""},
    {"unknown", "\x1b[2A", ""},
    {"unknown", "\x1b[2 q", ""},
    {"unknown", "\x1b[2;5$", ""},
    {"unknown", "\x1b[<0;1;1M", ""},
    {"unknown", "\x1b[[Z", ""},
    {"unknown", "\x1bO9", ""},
    {"unknown", "\x1bO5p", ""},
    {"unknown", "\x1b[99999999999~", ""},
    {"unknown", "\x1b[1;2;3;4;5;6;7;8;9;10A", ""},  // longer than any key: dropped to its end
    {"unknown", "\x1b[1;5\x1b[B", "0:80"},          // cut short by the next sequence
    {"unknown", "\x1b[1;5\x03", "BRK"},
    {"unknown", "\x1b[1;", ""},
};

TEST(KeyDecoderTest, TerminalForms) {
  for (const Case& c : kCases) {
    EXPECT_EQ(Decode(c.bytes), c.want) << c.form << " " << testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecoderTest, SequencesSplitAcrossReadsDecodeTheSame) {
  for (const Case& c : kCases) {
    EXPECT_EQ(DecodeSlowly(c.bytes), c.want) << c.form << " " << testing::PrintToString(c.bytes);
    // Every split into two reads, no time between them.
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
      KeyDecoder d;
      Recorder r;
      d.Feed(c.bytes.substr(0, cut), r);
      d.Elapse(0, r);
      d.Feed(c.bytes.substr(cut), r);
      d.Elapse(kTimeout, r);
      EXPECT_EQ(r.text, c.want) << c.form << " " << testing::PrintToString(c.bytes) << " cut "
                                << cut;
    }
  }
}

TEST(KeyDecoderTest, EscapeTimesOutExactlyAndIsReArmedByEveryByte) {
  KeyDecoder d;
  Recorder r;
  EXPECT_EQ(d.MsUntilTimeout(), -1);
  d.Feed("\x1b", r);
  d.Elapse(kTimeout - 1, r);
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(d.MsUntilTimeout(), 1);
  EXPECT_EQ(r.text, "");
  d.Elapse(1, r);
  EXPECT_EQ(r.text, "27");
  EXPECT_FALSE(d.Pending());

  // A sequence that comes slowly, each byte within the timeout, is still one key.
  r.text.clear();
  d.Feed("\x1b", r);
  d.Elapse(kTimeout - 1, r);
  d.Feed("[", r);
  d.Elapse(kTimeout - 1, r);
  d.Feed("1;", r);
  d.Elapse(kTimeout - 1, r);
  EXPECT_EQ(d.MsUntilTimeout(), 1);
  d.Feed("5A", r);
  EXPECT_EQ(r.text, "0:141");

  // After the timeout the rest is plain typing.
  r.text.clear();
  d.Feed("\x1b", r);
  d.Elapse(kTimeout, r);
  d.Feed("[A", r);
  EXPECT_EQ(r.text, "27 91 65");

  // Elapsed time piles up across calls.
  r.text.clear();
  d.Feed("\x1b[1;", r);
  for (unsigned i = 0; i < kTimeout - 1; ++i) d.Elapse(1, r);
  EXPECT_TRUE(d.Pending());
  d.Elapse(1, r);
  EXPECT_FALSE(d.Pending());
  EXPECT_EQ(r.text, "");  // a truncated sequence is dropped whole
}

// The terminal's answers to the start-up queries: never a key, whole or torn across reads, with
// keys typed in between kept in order; malformed ones dropped without a stray key.
TEST(KeyDecoderTest, AnswersToQueriesAreRepliesNotKeys) {
  struct Case {
    const char* label;
    std::vector<std::string> reads;  // fed one after another, 100 ms apart
    std::string want;
  };
  const Case cases[] = {
      {"DA1, xterm", {"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"}, "DA"},
      {"DA1, a VT100", {"\x1b[?1;2c"}, "DA"},
      {"DA2: screen, tmux, xterm",
       {"\x1b[>83;40900;0c\x1b[>84;0;0c\x1b[>41;379;0c"},
       "DA2=83 DA2=84 DA2=41"},
      {"DA2 torn", {"\x1b[>8", "3;409", "00;0c"}, "DA2=83"},
      {"DA2 with no number", {"\x1b[>c\x1b[>;1cq"}, "113"},
      {"DECRPM sync output set and unknown",
       {"\x1b[?2026;2$y\x1b[?2026;0$y"},
       "MODE2026=2 MODE2026=0"},
      {"DECRQSS cursor style", {"\x1bP1$r2 q\x1b\\"}, "SS[2 q]"},
      {"DECRQSS not known", {"\x1bP0$r\x1b\\"}, "SS?[]"},
      {"OSC 4 with ST, 4 digits", {"\x1b]4;1;rgb:cdcd/0000/0000\x1b\\"}, "PAL1=205,0,0"},
      {"OSC 4 with BEL, 2 digits", {"\x1b]4;15;rgb:ff/ff/ff\x07"}, "PAL15=255,255,255"},
      {"OSC 4, tmux 3.3 names no index", {"\x1b]4;rgb:e5e5/e5e5/e5e5\x1b\\"}, "PAL-1=229,229,229"},
      {"torn everywhere, keys between",
       {"a\x1b]4;2;rgb:00", "00/cd", "cd/0000\x1b", "\\b\x1b[?6", "2;22", "cc"},
       "97 PAL2=0,205,0 98 DA 99"},
      {"an arrow right after the fence", {"\x1b[?62c\x1b[A"}, "DA 0:72"},
      {"malformed colours", {"\x1b]4;1;rgb:zz/00/00\x07\x1b]4;300;rgb:0/0/0\x07x"}, "120"},
      {"an unknown string", {"\x1b]11;rgb:0/0/0\x07\x1bPzz\x1b\\y"}, "121"},
      {"a string cut by a control byte", {"\x1b]4;1;rgb\r"}, "13"},
      {"an answer that never ends",
       {std::string("\x1b]4;") + std::string(300, '1'), "\x07z"},
       "122"},
  };
  for (const Case& c : cases) {
    KeyDecoder d;
    d.ExpectStrings(true);
    Recorder r;
    for (const std::string& read : c.reads) {
      d.Feed(read, r);
      d.Elapse(100, r);
    }
    d.Elapse(KeyDecoder::kReplyTimeoutMs, r);
    EXPECT_EQ(r.text, c.want) << c.label;
    EXPECT_FALSE(d.Pending()) << c.label;
  }
  // Without answers expected, ESC P and ESC ] are Alt+P and Alt+].
  EXPECT_EQ(Decode("\x1bP\x1b]"), "0:25 0:27");
  // A string that stops coming is dropped once the longer wait is over, and typing goes on.
  KeyDecoder d;
  d.ExpectStrings(true);
  Recorder r;
  d.Feed("\x1bP1$r2", r);
  d.Elapse(KeyDecoder::kReplyTimeoutMs - 1, r);
  EXPECT_TRUE(d.Pending());
  d.Elapse(1, r);
  d.Feed("k", r);
  EXPECT_EQ(r.text, "107");
}

// An X10 mouse report (CSI M, then button, column and row as three raw bytes), as a program that
// left mouse tracking on makes the terminal send: dropped whole whatever the payload's bytes, in
// one read or torn, and the key after it read as typed.
TEST(KeyDecoderTest, X10MouseReportsAreDroppedWhole) {
  struct Range {
    const char* label;
    int first, last;
  };
  const Range ranges[] = {
      {"C0 controls: Ctrl-C, Ctrl-Z, CR, ESC", 0x00, 0x1f},
      {"printable ASCII", 0x20, 0x7e},
      {"DEL", 0x7f, 0x7f},
      {"UTF-8 continuation bytes", 0x80, 0xbf},
      {"UTF-8 lead bytes", 0xc0, 0xf4},
      {"bytes UTF-8 never has", 0xf5, 0xff},
  };
  for (const Range& range : ranges) {
    for (int b = range.first; b <= range.last; ++b) {
      for (size_t at = 0; at < 3; ++at) {
        std::string payload = " !!";  // button 1 pressed at (1, 1)
        payload[at] = static_cast<char>(b);
        const std::string bytes = "\x1b[M" + payload + "a";
        EXPECT_EQ(Decode(bytes), "97") << range.label << ": byte " << b << " at " << at;
        for (size_t cut = 1; cut < bytes.size(); ++cut) {
          KeyDecoder d;
          Recorder r;
          d.Feed(bytes.substr(0, cut), r);
          // A pause inside the payload does not end the report (before the M it is Escape).
          d.Elapse(cut >= 3 ? kTimeout : 0, r);
          d.Feed(bytes.substr(cut), r);
          EXPECT_EQ(r.text, "97") << range.label << ": byte " << b << " at " << at << " cut "
                                  << cut;
        }
      }
    }
  }
  // One that never ends is dropped once the answers' longer wait is over.
  KeyDecoder d;
  Recorder r;
  d.Feed("\x1b[M\x03", r);
  d.Elapse(KeyDecoder::kReplyTimeoutMs, r);
  EXPECT_FALSE(d.Pending());
  d.Feed("b", r);
  EXPECT_EQ(r.text, "98");
}

TEST(KeyDecoderTest, EveryCp437GlyphTypedAsUnicodeReadsAsItsByte) {
  for (int b = 32; b < 256; ++b) {
    std::string utf8;
    AppendUtf8(utf8, kCp437ToUnicode[b]);
    const std::string want = b == 127 ? "127" : std::to_string(b);
    EXPECT_EQ(Decode(utf8), want) << "byte " << b;
  }
}

TEST(KeyDecoderTest, AMegabyteOfAnythingEndsQuietlyWithNoStrayKeys) {
  std::mt19937 rng(12345);
  std::string noise(1 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  // Heavier on the bytes that start things.
  for (size_t i = 0; i < noise.size(); i += 7) noise[i] = "\x1b[O;1~\xc3\xe2"[rng() % 9];
  KeyDecoder d;
  Recorder r;
  size_t at = 0;
  while (at < noise.size()) {
    const size_t n = std::min<size_t>(1 + rng() % 4096, noise.size() - at);
    d.Feed(noise.substr(at, n), r);
    d.Elapse(rng() % 40, r);
    at += n;
  }
  d.Elapse(KeyDecoder::kReplyTimeoutMs, r);
  EXPECT_FALSE(d.Pending());
  EXPECT_LE(r.keys, noise.size());
  EXPECT_EQ(r.zero_keys, 0);  // (0, 0) only ever comes with the break

  // A megabyte of pasted text is a key per character.
  std::string paste;
  while (paste.size() < (1u << 20)) paste += "Hello, world. \xc3\xa9t\xc3\xa9 ";
  Recorder p;
  KeyDecoder d2;
  d2.Feed(paste, p);
  size_t chars = 0;
  for (unsigned char c : paste) chars += (c & 0xC0) != 0x80;
  EXPECT_EQ(p.keys, chars);
}

}  // namespace
}  // namespace appform
