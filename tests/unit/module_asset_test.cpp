// Our module and the writer that makes it: the committed file is what the writer writes, it
// is the kind of module the program expects, and the writer lays both layouts out right.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "mod_fixtures.h"
#include "mod_writer.h"
#include "music_zav.h"

namespace appform::mod {
namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ModuleAssetTest, TheCommittedModuleIsWhatTheWriterWrites) {
  const std::vector<uint8_t> committed =
      ReadAll(std::string(APPFORM_SOURCE_DIR) + "/assets/Music.ZAV");
  const std::vector<uint8_t> written = MusicZavBytes();
  ASSERT_FALSE(committed.empty()) << "assets/Music.ZAV is missing";
  EXPECT_EQ(committed.size(), written.size());
  EXPECT_TRUE(committed == written)
      << "assets/Music.ZAV is stale: cmake --build build --target music_zav";
}

TEST(ModuleAssetTest, OurModuleIsAFourChannelProTrackerSongOfAboutAMinute) {
  const std::vector<uint8_t> m = MusicZavBytes();
  ASSERT_GT(m.size(), 1084u);
  EXPECT_EQ(std::string(m.begin() + 1080, m.begin() + 1084), "M.K.");
  EXPECT_EQ(m[951], 127);
  const int length = m[950];
  std::set<int> patterns(m.begin() + 952, m.begin() + 952 + length);
  EXPECT_GE(patterns.size(), 8u);
  // Nothing changes speed, tempo or the course of the song, so it lasts length x 64 rows.
  const int pattern_count = *patterns.rbegin() + 1;
  for (size_t at = 1084; at < 1084 + size_t(pattern_count) * 1024; at += 4) {
    const int effect = m[at + 2] & 0x0F, param = m[at + 3];
    EXPECT_TRUE(effect != kPositionJump && effect != kPatternBreak && effect != kSetSpeed &&
                !(effect == kExtended && (param >> 4 == 0x6 || param >> 4 == 0xE)))
        << "effect " << effect << " at " << at;
  }
  EXPECT_GE(length * 64 * kRowSeconds, 55.0);
}

TEST(ModuleWriterTest, NotesAndBothLayouts) {
  EXPECT_EQ(PeriodOf("C-1"), 856);
  EXPECT_EQ(PeriodOf("C#2"), 404);
  EXPECT_EQ(PeriodOf("A-2"), 254);
  EXPECT_EQ(PeriodOf("B-3"), 113);
  EXPECT_EQ(PeriodOf("C-4"), 0);
  EXPECT_EQ(PeriodOf("H-2"), 0);

  Module m;
  m.signature = "";
  m.restart = 120;
  Sample s;
  s.name = "x";
  s.data = {1, 2, 3};  // padded to a whole word
  m.samples = {s};
  Pattern p(4);
  p.at(0, 0) = {PeriodOf("C-2"), 15, kSetVolume, 0x20};
  m.patterns = {p};
  m.order = {0};
  const std::vector<uint8_t> st = WriteModule(m);
  ASSERT_EQ(st.size(), 600u + 1024 + 4);
  EXPECT_EQ(st[20 + 22], 0);  // length in words, big-endian
  EXPECT_EQ(st[20 + 23], 2);
  EXPECT_EQ(st[470], 1);  // song length
  EXPECT_EQ(st[471], 120);
  EXPECT_EQ(st[472], 0);  // first position
  const std::vector<uint8_t> cell(st.begin() + 600, st.begin() + 604);
  EXPECT_EQ(cell, (std::vector<uint8_t>{0x01, 0xAC, 0xFC, 0x20}));  // 428 = 0x1AC, sample 15
  EXPECT_EQ(std::vector<uint8_t>(st.end() - 4, st.end()), (std::vector<uint8_t>{1, 2, 3, 0}));

  m.signature = "8CHN";
  m.channels = 8;
  m.samples.push_back(s);
  m.patterns[0].at(0, 0).sample = 2;
  const std::vector<uint8_t> eight = WriteModule(m);
  ASSERT_EQ(eight.size(), 1084u + 8 * 4 * 64 + 8);
  EXPECT_EQ(std::string(eight.begin() + 1080, eight.begin() + 1084), "8CHN");
  EXPECT_EQ(eight[950], 1);
  EXPECT_EQ(eight[951], 120);
  EXPECT_EQ(eight[1084 + 2], 0x2C);
}

}  // namespace
}  // namespace appform::mod
