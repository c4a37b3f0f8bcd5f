// The terminal device: raw mode on the user's terminal, frames from the renderer sent as the
// terminal takes them, keys through the decoder, and what the signals flag acted on at safe
// points.
//
// The program's time never waits for the terminal. One writer, in the device's own loop, sends a
// frame while the terminal takes it: through an open of the terminal of its own that does not
// block (its flags are its own, not those of the descriptor shared with the shell), or, where
// there is none, in pieces the terminal has room for. While a frame is still going out, further
// frames only change the model; once it is out, the difference between what went out (the
// renderer's shadow) and the newest frame follows. A frame once begun is finished, except on the
// ways out by Ctrl-C, a signal or a hang-up, which cut it.
//
// A terminal that answered DA1 gets a DA1 after each frame as a probe: the next frame goes only
// while few probes and few bytes are unanswered, and no more bytes than the link holds at full
// speed (its shortest round trip at its fastest pace, both seen in the answers), so that what
// waits in buffers out of sight (a pty's, ssh's, a slow line's) stays about one round trip of
// output.
//
// Raw mode switches ISIG off, so Ctrl-C arrives as byte 3 (the Ctrl-Break key) and Ctrl-Z as
// byte 26. Where job control can continue the program, Ctrl-Z (or a SIGTSTP) suspends: the
// terminal is handed back, then the process group stops as a shell's Ctrl-Z stops it; on resume
// the settings are read again, raw mode, size, and a full repaint. Without job control nothing
// would ever continue it: Ctrl-Z is then an ordinary key and a SIGTSTP is ignored. What each
// signal does is the host's table (platform/process/host.h); the ones that end the program do it
// through the orderly exit at the next wait, so the exit hooks run and the terminal is handed
// back there.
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
#include <deque>
#include <string_view>
#include <vector>

#include "pc/fd_io.h"
#include "pc/poll_backoff.h"
#include "pc/steady_clock.h"
#include "pc/unique_fd.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/term_renderer.h"
#include "platform/terminal/term_signals.h"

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

