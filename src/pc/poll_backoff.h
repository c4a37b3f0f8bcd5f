// How a device answers a key poll in a tight loop: free at first, so keys are taken up at once,
// then with a short wait, and a longer one once the loop has idled for a while, so a loop with
// nothing else to do does not keep a core busy. A device ends every wait at once on a key.
#pragma once

namespace appform {

class PollBackoff {
 public:
  static constexpr int kFreePolls = 64;
  static constexpr unsigned kWaitMs = 2;
  static constexpr int kLongIdleAfterWaits = 100;
  static constexpr unsigned kLongWaitMs = 10;

  // Called after a poll that found nothing; returns how long the device may wait for a key
  // before it answers the next poll.
  unsigned OnEmptyPoll() {
    if (++empty_polls_ <= kFreePolls) return 0;
    return empty_polls_ > kFreePolls + kLongIdleAfterWaits ? kLongWaitMs : kWaitMs;
  }
  // Called when a key arrived or time passed otherwise.
  void Reset() { empty_polls_ = 0; }

 private:
  int empty_polls_ = 0;
};

}  // namespace appform
