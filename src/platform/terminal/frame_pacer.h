// The terminal writer's decisions, apart from its I/O: when the newest frame may go onto the
// wire, when the writer must look again, what the start-up questioning is waiting for, how a way
// out ends. Events in (a frame ready, bytes taken, a write refused, an answer, a cut, the time),
// decisions out ("send now", "wake me in n ms"); it owns no descriptor and reads no clock, so its
// tests are scripts of events on virtual time.
//
// The rules it keeps:
// - A frame once begun is finished (but on a cut); while one is on the wire, newer frames only
//   change the model, and once it is out the difference to the newest follows: the backlog is
//   one frame.
// - A terminal that answered DA1 gets a DA1 after each frame as a probe. The next frame goes
//   only while few probes and few bytes are unanswered, and no more than the link holds at full
//   speed (its shortest round trip at its fastest pace, both read off the answers), so that what
//   waits in buffers out of sight (a pty's, ssh's, a slow line's) stays about a round trip.
// - A terminal that never answered is paced by what it takes: a refused write says its queue is
//   full, what it takes meanwhile how fast the line drains; the next frame waits until little is
//   left.
// - A frame whose cells leave the cursor's row and whose bytes take more than a few
//   milliseconds to arrive hides the cursor while it travels.
// - At the end, one more probe closes the ones out, and its answer is waited for as long as the
//   link needs to bring back what is in flight, so that no answer reaches the shell.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

namespace appform {

// Where the terminal never answered a probe, the writer's view of its queue: a write refused says
// the queue is full, and what is taken while writes are refused is what the line carries. From
// the two, how much still waits. A line that never refuses (fast, or buffered beyond: ssh) is not
// paced.
class QueueModel {
 public:
  void Wrote(uint64_t now, size_t n);
  void Refused(uint64_t now);
  // The frame went out whole: the time it was refused for tells the line's rate.
  void Done(uint64_t now);
  // Bytes a millisecond, 0 while unknown.
  double Rate() const { return total_ms_ >= 300 ? total_bytes_ / total_ms_ : 0; }
  // Milliseconds until what waits is small (a twentieth of a second's worth); 0 when it is now
  // or the rate is not known.
  int MsUntilSmall(uint64_t now);

 private:
  void Decay(uint64_t now);
  bool refused_ever_ = false;
  size_t before_refusal_ = 0;
  double capacity_ = 0;
  bool refused_ = false;  // since a write was refused, the frame has not gone out whole
  uint64_t refused_ms_ = 0;
  size_t paced_bytes_ = 0;
  double total_bytes_ = 0;
  double total_ms_ = 0;
  double queue_ = 0;
  uint64_t queue_ms_ = 0;
};

class FramePacer {
 public:
  // The probe after each frame, and the one that closes them at the end where the terminal
  // answers DA2 in its own form: that answer cannot be mistaken for a probe's, so the end knows
  // when the last is in even where a cut dropped probes still queued.
  static constexpr std::string_view kProbe = "\x1b[c";
  static constexpr std::string_view kClosingProbe = "\x1b[>c";
  static constexpr size_t kProbeWindow = 4;
  static constexpr size_t kInFlightBytes = 1024;
  // An answer not back by then is taken as lost (the terminal answered DA1 before).
  static constexpr uint64_t kProbeLostMs = 30000;
  // Answers that miss the fence's wait may still come (a far link): they are used until the
  // fence's own answer has come, for this long at most.
  static constexpr uint64_t kLateAnswersMs = 30000;
  // Bytes that take longer than this to arrive are a frame the cursor is hidden for.
  static constexpr double kCursorHideMs = 5;
  // A link at least this fast (bytes a millisecond) shows a frame at once: after a cut it still
  // gets the frames of the program's last moments, and its queue is not dropped.
  static constexpr double kFastBytesPerMs = 100;
  // The end waits at most this long: for the last frame to go out, then for the last answer.
  static constexpr int kLongestEndMs = 5000;
  // A probe's answer is about this long (xterm's DA1 is 38 bytes, its DA2 some 15).
  static constexpr size_t kAnswerBytes = 40;

  // The start-up questioning: the queries went out with a fence (DA1) last. The fence's wait is
  // kAsked; once it has run out, answers are still taken in (kLate) until the fence comes
  // (kAnswered) or their time runs out (kClosed).
  enum class Questions { kNone, kAsked, kLate, kAnswered, kClosed };

  // --- Events ------------------------------------------------------------------------------

  void Asked(uint64_t now);
  void FenceWaitOver(uint64_t now);
  // True once, when the late answers' time has run out (kLate becomes kClosed).
  bool LateAnswersExpired(uint64_t now);
  // The start-up answers said the terminal answers DA2 in its own form.
  void AnswersDa2() { answers_da2_ = true; }
  // A DA1 answer came. What it was: the fence's (the start-up answers are in), a probe's, or
  // nothing awaited.
  enum class Da1 { kFence, kProbe, kUnasked };
  Da1 Da1Answered(uint64_t now);
  // A DA2 answer came: the closing probe's, once the end has sent it.
  void Da2Answered(uint64_t now);

