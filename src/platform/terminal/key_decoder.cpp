// The key decoder: a small state machine over the terminal's byte forms, with the keys and their
// PC scan codes in tables.
//
// Key forms taken (keypad transmit mode is on where terminfo has it, so both the normal and the
// application forms arrive):
//   CSI A..D, H, F             xterm, VT220 arrows, Home, End;   CSI 1;m A  with modifiers
//   SS3 A..D, H, F, P..S       xterm application forms, F1-F4;   SS3 m P    (Konsole)
//   CSI n ~, CSI n;m ~         VT220, xterm, Linux console, tmux: Home 1, Ins 2, Del 3, End 4,
//                              PgUp 5, PgDn 6, F1-F12 11..24 (gaps at 16 and 22)
//   CSI n ^  $  @              rxvt: Ctrl, Shift, Ctrl+Shift;  CSI 7~ / 8~ Home / End
//   CSI a..d, SS3 a..d         rxvt: Shift and Ctrl arrows
//   CSI [ A..E                 Linux console F1-F5
//   ESC key, ESC ESC sequence  Alt
// Answers to the start-up queries are replies, never keys: DA1 (CSI ? ... c), DA2 (CSI > ... c),
// DECRPM (CSI ? n ; v $ y), and, while answers are expected, the strings DCS ... ST (DECRQSS)
// and OSC 4 ... ST or BEL. Mouse reports are no keys either: SGR and rxvt forms end like any
// CSI and are dropped; an X10 report (CSI M and three raw bytes of any value) is dropped whole.
#include "platform/terminal/key_decoder.h"

#include <array>

#include "pc/cp437.h"
#include "pc/key_forms.h"

