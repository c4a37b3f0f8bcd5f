// A tracker module played by libxmp: the load with the kit's own checks, and rendering with the
// kit's rule for the end of the song. It does no locking: the audio callback calls Render, so
// the owner serialises every other call with it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace appform {

class ModulePlayer {
 public:
  static constexpr int kFullVolume = 64;

  ModulePlayer() = default;
  ModulePlayer(const ModulePlayer&) = delete;
  ModulePlayer& operator=(const ModulePlayer&) = delete;
  ~ModulePlayer() { Release(); }

  // Takes a module file's bytes. Returns its channel count, or 0 when the bytes are not a
  // module or its song is empty (nothing stays loaded then). Prints nothing.
  int Load(std::vector<uint8_t> bytes);
  void Unload();
  bool loaded() const { return loaded_; }

  // Plays from the first position at speed 6 and tempo 125, as 16-bit stereo at `rate`.
  // At the end of the song: with `repeat` it goes on where the song loops back to (a return to
  // the first position starts it afresh, speed and tempo included); without, it falls silent.
  bool Start(int rate, bool repeat);
  void Stop();
  bool playing() const { return playing_; }
  bool ended() const { return ended_; }

  // 0..64, the kit's scale; 64 is libxmp's full volume.
  void SetVolume(int volume);

  // Fills `frames` stereo frames (interleaved); silence when nothing plays.
  void Render(int16_t* out, int frames);

  // Frees libxmp's context as well; the player can be used again afterwards.
  void Release();

 private:
  void* ctx_ = nullptr;  // the xmp_context
  std::vector<uint8_t> bytes_;
  bool loaded_ = false;
  bool playing_ = false;
  bool ended_ = false;
  bool repeat_ = false;
  bool fresh_start_ = false;  // no frame played since the start or a restart
  int loops_ = 0;
  int volume_ = kFullVolume;
  const int16_t* frame_ = nullptr;  // libxmp's buffer for the current frame
  size_t frame_left_ = 0;           // samples of it not yet copied
};

}  // namespace appform
