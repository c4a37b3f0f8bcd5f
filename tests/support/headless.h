// The headless console device used by tests: a virtual clock that the program's waits advance,
// keys scripted with the virtual time at which they arrive, and a record of presented frames.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "pc/console_device.h"
#include "pc/poll_backoff.h"

namespace appform {

// Thrown when the program waits for a key that the script will never deliver, or when the
// virtual clock passes the deadline: the way a test stops a program that is at rest.
struct HeadlessScriptEnd {
  uint64_t at_ms;
};

class HeadlessDevice final : public ConsoleDevice {
 public:
  struct Frame {
    uint64_t at_ms;
    TextScreen screen;
    Dac dac;
  };

  // Script: keys arrive at the given virtual time (in the order scripted for equal times).
  void Key(uint64_t at_ms, PcKey key);
  void Char(uint64_t at_ms, uint8_t code) { Key(at_ms, {code, 0}); }
  void Scan(uint64_t at_ms, uint8_t scan) { Key(at_ms, {0, scan}); }
  void Type(uint64_t at_ms, std::string_view text, unsigned gap_ms = 0);
  void Break(uint64_t at_ms);  // Ctrl-Break: the flag, and the (0,0) key

  uint64_t now_ms() const { return now_ms_; }
  void set_deadline_ms(uint64_t ms) { deadline_ms_ = ms; }
  // Keep a copy of every presented frame that differs from the one before (see frames()).
  void set_record_frames(bool on) { record_frames_ = on; }
  const std::vector<Frame>& frames() const { return frames_; }
  // Called at every Present, with the virtual time; lets a test look at the screen mid-run.
  std::function<void(uint64_t at_ms, const TextScreen&, const Dac&)> on_present;
  // Called at the start of every Sleep, with its length.
  std::function<void(unsigned ms)> on_sleep;

  int presents() const { return presents_; }
  int releases() const { return releases_; }
  uint64_t slept_ms() const { return slept_ms_; }

  void Present(const TextScreen& screen, const Dac& dac) override;
  void Sleep(unsigned ms, KeySink& sink) override;
  void Poll(KeySink& sink, bool block) override;
  void Release() override { ++releases_; }

 private:
  struct Scripted {
    uint64_t at_ms;
    PcKey key;
    bool is_break;
  };
  bool Deliver(KeySink& sink);  // hands over every key due by now; true if any
  void Advance(uint64_t ms);

  std::vector<Scripted> script_;  // sorted by time
  size_t next_ = 0;
  uint64_t now_ms_ = 0;
  uint64_t deadline_ms_ = 10 * 60 * 1000;  // no test runs a program longer
  uint64_t slept_ms_ = 0;
  PollBackoff backoff_;
  bool record_frames_ = false;
  std::vector<Frame> frames_;
  int presents_ = 0;
  int releases_ = 0;
};

}  // namespace appform
