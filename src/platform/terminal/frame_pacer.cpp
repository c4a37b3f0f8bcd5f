// The writer's decisions. Times are the device's clock in milliseconds; nothing here waits.
#include "platform/terminal/frame_pacer.h"

#include <algorithm>

namespace appform {

void QueueModel::Wrote(uint64_t now, size_t n) {
  Decay(now);
  if (!refused_ever_) before_refusal_ += n;
  if (refused_) {
    // Taken while writes are refused: the queue drained that much and is full again.
    paced_bytes_ += n;
    queue_ = capacity_;
  } else {
    queue_ += static_cast<double>(n);
  }
}

void QueueModel::Refused(uint64_t now) {
  if (!refused_ever_) {
    refused_ever_ = true;
    capacity_ = static_cast<double>(std::clamp<size_t>(before_refusal_, 1024, 1 << 16));
  }
  if (!refused_) {
    refused_ = true;
    refused_ms_ = now;
    paced_bytes_ = 0;
  }
  queue_ = capacity_;
  queue_ms_ = now;
}

void QueueModel::Done(uint64_t now) {
  if (!refused_) return;
  refused_ = false;
  total_bytes_ += static_cast<double>(paced_bytes_);
  total_ms_ += static_cast<double>(now - refused_ms_);
}

int QueueModel::MsUntilSmall(uint64_t now) {
  const double rate = Rate();
  if (rate <= 0) return 0;
  Decay(now);
  const double small = std::max(64.0, rate * 1000 / 20);
  return queue_ <= small ? 0 : static_cast<int>((queue_ - small) / rate) + 1;
}

void QueueModel::Decay(uint64_t now) {
  const double rate = Rate();
  if (rate > 0 && now > queue_ms_) {
    queue_ = std::max(0.0, queue_ - rate * static_cast<double>(now - queue_ms_));
  }
  queue_ms_ = now;
}

void FramePacer::Asked(uint64_t) {
  questions_ = Questions::kAsked;
}

void FramePacer::FenceWaitOver(uint64_t now) {
  if (questions_ != Questions::kAsked) return;
  questions_ = Questions::kLate;
  late_until_ms_ = now + kLateAnswersMs;
}

bool FramePacer::LateAnswersExpired(uint64_t now) {
  if (questions_ != Questions::kLate || now < late_until_ms_) return false;
  questions_ = Questions::kClosed;  // the fence never came: its answers are no longer awaited
  return true;
}

FramePacer::Da1 FramePacer::Da1Answered(uint64_t now) {
  if (!probes_.empty()) {  // probes go only once the fence was answered: this is one's answer
    const Probe answered = probes_.front();
    probes_.pop_front();
    LearnLink(now, answered.sent_ms, answered.bytes);
    if (closing_ && !closing_da2_ && probes_.empty()) closed_ = true;
    return Da1::kProbe;
  }
  if (!TakesStartUpAnswers()) return Da1::kUnasked;
  // Everything asked before the fence has been answered by now. (Its time is no round trip to
  // learn from: a terminal may answer a burst it has only begun to take.)
  questions_ = Questions::kAnswered;
  probing_ = true;
  return Da1::kFence;
}

void FramePacer::Da2Answered(uint64_t) {
  if (closing_ && closing_da2_) closed_ = true;
}

bool FramePacer::FrameSent(uint64_t now, size_t bytes, bool opens_bracket, uint64_t next_blink_ms) {
  const bool probe = probing_ && bytes > 0 && !ending_;
  wire_left_ += bytes + (probe ? kProbe.size() : 0);
  if (probe) {
    probes_.push_back({now, bytes});
    to_probe_end_ = wire_left_;
  }
  if (opens_bracket) frame_open_.store(true, std::memory_order_release);
  dirty_ = repaint_due_ = false;
  next_blink_ms_ = next_blink_ms;
  return probe;
}

void FramePacer::Wrote(uint64_t now, size_t n) {
  wire_left_ -= std::min(n, wire_left_);
  to_probe_end_ -= std::min(n, to_probe_end_);
  queue_.Wrote(now, n);
  if (wire_left_ == 0) {
    queue_.Done(now);
    frame_open_.store(false, std::memory_order_release);  // the frame's bracket is closed too
  }
}

void FramePacer::Refused(uint64_t now) {
  queue_.Refused(now);
}

void FramePacer::WireDropped(uint64_t) {
  // A probe dropped unsent is never answered: the end does not wait for it.
  if (to_probe_end_ > 0 && !probes_.empty()) probes_.pop_back();
  to_probe_end_ = 0;
  wire_left_ = 0;
  frame_open_.store(false, std::memory_order_release);
}

bool FramePacer::WindowOpen(uint64_t now) {
  if (!probing_) return queue_.MsUntilSmall(now) == 0;
  if (probes_.empty()) return true;
  if (now - probes_.front().sent_ms >= kProbeLostMs) {
    probes_.clear();
    return true;
  }
  size_t in_flight = 0;
  for (const Probe& p : probes_) in_flight += p.bytes;
  // More in flight than the link holds while it carries output at full speed would wait in a
  // queue out of sight: the screen would fall behind by that much more than a round trip.
  double holds = kInFlightBytes;
  if (shortest_trip_ms_ != UINT64_MAX && bytes_per_ms_ > 0) {
    holds = std::min(holds, bytes_per_ms_ * static_cast<double>(shortest_trip_ms_));
  }
  return probes_.size() < kProbeWindow && static_cast<double>(in_flight) < holds;
}

bool FramePacer::SendNow(uint64_t now) {
  if (cut_ && Pace() > 0 && Pace() < kFastBytesPerMs) return false;
  return !ending_ && wire_empty() && FrameDue(now) && WindowOpen(now);
}

bool FramePacer::FlushOnCut() const {
  const bool slow = Pace() > 0 && Pace() < kFastBytesPerMs;
  return slow && (!probing_ || answers_da2_);
}

int FramePacer::WakeInMs(uint64_t now) {
  int wait = -1;
  auto limit_at = [&](uint64_t at) {
    const int ms = at > now ? static_cast<int>(std::min<uint64_t>(at - now, INT32_MAX)) : 0;
    if (wait < 0 || ms < wait) wait = ms;
  };
  // A blink phase due while the wire is busy, or while the probes say the terminal is behind,
  // waits like any other frame: for the wire, an answer or the queue to drain, which wake the
  // writer anyway. Waking for it meanwhile would only spin.
  if (have_frame_ && next_blink_ms_ != UINT64_MAX && wire_empty() && WindowOpen(now)) {
    limit_at(next_blink_ms_);
  }
  if (!probes_.empty() && FrameDue(now)) limit_at(probes_.front().sent_ms + kProbeLostMs);
  if (!probing_ && wire_empty() && FrameDue(now)) {
    limit_at(now + static_cast<uint64_t>(queue_.MsUntilSmall(now)));
  }
  if (questions_ == Questions::kLate) limit_at(late_until_ms_);
  return wait;
}

double FramePacer::Pace() const {
  return probing_ ? bytes_per_ms_ : queue_.Rate();
}

size_t FramePacer::HideCursorOver() const {
  // A frame's bytes beyond a burst allowance arrive at the line's sustained pace: judged by the
  // slowest of the last large frames where there are any.
  double pace = Pace();
  if (probing_ && large_paces_seen_ > 0) {
    const size_t n = std::min(large_paces_seen_, large_paces_.size());
    pace = *std::min_element(large_paces_.begin(),
                             large_paces_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  if (pace <= 0) return 0;
  return std::max<size_t>(1, static_cast<size_t>(pace * kCursorHideMs));
}

void FramePacer::LearnLink(uint64_t now, uint64_t sent_ms, size_t bytes) {
  shortest_trip_ms_ = std::min(shortest_trip_ms_, now - sent_ms);
  // The frame's bytes were delivered after it went out, and after the answer before it (the link
  // carried that one first): a pace no faster than the link's.
  const uint64_t from = std::max(sent_ms, last_answer_ms_);
  if (now > from && bytes > 0) {
    const double pace =
        static_cast<double>(bytes + kProbe.size()) / static_cast<double>(now - from);
    bytes_per_ms_ = std::max(bytes_per_ms_, pace);
    if (bytes >= kLargeFrameBytes) large_paces_[large_paces_seen_++ % large_paces_.size()] = pace;
  }
  last_answer_ms_ = now;
}

std::string_view FramePacer::ClosingProbe() const {
  if (!probing_) return {};
  return answers_da2_ ? kClosingProbe : kProbe;
}

void FramePacer::Closing(uint64_t now, size_t ahead) {
  if (!probing_) return;
  closing_ = true;
  closing_da2_ = answers_da2_;
  closed_ = false;
  closing_bytes_ = ahead;
  // A closing DA1 is counted among the probes: its answer is the last of theirs.
  if (!closing_da2_) probes_.push_back({now, ahead});
}

int FramePacer::EndAnswerWaitMs(int left_ms) const {
  if (!closing_ || left_ms <= 0) return 0;
  // The wait ends at once when the answer comes: its bound matters only where the answer does
  // not come (the terminal stopped answering, another reader of the terminal took it).
  // What travels ahead of the last answer: the frames still unanswered, the hand-back, and each
  // answer on the way back over the same line.
  size_t in_flight = closing_da2_ ? closing_bytes_ + kClosingProbe.size() + kAnswerBytes : 0;
  for (const Probe& p : probes_) in_flight += p.bytes + kProbe.size() + kAnswerBytes;
  if (shortest_trip_ms_ == UINT64_MAX || bytes_per_ms_ <= 0) return left_ms;
  // Half again to spare, and never less than 750 ms: a busy terminal answers late.
  constexpr int kLeastMs = 750;
  const double need = 1.5 * (static_cast<double>(shortest_trip_ms_) +
                             static_cast<double>(in_flight) / bytes_per_ms_) +
                      50;
  return std::min(left_ms, std::max(kLeastMs, static_cast<int>(std::min(need, 1e9))));
}

void FramePacer::Reopen() {
  probes_.clear();
  to_probe_end_ = 0;
  ending_ = closing_ = closed_ = false;
  closing_bytes_ = 0;
  wire_left_ = 0;
  frame_open_.store(false, std::memory_order_release);
}

}  // namespace appform