namespace appform {
namespace {

constexpr uint8_t kEsc = 0x1B;

enum Mod : uint8_t { kShift = 1, kAlt = 2, kCtrl = 4 };

using Key = ExtKey;

struct FinalKey {
  uint8_t final_byte;
  Key key;
  uint8_t mods;  // modifiers the form itself stands for
};

// CSI [1;m] X
constexpr FinalKey kCsiFinal[] = {
    {'A', Key::kUp, 0},        {'B', Key::kDown, 0},       {'C', Key::kRight, 0},
    {'D', Key::kLeft, 0},      {'H', Key::kHome, 0},       {'F', Key::kEnd, 0},
    {'E', Key::kCenter, 0},  // xterm keypad 5
    {'G', Key::kCenter, 0},  // Linux console, PuTTY keypad 5
    {'P', Key::kF1, 0},        {'Q', Key::kF2, 0},         {'R', Key::kF3, 0},
    {'S', Key::kF4, 0},        {'Z', Key::kBackTab, 0},    {'a', Key::kUp, kShift},
    {'b', Key::kDown, kShift}, {'c', Key::kRight, kShift},  // rxvt
    {'d', Key::kLeft, kShift},
};

// SS3 [m] X
constexpr FinalKey kSs3Final[] = {
    {'A', Key::kUp, 0},       {'B', Key::kDown, 0},      {'C', Key::kRight, 0},
    {'D', Key::kLeft, 0},     {'H', Key::kHome, 0},      {'F', Key::kEnd, 0},
    {'E', Key::kCenter, 0},   {'P', Key::kF1, 0},        {'Q', Key::kF2, 0},
    {'R', Key::kF3, 0},       {'S', Key::kF4, 0},        {'a', Key::kUp, kCtrl},
    {'b', Key::kDown, kCtrl}, {'c', Key::kRight, kCtrl},  // rxvt
    {'d', Key::kLeft, kCtrl},
};

// SS3 X from an application keypad: the character the key types.
struct KeypadChar {
  uint8_t final_byte;
  uint8_t code;
};
constexpr KeypadChar kSs3Keypad[] = {
    {'M', 13},  {'X', '='}, {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'},
    {'n', '.'}, {'o', '/'}, {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'},
    {'t', '4'}, {'u', '5'}, {'v', '6'}, {'w', '7'}, {'x', '8'}, {'y', '9'},
};

struct TildeKey {
  uint8_t number;
  Key key;
  uint8_t mods;
};

// CSI n ~ (and rxvt's n ^, n $, n @)
constexpr TildeKey kTilde[] = {
    {1, Key::kHome, 0},  // VT220 Find; Linux console, screen, tmux Home
    {2, Key::kIns, 0},
    {3, Key::kDel, 0},
    {4, Key::kEnd, 0},  // VT220 Select; Linux console, screen, tmux End
    {5, Key::kPgUp, 0},
    {6, Key::kPgDn, 0},
    {7, Key::kHome, 0},  // rxvt
    {8, Key::kEnd, 0},   // rxvt
    {11, Key::kF1, 0},
    {12, Key::kF2, 0},
    {13, Key::kF3, 0},
    {14, Key::kF4, 0},
    {15, Key::kF5, 0},
    {17, Key::kF6, 0},
    {18, Key::kF7, 0},
    {19, Key::kF8, 0},
    {20, Key::kF9, 0},
    {21, Key::kF10, 0},
    {23, Key::kF11, 0},
    {24, Key::kF12, 0},
    // rxvt and the Linux console send Shift-F3..F10 as F13..F20 (Shift-F1/F2 collide with F11/F12)
    {25, Key::kF3, kShift},
    {26, Key::kF4, kShift},
    {28, Key::kF5, kShift},
    {29, Key::kF6, kShift},
    {31, Key::kF7, kShift},
    {32, Key::kF8, kShift},
    {33, Key::kF9, kShift},
    {34, Key::kF10, kShift},
};

constexpr uint8_t kScanAltBackspace = 14;
constexpr uint8_t kScanAltEnter = 28;
constexpr uint8_t kScanAltTab = 165;
constexpr uint8_t kScanCtrl2 = 3;  // Ctrl-@ / Ctrl-Space: the PC's Ctrl-2

bool IsFinal(uint8_t b) {
  return b >= 0x40 && b <= 0x7E;
}

void EmitKey(Key k, uint8_t mods, KeyDecoder::Output& out) {
  const uint8_t scan = ExtKeyScan(k, FormFor(mods & kShift, mods & kCtrl, mods & kAlt));
  if (scan != 0) out.Key({0, scan});
}

uint8_t ModsFromParameter(int m) {
  const int bits = m - 1;
  return static_cast<uint8_t>((bits & 1 ? kShift : 0) | (bits & 2 ? kAlt : 0) |
                              (bits & 4 ? kCtrl : 0) | (bits & 8 ? kAlt : 0));
}

}  // namespace

void KeyDecoder::Reset() {
  state_ = State::kGround;
  alt_ = false;
  drop_char_ = false;
  nparams_ = 0;
  mouse_left_ = 0;
  dollar_ = false;
  nstring_ = 0;
  string_overflow_ = false;
}

unsigned KeyDecoder::TimeoutMs() const {
  // Answers and mouse reports come whole from the terminal, torn only by the link.
  const bool reply =
      state_ == State::kString || state_ == State::kStringEsc || state_ == State::kMouseX10 ||
      (state_ == State::kCsi && nparams_ > 0 && (params_[0] == '?' || params_[0] == '>'));
  return reply ? kReplyTimeoutMs : kEscTimeoutMs;
}

void KeyDecoder::Feed(const uint8_t* bytes, size_t n, Output& out) {
  if (n == 0) return;
  idle_ms_ = 0;
  for (size_t i = 0; i < n; ++i) {
    // A byte that ends a state unused is taken again from the new one; Ground always takes it.
    while (!Step(bytes[i], out)) {
    }
  }
}

void KeyDecoder::Elapse(unsigned ms, Output& out) {
  if (state_ == State::kGround) return;
  idle_ms_ = idle_ms_ + ms < idle_ms_ ? ~0u : idle_ms_ + ms;
  if (idle_ms_ >= TimeoutMs()) TimeOut(out);
}

int KeyDecoder::MsUntilTimeout() const {
  if (state_ == State::kGround) return -1;
  const unsigned limit = TimeoutMs();
  return idle_ms_ >= limit ? 0 : static_cast<int>(limit - idle_ms_);
}

void KeyDecoder::TimeOut(Output& out) {
  const bool escape_first = alt_;  // ESC ESC ...: the first ESC was the Escape key
  const State s = state_;
  const int n = nparams_;
  Reset();
  if (escape_first) out.Key({27, 0});
  switch (s) {
    case State::kEsc:
      out.Key({27, 0});
      break;
    case State::kCsi:  // ESC [ and nothing after it: Alt+[
      if (n == 0) out.Key({0, kAltScan['[']});
      break;
    case State::kSs3:  // ESC O: Alt+Shift+O
      if (n == 0) out.Key({0, kAltScan['O']});
      break;
    default:  // a truncated sequence or character: dropped whole
      break;
  }
}

bool KeyDecoder::Step(uint8_t b, Output& out) {
  switch (state_) {
    case State::kGround:
      Ground(b, out);
      return true;

    case State::kEsc:
      return AfterEsc(b, out);

    case State::kCsi:
      if (b >= 0x30 && b <= 0x3F) {
        if (nparams_ == kMaxParams) {
          state_ = State::kCsiDiscard;
        } else {
          params_[nparams_++] = static_cast<char>(b);
        }
        return true;
      }
      if (b == '[' && nparams_ == 0) {
        state_ = State::kCsiLinux;
        return true;
      }
      if (b == 'M' && nparams_ == 0) {  // no key has this form: an X10 mouse report
        state_ = State::kMouseX10;
        mouse_left_ = 3;
        return true;
      }
      if (b == '$' && nparams_ > 0 && params_[0] == '?' && !dollar_) {
        dollar_ = true;  // DECRPM: CSI ? mode ; value $ y
        return true;
      }
      // rxvt ends Shift forms with '$', which ECMA-48 counts as an intermediate byte.
      if (IsFinal(b) || b == '$') {
        FinishCsi(b, out);
        return true;
      }
      if (b >= 0x20 && b <= 0x2F) {  // intermediates: no key has them
        state_ = State::kCsiDiscard;
        return true;
      }
      Reset();  // a control byte or a byte outside ASCII breaks the sequence
      return false;

    case State::kCsiLinux: {
      const bool alt = alt_;
      Reset();
      if (b >= 'A' && b <= 'E') {
        EmitKey(static_cast<Key>(static_cast<int>(Key::kF1) + (b - 'A')), alt ? kAlt : 0, out);
        return true;
      }
      // Anything else is no key: dropped, unless it is a control byte that starts afresh.
      return b >= 0x20 && b < 0x7F;
    }

    case State::kSs3:
      if (b >= '0' && b <= '9') {
        if (nparams_ == kMaxParams) {
          state_ = State::kCsiDiscard;
        } else {
          params_[nparams_++] = static_cast<char>(b);
        }
        return true;
      }
      if (IsFinal(b)) {
        FinishSs3(b, out);
        return true;
      }
      Reset();
      return false;

    case State::kCsiDiscard:
      if (IsFinal(b)) {
        Reset();
        return true;
      }
      if (b >= 0x20 && b <= 0x3F) return true;
      Reset();
      return false;

    case State::kString:
      if (b == kEsc) {
        state_ = State::kStringEsc;
        return true;
      }
      if (b == 0x07 && string_kind_ == ']') {  // BEL ends an OSC string too
        FinishString(out);
        return true;
      }
      if (b < 0x20 && b != '\t') {  // a control byte breaks it: dropped, the byte taken afresh
        Reset();
        return false;
      }
      if (nstring_ < kMaxString) {
        string_[nstring_++] = static_cast<char>(b);
      } else {
        string_overflow_ = true;
      }
      return true;

    case State::kStringEsc:
      if (b == '\\') {
        FinishString(out);
        return true;
      }
      // No ST: the string is dropped and the ESC starts afresh.
      Reset();
      state_ = State::kEsc;
      return false;

    case State::kMouseX10:  // button, column, row: any byte, ESC and Ctrl-C included
      if (--mouse_left_ == 0) Reset();
      return true;

    case State::kUtf8:
      if ((b & 0xC0) != 0x80) {  // the character was cut short: drop it, take b afresh
        Reset();
        return false;
      }
      cp_ = (cp_ << 6) | (b & 0x3F);
      if (--utf8_need_ == 0) Utf8Done(out);
      return true;
  }
  return true;
}

void KeyDecoder::Ground(uint8_t b, Output& out) {
  if (b < 0x80) {
    switch (b) {
      case kEsc:
        state_ = State::kEsc;
        alt_ = false;
        return;
      case 3:
        out.Break();
        return;
      case 26:
        out.Suspend();
        return;
      case 13:
        out.Key({13, 0});  // Enter; Ctrl-J (line feed) stays code 10, as on the PC
        return;
      case 8:
      case 0x7F:
        out.Key({8, 0});
        return;
      case 0:
        out.Key({0, kScanCtrl2});
        return;
      default:  // Tab, the other Ctrl+letters and printable ASCII are their own codes
        out.Key({b, 0});
        return;
    }
  }
  // UTF-8 lead bytes; stray continuation bytes, C0/C1 and F5..FF start nothing.
  if (b >= 0xC2 && b <= 0xDF) {
    utf8_need_ = 1;
    cp_ = b & 0x1F;
    utf8_min_ = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    utf8_need_ = 2;
    cp_ = b & 0x0F;
    utf8_min_ = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    utf8_need_ = 3;
    cp_ = b & 0x07;
    utf8_min_ = 0x10000;
  } else {
    drop_char_ = false;
    return;
  }
  state_ = State::kUtf8;
}

void KeyDecoder::Utf8Done(Output& out) {
  const char32_t cp = cp_;
  const bool drop = drop_char_ || cp < utf8_min_ || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF);
  Reset();
  if (drop) return;
  const int code = UnicodeToCp437(cp);
  // The glyph forms of the control codes (♪ is 13, ← is 27, ...) would read as Enter, Escape and
  // the like, so a typed or pasted ♪ is dropped rather than taken as a key it does not show.
  if (code >= 32) out.Key({static_cast<uint8_t>(code), 0});
}

bool KeyDecoder::AfterEsc(uint8_t b, Output& out) {
  if (b == kEsc) {
    if (alt_) out.Key({27, 0});  // ESC ESC ESC: the oldest one was the Escape key
    alt_ = true;
    return true;
  }
  if (b == '[' || b == 'O') {
    state_ = b == '[' ? State::kCsi : State::kSs3;
    nparams_ = 0;
    return true;
  }
  if (expect_strings_ && !alt_ && (b == 'P' || b == ']')) {
    state_ = State::kString;
    string_kind_ = b;
    nstring_ = 0;
    string_overflow_ = false;
    return true;
  }
  // ESC ESC x: the first ESC is the Escape key, ESC x is Alt+x.
  if (alt_) out.Key({27, 0});
  Reset();
  AltKey(b, out);
  return true;
}

void KeyDecoder::AltKey(uint8_t b, Output& out) {
  if (b >= 0x20 && b < 0x7F) {
    if (kAltScan[b] != 0) out.Key({0, kAltScan[b]});
    return;
  }
  switch (b) {
    case 0x7F:
    case 8:
      out.Key({0, kScanAltBackspace});
      return;
    case 13:
      out.Key({0, kScanAltEnter});
      return;
    case 9:
      out.Key({0, kScanAltTab});
      return;
    default:
      break;
  }
  if (b >= 0x80) {  // Alt with a character outside ASCII: no PC key, read it and drop it
    Ground(b, out);
    if (state_ == State::kUtf8) drop_char_ = true;
    return;
  }
  out.Key({27, 0});  // Escape, then a control key of its own (Ctrl-C included)
  Ground(b, out);
}

namespace {

// Hex digits of one colour component, scaled to 8 bits as X11 does (1 to 4 digits).
bool ParseComponent(std::string_view s, uint8_t& out) {
  if (s.empty() || s.size() > 4) return false;
  unsigned v = 0;
  for (char c : s) {
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  const unsigned max = (1u << (4 * s.size())) - 1;
  out = static_cast<uint8_t>((v * 255 + max / 2) / max);
  return true;
}

bool ParseRgb(std::string_view s, Rgb8& c) {
  if (s.substr(0, 4) != "rgb:") return false;
  s.remove_prefix(4);
  const size_t a = s.find('/');
  if (a == std::string_view::npos) return false;
  const size_t b = s.find('/', a + 1);
  if (b == std::string_view::npos) return false;
  return ParseComponent(s.substr(0, a), c.r) && ParseComponent(s.substr(a + 1, b - a - 1), c.g) &&
         ParseComponent(s.substr(b + 1), c.b);
}

bool ParseNumber(std::string_view s, int& v) {
  if (s.empty() || s.size() > 5) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

}  // namespace

void KeyDecoder::FinishString(Output& out) {
  const uint8_t kind = string_kind_;
  const bool overflow = string_overflow_;
  const std::string_view s(string_, static_cast<size_t>(nstring_));
  // The text stays valid while Reply runs: Reset only clears the counters.
  Reset();
  if (overflow) return;
  TermReply r;
  if (kind == 'P') {  // DECRQSS answer: 1$r<setting> (valid) or 0$r (not known)
    if (s.size() < 3 || (s[0] != '0' && s[0] != '1') || s.substr(1, 2) != "$r") return;
    r.kind = TermReply::Kind::kStatusString;
    r.valid = s[0] == '1';
    r.text = s.substr(3);
    out.Reply(r);
    return;
  }
  // OSC 4 ; index ; rgb:... (tmux 3.3: OSC 4 ; rgb:...)
  if (s.substr(0, 2) != "4;") return;
  std::string_view rest = s.substr(2);
  r.kind = TermReply::Kind::kPaletteColour;
  if (rest.substr(0, 4) != "rgb:") {
    const size_t semi = rest.find(';');
    if (semi == std::string_view::npos || !ParseNumber(rest.substr(0, semi), r.index) ||
        r.index > 255) {
      return;
    }
    rest.remove_prefix(semi + 1);
  }
  if (!ParseRgb(rest, r.colour)) return;
  out.Reply(r);
}

// The terminal's answers in CSI form: DA1 (CSI ? ... c), DA2 (CSI > type ; version ; ... c) and
// DECRPM (CSI ? mode ; value $ y).
bool KeyDecoder::FinishReplyCsi(uint8_t final_byte, Output& out) {
  if (nparams_ == 0 || (params_[0] != '?' && params_[0] != '>')) return false;
  const bool secondary = params_[0] == '>';
  const std::string_view p(params_ + 1, static_cast<size_t>(nparams_ - 1));
  const bool dollar = dollar_;
  Reset();
  TermReply r;
  if (secondary) {
    if (final_byte != 'c' || dollar) return true;
    const size_t semi = p.find(';');
    if (!ParseNumber(p.substr(0, semi), r.value)) return true;
    r.kind = TermReply::Kind::kSecondaryDeviceAttributes;
    out.Reply(r);
  } else if (final_byte == 'c' && !dollar) {
    r.kind = TermReply::Kind::kDeviceAttributes;
    out.Reply(r);
  } else if (final_byte == 'y' && dollar) {
    const size_t semi = p.find(';');
    if (semi == std::string_view::npos || !ParseNumber(p.substr(0, semi), r.mode) ||
        !ParseNumber(p.substr(semi + 1), r.value)) {
      return true;
    }
    r.kind = TermReply::Kind::kModeReport;
    out.Reply(r);
  }
  return true;  // any other private form is no key either: dropped
}

void KeyDecoder::FinishCsi(uint8_t final_byte, Output& out) {
  if (FinishReplyCsi(final_byte, out)) return;
  // Up to two numbers, digits and ';' only (private markers '<' '=' '>' '?' and ':' make it no
  // key of ours).
  int num[2] = {0, 0};
  int count = 1;
  bool ok = true;
  for (int i = 0; i < nparams_ && ok; ++i) {
    const char c = params_[i];
    if (c == ';') {
      if (++count > 2) ok = false;
    } else if (c >= '0' && c <= '9') {
      int& v = num[count - 1];
      v = v * 10 + (c - '0');
      if (v > 9999) ok = false;
    } else {
      ok = false;
    }
  }
  const bool has_params = nparams_ > 0;
  uint8_t mods = alt_ ? kAlt : 0;
  Reset();
  if (!ok) return;
  if (count == 2) {  // xterm modifier parameter: 1 + (Shift 1 | Alt 2 | Ctrl 4 | Meta 8)
    if (num[1] < 1 || num[1] > 16) return;
    mods |= ModsFromParameter(num[1]);
  }

  uint8_t suffix_mods = 0;
  switch (final_byte) {
    case '^':
      suffix_mods = kCtrl;
      break;
    case '$':
      suffix_mods = kShift;
      break;
    case '@':
      suffix_mods = kCtrl | kShift;
      break;
    default:
      break;
  }
  if (final_byte == '~' || suffix_mods != 0) {
    if (!has_params || (suffix_mods != 0 && count == 2)) return;
    for (const TildeKey& t : kTilde) {
      if (t.number == num[0]) {
        EmitKey(t.key, mods | t.mods | suffix_mods, out);
        return;
      }
    }
    return;
  }
  // Letter forms carry no first number, or 1 before a modifier.
  if (count == 1 ? has_params : num[0] > 1) return;
  for (const FinalKey& f : kCsiFinal) {
    if (f.final_byte == final_byte) {
      EmitKey(f.key, mods | f.mods, out);
      return;
    }
  }
}

void KeyDecoder::FinishSs3(uint8_t final_byte, Output& out) {
  int m = 0;
  for (int i = 0; i < nparams_; ++i) m = m < 100 ? m * 10 + (params_[i] - '0') : m;
  uint8_t mods = alt_ ? kAlt : 0;
  const bool has_mod = nparams_ > 0;
  Reset();
  if (has_mod) {  // Konsole's SS3 5 P: the same modifier number as xterm's
    if (m < 1 || m > 16) return;
    mods |= ModsFromParameter(m);
  }
  for (const FinalKey& f : kSs3Final) {
    if (f.final_byte == final_byte) {
      EmitKey(f.key, mods | f.mods, out);
      return;
    }
  }
  if (has_mod) return;
  for (const KeypadChar& k : kSs3Keypad) {
    if (k.final_byte == final_byte) {
      out.Key({k.code, 0});
      return;
    }
  }
}

}  // namespace appform
