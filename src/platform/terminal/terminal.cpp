// The terminal device: raw mode on the user's terminal, frames from the renderer sent as the
// terminal takes them, keys through the decoder, and what the signals flag acted on at safe
// points.
//
// The program's time never waits for the terminal. The writer's decisions (when a frame may go,
// when to look again, how the start-up questioning stands, how a way out ends) are the pacer's
// (frame_pacer.h); this file is the loop and the I/O around it: keys and answers read through a
// descriptor of its own that does not block, frames written through another (tty_writer.h).
//
// Raw mode switches ISIG off, so Ctrl-C arrives as byte 3 (the Ctrl-Break key) and Ctrl-Z as
// byte 26. Where job control can continue the program, Ctrl-Z (or a SIGTSTP) suspends: the
// terminal is handed back, then the process group stops as a shell's Ctrl-Z stops it; on resume
// the settings are read again, raw mode, size, and a full repaint. Without job control nothing
// would ever continue it: Ctrl-Z is then an ordinary key and a SIGTSTP is ignored. What each
// signal does is the host's table (platform/process/signals.h); the ones that end the program
// ask for the orderly exit, which the console takes once the device's wait has returned.
//
// The loop's time and waits come from a DeviceClock and its descriptors from outside, so tests
// run it on a scripted clock. The terminal is never put into non-blocking mode: it is shared
// with the shell.
#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "pc/check.h"
#include "pc/poll_backoff.h"
#include "pc/steady_clock.h"
#include "pc/unique_fd.h"
#include "platform/terminal/frame_pacer.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/term_renderer.h"
#include "platform/terminal/term_signals.h"
#include "platform/terminal/tty_writer.h"

