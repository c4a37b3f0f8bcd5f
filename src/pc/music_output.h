// The sound card with a module player on it, as the music kit drives it: an output that plays
// a loaded tracker module from a thread of its own, the way a card played from its interrupts.
// The kit keeps the rules (devices, volume scale, what a failed load means); this is the
// hardware. Nothing behind it ever prints.
#pragma once

#include <cstdint>
#include <string_view>

namespace appform {

struct MusicOutputStatus {
  bool open = false;             // the output, and with it the thread that plays
  bool opening = false;          // the output's open is under way, within its deadline
  bool playing = false;          // started and not yet at a final end
  uint64_t frames_played = 0;    // stereo frames handed to the output since it last opened
  uint64_t play_started_at = 0;  // frames_played when the last Start began the song
};

class MusicOutput {
 public:
  virtual ~MusicOutput() = default;

  // Opens the sound output; false, quietly and with nothing left running, when there is none.
  // An output may open in the background and return true at once: what is asked of it before
  // it is open takes effect when it is, and one that never opens stays silent.
  virtual bool Open() = 0;
  // Stops playing and frees the module; no sound is made once this returns. Safe when closed.
  virtual void Close() = 0;
  // Stops playing, frees a module loaded before, then reads the module file found for `name`.
  // Returns its channel count, or 0 when there is no such file or it is no module.
  virtual int Load(std::string_view name) = 0;
  virtual bool Loaded() const = 0;
  // Plays the loaded module from its first position at `volume` (0..64); `repeat` loops it.
  virtual void Start(int volume, bool repeat) = 0;
  // 0..64, applied to the playing module at once.
  virtual void SetVolume(int volume) = 0;
  virtual MusicOutputStatus Status() = 0;
};

}  // namespace appform
