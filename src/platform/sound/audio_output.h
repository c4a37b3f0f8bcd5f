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
  // Fills `frames` frames of interleaved 16-bit stereo at `rate`, the rate the device opened
  // with. Runs in the audio thread, under the output's lock.
  using RenderFn = void (*)(void* user, int16_t* out, int frames, int rate);

  // How long the program waits for a sound server: to open the output, and to close it. Past
  // either the output is given up (the run goes on silent) and left to its thread. An output
  // that asked for sound within kAliveMs (it asks every buffer, about 46 ms) is only slow, as
  // on a loaded machine: its close is given the longer deadline. One that has stopped asking is
  // stuck as a rule (a frozen server), and the way out waits for it only a moment.
  static constexpr int kOpenDeadlineMs = 500;
  static constexpr int kCloseDeadlineMs = 100;
  static constexpr int kAliveMs = 250;
  static constexpr int kAliveCloseDeadlineMs = 1500;

  AudioOutput() = default;
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;
  ~AudioOutput() { Close(); }

  // Opens the default output on a thread of its own, which calls `render` once the device is
  // open. Returns at once, true: the program never waits for a sound server, and an output that
  // does not open, or not within kOpenDeadlineMs, leaves the run silent. With SDL's video in use
  // (a window) the open is waited for instead, at most kOpenDeadlineMs, so that SDL is never
  // set up from two threads at once; false then, with nothing printed, when it did not open.
  bool Open(RenderFn render, void* user);
  // Stops the calls: `render` is not called once this returns. An open under way is waited for
  // until its deadline at most; the output is then closed on its thread, waited for at most
  // kCloseDeadlineMs. Safe when not open.
  void Close();
  // The device is open and asks for sound.
  bool is_open() const;
  // The open is under way and its deadline has not passed.
  bool is_opening() const;

  // The rate the device opened with; 0 before. Read under the lock.
  int rate() const;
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

  // Sets what the sound libraries read from the environment (PipeWire's log level, unless the
  // user chose one), but only while the calling thread is the process's only one: a setenv
  // beside a thread that reads the environment is a race. Once at start-up, before any thread;
  // Open asks again, a no-op from then on. False when other threads were running.
  static bool SetLibraryEnvironment();

  struct Shared;  // between this object, its thread and SDL's callback; outlives them all

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  uint64_t frames_at_close_ = 0;
};

}  // namespace appform