namespace appform {
namespace {

class SteadyClock final : public DeviceClock {
 public:
  uint64_t NowMs() override { return SteadyMs(); }
  int Poll(pollfd* fds, int count, int timeout_ms) override {
    return ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
  }
};

termios MakeRaw(termios t) {
  // As cfmakeraw; every other setting stays as found.
  t.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The terminal on `in` opened again by its name, for reading without blocking: another reader
// of the same terminal may take the bytes that poll() said were there.
UniqueFd OpenReader(int in) {
  if (::isatty(in) != 1) return {};
  const char* name = ::ttyname(in);
  if (name == nullptr) return {};
  UniqueFd fd(::open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  struct stat mine {
  }, shared{};
  if (!fd || ::fstat(fd.get(), &mine) != 0 || ::fstat(in, &shared) != 0 ||
      mine.st_rdev != shared.st_rdev) {
    return {};
  }
  return fd;
}

class TerminalDevice final : public ConsoleDevice, private KeyDecoder::Output {
 public:
  TerminalDevice(const TerminalPorts& ports, DeviceClock& clock, TermStyle style,
                 const TermEnv* ask = nullptr)
      : ports_(ports), clock_(clock), renderer_(style) {
    if (ask != nullptr) ask_ = *ask;
    asking_env_ = ask != nullptr;
  }
  ~TerminalDevice() override { Release(); }

  bool Open(std::string& error);

  void Present(const TextScreen& screen, const Dac& dac) override;
  void Sleep(unsigned ms, KeySink& sink) override;
  void Poll(KeySink& sink, bool block) override;
  void BoundRelease(unsigned ms) override { end_bound_ms_ = std::min<unsigned>(ms, end_bound_ms_); }
  void EndBelow() override { end_below_ = true; }
  void Release() override;

 private:
  // KeyDecoder::Output
  void Key(PcKey key) override {
    // Behind the "too small" notice the program's time stands still: keys are dropped.
    if (renderer_.TooSmall()) return;
    if (sink_ == nullptr) {  // typed while the terminal's answers were awaited: kept in order
      if (early_.size() < kMaxEarlyKeys) early_.push_back({key, false});
      return;
    }
    sink_->PushKey(key);
    ++delivered_;
  }
  void Break() override {
    if (sink_ == nullptr) {
      if (early_.size() < kMaxEarlyKeys) early_.push_back({{0, 0}, true});
      return;
    }
    CutNow();  // the program ends: whatever is under way is cut short
    sink_->SetBreak();
    sink_->PushKey({0, 0});
    ++delivered_;
    break_seen_ = true;
  }
  void Suspend() override {
    if (HasJobControl()) {
      suspend_requested_ = true;
    } else {
      Key({26, 0});  // Ctrl-Z as the PC reads it
    }
  }
  void Reply(const TermReply& r) override;

  // Sends the queries, waits for the fence, and decides the style. False when the terminal
  // cannot show the screen.
  bool AskTerminal(std::string& error);
  void DeliverEarlyKeys();

  uint64_t NowMs() const { return clock_.NowMs(); }
  // One wait of at most `max_ms` (-1: no limit) for input, a signal, a key timing out, a blink or
  // whatever else the pacer waits for.
  void Pump(KeySink& sink, int max_ms);
  void ReadInput();
  // Acts on what the handlers flagged; with a sink, also on what ends or suspends the program.
  void HandleSignals(KeySink* sink, bool draw = true);
  void DoSuspend();
  void Resume();
  void UpdateSize();
  // Renders the newest frame's difference onto the wire, with a probe after it where the pacer
  // says. `erasing`: blank runs to the end of a row, and blank rows to the bottom, go as erase
  // sequences (the last frame of a way out that cuts).
  void Draw(bool erasing = false);
  // The writer: what the terminal takes now of what is on the wire; once that is out, the next
  // frame when the pacer says it may go.
  void Send();
  // Bytes that are no frame, written out within `wait_ms`.
  void WriteNow(std::string_view bytes, int wait_ms = kWriteNowMs);
  void Push(int wait_ms) {
    if (!writer_.Push(clock_, pacer_, wait_ms)) hung_up_ = true;
  }
  // The start-up answers that came after the fence's wait, used as at the start.
  void UseLateAnswers();
  // The end (`suspend` false) or a suspend: the last frame, the modes undone, the settings back.
  void HandBack(bool suspend);
  // The program ends by a way that cuts (Ctrl-C, a signal, a hang-up): at once, what is under
  // way is cut short.
  void CutNow();
  // Drops the wire (and, with `flush`, what the terminal's queue holds), then CAN.
  void CutWire(bool flush);
  // The closing probe onto the wire, after the last frame.
  void CloseProbes();
  // Reads the terminal's input until the closing probe's answer is in, for `wait_ms` at most.
  void AwaitClosingAnswer(int wait_ms);
  // The guard's two hand-backs for `r` (after a finished frame, and inside one), `extra` first.
  bool ArmHandBackFor(const TermRenderer& r, std::string& error, const std::string& extra = {});
  void SetTermios(const termios& t) {
    while (::tcsetattr(ports_.in, TCSADRAIN, &t) < 0 && errno == EINTR) {
    }
  }
  void ResetBackoff() {
    backoff_.Reset();
    poll_wait_ms_ = 0;
  }
  int ReadFd() const { return reader_ ? reader_.get() : ports_.in; }

  // Bytes outside frames (set-up, queries, resume) wait this long for a terminal that has
  // stopped reading; the pacer holds frames back until they are out.
  static constexpr int kWriteNowMs = 1000;
  // The cut's hand-back goes within this, so that Ctrl-C stays prompt on a terminal that stopped
  // reading; the wait for the last answer may follow.
  static constexpr int kCutWriteMs = 300;

  TerminalPorts ports_;
  DeviceClock& clock_;
  KeyDecoder decoder_;
  TermRenderer renderer_;
  FramePacer pacer_;
  TtyWriter writer_;
  UniqueFd reader_;  // the terminal opened again for reading without blocking; else ports_.in
  PollBackoff backoff_;
  unsigned poll_wait_ms_ = 0;  // how long the next non-blocking poll may wait
  KeySink* sink_ = nullptr;
  int delivered_ = 0;
  SignalEvents flagged_;  // taken from the guard, not yet acted on
  bool suspend_requested_ = false;
  bool hung_up_ = false;
  bool exit_asked_ = false;
  unsigned end_bound_ms_ = FramePacer::kLongestEndMs;
  bool end_below_ = false;

  TextScreen last_screen_;
  Dac last_dac_;
  bool have_frame_ = false;
  bool first_frame_drawn_ = false;

  termios saved_{};
  termios raw_{};
  bool taken_ = false;
  bool released_ = false;
  bool opened_ = false;

  uint64_t last_input_clock_ms_ = 0;

  // The start-up queries.
  static constexpr size_t kMaxEarlyKeys = 128;
  struct EarlyKey {
    PcKey key;
    bool is_break;
  };
  TermEnv ask_;
  bool asking_env_ = false;
  TermAnswers answers_;
  std::vector<EarlyKey> early_;
  bool break_seen_ = false;
  std::string note_;  // said on standard error after the end
};

void TerminalDevice::Reply(const TermReply& r) {
  const bool late = pacer_.questions() == FramePacer::Questions::kLate;
  switch (r.kind) {
    case TermReply::Kind::kDeviceAttributes:
      switch (pacer_.Da1Answered(NowMs())) {
        case FramePacer::Da1::kProbe:
          decoder_.ExpectReplies(pacer_.probes_out());
          break;
        case FramePacer::Da1::kFence:
          // Everything asked before it has been answered by now.
          answers_.fence = true;
          if (answers_.da2 >= 0) pacer_.AnswersDa2();
          if (late) UseLateAnswers();
          break;
        case FramePacer::Da1::kUnasked:
          break;
      }
      return;
    case TermReply::Kind::kSecondaryDeviceAttributes:
      pacer_.Da2Answered(NowMs());
      break;
    default:
      break;
  }
  if (pacer_.TakesStartUpAnswers()) answers_.Take(r);
}

bool TerminalDevice::AskTerminal(std::string& error) {
  const std::string queries = StartUpQueries(ask_);
  if (!queries.empty()) {
    decoder_.ExpectStrings(true);
    // Cut short while the answers are awaited, the hand-back puts the probed entry back too.
    const bool probes = AsksForPalette(ask_.term);
    if (!ArmHandBackFor(renderer_, error,
                        probes ? "\x1b]104;" + std::to_string(kPaletteProbeEntry) + '\a' : "")) {
      return false;
    }
    WriteNow(queries);
    pacer_.Asked(NowMs());
    const uint64_t deadline = NowMs() + kFenceWaitMs;
    while (pacer_.questions() == FramePacer::Questions::kAsked && !hung_up_) {
      const uint64_t now = NowMs();
      if (now >= deadline) break;
      pollfd fds[1] = {{ReadFd(), POLLIN, 0}};
      const int ready = clock_.Poll(fds, 1, static_cast<int>(deadline - now));
      const uint64_t after = NowMs();
      decoder_.Elapse(static_cast<unsigned>(after - last_input_clock_ms_), *this);
      last_input_clock_ms_ = after;
      if (ready > 0 && (fds[0].revents & POLLIN)) {
        ReadInput();
      } else if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
        hung_up_ = true;
      }
    }
    pacer_.FenceWaitOver(NowMs());
    if (probes) WriteNow(PaletteProbeRestore(answers_));  // the probed entry as it was
    if (answers_.fence) decoder_.ExpectStrings(false);
  }
  if (!ask_.terminfo_known && !answers_.fence) {
    // TERM may come from far away (an ssh client): its bytes are shown, never sent as they are.
    std::string term;
    for (const char c : std::string_view(ask_.term != nullptr ? ask_.term : "").substr(0, 40)) {
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x20 && u < 0x7F && c != '\\') {
        term += c;
      } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        term += {'\\', 'x', kHex[u >> 4], kHex[u & 15]};
      }
    }
    error = "this terminal (TERM=" + term +
            ") is not known here and did not answer: it needs a terminal that can place the "
            "cursor and show colours, 80 x 25 or larger";
    return false;
  }
  renderer_ = TermRenderer(ChooseTermStyle(ask_, answers_, &note_));
  UpdateSize();
  return true;
}

void TerminalDevice::UseLateAnswers() {
  decoder_.ExpectStrings(false);
  // The probed entry as it was, now that its answer is known.
  if (AsksForPalette(ask_.term)) {
    const std::string restore = PaletteProbeRestore(answers_);
    writer_.wire() += restore;
    pacer_.Queued(restore.size());
    Push(0);
  }
  std::string note;
  TermStyle style = ChooseTermStyle(ask_, answers_, &note);
  if (style == renderer_.style()) return;
  // The look changes: painted whole in the new style, and handed back as this style needs. A
  // hand-back that would not fit the guard's buffer keeps the style there is.
  TermRenderer restyled = renderer_;
  restyled.Restyle(std::move(style));
  std::string error;
  if (!ArmHandBackFor(restyled, error)) {
    note_ = "the terminal's late answers were not used: " + error;
    return;
  }
  note_ = std::move(note);
  const std::string modes = restyled.ModeChangeBytes(renderer_.Modes());  // Alt as ESC, say
  renderer_ = std::move(restyled);
  if (!modes.empty()) WriteNow(modes, 0);
  pacer_.RepaintDue();
}

void TerminalDevice::DeliverEarlyKeys() {
  if (early_.empty() || sink_ == nullptr) return;
  std::vector<EarlyKey> keys;
  keys.swap(early_);
  for (const EarlyKey& k : keys) {
    if (k.is_break) {
      Break();
    } else {
      Key(k.key);
    }
  }
}

bool TerminalDevice::Open(std::string& error) {
  if (::tcgetattr(ports_.in, &saved_) < 0) {
    error = std::string("cannot read the terminal settings: ") + std::strerror(errno);
    return false;
  }
  if (!InstallTerminalGuard(ports_.in, ports_.out, ports_.err, error)) return false;
  opened_ = true;
  SetFrameOpenFlag(&pacer_.frame_open());
  writer_.Open(ports_.out);
  reader_ = OpenReader(ports_.in);
  raw_ = MakeRaw(saved_);
  UpdateSize();
  if (!ArmHandBackFor(renderer_, error)) {
    Release();
    return false;
  }
  last_input_clock_ms_ = NowMs();
  SetTermios(raw_);
  taken_ = true;
  // A terminal known to place the cursor is set up before it is asked: the shell's lines pushed
  // up and the cursor at the top-left, so that whatever it prints for a query it does not know
  // lands where the first frame paints. One not known is asked first: only its answer says it
  // can show the screen at all.
  const bool set_up_first = !asking_env_ || (ask_.terminfo_known && ask_.cursor_addressing);
  if (set_up_first) WriteNow(renderer_.SetUpBytes());
  if (asking_env_) {
    const std::vector<TermRenderer::ModePair> before = renderer_.Modes();  // as set up, if so
    if (!AskTerminal(error)) {
      Release();
      return false;
    }
    // The hand-back as this terminal needs it (its cursor, its palette, keypad mode).
    if (!ArmHandBackFor(renderer_, error)) {
      Release();
      return false;
    }
    // Set up whole now, or only what the answers changed (Alt as ESC once DA2 said xterm).
    const std::string set_up =
        set_up_first ? renderer_.ModeChangeBytes(before) : renderer_.SetUpBytes();
    if (!set_up.empty()) WriteNow(set_up);
  }
  return true;
}

bool TerminalDevice::ArmHandBackFor(const TermRenderer& r, std::string& error,
                                    const std::string& extra) {
  // CAN first: a hand-back from a handler may cut into a frame's escape sequence.
  const std::string bytes = extra + r.HandBackBytes();
  return ArmHandBack("\x18" + bytes, "\x18" + r.FrameCloseBytes() + bytes, saved_, error);
}

void TerminalDevice::UpdateSize() {
  winsize ws{};
  if (::ioctl(ports_.in, TIOCGWINSZ, &ws) == 0) {
    renderer_.SetSize(ws.ws_col, ws.ws_row);
  }
}

void TerminalDevice::WriteNow(std::string_view bytes, int wait_ms) {
  writer_.wire() += bytes;
  pacer_.Queued(bytes.size());
  Push(wait_ms);
}

void TerminalDevice::Draw(bool erasing) {
  if (released_ || !taken_ || !have_frame_) return;
  const uint64_t now = NowMs();
  std::string& wire = writer_.wire();
  const size_t before = wire.size();
  renderer_.SetCursorHideOver(pacer_.HideCursorOver());
  renderer_.Render(last_screen_, last_dac_, now, wire, erasing);
  // While a frame's bytes go out, its synchronized-output bracket is open: a hand-back from a
  // signal meanwhile must close it, and one after it must not (kitty warns of a close unopened).
  const bool opens = std::string_view(wire).substr(before).starts_with(kFrameOpen);
  if (pacer_.FrameSent(now, wire.size() - before, opens, renderer_.NextBlinkMs(now))) {
    wire += FramePacer::kProbe;
    decoder_.ExpectReplies(true);
  }
  // GNU screen may have dropped a cell of the first frame after the start-up queries: once more.
  const bool drew = wire.size() > before;
  if (drew && !first_frame_drawn_ && renderer_.style().repaint_first_frame) {
    renderer_.Invalidate();
    pacer_.RepaintDue();
  }
  first_frame_drawn_ = first_frame_drawn_ || drew;
}

void TerminalDevice::Send() {
  if (released_ || !taken_) return;
  Push(0);
  if (pacer_.SendNow(NowMs())) {
    Draw();
    Push(0);
  }
}

void TerminalDevice::Present(const TextScreen& screen, const Dac& dac) {
  if (released_) return;
  HandleSignals(nullptr, false);
  const bool same = have_frame_ && SameShown(screen, last_screen_) && dac.entry == last_dac_.entry;
  if (!same) {
    last_screen_ = screen;
    last_dac_ = dac;
    have_frame_ = true;
    pacer_.Presented();
  }
  Send();
}

void TerminalDevice::ReadInput() {
  uint8_t buf[4096];
  const ssize_t n = ::read(ReadFd(), buf, sizeof buf);
  if (n > 0) {
    decoder_.Feed(buf, static_cast<size_t>(n), *this);
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
    hung_up_ = true;
  }
  // EAGAIN: another reader of the terminal took what poll() saw; nothing is lost of ours.
}

void TerminalDevice::Pump(KeySink& sink, int max_ms) {
  sink_ = &sink;
  DeliverEarlyKeys();
  HandleSignals(&sink);
  if (pacer_.LateAnswersExpired(NowMs())) {
    decoder_.ExpectStrings(false);  // the fence never came: an ESC P is Alt+P again
  }
  Send();

  int wait = max_ms;
  auto limit = [&wait](int ms) {
    if (ms >= 0 && (wait < 0 || ms < wait)) wait = ms;
  };
  limit(decoder_.MsUntilTimeout());
  limit(pacer_.WakeInMs(NowMs()));

  const bool writing = !writer_.empty() && taken_ && !hung_up_;
  pollfd fds[3] = {{hung_up_ || !taken_ ? -1 : ReadFd(), POLLIN, 0},
                   {HostWakeFd(), POLLIN, 0},
                   {writing ? writer_.fd() : -1, POLLOUT, 0}};
  const int ready = clock_.Poll(fds, 3, wait);
  if (ready > 0 && (fds[1].revents & POLLIN)) DrainHostWake();
  const uint64_t after = NowMs();
  decoder_.Elapse(static_cast<unsigned>(after - last_input_clock_ms_), *this);
  last_input_clock_ms_ = after;
  if (ready > 0 && fds[0].fd >= 0) {
    if (fds[0].revents & POLLIN) {
      ReadInput();
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      hung_up_ = true;
    }
  }

  HandleSignals(&sink);
  if (suspend_requested_) DoSuspend();
  Send();
}

void TerminalDevice::HandleSignals(KeySink* sink, bool draw) {
  const SignalEvents e = TakeSignalEvents();
  flagged_.resize |= e.resize;
  flagged_.suspend |= e.suspend;
  flagged_.resume |= e.resume;
  flagged_.brk |= e.brk;
  if (flagged_.end_signal == 0) flagged_.end_signal = e.end_signal;
  if (flagged_.resize) {
    flagged_.resize = false;
    UpdateSize();
    pacer_.RepaintDue();
  }
  if (flagged_.resume) {
    flagged_.resume = false;
    Resume();
  }
  if (sink != nullptr) {
    if (flagged_.brk) {  // an outside SIGINT: as Ctrl-C
      flagged_.brk = false;
      Break();
    }
    if (flagged_.suspend) {  // a SIGTSTP from outside: only where something can continue us
      flagged_.suspend = false;
      if (HasJobControl()) suspend_requested_ = true;
    }
    if (!exit_asked_ && (flagged_.end_signal != 0 || hung_up_)) {
      exit_asked_ = true;
      CutNow();
      sink->RequestEnd(128 + (flagged_.end_signal != 0 ? flagged_.end_signal : SIGHUP));
    }
  }
  if (draw) Send();
}

void TerminalDevice::HandBack(bool suspend) {
  if (!taken_) return;
  const bool cut = pacer_.cut() && !suspend;
  const uint64_t start = NowMs();
  // The end waits at most this long for a terminal that stopped reading (or what is left of the
  // session's time): the frame under way, the hand-back, then the last answer.
  const uint64_t bound = suspend ? static_cast<uint64_t>(FramePacer::kLongestEndMs) : end_bound_ms_;
  auto left_ms = [&]() -> int {
    const uint64_t spent = NowMs() - start;
    return spent >= bound ? 0 : static_cast<int>(bound - spent);
  };
  std::string& wire = writer_.wire();
  if (cut) {
    // What went onto the wire since the cut (a fast link's last frames) goes if it goes at
    // once; else it is cut too. The last frame (the "^C") follows, its blank rows erased rather
    // than painted.
    Push(std::min(left_ms(), kCutWriteMs));
    if (!writer_.empty()) CutWire(false);
    pacer_.EndBegins();
    if (pacer_.FrameDue(NowMs())) Draw(true);
    CloseProbes();
  } else {
    // The frame under way is finished, then the newest one.
    Push(left_ms());
    pacer_.EndBegins();
    if (writer_.empty() && pacer_.FrameDue(NowMs())) Draw();
    CloseProbes();
    // The last screen stays as it was shown: in direct colours, before the palette is given
    // back. Not on the ways out that cut: the user's palette coming back recolours it there.
    if (renderer_.in_palette_mode() && have_frame_ && writer_.empty()) {
      const size_t before = wire.size();
      renderer_.LeavePaletteMode(last_screen_, last_dac_, NowMs(), wire);
      pacer_.Queued(wire.size() - before);
    }
  }
  const size_t before = wire.size();
  if (suspend || end_below_) {
    // The shell's "Stopped", or the program's own last line, goes below the screen.
    renderer_.AppendParkBelow(wire, end_below_ && !suspend);
  } else {
    renderer_.AppendParkCursor(wire);
  }
  wire += renderer_.HandBackBytes();
  pacer_.Queued(wire.size() - before);
  Push(cut ? std::min(left_ms(), kCutWriteMs) : left_ms());
  // A terminal that stopped reading gets what it took: the settings go back regardless.
  const bool all_out = writer_.empty() && !hung_up_;
  writer_.Drop();
  pacer_.WireDropped(NowMs());
  if (all_out && pacer_.Closing()) AwaitClosingAnswer(pacer_.EndAnswerWaitMs(left_ms()));
  decoder_.ExpectReplies(false);
  HandBackSettings(!cut && all_out);
  pacer_.Reopen();
  taken_ = false;
}

void TerminalDevice::CutNow() {
  if (pacer_.cut()) return;
  pacer_.Cut();
  if (!taken_) return;
  // Prompt at any speed: the frame under way is cut, and on a slow line what the terminal's
  // queue still holds is dropped too.
  const bool flush = pacer_.FlushOnCut() && pacer_.probes_out();
  if (!writer_.empty() || flush) CutWire(flush);
}

void TerminalDevice::CutWire(bool flush) {
  const bool open = pacer_.frame_open().load();
  writer_.Drop();
  pacer_.WireDropped(NowMs());
  if (flush) ::tcflush(::isatty(ports_.out) == 1 ? ports_.out : ports_.in, TCOFLUSH);
  // CAN ends any sequence or string the terminal was in; a bracket the cut frame opened is
  // closed, so that the terminal shows what came of it.
  std::string bytes = "\x18";
  if (open) bytes += renderer_.FrameCloseBytes();
  WriteNow(bytes, 0);
}

void TerminalDevice::CloseProbes() {
  // One more probe after the last frame closes the ones out: its answer comes after theirs.
  const std::string_view closing = pacer_.ClosingProbe();
  if (closing.empty()) return;
  pacer_.Closing(NowMs(), writer_.left());
  writer_.wire() += closing;
  pacer_.Queued(closing.size());
  decoder_.ExpectReplies(true);
}

void TerminalDevice::AwaitClosingAnswer(int wait_ms) {
  KeySink* sink = sink_;
  sink_ = nullptr;  // keys typed meanwhile are kept for a resume, or dropped at the end
  const uint64_t deadline = NowMs() + static_cast<uint64_t>(std::max(wait_ms, 0));
  while (!pacer_.Closed() && !hung_up_) {
    const uint64_t now = NowMs();
    if (now >= deadline) break;
    pollfd fds[1] = {{ReadFd(), POLLIN, 0}};
    const int ready = clock_.Poll(fds, 1, static_cast<int>(deadline - now));
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      ReadInput();
    } else if (ready > 0) {
      break;
    }
  }
  sink_ = sink;
}

