// The module file layout: a title, the sample headers, the song, the signature, the patterns
// and then the sample data, all big-endian, lengths and loops in 16-bit words.
#include "mod_writer.h"

#include <algorithm>
#include <stdexcept>

namespace appform::mod {
namespace {

// Serializes a Module front to back into one byte vector, with no seeking or later patching, so
// the order of the writes is the file layout. Small helpers emit fixed-width text and big-endian
// words, and WriteModule checks limits, then writes headers, song, patterns and sample data.
// Invalid input throws, and the caller never receives a partial result.
void PutText(std::vector<uint8_t>& out, std::string_view text, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? uint8_t(text[i]) : 0);
}

void PutWord(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// Rounds up to whole words: 5 becomes 6, 4 stays 4. It must agree with the padding written after
// the sample data.
size_t EvenLength(const Sample& s) {
  return (s.data.size() + 1) & ~size_t(1);
}

}  // namespace

// The name order must match the columns of kPeriods: "C#2" gives 1 * 12 + 1 = 13, period 404.
uint16_t PeriodOf(std::string_view note) {
  static constexpr std::string_view kNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                                  "F#", "G-", "G#", "A-", "A#", "B-"};
  if (note.size() != 3 || note[2] < '1' || note[2] > '3') return 0;
  for (int i = 0; i < 12; ++i) {
    if (note.substr(0, 2) == kNames[i]) return kPeriods[(note[2] - '1') * 12 + i];
  }
  return 0;
}

std::vector<uint8_t> WriteModule(const Module& m) {
  const bool has_signature = !m.signature.empty();
  const size_t slots = has_signature ? 31 : 15;
  if (m.samples.size() > slots) throw std::invalid_argument("too many samples");
  if (has_signature && m.signature.size() != 4) throw std::invalid_argument("signature");
  if (m.order.size() > 128) throw std::invalid_argument("song too long");

  std::vector<uint8_t> out;
  PutText(out, m.title, 20);
  for (size_t i = 0; i < slots; ++i) {
    if (i < m.samples.size()) {
      const Sample& s = m.samples[i];
      PutText(out, s.name, 22);
      PutWord(out, uint32_t(EvenLength(s) / 2));
      out.push_back(s.finetune & 0x0F);
      out.push_back(std::min<uint8_t>(s.volume, 64));
      if (s.loop_length > 0) {
        PutWord(out, s.loop_start / 2);
        PutWord(out, s.loop_length / 2);
      } else {
        PutWord(out, 0);
        PutWord(out, 1);  // a one-word loop at 0 is how the trackers mark "no loop"
      }
    } else {
      // Unused slots still take 30 bytes, keeping the song length at offset 950, or 470 with 15
      // slots.
      PutText(out, "", 22);
      PutWord(out, 0);
      out.push_back(0);
      out.push_back(0);
      PutWord(out, 0);
      PutWord(out, 1);
    }
  }
  const int length =
      m.song_length >= 0 ? m.song_length : int(std::min<size_t>(m.order.size(), 128));
  out.push_back(uint8_t(length));
  out.push_back(m.restart);
  for (size_t i = 0; i < 128; ++i) out.push_back(i < m.order.size() ? m.order[i] : 0);
  if (has_signature) PutText(out, m.signature, 4);

  // Players read as many patterns as the highest number in the whole order table names.
  size_t pattern_count = 0;
  // Order {0, 2} writes three patterns, including the unused 1; patterns above the highest number
  // named are left out.
  for (uint8_t p : m.order) pattern_count = std::max<size_t>(pattern_count, p + 1u);
  if (pattern_count > m.patterns.size())
    throw std::invalid_argument("order names a missing pattern");
  for (size_t p = 0; p < pattern_count; ++p) {
    const Pattern& pat = m.patterns[p];
    for (int row = 0; row < kRows; ++row) {
      for (int ch = 0; ch < m.channels; ++ch) {
        // The module's channel count fixes the row width: narrower patterns are filled with empty
        // cells, and extra channels are dropped.
        const Cell c = ch < pat.channels() ? pat.at(row, ch) : Cell{};
        // The sample number is split around the 12-bit period: sample 17, period 428, effect 0xC,
        // param 64 become 11 AC 1C 40 in hex.
        out.push_back(uint8_t((c.sample & 0xF0) | ((c.period >> 8) & 0x0F)));
        out.push_back(uint8_t(c.period));
        out.push_back(uint8_t(((c.sample & 0x0F) << 4) | (c.effect & 0x0F)));
        out.push_back(c.param);
      }
    }
  }
  // No offsets are stored, so each sample's place follows from the header lengths before it; data
  // must keep slot order and even padding.
  for (const Sample& s : m.samples) {
    for (int8_t v : s.data) out.push_back(uint8_t(v));
    if (s.data.size() % 2 != 0) out.push_back(0);
  }
  return out;
}

}  // namespace appform::mod
