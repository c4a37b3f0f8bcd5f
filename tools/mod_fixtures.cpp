// The fixtures: tiny songs built with the writer, then varied or cut.
#include "mod_fixtures.h"

#include "mod_writer.h"
#include "synth.h"

namespace appform::mod {
namespace {

// Builds songs in memory as Module values, turns them into bytes with WriteModule and pairs the
// load cases with the channel count a load should report. Basic supplies the starting song, and
// the other builders swap its samples, patterns or header fields before writing. The load cases
// add truncated copies, noise and plain text, while the sounding songs space notes and pattern
// breaks for exact timing.
Sample Empty() {
  Sample s;
  s.volume = 0;
  return s;
}

// The first half of each period is +level and the rest -level: period 32 gives 16 values up, then
// 16 down. The period must not be 0.
std::vector<int8_t> Square(size_t length, int period, int8_t level) {
  std::vector<int8_t> d(length);
  for (size_t i = 0; i < length; ++i)
    d[i] = (i % period) < size_t(period / 2) ? level : int8_t(-level);
  return d;
}

// A looped square: 32 values a cycle.
Sample ToneSample() {
  Sample s;
  s.name = "tone";
  s.data = Square(128, 32, 100);
  s.loop_start = 0;
  s.loop_length = 128;
  return s;
}

// A square burst that plays once: about 0.1 s at C-3.
Sample BeepSample() {
  Sample s;
  s.name = "beep";
  s.data = Square(1664, 32, 100);
  // The gain runs backwards from the last value: i = 0 gives 0, i = 199 gives 199/200.
  for (size_t i = 0; i < 200; ++i) {  // no click at its end
    int8_t& v = s.data[s.data.size() - 1 - i];
    v = int8_t(v * int(i) / 200);
  }
  return s;
}

// About 10 ms at C-3.
Sample ClickSample() {
  Sample s;
  s.name = "click";
  s.data = Square(160, 16, 110);
  return s;
}

// Set during static initialization; PeriodOf reads only constexpr tables, so initialization order
// between source files does not matter. The values are 428 and 214.
const uint16_t kC2 = PeriodOf("C-2");
const uint16_t kC3 = PeriodOf("C-3");

// A tone on every channel, and a pattern break after sixteen rows.
Module Basic(const std::string& signature, int channels) {
  Module m;
  m.title = "fixture " + signature;
  m.signature = signature;
  m.channels = channels;
  m.samples = {ToneSample()};
  Pattern p(channels);
  for (int ch = 0; ch < channels; ++ch) p.at(0, ch) = {kC2, 1, 0, 0};
  p.at(15, 0) = {0, 0, kPatternBreak, 0};
  m.patterns.push_back(p);
  m.order = {0};
  return m;
}

// Takes a copy, so the caller's bytes stay whole for the next cut. A length beyond the end would
// pad with zeros instead.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t length) {
  bytes.resize(length);
  return bytes;
}

}  // namespace

