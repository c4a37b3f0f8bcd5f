// The narrow interface between the console and whatever shows it and feeds it keys: the
// terminal device in the program, the headless device in tests.
#pragma once

#include "pc/text_model.h"

namespace appform {

// Where a device delivers what the user typed: the keyboard BIOS buffer and the break flag.
class KeySink {
 public:
  virtual void PushKey(PcKey key) = 0;
  // Ctrl-Break: only sets the flag; the device also pushes the (0, 0) key that reads as 3.
  virtual void SetBreak() = 0;
  // The orderly exit with `code` is due (after SIGTERM, SIGHUP, SIGQUIT, a lost terminal, a
  // session's limit). Only noted: the device returns from its call soon after, and the console
  // ends the program from there, never from inside the device. The first one asked counts.
  virtual void RequestEnd(int code) = 0;

 protected:
  ~KeySink() = default;
};

class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;

  // Makes the display show the model as it stands now.
  virtual void Present(const TextScreen& screen, const Dac& dac) = 0;
  // Lets `ms` milliseconds pass without spinning, delivering keys that arrive meanwhile; returns
  // early once an end has been requested.
  virtual void Sleep(unsigned ms, KeySink& sink) = 0;
  // Delivers keys that have arrived. With `block` it waits until at least one key has been
  // delivered (or an end requested); without, it never waits for a key (but may back off when
  // polled in a tight loop).
  virtual void Poll(KeySink& sink, bool block) = 0;
  // Keeps the frame last presented in view until the user has seen it (a key, or closing the
  // window), for an ending whose last words must be read: a run-time error report. A
  // display that outlives the program (a terminal) keeps them anyway and returns at once.
  virtual void HoldFrame() {}
  // The display is where the program's standard output is seen, as on the PC's screen: a window
  // started from a desktop has no other. The run-time error report is written onto it too.
  virtual bool ShowsStandardOutput() const { return false; }
  // Hands the display back as it was found; the last frame presented stays visible. Idempotent.
  virtual void Release() = 0;
  // The hand-back waits for a display that stopped taking its output at most `ms` (a terminal
  // gets 5 s unless told less: what is left of a session's time), then gives back what it can.
  virtual void BoundRelease(unsigned /*ms*/) {}
  // The program writes a line of its own after the hand-back: the cursor is left at the start
  // of a line below the screen, not inside it.
  virtual void EndBelow() {}
};

}  // namespace appform
