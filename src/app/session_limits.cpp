// Keeping a session's limits around the display's waits.
#include "app/session_limits.h"

#include <algorithm>
#include <csignal>
#include <utility>

namespace appform {

LimitedDevice::LimitedDevice(ConsoleDevice& display, Limits limits, std::function<uint64_t()> now,
                             std::function<void(const std::string&)> told)
    : display_(display), limits_(limits), now_(std::move(now)), told_(std::move(told)) {
  start_ms_ = last_key_ms_ = now_();
}

void LimitedDevice::Present(const TextScreen& screen, const Dac& dac) {
  display_.Present(screen, dac);
}

void LimitedDevice::Sleep(unsigned ms, KeySink& sink) {
  sink_ = &sink;
  Check();
  if (!ended_) display_.Sleep(ms, *this);
  Check();
}

void LimitedDevice::Poll(KeySink& sink, bool block) {
  sink_ = &sink;
  delivered_ = false;
  Check();
  // A blocking poll is a run of polls that do not block (each still ends at once on a key), so
  // that the limits are looked at while the program waits for a key.
  while (!ended_) {
    display_.Poll(*this, false);
    Check();
    if (!block || delivered_) break;
  }
}

void LimitedDevice::PushKey(PcKey key) {
  delivered_ = true;
  last_key_ms_ = now_();
  sink_->PushKey(key);
}

void LimitedDevice::RequestEnd(int code) {
  if (ended_) return;
  // The timer's signal at the end of the whole time (it may come a little early by this clock).
  if (code == 128 + SIGALRM && limits_.whole_ms != 0 &&
      now_() - start_ms_ + 1000 >= limits_.whole_ms) {
    End(false);
    return;
  }
  ended_ = true;
  sink_->RequestEnd(code);
}

void LimitedDevice::Check() {
  if (ended_) return;
  const uint64_t now = now_();
  if (limits_.whole_ms != 0 && now - start_ms_ >= limits_.whole_ms) {
    End(false);
  } else if (limits_.idle_ms != 0 && now - last_key_ms_ >= limits_.idle_ms) {
    End(true);
  }
}

void LimitedDevice::End(bool idle) {
  const uint64_t s = (idle ? limits_.idle_ms : limits_.whole_ms) / 1000;
  const std::string span = std::to_string(s) + (s == 1 ? " second" : " seconds");
  why_ =
      idle ? "no key came for " + span : "the session's " + span + (s == 1 ? " is up" : " are up");
  why_ += done_ ? "; the application was saved" : "; the session ended";
  ended_ = true;
  sink_->RequestEnd(done_ ? 0 : limits_.code);
}

void LimitedDevice::Release() {
  // The session's time bounds its end too: a terminal that stopped reading is not waited for
  // past it (a little is left for the hand-back itself).
  if (limits_.whole_ms != 0) {
    const uint64_t spent = now_() - start_ms_;
    constexpr uint64_t kLeastMs = 300;
    display_.BoundRelease(static_cast<unsigned>(
        std::max(kLeastMs, spent < limits_.whole_ms ? limits_.whole_ms - spent : 0)));
  }
  // The line that says why goes below the screen, on a line of its own.
  if (!why_.empty()) display_.EndBelow();
  display_.Release();
  if (!why_.empty() && told_) told_(std::exchange(why_, {}));
}

}  // namespace appform