void TerminalDevice::DoSuspend() {
  suspend_requested_ = false;
  if (!taken_) return;
  HandBack(true);
  StopProcessGroup();
  // Continued: the SIGCONT flagged meanwhile is this resume, taken here.
  HandleSignals(nullptr, false);
  if (!taken_) Resume();
}

void TerminalDevice::Resume() {
  if (released_) return;
  termios now{};
  if (::tcgetattr(ports_.in, &now) == 0 && !SameTermios(now, raw_)) {
    // The settings as the shell left them are the ones to hand back from now on.
    saved_ = now;
    raw_ = MakeRaw(saved_);
  }
  std::string error;
  // The same bytes fitted at start: they fit again.
  Check(ArmHandBackFor(renderer_, error), "the terminal's hand-back no longer fits at a resume");
  SetTermios(raw_);
  taken_ = true;
  WriteNow(renderer_.ResumeBytes());
  UpdateSize();
  renderer_.EnterPaletteMode();
  renderer_.Invalidate();
  pacer_.RepaintDue();
}

void TerminalDevice::Sleep(unsigned ms, KeySink& sink) {
  uint64_t deadline = NowMs() + ms;
  uint64_t now = NowMs();
  break_seen_ = false;
  do {
    // Behind the "too small" notice the program's time stands still: the wait does not run
    // out, until the terminal is large enough again (or Ctrl-C, which the program acts on next).
    const bool small = renderer_.TooSmall();
    Pump(sink, small ? -1 : static_cast<int>(deadline > now ? deadline - now : 0));
    const uint64_t after = NowMs();
    if (small) deadline += after - now;
    now = after;
    if (break_seen_ || exit_asked_) break;
  } while (now < deadline || (renderer_.TooSmall() && !released_));
  ResetBackoff();
}