  // The model changed; and when the picture must be painted whole again.
  void Presented() { have_frame_ = dirty_ = true; }
  void RepaintDue() { repaint_due_ = true; }
  // The newest frame went onto the wire: `bytes` of it, whether it opened a synchronized-output
  // bracket, and when blinking next changes the picture it left (UINT64_MAX: nothing blinks).
  // True when a probe (kProbe) is to follow it on the wire.
  bool FrameSent(uint64_t now, size_t bytes, bool opens_bracket, uint64_t next_blink_ms);
  // Bytes that are no frame (set-up, queries, a palette entry put back) went onto the wire.
  void Queued(size_t bytes) { wire_left_ += bytes; }
  // The terminal took `n` bytes of the wire; refused what was left.
  void Wrote(uint64_t now, size_t n);
  void Refused(uint64_t now);
  // What the wire held is gone unsent (a cut, or the terminal went away).
  void WireDropped(uint64_t now);
  // The program ends by Ctrl-C, a signal or a hang-up: nothing under way is finished, and until
  // the end only a link fast enough to show a frame at once gets more.
  void Cut() { cut_ = true; }

  // --- Decisions ---------------------------------------------------------------------------

  Questions questions() const { return questions_; }
  // The start-up queries may still be answered: their answers are recognised torn anywhere
  // (never typed) and used.
  bool TakesStartUpAnswers() const {
    return questions_ == Questions::kAsked || questions_ == Questions::kLate;
  }
  bool probing() const { return probing_; }
  bool probes_out() const { return !probes_.empty(); }
  bool cut() const { return cut_; }
  // The link is known to be slow: what waits in the terminal's queue takes long to show. A cut
  // then drops it (tcflush), where that costs no probe's answer that the end would wait for.
  bool FlushOnCut() const;
  bool wire_empty() const { return wire_left_ == 0; }
  // A frame is due: presented and not sent, a repaint, or a blink phase.
  bool FrameDue(uint64_t now) const {
    return have_frame_ && (dirty_ || repaint_due_ || next_blink_ms_ <= now);
  }
  // The newest frame goes onto the wire now, with a probe after it where probing().
  bool SendNow(uint64_t now);
  // How long the writer may wait before it must look again; -1 for as long as it likes (input,
  // a signal or the wire's readiness still wake it).
  int WakeInMs(uint64_t now);
  // Frames of more bytes than this that move the cursor off its row hide it while they travel;
  // 0: never (the link's pace is not known, or it is fast).
  size_t HideCursorOver() const;

  // A frame's bytes are on their way with a synchronized-output bracket open: a hand-back from a
  // signal handler must close it. Lock-free; the guard reads it through this atomic.
  const std::atomic<bool>& frame_open() const { return frame_open_; }

  // The end (or a suspend) begins: no more frames go but the last, and no probe after it.
  void EndBegins() { ending_ = true; }
  // The closing probe to send after the hand-back (empty when the terminal is not probed); then
  // Closing, with the bytes on the wire ahead of it; and how long to wait for its answer: as
  // long as the bytes in flight need at the link's pace plus its round trip, at most `left_ms`.
  std::string_view ClosingProbe() const;
  void Closing(uint64_t now, size_t ahead);
  int EndAnswerWaitMs(int left_ms) const;
  // The closing probe has gone onto the wire; and its answer is in (and with it every answer
  // before it that will come).
  bool Closing() const { return closing_; }
  bool Closed() const { return closing_ && closed_; }
  // After the end: the probes forgotten, ready to take the terminal again (a resume).
  void Reopen();

 private:
  bool WindowOpen(uint64_t now);
  void LearnLink(uint64_t now, uint64_t sent_ms, size_t bytes);
  double Pace() const;  // bytes a millisecond, 0 while unknown

  Questions questions_ = Questions::kNone;
  uint64_t late_until_ms_ = 0;
  bool answers_da2_ = false;

  bool have_frame_ = false;
  bool dirty_ = false;
  bool repaint_due_ = false;
  uint64_t next_blink_ms_ = UINT64_MAX;
  size_t wire_left_ = 0;
  size_t to_probe_end_ = 0;  // bytes of the wire up to the end of a probe not yet written
  bool cut_ = false;
  std::atomic<bool> frame_open_{false};

  struct Probe {
    uint64_t sent_ms;
    size_t bytes;  // of the frame before it
  };
  bool probing_ = false;  // the terminal answers DA1
  std::deque<Probe> probes_;
  // What the answers tell of the link: the shortest round trip, and the fastest pace at which
  // it delivered a frame. Their product is what it holds in flight at full speed.
  uint64_t shortest_trip_ms_ = UINT64_MAX;
  double bytes_per_ms_ = 0;
  uint64_t last_answer_ms_ = 0;
  // The paces of the last few large frames: the slowest says how long a frame takes to arrive
  // once a link's burst allowance (ssh's window, a relay's buffer) is spent. Small frames are
  // left out: their answers time the trip, not the line.
  static constexpr size_t kLargeFrameBytes = 256;
  std::array<double, 8> large_paces_{};
  size_t large_paces_seen_ = 0;
  QueueModel queue_;  // for a terminal that is not probed

  bool ending_ = false;
  bool closing_ = false;
  bool closing_da2_ = false;  // the closing probe is DA2
  bool closed_ = false;
  size_t closing_bytes_ = 0;  // what travels ahead of the closing probe's answer
};

}  // namespace appform