// Names become file names in one directory, so they must stay distinct.
std::vector<Fixture> LoadFixtures() {
  std::vector<Fixture> out;
  struct Sig {
    const char* signature;
    int channels;
  };
  for (const Sig s : {Sig{"M.K.", 4}, Sig{"M!K!", 4}, Sig{"FLT4", 4}, Sig{"4CHN", 4},
                      Sig{"6CHN", 6}, Sig{"8CHN", 8}, Sig{"CD81", 8}, Sig{"OCTA", 8}}) {
    out.push_back({std::string("sig_") + s.signature + ".mod",
                   WriteModule(Basic(s.signature, s.channels)), s.channels});
  }

  Module st = Basic("", 4);
  st.title = "fifteen";
  st.restart = 120;
  st.samples.assign(14, Empty());
  st.samples.push_back(ToneSample());  // the last of the fifteen
  st.patterns[0].at(0, 0).sample = 15;
  // These cells still name sample 1, which is now empty.
  for (int ch = 1; ch < 4; ++ch) st.patterns[0].at(0, ch) = {};
  out.push_back({"fifteen.mod", WriteModule(st), 4});

  Module empty_song = Basic("M.K.", 4);
  // Only the length byte becomes 0; the order table and its pattern are still written.
  empty_song.song_length = 0;
  out.push_back({"length0.mod", WriteModule(empty_song), 0});

  out.push_back({"restart.mod", RestartSong(), 4});

  const std::vector<uint8_t> whole = WriteModule(Basic("M.K.", 4));
  // Title 20, 31 headers of 30, length, restart, 128 orders and signature 4 make 1084; one pattern
  // is 64 rows * 4 channels * 4 bytes = 1024.
  const size_t patterns_at = 1084, samples_at = 1084 + 1024;
  for (size_t at :
       {size_t(0), size_t(100), size_t(950), size_t(1082), patterns_at, patterns_at + 512}) {
    out.push_back({"cut" + std::to_string(at) + ".mod", Cut(whole, at), 0});
  }
  // Cut inside the sample data, the song is whole: it loads (the lost part plays as silence).
  out.push_back({"cut_in_samples.mod", Cut(whole, samples_at + 20), 4});

  std::vector<uint8_t> noise(3000);
  synth::Noise n(12345);
  for (uint8_t& b : noise) b = uint8_t(n.Next());
  out.push_back({"noise.mod", noise, 0});
  std::vector<uint8_t> text;
  while (text.size() < 2000) {
    // The string_view leaves out the literal's closing zero byte, which looping over the array
    // would include.
    for (char c : std::string_view("This is not a module, just a line of text.\n"))
      text.push_back(uint8_t(c));
  }
  out.push_back({"text.mod", text, 0});
  return out;
}

std::vector<uint8_t> BeepSong() {
  Module m = Basic("M.K.", 4);
  m.samples = {BeepSample()};
  Pattern p(4);
  p.at(0, 0) = {kC3, 1, 0, 0};
  // The break acts after row 7, so eight rows play.
  p.at(7, 1) = {0, 0, kPatternBreak, 0};
  m.patterns = {p};
  return WriteModule(m);
}

std::vector<uint8_t> ToneSong() {
  Module m = Basic("M.K.", 4);
  Pattern p(4);
  // No break here: one looped note sounds through all 64 rows, 64 * 0.12 = 7.68 s.
  p.at(0, 0) = {kC2, 1, 0, 0};
  m.patterns = {p};
  return WriteModule(m);
}

std::vector<uint8_t> RestartSong() {
  Module m = Basic("M.K.", 4);
  Pattern loud(4), quiet(4), jump(4);
  loud.at(0, 0) = {kC2, 1, kSetVolume, 64};
  loud.at(3, 1) = {0, 0, kPatternBreak, 0};
  quiet.at(0, 0) = {kC2, 1, kSetVolume, 16};
  quiet.at(3, 1) = {0, 0, kPatternBreak, 0};
  jump.at(0, 0) = {kC2, 1, kSetVolume, 16};
  // A cell holds one effect, so the jump sits beside the volume on another channel. Position 2
  // thus lasts a single row.
  jump.at(0, 1) = {0, 0, kPositionJump, 1};
  m.patterns = {loud, quiet, jump};
  m.order = {0, 1, 2};
  return WriteModule(m);
}

std::vector<uint8_t> SpeedSong() {
  Module m = Basic("M.K.", 4);
  m.samples = {ClickSample()};
  Pattern p(4);
  p.at(0, 0) = {kC3, 1, 0, 0};
  // The speed applies from this row on: 120 ms for row 0 plus 60 ms for row 1 puts the second
  // click at 180 ms, and rows 2 and 3 end the pass at 300 ms.
  p.at(1, 1) = {0, 0, kSetSpeed, 3};
  p.at(2, 0) = {kC3, 1, 0, 0};
  p.at(3, 1) = {0, 0, kPatternBreak, 0};
  m.patterns = {p};
  return WriteModule(m);
}

}  // namespace appform::mod