void TerminalDevice::Poll(KeySink& sink, bool block) {
  delivered_ = 0;
  if (!block) {
    // One poll() per call: free while keys came lately, else the back-off's short wait, and a
    // longer one once the loop has idled for a while. Every wait still ends at once on a key, a
    // signal, the Escape timeout or a blink phase, so the length costs no latency; it only sets
    // how often an idle loop wakes (each wake-up costs some 20 us of CPU).
    Pump(sink, static_cast<int>(poll_wait_ms_));
    if (delivered_ > 0) {
      ResetBackoff();
    } else {
      poll_wait_ms_ = backoff_.OnEmptyPoll();
    }
    return;
  }
  while (delivered_ == 0 && !exit_asked_) Pump(sink, -1);
  ResetBackoff();
}

void TerminalDevice::Release() {
  if (released_ || !opened_) return;
  HandBack(false);
  released_ = true;
  SetFrameOpenFlag(nullptr);
  RemoveTerminalGuard();
  writer_.Close();
  reader_.Reset();
  // The program's own words, on the real standard error after the end (the host names us).
  constexpr std::string_view kName = "appform: ";
  AddNotice(note_.starts_with(kName) ? std::string_view(note_).substr(kName.size()) : note_);
  note_.clear();
}

}  // namespace

DeviceClock& SystemClock() {
  static SteadyClock clock;
  return clock;
}

