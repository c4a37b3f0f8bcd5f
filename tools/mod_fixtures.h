// Small modules made by the writer for the tests and as seeds for the loader's fuzz target: each
// signature, the 15-instrument layout, a song length of 0, files cut short, and a few short
// songs whose sound the tests read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace appform::mod {

struct Fixture {
  std::string name;  // a file name for it
  std::vector<uint8_t> bytes;
  int channels;  // what a load gives: 4, 6 or 8, or 0 when it must be refused
};

// Every load case: the signatures, 15 instruments, a song length of 0, a restart position,
// files cut at telling places and plain garbage.
std::vector<Fixture> LoadFixtures();

// The timeline of the sounding fixtures, at speed 6 and tempo 125 a row lasts 120 ms.
inline constexpr double kRowSeconds = 0.12;

// One position of eight rows: a 0.1 s beep on its first row, then silence.
std::vector<uint8_t> BeepSong();
// A steady looped tone on channel 1 for most of eight seconds.
std::vector<uint8_t> ToneSong();
// Position 0 loud, positions 1 and 2 quiet; position 2 jumps back to position 1 (restart byte
// 127 plus a Bxx jump, the way a restart position reaches every player).
std::vector<uint8_t> RestartSong();
// Clicks on rows 0 and 2; row 1 sets speed 3 and row 3 ends the song. Played from a clean
// start each row 0 lasts 120 ms, so the clicks of every pass are 180 ms apart.
std::vector<uint8_t> SpeedSong();
inline constexpr double kSpeedSongClickGap = 0.18;
inline constexpr double kSpeedSongPass = 0.30;

}  // namespace appform::mod
