// The sound output that stands in for the sound card: SDL2's default audio device, opened
// quietly (nothing from SDL or ALSA reaches the terminal), with SDL kept off the program's
// signals. A render function runs in SDL's audio thread the way a card's interrupt handler
// would, and fills every buffer the device asks for. Every SDL audio call is made on a thread
// of the output's own, so a sound server that stalls never stalls the program.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

namespace appform {

class AudioOutput {
 public:
  // Fills `frames` frames of interleaved 16-bit stereo. Runs in the audio thread, under the
  // output's lock.
  using RenderFn = void (*)(void* user, int16_t* out, int frames);

  // How long the program waits for a sound server: to open the output, and to close it. Past
  // either the output is given up (the run goes on silent) and left to its thread.
  static constexpr int kOpenDeadlineMs = 500;
  static constexpr int kCloseDeadlineMs = 500;

  AudioOutput() = default;
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;
  ~AudioOutput() { Close(); }

  // Opens the default output on a thread of its own and starts calling `render`. False, with
  // nothing printed, when there is no output or it did not open within kOpenDeadlineMs.
  bool Open(RenderFn render, void* user);
  // Stops the calls: `render` is not called once this returns. The output is closed on its
  // thread, waited for at most kCloseDeadlineMs. Safe when not open.
  void Close();
  bool is_open() const { return shared_ != nullptr; }

  int rate() const { return rate_; }
  // Frames handed to the device since it was opened.
  uint64_t frames_rendered() const;

  // Calls from the main thread that change what `render` reads go between these. The lock is
  // the output's own, never SDL's: a stalled sound server cannot hold it.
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

  // An output's thread was left inside the sound library, which stopped answering: the
  // process must not wait for it at its end (nor run what could).
  static bool AnyLeftBehind();

  struct Shared;  // between this object, its thread and SDL's callback; outlives them all

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  int rate_ = 0;
  uint64_t frames_at_close_ = 0;
};

}  // namespace appform