std::unique_ptr<ConsoleDevice> OpenTerminalOn(const TerminalPorts& ports, DeviceClock& clock,
                                              const TermStyle& style, std::string& error) {
  auto device = std::make_unique<TerminalDevice>(ports, clock, style);
  if (!device->Open(error)) return nullptr;
  return device;
}

std::unique_ptr<ConsoleDevice> OpenTerminalAsking(const TerminalPorts& ports, DeviceClock& clock,
                                                  const TermEnv& env, std::string& error) {
  const std::string why = CannotShowScreen(env.term, env.terminfo_known, env.cursor_addressing);
  if (!why.empty()) {
    error = why;
    return nullptr;
  }
  auto device = std::make_unique<TerminalDevice>(ports, clock, ChooseTermStyle(env), &env);
  if (!device->Open(error)) return nullptr;
  return device;
}

std::unique_ptr<ConsoleDevice> OpenTerminal(std::string& error) {
  const bool in_tty = ::isatty(STDIN_FILENO) == 1;
  const bool out_tty = ::isatty(STDOUT_FILENO) == 1;
  if (!in_tty || !out_tty) {
    error = !in_tty && !out_tty ? "standard input and output are not a terminal"
            : !in_tty           ? "standard input is not a terminal"
                                : "standard output is not a terminal";
    return nullptr;
  }
  return OpenTerminalAsking(TerminalPorts{}, SystemClock(), ReadTermEnv(), error);
}

}  // namespace appform
