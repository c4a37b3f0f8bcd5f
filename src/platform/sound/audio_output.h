// The sound output that stands in for the sound card: SDL2's default audio device, opened
// quietly (nothing from SDL or ALSA reaches the terminal), with SDL kept off the program's
// signals. A render function runs in SDL's audio thread the way a card's interrupt handler
// would, and fills every buffer the device asks for.
#pragma once

#include <atomic>
#include <cstdint>

namespace appform {

class AudioOutput {
 public:
  // Fills `frames` frames of interleaved 16-bit stereo. Runs in the audio thread, under the
  // device lock.
  using RenderFn = void (*)(void* user, int16_t* out, int frames);

  AudioOutput() = default;
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;
  ~AudioOutput() { Close(); }

  // Opens the default output and starts calling `render`. False, with nothing printed and
  // nothing left running, when there is no output.
  bool Open(RenderFn render, void* user);
  // Stops the calls; the audio thread has ended when this returns. Safe when not open.
  void Close();
  bool is_open() const { return device_ != 0; }

  int rate() const { return rate_; }
  // Frames handed to the device since it was opened.
  uint64_t frames_rendered() const { return frames_.load(std::memory_order_relaxed); }

  // Calls from the main thread that change what `render` reads go between these.
  void Lock();
  void Unlock();

  class Locked {
   public:
    explicit Locked(AudioOutput& out) : out_(out) { out_.Lock(); }
    ~Locked() { out_.Unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    AudioOutput& out_;
  };

 private:
  static void Callback(void* self, uint8_t* stream, int len);

  uint32_t device_ = 0;  // SDL_AudioDeviceID
  int rate_ = 0;
  RenderFn render_ = nullptr;
  void* user_ = nullptr;
  std::atomic<uint64_t> frames_{0};
};

}  // namespace appform
