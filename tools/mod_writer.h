// Writes ProTracker-format modules from a description in code: the 31-instrument layout with a
// signature ("M.K.", "FLT4", "6CHN", ...) and the older 15-instrument layout without one.
// Used by the tool that makes our module, by the tests' fixtures and by the fuzz seeds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace appform::mod {

inline constexpr int kRows = 64;

// Amiga periods for finetune 0, C-1 to B-3: the only pitches the format's trackers write.
inline constexpr std::array<uint16_t, 36> kPeriods = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,  // octave 1
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,  // octave 2
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,  // octave 3
};

// "C-1" .. "B-3" (sharps as "C#2") to its period; 0 for anything else.
uint16_t PeriodOf(std::string_view note);

// Effect numbers used here (the format has more).
enum Effect : uint8_t {
  kArpeggio = 0x0,
  kVibrato = 0x4,
  kVolumeSlide = 0xA,
  kPositionJump = 0xB,
  kSetVolume = 0xC,
  kPatternBreak = 0xD,
  kExtended = 0xE,
  kSetSpeed = 0xF,
};

struct Cell {
  uint16_t period = 0;  // 0: no note
  uint8_t sample = 0;   // 1-based; 0: none
  uint8_t effect = 0;
  uint8_t param = 0;
};

struct Sample {
  std::string name;          // at most 22 characters are written
  std::vector<int8_t> data;  // an odd length is padded by one zero byte
  uint8_t volume = 64;       // 0..64
  uint8_t finetune = 0;      // low nibble, signed
  uint32_t loop_start = 0;   // bytes, even
  uint32_t loop_length = 0;  // bytes, even; 0: the sample plays once
};

class Pattern {
 public:
  explicit Pattern(int channels) : channels_(channels), cells_(size_t(kRows) * channels) {}
  Cell& at(int row, int channel) { return cells_[size_t(row) * channels_ + channel]; }
  const Cell& at(int row, int channel) const { return cells_[size_t(row) * channels_ + channel]; }
  int channels() const { return channels_; }

 private:
  int channels_;
  std::vector<Cell> cells_;
};

struct Module {
  std::string title;               // at most 20 characters are written
  std::string signature = "M.K.";  // four characters at offset 1080; empty: 15 instruments
  int channels = 4;                // channels per pattern row
  uint8_t restart = 127;           // 127 makes players apply ProTracker's effect rules
  std::vector<Sample> samples;     // up to 31 (15 without a signature); the rest are empty
  std::vector<uint8_t> order;      // pattern number per song position
  std::vector<Pattern> patterns;
  int song_length = -1;  // -1: order.size() (capped at 128); else written as is
};

std::vector<uint8_t> WriteModule(const Module& m);

}  // namespace appform::mod
