// How a device answers a key poll in a tight loop: free at first, so keys are taken up at once,
// then with a short wait, so a loop with nothing else to do does not keep a core busy.
#pragma once

namespace appform {

class PollBackoff {
 public:
  static constexpr int kFreePolls = 64;
  static constexpr unsigned kWaitMs = 2;

  // Called after a poll that found nothing; returns how long to wait before answering.
  unsigned OnEmptyPoll() { return ++empty_polls_ > kFreePolls ? kWaitMs : 0; }
  // Called when a key arrived or time passed otherwise.
  void Reset() { empty_polls_ = 0; }

 private:
  int empty_polls_ = 0;
};

}  // namespace appform
