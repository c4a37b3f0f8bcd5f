// The headless console device: virtual time, scripted keys, recorded frames.
#include "support/headless.h"

#include <algorithm>

namespace appform {

void HeadlessDevice::Key(uint64_t at_ms, PcKey key) {
  Scripted s{at_ms, key, false};
  // The search starts at next_, so a key scripted for a time already past still lands among the
  // undelivered ones and goes out at the next delivery. Equal times keep their scripting order:
  // with 100 and 200 pending, another 100 goes between them.
  auto pos = std::upper_bound(script_.begin() + static_cast<long>(next_), script_.end(), at_ms,
                              [](uint64_t t, const Scripted& e) { return t < e.at_ms; });
  script_.insert(pos, s);
}

void HeadlessDevice::Type(uint64_t at_ms, std::string_view text, unsigned gap_ms) {
  for (char c : text) {
    Char(at_ms, static_cast<uint8_t>(c));
    at_ms += gap_ms;
  }
}

void HeadlessDevice::Break(uint64_t at_ms) {
  Key(at_ms, {0, 0});
  // Mark the entry just inserted (the last one at that time) as a break.
  for (size_t i = script_.size(); i-- > next_;) {
    if (script_[i].at_ms == at_ms && script_[i].key.code == 0 && script_[i].key.scan == 0) {
      script_[i].is_break = true;
      break;
    }
  }
}

bool HeadlessDevice::Deliver(KeySink& sink) {
  bool any = false;
  while (next_ < script_.size() && script_[next_].at_ms <= now_ms_) {
    const Scripted& s = script_[next_++];
    if (s.is_break) sink.SetBreak();
    sink.PushKey(s.key);
    any = true;
  }
  if (any) backoff_.Reset();
  return any;
}

void HeadlessDevice::Advance(uint64_t ms) {
  now_ms_ += ms;
  // Landing exactly on the deadline is still allowed; the exception carries the time already moved
  // past it.
  if (now_ms_ > deadline_ms_) throw HeadlessScriptEnd{now_ms_};
}

void HeadlessDevice::Present(const TextScreen& screen, const Dac& dac) {
  ++presents_;
  if (record_frames_) {
    // Only cells and palette entries count, so a frame that differs just in cursor position or
    // current attribute is not recorded.
    const bool same = !frames_.empty() && frames_.back().screen.cells == screen.cells &&
                      frames_.back().dac.entry == dac.entry;
    if (!same) frames_.push_back(Frame{now_ms_, screen, dac});
  }
  if (on_present) on_present(now_ms_, screen, dac);
}

void HeadlessDevice::Sleep(unsigned ms, KeySink& sink) {
  // Runs before the clock moves, so a key it scripts within this sleep is still delivered at the
  // end.
  if (on_sleep) on_sleep(ms);
  slept_ms_ += ms;
  Advance(ms);
  backoff_.Reset();
  Deliver(sink);
}

void HeadlessDevice::Poll(KeySink& sink, bool block) {
  if (Deliver(sink)) return;
  if (!block) {
    // A zero wait leaves the clock alone.
    if (unsigned wait = backoff_.OnEmptyPoll()) {
      // A busy key loop with nothing left to come is a program at rest.
      if (next_ >= script_.size()) throw HeadlessScriptEnd{now_ms_};
      Advance(wait);
      Deliver(sink);
    }
    return;
  }
  if (next_ >= script_.size()) throw HeadlessScriptEnd{now_ms_};
  // Cannot underflow, since Deliver found nothing due: at 300 with the next key at 450, the clock
  // moves 150.
  Advance(script_[next_].at_ms - now_ms_);
  Deliver(sink);
}

}  // namespace appform
