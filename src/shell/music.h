// The module-player kit: background music from a tracker module, silent when there is no sound
// output or no module. Nothing here ever writes to the screen.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/music_output.h"

namespace appform {

// The kit's state, on the output start-up hands it (none: no sound card). Start-up or a test
// makes one and installs it; the operations below act on the one installed.
class MusicKit {
 public:
  static constexpr const char* kUsedBeforeInstalled =
      "the music kit is used before it is installed";
  static constexpr int kFullVolume = 64;

  explicit MusicKit(MusicOutput* output) : output_(output) {}
  MusicKit(const MusicKit&) = delete;
  MusicKit& operator=(const MusicKit&) = delete;

  MusicOutput* output() const { return output_; }
  uint16_t device = 0;
  uint8_t volume = kFullVolume;
  int load_result = 0;

 private:
  MusicOutput* output_;
};

// Installs the kit the operations act on (nullptr uninstalls). Returns the old one.
MusicKit* InstallMusicKit(MusicKit* kit);

// 0 none, 1 Sound Blaster, 2 Sound Blaster Pro, 3 Gravis Ultrasound. Detection reports 1: the
// output found here is a plain digital one, whatever it really is.
uint16_t MusicDevice();

void MusicInit(uint16_t device, uint16_t port, uint8_t irq, uint8_t dma);
// Returns the module's channel count, 0 on any failure.
int MusicLoad(std::string_view name);
void MusicSetVolume(uint8_t volume);
void MusicPlay(uint16_t repeat);
void MusicShutdown();

// What the kit holds, for tests and benchmarks; the program never reads it.
struct MusicStatus {
  uint16_t device = 0;
  int load_result = 0;           // the last load's result; 0 again once the module is freed
  uint8_t volume = 0;            // 0..64
  bool output_open = false;      // the sound output, and with it the audio thread
  bool output_opening = false;   // its open under way, within its deadline
  bool playing = false;          // started and not yet at a final end
  uint64_t frames_played = 0;    // stereo frames the kit gave the output since it last opened
  uint64_t play_started_at = 0;  // frames_played when the last MusicPlay started the song
};
MusicStatus ReadMusicStatus();

}  // namespace appform
