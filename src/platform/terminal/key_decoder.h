// The key decoder: terminal input bytes to PC key codes (a character code, or 0 and a scan code).
// It never reads a clock: the caller feeds the bytes and tells it how much time has passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pc/text_model.h"

namespace appform {

// An answer of the terminal to a query, told from keys by its form (no key has these forms).
struct TermReply {
  enum class Kind {
    kDeviceAttributes,           // DA1: the fence
    kSecondaryDeviceAttributes,  // DA2: which terminal (or multiplexer) it is
    kModeReport,
    kStatusString,
    kPaletteColour
  };
  Kind kind = Kind::kDeviceAttributes;
  int mode = 0;  // kModeReport: the private mode asked about
  // kModeReport: 0 not recognised, 1 set, 2 reset, 3 always set, 4 always reset.
  // kSecondaryDeviceAttributes: the terminal's type, its first number (83 screen, 84 tmux).
  int value = 0;
  int index = -1;         // kPaletteColour: the entry, -1 when the answer names none (tmux 3.3)
  Rgb8 colour;            // kPaletteColour
  bool valid = false;     // kStatusString: the terminal knew the setting ("1$r")
  std::string_view text;  // kStatusString: the setting as answered, after "$r"
};

class KeyDecoder {
 public:
  // A lone ESC is only told from the start of a sequence (or an Alt+key) by the quiet after it.
  // The wait is re-armed by every byte of a sequence that is still incomplete.
  static constexpr unsigned kEscTimeoutMs = 35;
  // Longest parameter string taken (a terminal's device attributes run to some 40 bytes);
  // anything longer is no key and no answer, and is dropped.
  static constexpr int kMaxParams = 64;
  // A terminal's answer may arrive torn across reads; once its form is known (a private CSI, a
  // string) the wait for the rest is longer, so that its tail never reads as typed keys.
  static constexpr unsigned kReplyTimeoutMs = 500;
  // Longest answer string taken; a longer one is read to its end and dropped.
  static constexpr int kMaxString = 128;

  class Output {
   public:
    virtual void Key(PcKey key) = 0;
    virtual void Break() = 0;    // Ctrl-C, the Ctrl-Break key
    virtual void Suspend() = 0;  // Ctrl-Z
    virtual void Reply(const TermReply&) {}

   protected:
    ~Output() = default;
  };

  void Feed(const uint8_t* bytes, size_t n, Output& out);
  void Feed(std::string_view bytes, Output& out) {
    Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
  }
  // `ms` milliseconds passed since the last call. Resolves a held sequence that has timed out.
  void Elapse(unsigned ms, Output& out);

  // While on, ESC P and ESC ] start an answer string (DCS, OSC) instead of being Alt+P and Alt+]:
  // the device switches it on while answers to its queries may still come.
  void ExpectStrings(bool on) { expect_strings_ = on; }

  // True while an incomplete sequence is held.
  bool Pending() const { return state_ != State::kGround; }
  // Milliseconds until a held sequence times out; -1 when nothing is held.
  int MsUntilTimeout() const;

 private:
  enum class State {
    kGround,
    kEsc,
    kCsi,
    kCsiLinux,
    kSs3,
    kCsiDiscard,
    kUtf8,
    kString,     // DCS or OSC: up to ST or BEL
    kStringEsc,  // an ESC inside one: ST when '\\' follows
    kMouseX10,   // CSI M: three raw bytes of a mouse report follow, whatever their values
  };

  // Takes one byte; false when the byte ended the state without being used and must be taken
  // again from the state that is now current.
  bool Step(uint8_t b, Output& out);
  void Ground(uint8_t b, Output& out);
  bool AfterEsc(uint8_t b, Output& out);
  void AltKey(uint8_t b, Output& out);
  void FinishCsi(uint8_t final_byte, Output& out);
  void FinishSs3(uint8_t final_byte, Output& out);
  bool FinishReplyCsi(uint8_t final_byte, Output& out);
  void FinishString(Output& out);
  unsigned TimeoutMs() const;
  void Utf8Done(Output& out);
  void Reset();
  void TimeOut(Output& out);

  State state_ = State::kGround;
  bool alt_ = false;        // an ESC came before this sequence's own ESC (Alt + sequence)
  bool drop_char_ = false;  // the character being read came with Alt and has no PC code
  char params_[kMaxParams] = {};
  int nparams_ = 0;
  int mouse_left_ = 0;  // kMouseX10: payload bytes still to come
  char32_t cp_ = 0;
  int utf8_need_ = 0;
  char32_t utf8_min_ = 0;
  unsigned idle_ms_ = 0;
  bool dollar_ = false;  // a '$' came after a private CSI's parameters (DECRPM)
  bool expect_strings_ = false;
  uint8_t string_kind_ = 0;  // 'P' (DCS) or ']' (OSC)
  char string_[kMaxString] = {};
  int nstring_ = 0;
  bool string_overflow_ = false;
};

}  // namespace appform
