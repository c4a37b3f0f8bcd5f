// The limits of a session that nobody watches: no key for so long, or so long in all, ends the
// run in order. A device that stands between the console and the real display and keeps the
// time, so the screens know nothing of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pc/console_device.h"

namespace appform {

class LimitedDevice final : public ConsoleDevice, private KeySink {
 public:
  struct Limits {
    uint64_t idle_ms = 0;   // no key for this long; 0: no limit
    uint64_t whole_ms = 0;  // this long in all; 0: no limit
    int code = 124;         // the exit code until Done()
  };
  // `now` is the clock the limits are kept on (the display's own, or a test's). `told` gets the
  // line that says why a limit ended the run, once the display has been handed back.
  LimitedDevice(ConsoleDevice& display, Limits limits, std::function<uint64_t()> now,
                std::function<void(const std::string&)> told);

  // The file is written: a limit now ends the run with 0.
  void Done() { done_ = true; }
  // Where a blocked display cannot look at the clock (it waits behind the "too small" notice),
  // a timer signal (SIGALRM) at the end of the whole time wakes it: that signal then ends the
  // run as the limit does. The length the timer is to be set to, 0 for none.
  uint64_t alarm_ms() const { return limits_.whole_ms; }

  void Present(const TextScreen& screen, const Dac& dac) override;
  void Sleep(unsigned ms, KeySink& sink) override;
  void Poll(KeySink& sink, bool block) override;
  void HoldFrame() override { display_.HoldFrame(); }
  void BoundRelease(unsigned ms) override { display_.BoundRelease(ms); }
  void EndBelow() override { display_.EndBelow(); }
  bool ShowsStandardOutput() const override { return display_.ShowsStandardOutput(); }
  void Release() override;

 private:
  // KeySink, for the display: passes everything on, and notes when a key came.
  void PushKey(PcKey key) override;
  void SetBreak() override { sink_->SetBreak(); }
  void RequestEnd(int code) override;

  void Check();  // ends the run when a limit has passed
  void End(bool idle);

  ConsoleDevice& display_;
  Limits limits_;
  std::function<uint64_t()> now_;
  std::function<void(const std::string&)> told_;
  KeySink* sink_ = nullptr;
  uint64_t start_ms_;
  uint64_t last_key_ms_;
  bool delivered_ = false;
  bool done_ = false;
  bool ended_ = false;  // an end has been requested: the display is not waited on again
  std::string why_;
};

}  // namespace appform
