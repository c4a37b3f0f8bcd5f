// The key decoder: terminal input bytes to PC key codes (a character code, or 0 and a scan code).
// It never reads a clock: the caller feeds the bytes and tells it how much time has passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pc/text_model.h"

namespace appform {

class KeyDecoder {
 public:
  // A lone ESC is only told from the start of a sequence (or an Alt+key) by the quiet after it.
  // The wait is re-armed by every byte of a sequence that is still incomplete.
  static constexpr unsigned kEscTimeoutMs = 35;
  // Longest parameter string a key sequence carries; anything longer is no key and is dropped.
  static constexpr int kMaxParams = 16;

  class Output {
   public:
    virtual void Key(PcKey key) = 0;
    virtual void Break() = 0;    // Ctrl-C, the Ctrl-Break key
    virtual void Suspend() = 0;  // Ctrl-Z

   protected:
    ~Output() = default;
  };

  void Feed(const uint8_t* bytes, size_t n, Output& out);
  void Feed(std::string_view bytes, Output& out) {
    Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
  }
  // `ms` milliseconds passed since the last call. Resolves a held sequence that has timed out.
  void Elapse(unsigned ms, Output& out);

  // True while an incomplete sequence is held.
  bool Pending() const { return state_ != State::kGround; }
  // Milliseconds until a held sequence times out; -1 when nothing is held.
  int MsUntilTimeout() const;

 private:
  enum class State { kGround, kEsc, kCsi, kCsiLinux, kSs3, kCsiDiscard, kUtf8 };

  // Takes one byte; false when the byte ended the state without being used and must be taken
  // again from the state that is now current.
  bool Step(uint8_t b, Output& out);
  void Ground(uint8_t b, Output& out);
  bool AfterEsc(uint8_t b, Output& out);
  void AltKey(uint8_t b, Output& out);
  void FinishCsi(uint8_t final_byte, Output& out);
  void FinishSs3(uint8_t final_byte, Output& out);
  void Utf8Done(Output& out);
  void Reset();
  void TimeOut(Output& out);

  State state_ = State::kGround;
  bool alt_ = false;        // an ESC came before this sequence's own ESC (Alt + sequence)
  bool drop_char_ = false;  // the character being read came with Alt and has no PC code
  char params_[kMaxParams] = {};
  int nparams_ = 0;
  char32_t cp_ = 0;
  int utf8_need_ = 0;
  char32_t utf8_min_ = 0;
  unsigned idle_ms_ = 0;
};

}  // namespace appform