// Where the terminal never answered a probe, the writer's view of its queue: a write refused says
// the queue is full, and what is taken while writes are refused is what the line carries. From
// the two, how much still waits; the next frame goes once little does, so that a slow line does
// not hold a queue of seconds. A line that never refuses (fast, or buffered beyond: ssh) is not
// paced.
class QueueModel {
 public:
  void Wrote(uint64_t now, size_t n) {
    Decay(now);
    queue_ += static_cast<double>(n);
    if (!refused_ever_) before_refusal_ += n;
    if (refused_) paced_bytes_ += n;
  }
  void Refused(uint64_t now) {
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
  // The frame went out whole: the time it was refused for tells the line's rate.
  void Done(uint64_t now) {
    if (!refused_) return;
    refused_ = false;
    total_bytes_ += static_cast<double>(paced_bytes_);
    total_ms_ += static_cast<double>(now - refused_ms_);
  }
  double Rate() const { return total_ms_ >= 300 ? total_bytes_ * 1000 / total_ms_ : 0; }
  // Milliseconds until what waits is small (a twentieth of a second's worth); 0 when it is now
  // or the rate is not known.
  int MsUntilSmall(uint64_t now) {
    const double rate = Rate();
    if (rate <= 0) return 0;
    Decay(now);
    const double small = std::max(64.0, rate / 20);
    return queue_ <= small ? 0 : static_cast<int>((queue_ - small) * 1000 / rate) + 1;
  }

 private:
  void Decay(uint64_t now) {
    const double rate = Rate();
    if (rate > 0 && now > queue_ms_) {
      queue_ = std::max(0.0, queue_ - rate * static_cast<double>(now - queue_ms_) / 1000);
    }
    queue_ms_ = now;
  }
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
    cut_ = true;  // the program ends: whatever is under way is cut short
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
  bool BlinkDue() const {
    const uint64_t next = renderer_.NextBlinkMs(last_draw_ms_);
    return next != UINT64_MAX && next <= NowMs();
  }
  // One wait of at most `max_ms` (-1: no limit) for input, a signal, a key timing out or a blink.
  void Pump(KeySink& sink, int max_ms);
  void ReadInput();
  // Acts on what the handlers flagged; with a sink, also on what ends or suspends the program.
  void HandleSignals(KeySink* sink, bool draw = true);
  void DoSuspend();
  void Resume();
  void UpdateSize();
  // Renders the newest frame's difference onto the wire, with a probe after it.
  void Draw();
  // The writer: what the terminal takes now of the frame under way; once that is out, the next
  // frame when one is due and the probes allow it.
  void Send();
  bool FrameDue() const { return have_frame_ && (dirty_ || repaint_due_ || BlinkDue()); }
  bool WindowOpen();
  // Writes what the wire holds: `wait_ms` 0 only what the terminal takes now, -1 all of it, else
  // for at most that long.
  void Push(int wait_ms);
  void WriteAll(std::string_view bytes) {
    wire_ += bytes;
    Push(-1);
  }
  void OpenWriter();
  // The start-up answers that came after the fence's wait, used as at the start.
  void UseLateAnswers();
  void HandBack(bool park_at_bottom);
  // The guard's two hand-backs for `r` (after a finished frame, and inside one), `extra` first.
  bool ArmHandBackFor(const TermRenderer& r, std::string& error, const std::string& extra = {});
  // Reads the terminal's input until every probe out has been answered, for `wait_ms` at most.
  void AwaitProbes(int wait_ms);
  void SetTermios(const termios& t) {
    while (::tcsetattr(ports_.in, TCSADRAIN, &t) < 0 && errno == EINTR) {
    }
  }
  void ResetBackoff() {
    backoff_.Reset();
    poll_wait_ms_ = 0;
  }

  TerminalPorts ports_;
  DeviceClock& clock_;
  KeyDecoder decoder_;
  TermRenderer renderer_;
  PollBackoff backoff_;
  unsigned poll_wait_ms_ = 0;  // how long the next non-blocking poll may wait
  KeySink* sink_ = nullptr;
  int delivered_ = 0;
  SignalEvents flagged_;  // taken from the guard, not yet acted on
  bool suspend_requested_ = false;
  bool repaint_due_ = false;
  bool hung_up_ = false;
  bool exit_asked_ = false;

  TextScreen last_screen_;
  Dac last_dac_;
  bool have_frame_ = false;
  bool first_frame_drawn_ = false;
  uint64_t last_draw_ms_ = 0;

  termios saved_{};
  termios raw_{};
  bool taken_ = false;
  bool released_ = false;
  bool opened_ = false;

  uint64_t last_input_clock_ms_ = 0;

  // The writer.
  int write_fd_ = -1;  // a non-blocking open of the terminal of our own, or ports_.out
  bool own_write_fd_ = false;
  std::string wire_;  // the frame being written; the terminal has taken it up to wire_at_
  size_t wire_at_ = 0;
  bool dirty_ = false;  // a frame presented that has not gone out yet
  bool cut_ = false;    // the program ends by Ctrl-C, a signal or a hang-up: nothing is finished
  // Probes: a DA1 after each frame, its answer back when the terminal has shown the frame.
  static constexpr size_t kProbeWindow = 4;
  static constexpr size_t kInFlightBytes = 1024;
  // An answer not back by then is taken as lost (the terminal answered DA1 before).
  static constexpr uint64_t kProbeLostMs = 30000;
  struct Probe {
    uint64_t sent_ms;
    size_t bytes;  // of the frame before it
  };
  static constexpr std::string_view kProbe = "\x1b[c";
  bool probing_ = false;  // the terminal answers DA1
  std::deque<Probe> probes_;
  // What the answers tell of the link: the shortest round trip, and the fastest pace at which
  // it delivered a frame. Their product is what it holds in flight at full speed.
  struct LinkSeen {
    uint64_t shortest_trip_ms = UINT64_MAX;
    double bytes_per_ms = 0;
    uint64_t last_answer_ms = 0;
  } link_;
  void LearnLink(const Probe& answered);
  QueueModel queue_;  // for a terminal that is not probed
  // Writes without a descriptor of our own that does not block are no longer than this.
  static constexpr size_t kBlockingPiece = 256;
  static constexpr int kCutWaitMs = 300;
  static constexpr int kCutWaitLongestMs = 700;  // with the hand-back's write, under a second
  // How long a way out that cuts waits for the answers still on their way.
  int CutAnswerWaitMs() const;
  static constexpr int kLastAnswerWaitMs = 3000;

  // The start-up queries.
  static constexpr size_t kMaxEarlyKeys = 128;
  // Answers that miss the fence's wait may still come (a far link): they are used until the
  // fence's own answer has come, for this long at most.
  static constexpr uint64_t kLateAnswersMs = 30000;
  struct EarlyKey {
    PcKey key;
    bool is_break;
  };
  TermEnv ask_;
  bool asking_env_ = false;
  bool asking_ = false;  // answers decide the style now
  TermAnswers answers_;
  uint64_t expect_answers_until_ = 0;
  bool answers_closed_ = false;  // the late answers' time ran out
  std::vector<EarlyKey> early_;
  bool break_seen_ = false;
  std::string note_;  // said on standard error after the end
};

void TerminalDevice::Reply(const TermReply& r) {
  if (r.kind == TermReply::Kind::kDeviceAttributes) {
    if (!probes_.empty()) {  // probes go only once the fence was answered: this is one's answer
      LearnLink(probes_.front());
      probes_.pop_front();
      decoder_.ExpectReplies(!probes_.empty());
      return;
    }
    if (answers_.fence || answers_closed_) return;
    answers_.fence = true;  // everything asked before it has been answered by now
    probing_ = true;
    if (!asking_) UseLateAnswers();
    return;
  }
  if (answers_.fence || answers_closed_) return;  // no start-up query is outstanding
  answers_.Take(r);
}

bool TerminalDevice::AskTerminal(std::string& error) {
  const std::string queries = StartUpQueries(ask_);
  if (!queries.empty()) {
    asking_ = true;
    decoder_.ExpectStrings(true);
    // Cut short while the answers are awaited, the hand-back puts the probed entry back too.
    const bool probes = AsksForPalette(ask_.term);
    if (!ArmHandBackFor(renderer_, error,
                        probes ? "\x1b]104;" + std::to_string(kPaletteProbeEntry) + '\a' : "")) {
      return false;
    }
    WriteAll(queries);
    const uint64_t deadline = NowMs() + kFenceWaitMs;
    while (!answers_.fence && !hung_up_) {
      const uint64_t now = NowMs();
      if (now >= deadline) break;
      pollfd fds[1] = {{ports_.in, POLLIN, 0}};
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
    asking_ = false;
    if (probes) WriteAll(PaletteProbeRestore(answers_));  // the probed entry as it was
    if (answers_.fence) {
      decoder_.ExpectStrings(false);
    } else {
      expect_answers_until_ = NowMs() + kLateAnswersMs;
    }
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
  expect_answers_until_ = 0;
  // The probed entry as it was, now that its answer is known.
  if (AsksForPalette(ask_.term)) {
    wire_ += PaletteProbeRestore(answers_);
    Push(0);
  }
  note_.clear();
  TermStyle style = ChooseTermStyle(ask_, answers_, &note_);
  if (style == renderer_.style()) return;
  // The look changes: painted whole in the new style, and handed back as this style needs.
  const std::vector<TermRenderer::ModePair> before = renderer_.Modes();
  renderer_.Restyle(std::move(style));
  wire_ += renderer_.ModeChangeBytes(before);  // the modes the late answers changed
  repaint_due_ = true;
  std::string error;
  ArmHandBackFor(renderer_, error);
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
  OpenWriter();
  raw_ = MakeRaw(saved_);
  UpdateSize();
  if (!ArmHandBackFor(renderer_, error)) {
    RemoveTerminalGuard();
    opened_ = false;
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
  if (set_up_first) WriteAll(renderer_.SetUpBytes());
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
    WriteAll(set_up_first ? renderer_.ModeChangeBytes(before) : renderer_.SetUpBytes());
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

void TerminalDevice::OpenWriter() {
  write_fd_ = ports_.out;
  if (::isatty(ports_.out) != 1) return;
  const char* name = ::ttyname(ports_.out);
  if (name == nullptr) return;
  const int fd = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat mine {
  }, shared{};
  if (::fstat(fd, &mine) != 0 || ::fstat(ports_.out, &shared) != 0 ||
      mine.st_rdev != shared.st_rdev) {
    ::close(fd);  // the name leads elsewhere now: keep to the shared descriptor
    return;
  }
  write_fd_ = fd;
  own_write_fd_ = true;
}

void TerminalDevice::Push(int wait_ms) {
  const uint64_t start = NowMs();
  auto wait_left = [&]() -> int {
    if (wait_ms < 0) return 100;
    const uint64_t spent = NowMs() - start;
    return spent >= static_cast<uint64_t>(wait_ms) ? 0 : static_cast<int>(wait_ms - spent);
  };
  while (wire_at_ < wire_.size() && !hung_up_) {
    size_t n = wire_.size() - wire_at_;
    if (!own_write_fd_) {
      // The shared descriptor blocks: only pieces the terminal has room for, when it says so.
      pollfd pfd{write_fd_, POLLOUT, 0};
      if (::poll(&pfd, 1, 0) == 0) {
        const int left = wait_left();
        if (left == 0) break;
        ::poll(&pfd, 1, std::min(left, 100));
        continue;
      }
      n = std::min(n, kBlockingPiece);
    }
    const ssize_t w = ::write(write_fd_, wire_.data() + wire_at_, n);
    if (w > 0) {
      wire_at_ += static_cast<size_t>(w);
      queue_.Wrote(NowMs(), static_cast<size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      queue_.Refused(NowMs());
      const int left = wait_left();
      if (left == 0) break;
      pollfd pfd{write_fd_, POLLOUT, 0};
      ::poll(&pfd, 1, std::min(left, 100));
      continue;
    }
    hung_up_ = true;  // the terminal went away
  }
  if (wire_at_ >= wire_.size() || hung_up_) {
    wire_.clear();
    wire_at_ = 0;
    queue_.Done(NowMs());
    if (!hung_up_) SetFrameOpen(false);  // the frame's bracket is closed too
  }
}

bool TerminalDevice::WindowOpen() {
  if (!probing_) return queue_.MsUntilSmall(NowMs()) == 0;
  if (probes_.empty()) return true;
  if (NowMs() - probes_.front().sent_ms >= kProbeLostMs) {
    probes_.clear();
    decoder_.ExpectReplies(false);
    return true;
  }
  size_t in_flight = 0;
  for (const Probe& p : probes_) in_flight += p.bytes;
  // More in flight than the link holds while it carries output at full speed would wait in a
  // queue out of sight: the screen would fall behind by that much more than a round trip.
  double holds = kInFlightBytes;
  if (link_.shortest_trip_ms != UINT64_MAX && link_.bytes_per_ms > 0) {
    holds = std::min(holds, link_.bytes_per_ms * static_cast<double>(link_.shortest_trip_ms));
  }
  return probes_.size() < kProbeWindow && static_cast<double>(in_flight) < holds;
}

void TerminalDevice::LearnLink(const Probe& answered) {
  const uint64_t now = NowMs();
  link_.shortest_trip_ms = std::min(link_.shortest_trip_ms, now - answered.sent_ms);
  // The frame's bytes were delivered after it went out, and after the answer before it (the link
  // carried that one first): a pace no faster than the link's.
  const uint64_t from = std::max(answered.sent_ms, link_.last_answer_ms);
  if (now > from && answered.bytes > 0) {
    const double pace =
        static_cast<double>(answered.bytes + kProbe.size()) / static_cast<double>(now - from);
    link_.bytes_per_ms = std::max(link_.bytes_per_ms, pace);
  }
  link_.last_answer_ms = now;
}

void TerminalDevice::Draw() {
  if (released_ || !taken_ || !have_frame_) return;
  const uint64_t now = NowMs();
  const size_t before = wire_.size();
  renderer_.Render(last_screen_, last_dac_, now, wire_);
  // While a frame's bytes go out, its synchronized-output bracket is open: a hand-back from a
  // signal meanwhile must close it, and one after it must not (kitty warns of a close unopened).
  if (std::string_view(wire_).substr(before).starts_with(kFrameOpen)) SetFrameOpen(true);
  if (probing_ && wire_.size() > before) {
    probes_.push_back({now, wire_.size() - before});
    wire_ += kProbe;
    decoder_.ExpectReplies(true);
  }
  last_draw_ms_ = now;
  repaint_due_ = false;
  dirty_ = false;
  // GNU screen may have dropped a cell of the first frame after the start-up queries: once more.
  if (!first_frame_drawn_ && wire_.size() > before && renderer_.style().repaint_first_frame) {
    renderer_.Invalidate();
    repaint_due_ = true;
  }
  if (wire_.size() > before) first_frame_drawn_ = true;
}

void TerminalDevice::Send() {
  if (released_ || !taken_) return;
  Push(0);
  if (wire_.empty() && FrameDue() && WindowOpen()) {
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
    dirty_ = true;
  }
  Send();
}

void TerminalDevice::ReadInput() {
  uint8_t buf[4096];
  const ssize_t n = ::read(ports_.in, buf, sizeof buf);
  if (n > 0) {
    decoder_.Feed(buf, static_cast<size_t>(n), *this);
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
    hung_up_ = true;
  }
}

void TerminalDevice::Pump(KeySink& sink, int max_ms) {
  sink_ = &sink;
  DeliverEarlyKeys();
  HandleSignals(&sink);
  if (expect_answers_until_ != 0 && NowMs() >= expect_answers_until_) {
    decoder_.ExpectStrings(false);  // the fence never came: an ESC P is Alt+P again
    expect_answers_until_ = 0;
    answers_closed_ = true;
  }
  Send();

  int wait = max_ms;
  auto limit = [&wait](int ms) {
    if (ms >= 0 && (wait < 0 || ms < wait)) wait = ms;
  };
  limit(decoder_.MsUntilTimeout());
  const uint64_t now = NowMs();
  const uint64_t blink = have_frame_ ? renderer_.NextBlinkMs(last_draw_ms_) : UINT64_MAX;
  // A blink phase due while the writer is busy, or while the probes say the terminal is behind,
  // waits like any other frame: for the wire, a probe's answer or the queue to drain, which the
  // waits below bound. Waking for it meanwhile would only spin.
  if (blink != UINT64_MAX && wire_.empty() && WindowOpen()) {
    limit(blink > now ? static_cast<int>(blink - now) : 0);
  }
  if (!probes_.empty() && FrameDue()) {
    const uint64_t lost = probes_.front().sent_ms + kProbeLostMs;
    limit(lost > now ? static_cast<int>(lost - now) : 0);
  }
  if (!probing_ && wire_.empty() && FrameDue()) limit(queue_.MsUntilSmall(now));
  if (expect_answers_until_ != 0) {
    limit(expect_answers_until_ > now ? static_cast<int>(expect_answers_until_ - now) : 0);
  }

  const bool writing = !wire_.empty() && taken_ && !hung_up_;
  pollfd fds[3] = {{hung_up_ || !taken_ ? -1 : ports_.in, POLLIN, 0},
                   {HostWakeFd(), POLLIN, 0},
                   {writing ? write_fd_ : -1, POLLOUT, 0}};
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
    repaint_due_ = true;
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
      cut_ = true;
      sink->RequestEnd(128 + (flagged_.end_signal != 0 ? flagged_.end_signal : SIGHUP));
    }
  }
  if (draw && repaint_due_) Send();
}

void TerminalDevice::HandBack(bool park_at_bottom) {
  if (!taken_) return;
  // The answers to the probes still out must not reach the shell as typed text: one more DA1
  // after the last frame closes them, and its answer is waited for (a while) before the
  // settings go back.
  static constexpr std::string_view kCloseProbes = "\x1b[c";
  const bool cut = cut_ && !park_at_bottom;
  const bool probing = probing_;
  probing_ = false;  // no probe after the last frames
  if (cut) {
    // Prompt at any speed: a frame under way is cut, CAN ends any sequence or string it was in,
    // and what the terminal's queue still holds is dropped. Where the terminal had taken every
    // frame (a fast one), the last (the "^C") still goes out after them.
    if (!wire_.empty()) {
      wire_.clear();
      wire_at_ = 0;
      ::tcflush(::isatty(ports_.out) == 1 ? ports_.out : ports_.in, TCOFLUSH);
      wire_ += '\x18';
      if (FrameOpen()) wire_ += renderer_.FrameCloseBytes();  // the cut frame is let through
      SetFrameOpen(false);
    } else if (FrameDue()) {
      Draw();
    }
    if (probing) wire_ += kCloseProbes;
  } else {
    Push(-1);  // the frame under way is finished, then the newest one
    if (FrameDue()) Draw();
    if (probing) wire_ += kCloseProbes;
    // The last screen stays as it was shown: in direct colours, before the palette is given
    // back. Not on the ways out that cut: the user's palette coming back recolours it there.
    if (renderer_.in_palette_mode() && have_frame_) {
      renderer_.LeavePaletteMode(last_screen_, last_dac_, NowMs(), wire_);
    }
  }
  if (park_at_bottom) {
    wire_ += "\x1b[";
    wire_ += std::to_string(renderer_.rows());
    wire_ += 'H';
  } else {
    renderer_.AppendParkCursor(wire_);
  }
  wire_ += renderer_.HandBackBytes();
  // A terminal that stopped reading cannot hold a cut way out up.
  Push(cut ? kCutWaitMs : -1);
  wire_.clear();
  wire_at_ = 0;
  if (probing) {
    probes_.push_back(Probe{NowMs(), 0});
    AwaitProbes(cut ? CutAnswerWaitMs() : kLastAnswerWaitMs);
  }
  probes_.clear();
  decoder_.ExpectReplies(false);
  probing_ = probing;
  HandBackSettings(!cut);
  taken_ = false;
}

// As long as the link needs to bring the answers back (its round trip, and what is in flight and
// the answers themselves at its pace, with half again to spare), so that over a far link they reach
// neither the shell nor the user's next command; within bounds that keep Ctrl-C prompt.
int TerminalDevice::CutAnswerWaitMs() const {
  if (link_.shortest_trip_ms == UINT64_MAX || link_.bytes_per_ms <= 0) return kCutWaitMs;
  // Each probe's answer comes back over the same line: a DA1 answer is about 40 bytes (xterm's
  // is 38). The closing probe is among them.
  constexpr size_t kAnswerBytes = 40;
  size_t in_flight = 0;
  for (const Probe& p : probes_) in_flight += p.bytes + kProbe.size() + kAnswerBytes;
  const double need = 1.5 * (static_cast<double>(link_.shortest_trip_ms) +
                             static_cast<double>(in_flight) / link_.bytes_per_ms) +
                      50;
  return std::clamp(static_cast<int>(need), kCutWaitMs, kCutWaitLongestMs);
}

void TerminalDevice::AwaitProbes(int wait_ms) {
  KeySink* sink = sink_;
  sink_ = nullptr;  // keys typed meanwhile are kept for a resume, or dropped at the end
  const uint64_t deadline = NowMs() + static_cast<uint64_t>(wait_ms);
  while (!probes_.empty() && !hung_up_) {
    const uint64_t now = NowMs();
    if (now >= deadline) break;
    pollfd fds[1] = {{ports_.in, POLLIN, 0}};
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
  HandBack(true);  // the shell's "Stopped" goes below the screen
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
  ArmHandBackFor(renderer_, error);  // the bytes fitted at start
  SetTermios(raw_);
  taken_ = true;
  WriteAll(renderer_.ResumeBytes());
  UpdateSize();
  renderer_.EnterPaletteMode();
  renderer_.Invalidate();
  repaint_due_ = true;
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
  RemoveTerminalGuard();
  if (own_write_fd_) ::close(write_fd_);
  own_write_fd_ = false;
  write_fd_ = -1;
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
