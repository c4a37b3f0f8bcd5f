// The terminal device's loop in-process on a scripted clock: keys from a pty whose input
// arrives at stated times, frames into a pipe. The Escape timeout across polls, the blink
// wake-ups, the poll back-off and the hand-back, exactly; and the signal guard's table and its
// hand-back buffer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "pc/fd_io.h"
#include "pc/poll_backoff.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/term_renderer.h"
#include "platform/terminal/term_signals.h"
#include "platform/terminal/terminal.h"
#include "term_styles.h"

namespace appform {
namespace {

// Time stands still until the device waits; a wait ends at its timeout or when one of its
// descriptors becomes ready through what the script does at its time (input, a signal). Input is
// written into the pty's master side at its time, and the wait returns only once the bytes can be
// read on the slave side.
class ScriptedClock final : public DeviceClock {
 public:
  explicit ScriptedClock(int master, int slave) : master_(master), slave_(slave) {}

  uint64_t NowMs() override { return now_; }
  int Poll(pollfd* fds, int count, int timeout_ms) override {
    waits.push_back(timeout_ms);
    const uint64_t deadline =
        timeout_ms < 0 ? UINT64_MAX : now_ + static_cast<uint64_t>(timeout_ms);
    for (;;) {
      Deliver();
      const int ready = ::poll(fds, static_cast<nfds_t>(count), 0);
      if (ready != 0) return ready;
      const uint64_t next = script_.empty() ? UINT64_MAX : script_.front().at;
      if (next > deadline) {
        if (deadline == UINT64_MAX) {
          throw std::runtime_error("the device waits for ever with nothing to come");
        }
        now_ = deadline;
        return 0;
      }
      now_ = next;
    }
  }

  // `bytes` arrive `after_ms` from now.
  void Input(uint64_t after_ms, std::string bytes) {
    script_.push_back({now_ + after_ms, std::move(bytes), nullptr});
  }
  // `event` happens `after_ms` from now (a signal, say).
  void At(uint64_t after_ms, std::function<void()> event) {
    script_.push_back({now_ + after_ms, "", std::move(event)});
  }
  void Advance(uint64_t ms) { now_ += ms; }

  std::vector<int> waits;

 private:
  void Deliver() {
    while (!script_.empty() && script_.front().at <= now_) {
      const Step step = std::move(script_.front());
      script_.pop_front();
      if (step.event) {
        step.event();
        continue;
      }
      const std::string& bytes = step.bytes;
      int before = 0;
      ::ioctl(slave_, FIONREAD, &before);
      ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      // The pty hands the bytes on asynchronously: wait (really) until the slave has them all.
      for (int i = 0; i < 2000; ++i) {
        int n = 0;
        ::ioctl(slave_, FIONREAD, &n);
        if (n >= before + static_cast<int>(bytes.size())) break;
        ::usleep(1000);
      }
    }
  }

  int master_;
  int slave_;
  uint64_t now_ = 100000;  // a multiple of the blink phase
  struct Step {
    uint64_t at;
    std::string bytes;
    std::function<void()> event;
  };
  std::deque<Step> script_;  // in time order
};

struct EndCalled {
  int code;
};

class RecordingSink final : public KeySink {
 public:
  void PushKey(PcKey key) override {
    keys += (keys.empty() ? "" : " ") +
            (key.code != 0 ? std::to_string(key.code) : "0:" + std::to_string(key.scan));
  }
  void SetBreak() override { brk = true; }
  void RequestEnd(int code) override { throw EndCalled{code}; }

  std::string keys;
  bool brk = false;
};

TextScreen Busy(uint8_t glyph);

class TerminalDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ::tcgetattr(slave_, &initial_);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    out_read_ = out[0];
    out_write_ = out[1];
    ::fcntl(out_read_, F_SETFL, O_NONBLOCK);
    ::fcntl(out_write_, F_SETPIPE_SZ, 1 << 20);
    clock_ = std::make_unique<ScriptedClock>(master_, slave_);
  }
  void TearDown() override {
    device_.reset();
    for (int fd : {master_, slave_, out_read_, out_write_}) ::close(fd);
  }
  void Open(TermStyle style = StyleOf(ColourDepth::kDirect)) {
    std::string error;
    device_ = OpenTerminalOn({slave_, out_write_, -1}, *clock_, style, error);
    ASSERT_NE(device_, nullptr) << error;
  }
  // Opened as the program opens it, on an xterm-256color that answers the start-up fence (DA1)
  // and nothing else: from then on it is probed. What the opening wrote is read away.
  void OpenAnsweringDa1() {
    clock_->Input(3, "\x1b[?62c");
    TermEnv env;
    env.term = "xterm-256color";
    env.terminfo_known = env.cursor_addressing = true;
    std::string error;
    device_ = OpenTerminalAsking({slave_, out_write_, -1}, *clock_, env, error);
    ASSERT_NE(device_, nullptr) << error;
    Output();
  }
  // Three frames shown over a link of this pace and trip, each answered once the link has
  // carried it and the trip is over: a whole screen, a blank one, one cell. The last is returned.
  TextScreen LearnLink(double bytes_per_ms, uint64_t trip_ms) {
    auto shown = [&](const TextScreen& screen) {
      device_->Present(screen, StandardDac());
      const std::string frame = Output();
      const auto after =
          static_cast<uint64_t>(static_cast<double>(frame.size()) / bytes_per_ms) + trip_ms;
      clock_->Input(after, "\x1b[?62c");
      device_->Sleep(static_cast<unsigned>(after + 1), sink_);
      Output();
    };
    shown(Busy('Z'));
    TextScreen screen;
    shown(screen);
    screen.at(1, 1).ch = 'a';
    shown(screen);
    return screen;
  }
  // What the device has written since the last call.
  std::string Output() {
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(out_read_, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }
  static int Count(const std::string& s, const std::string& what) {
    int n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
  }

  int master_ = -1, slave_ = -1, out_read_ = -1, out_write_ = -1;
  termios initial_{};
  std::unique_ptr<ScriptedClock> clock_;
  std::unique_ptr<ConsoleDevice> device_;
  RecordingSink sink_;
};

constexpr unsigned kEsc = KeyDecoder::kEscTimeoutMs;

TEST_F(TerminalDeviceTest, ALoneEscapeIsKnownOnlyWhenItsTimeoutHasRunOutAcrossPolls) {
  Open();
  clock_->Input(0, "\x1b");
  for (unsigned t = 0; t < kEsc; t += 5) {  // polled every 5 ms, as a menu tick might
    device_->Poll(sink_, false);
    ASSERT_EQ(sink_.keys, "") << "at " << t << " ms";
    clock_->Advance(5);
  }
  device_->Poll(sink_, false);
  EXPECT_EQ(sink_.keys, "27");
}

TEST_F(TerminalDeviceTest, ABlockingPollWaitsExactlyTheEscapeTimeout) {
  Open();
  clock_->Input(0, "\x1b");
  const uint64_t start = clock_->NowMs();
  device_->Poll(sink_, true);
  EXPECT_EQ(sink_.keys, "27");
  EXPECT_EQ(clock_->NowMs() - start, kEsc);
}

TEST_F(TerminalDeviceTest, SequencesSplitAcrossPollsAreReArmedAndAlt) {
  struct Case {
    std::vector<std::pair<uint64_t, std::string>> input;  // (after ms, bytes)
    std::string keys;
  } cases[] = {
      // Each piece within the timeout of the last: one Up arrow, no Escape.
      {{{0, "\x1b"}, {kEsc - 1, "["}, {kEsc - 1, "A"}}, "0:72"},
      // The second piece one millisecond too late: Escape, then the rest as typed.
      {{{0, "\x1b"}, {kEsc, "x"}}, "27 120"},
      // Inside the timeout, ESC and a letter are Alt and the letter.
      {{{0, "\x1b"}, {kEsc - 1, "x"}}, "0:45"},
  };
  Open();
  for (const Case& c : cases) {
    sink_.keys.clear();
    uint64_t at = 0;
    for (const auto& [after, bytes] : c.input) clock_->Input(at += after, bytes);
    for (int i = 0; i < 8 && sink_.keys.size() < c.keys.size(); ++i) device_->Poll(sink_, true);
    EXPECT_EQ(sink_.keys, c.keys);
    device_->Sleep(100, sink_);  // nothing held between the cases
  }
}

TEST_F(TerminalDeviceTest, SleepWakesOnlyForBlinkPhases) {
  Open();
  TextScreen screen;
  Dac dac = StandardDac();
  device_->Present(screen, dac);
  Output();
  clock_->waits.clear();
  device_->Sleep(1000, sink_);  // nothing blinks: one wait
  EXPECT_EQ(clock_->waits, std::vector<int>{1000});
  EXPECT_EQ(Output(), "");

  screen.at(1, 1) = Cell{'B', 0x8E};  // blinking yellow on black
  device_->Present(screen, dac);
  Output();
  clock_->waits.clear();
  device_->Sleep(1000, sink_);
  const int phase = static_cast<int>(TermRenderer::kBlinkPhaseMs);
  EXPECT_EQ(clock_->waits, (std::vector<int>{phase, phase, phase, phase}));
  const std::string out = Output();
  EXPECT_EQ(Count(out, "B"), 4) << "one frame per phase";
  EXPECT_EQ(Count(out, "38;2;0;0;0"), 2) << "hidden in two of them";
}

TEST_F(TerminalDeviceTest, AnIdlePollBacksOffAndAKeyEndsTheWaitAtOnce) {
  Open();
  clock_->waits.clear();
  constexpr int kPolls = 1 + PollBackoff::kFreePolls + PollBackoff::kLongIdleAfterWaits + 10;
  for (int i = 0; i < kPolls; ++i) device_->Poll(sink_, false);
  std::vector<int> want(1 + PollBackoff::kFreePolls, 0);
  want.insert(want.end(), PollBackoff::kLongIdleAfterWaits, PollBackoff::kWaitMs);
  want.insert(want.end(), 10, PollBackoff::kLongWaitMs);
  EXPECT_EQ(clock_->waits, want);

  // A key three milliseconds into a long wait ends it there, and the back-off starts afresh.
  clock_->Input(3, "k");
  const uint64_t start = clock_->NowMs();
  device_->Poll(sink_, false);
  EXPECT_EQ(sink_.keys, "107");
  EXPECT_EQ(clock_->NowMs() - start, 3u);
  clock_->waits.clear();
  device_->Poll(sink_, false);
  EXPECT_EQ(clock_->waits, std::vector<int>{0});
}

TEST_F(TerminalDeviceTest, ASignalEndsAWaitAndIsActedOnAtOnce) {
  Open();
  TextScreen screen;
  Dac dac = StandardDac();
  device_->Present(screen, dac);
  Output();
  clock_->waits.clear();
  winsize ws{};
  ws.ws_col = 100;
  ws.ws_row = 30;
  clock_->At(300, [&] {
    ::ioctl(master_, TIOCSWINSZ, &ws);
    ::raise(SIGWINCH);
  });
  device_->Sleep(1000, sink_);
  // The wait ended at the signal with the screen repainted at the new size (the columns beyond
  // 80 blanked), then the sleep went on for the rest of its time.
  EXPECT_EQ(clock_->waits, (std::vector<int>{1000, 700}));
  const std::string out = Output();
  EXPECT_NE(out.find("\x1b[1;81H"), std::string::npos) << out.size();

  clock_->At(200, [] { ::raise(SIGTERM); });
  const uint64_t start = clock_->NowMs();
  try {
    device_->Sleep(1000, sink_);
    ADD_FAILURE() << "SIGTERM did not end the program";
  } catch (const EndCalled& e) {
    EXPECT_EQ(e.code, 128 + SIGTERM);
  }
  EXPECT_EQ(clock_->NowMs() - start, 200u);
}

TEST_F(TerminalDeviceTest, TheTerminalIsTakenAndHandedBackWithThePairedModes) {
  const TermStyle style = StyleOf(ColourDepth::kDirect, false);
  const TermRenderer renderer(style);
  Open(style);
  termios raw{};
  ::tcgetattr(slave_, &raw);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
  const std::string setup = Output();
  EXPECT_EQ(setup.substr(0, renderer.ResumeBytes().size()), renderer.ResumeBytes());
  device_->Release();
  const std::string back = Output();
  ASSERT_GE(back.size(), renderer.HandBackBytes().size());
  EXPECT_TRUE(back.ends_with(renderer.HandBackBytes())) << back;
  termios now{};
  ::tcgetattr(slave_, &now);
  EXPECT_EQ(now.c_lflag, initial_.c_lflag);
  EXPECT_EQ(now.c_iflag, initial_.c_iflag);
  EXPECT_EQ(now.c_oflag, initial_.c_oflag);
}

// Synchronized output is closed by the hand-back only when a frame was cut short: after a
// finished frame a second close makes kitty warn; a cut frame must be let through. Each end in a
// child of its own, whose frames go into a pipe the test reads.
TEST_F(TerminalDeviceTest, TheHandBackClosesAFrameOnlyWhenOneWasCutShort) {
  enum class End { kRelease, kCrash, kSecondSignalInAFrame };
  struct Case {
    const char* label;
    End end;
    bool close_in_hand_back;
  };
  const Case cases[] = {
      {"a finished frame, the normal end", End::kRelease, false},
      {"a finished frame, then a crash", End::kCrash, false},
      {"a frame cut short: its write blocked, then a second end signal", End::kSecondSignalInAFrame,
       true},
  };
  TermStyle style = StyleOf(ColourDepth::kDirect);
  style.meta_sends_escape = true;  // a mode of the terminal's to put back on each of these ends
  const TermRenderer renderer(style);
  ASSERT_TRUE(style.sync_output);
  ASSERT_NE(renderer.HandBackBytes().find("\x1b[?1036r"), std::string::npos);
  TextScreen screen;  // a frame far larger than the pipe: every cell in colours of its own
  for (int i = 0; i < kCols * kRows; ++i) {
    screen.cells[static_cast<size_t>(i)] = Cell{'#', static_cast<uint8_t>(i % 127 + 1)};
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    // A terminal that takes the frame at once, or one that takes little of it.
    ::fcntl(p[1], F_SETPIPE_SZ, c.end == End::kSecondSignalInAFrame ? 4096 : 1 << 20);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      std::string error;
      auto device = OpenTerminalOn({slave_, p[1], -1}, *clock_, style, error);
      if (device == nullptr) ::_exit(2);
      device->Present(screen, StandardDac());
      if (c.end == End::kRelease) {
        device->Release();
        ::_exit(0);
      }
      if (c.end == End::kCrash) ::raise(SIGSEGV);
      // The writer goes on with the frame as the pipe takes it, until the end signal; then the
      // orderly exit is under way until the second.
      try {
        for (int i = 0; i < 100000; ++i) device->Sleep(10, sink_);
      } catch (const EndCalled&) {
      }
      for (int i = 0; i < 10000; ++i) ::usleep(1000);
      ::_exit(3);  // the frame went out whole: the signals came too late
    }
    ::close(p[1]);
    std::string out;
    auto read_some = [&](int wait_ms) {
      pollfd pfd{p[0], POLLIN, 0};
      if (::poll(&pfd, 1, wait_ms) <= 0) return false;
      char buf[4096];
      const ssize_t n = ::read(p[0], buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<size_t>(n));
      return n > 0;
    };
    if (c.end == End::kSecondSignalInAFrame) {
      // Until the frame has begun, then until its write is stuck on the full pipe.
      while (out.find(kFrameOpen) == std::string::npos && read_some(10000)) {
      }
      // The pipe holds what the writer put in it while the test was not reading (a piece; the
      // pipe takes no more until it is read): the frame, far larger, is stuck.
      int queued = 0;
      for (int i = 0; i < 10000 && queued == 0; ++i) {
        ::ioctl(p[0], FIONREAD, &queued);
        if (queued == 0) ::usleep(1000);
      }
      ASSERT_GT(queued, 0);
      ::kill(pid, SIGTERM);  // the orderly exit, at the next wait
      ::kill(pid, SIGQUIT);  // a second while that is under way: the hand-back at once
    }
    while (read_some(10000)) {
    }
    ::close(p[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    switch (c.end) {
      case End::kRelease:
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        break;
      case End::kCrash:
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
        break;
      case End::kSecondSignalInAFrame:
        EXPECT_TRUE(WIFSIGNALED(status) &&
                    (WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGQUIT))
            << status;
        break;
    }
    const int opens = Count(out, std::string(kFrameOpen));
    EXPECT_GE(opens, 1);
    EXPECT_EQ(Count(out, renderer.FrameCloseBytes()), opens) << "one close for every open";
    const std::string hand_back =
        (c.close_in_hand_back ? renderer.FrameCloseBytes() : "") + renderer.HandBackBytes();
    EXPECT_TRUE(out.ends_with(hand_back))
        << testing::PrintToString(out.substr(out.size() > 200 ? out.size() - 200 : 0));
  }
}

TEST_F(TerminalDeviceTest, ASecondDeviceWhileOneIsOpenEndsTheProgram) {
  Open();
  EXPECT_DEATH(
      {
        std::string error;
        auto second = OpenTerminalOn({slave_, out_write_, -1}, *clock_, {}, error);
      },
      "one terminal device per process");
  device_->Release();
  device_.reset();
  Open();  // one after another is fine
}

// The start-up queries and the decision they feed: what the terminal answers (whole, torn, with
// keys typed between, late, or not at all) and what terminfo says, to the colours, synchronized
// output, keypad mode and the cursor handed back.
TEST_F(TerminalDeviceTest, TheTerminalsAnswersDecideTheStyle) {
  const std::string kPalette = [] {
    std::string p;
    for (int i = 0; i < 16; ++i) p += "\x1b]4;" + std::to_string(i) + ";rgb:1010/2020/3030\x1b\\";
    return p;
  }();
  // The probed entry read back as the sentinel the program set it to: palette writes work.
  const std::string kWriteShown = "\x1b]4;13;rgb:1313/5757/9b9b\x1b\\";
  struct Case {
    const char* label;
    const char* term;
    const char* colorterm;
    std::vector<std::pair<uint64_t, std::string>> input;  // (at ms after the start, bytes)
    bool sync;
    const char* cursor_back;  // in the hand-back
    bool palette_mode;
    const char* keys;  // typed during the wait, delivered in order afterwards
    uint64_t wait_ms;  // how long the start waited
  };
  const Case cases[] = {
      {"answers all",
       "xterm-256color",
       nullptr,
       {{3, "\x1b[?2026;2$y\x1bP1$r2 q\x1b\\" + kPalette + kWriteShown + "\x1b[?64;1;2;22c"}},
       true,
       "\x1b[2 q",
       true,
       "",
       3},
      {"answers nothing",
       "xterm-256color",
       nullptr,
       {},
       false,
       "\x1b[0 q",
       false,
       "",
       kFenceWaitMs},
      {"torn, keys between",
       "xterm",
       "truecolor",
       {{2, "\x1b[?2026;"},
        {3, "1$y"},
        {4, "a"},
        {5, "\x1bP1$r4"},
        {6, " q\x1b\\b"},
        {9, "\x1b[?6"},
        {12, "2c"}},
       true,
       "\x1b[4 q",
       false,
       "97 98",
       12},
      {"no sync output, no cursor report, palette",
       "xterm",
       nullptr,
       {{4, "\x1b[?2026;0$y\x1bP0$r\x1b\\" + kPalette + kWriteShown + "\x1b[?1;2c"}},
       false,
       "\x1b[0 q",
       true,
       "",
       4},
      {"DA2 answered in DA1's form, just before the fence",
       "xterm",
       nullptr,
       {{4, kPalette + kWriteShown + "\x1b[?6c"}, {5, "\x1b[?6c"}},
       false,
       "\x1b[0 q",
       true,
       "",
       4},
      {"answers the palette query, ignores the write",
       "xterm",
       nullptr,
       {{4, kPalette + "\x1b]4;13;rgb:1010/2020/3030\x1b\\\x1b[?1;2c"}},
       false,
       "\x1b[0 q",
       false,
       "",
       4},
      {"reads back garbage, DA2 silent, a key after",
       "xterm",
       nullptr,
       {{4, kPalette + "\x1b]4;13;rgb:zz13/5757/9b9b\x1b\\\x1bP1$r\x1b\\\x1b[?1;2cq"}},
       false,
       "\x1b[0 q",
       false,
       "113",
       4},
      // Used when they come: the hand-back as they say.
      {"answers after the fence's wait",
       "xterm-256color",
       nullptr,
       {{kFenceWaitMs + 20, "\x1b[?2026;2$y\x1bP1$r2 q\x1b\\\x1b[?62c"}},
       false,
       "\x1b[2 q",
       false,
       "",
       kFenceWaitMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& [at, bytes] : c.input) clock_->Input(at, bytes);
    TermEnv env;
    env.term = c.term;
    env.colorterm = c.colorterm;
    env.terminfo_known = true;
    env.cursor_addressing = true;
    env.terminfo_colours = 8;
    env.keypad_on = "\x1b[?1h\x1b=";
    env.keypad_off = "\x1b[?1l\x1b>";
    env.cursor_reset = "\x1b[0 q";  // what terminfo's Se says for xterm
    std::string error;
    const uint64_t start = clock_->NowMs();
    device_ = OpenTerminalAsking({slave_, out_write_, -1}, *clock_, env, error);
    ASSERT_NE(device_, nullptr) << error;
    EXPECT_EQ(clock_->NowMs() - start, c.wait_ms);
    const std::string opening = Output();
    const size_t asked = opening.find(StartUpQueries(env));
    ASSERT_NE(asked, std::string::npos);
    EXPECT_TRUE(StartUpQueries(env).ends_with("\x1b[c")) << "DA1 closes it";
    EXPECT_EQ(opening.rfind("\x1b[H", asked), asked - 3) << "asked from the top-left";
    EXPECT_LT(opening.find('\n'), asked) << "after the shell's lines were pushed up";
    EXPECT_TRUE(opening.find("\x1b]4;13;rgb:10/20/30\a", asked) != std::string::npos ||
                opening.find("\x1b]104;13\a", asked) != std::string::npos)
        << "the probed entry put back";
    EXPECT_NE(opening.find("\x1b[?1h\x1b="), std::string::npos) << "keypad transmit mode on";

    TextScreen screen;
    screen.at(1, 1) = Cell{'A', 0x1E};
    const Dac dac = StandardDac();
    device_->Present(screen, dac);
    const std::string frame = Output();
    EXPECT_EQ(frame.find("\x1b[?2026h") != std::string::npos, c.sync) << "synchronized output";
    EXPECT_EQ(frame.find("\x1b]4;") != std::string::npos, c.palette_mode) << "palette writes";
    device_->Sleep(200, sink_);  // late answers must not turn into keys either
    Output();                    // (and the probed palette entry put back as they say)
    EXPECT_EQ(sink_.keys, c.keys);
    device_->Release();
    const std::string back = Output();
    EXPECT_NE(back.find(c.cursor_back), std::string::npos) << "the cursor as it was found";
    EXPECT_NE(back.find("\x1b[?1l\x1b>"), std::string::npos) << "keypad transmit mode off";
    EXPECT_EQ(
        back.find("\x1b]4;") != std::string::npos || back.find("\x1b]104") != std::string::npos,
        c.palette_mode);
    if (c.palette_mode) {
      const size_t at = back.find("\x1b]4;15;rgb:10/20/30");
      EXPECT_NE(at, std::string::npos) << "the reported palette";
      EXPECT_EQ(at, back.rfind("\x1b]4;15;rgb:10/20/30")) << "given back once";
    }
    device_.reset();
    sink_.keys.clear();
    clock_->Advance(1000);
  }
}

// A screen whose every cell has colours of its own: a frame of some tens of kilobytes.
TextScreen Busy(uint8_t glyph) {
  TextScreen screen;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      screen.at(c, r) = Cell{glyph, static_cast<uint8_t>((r * 7 + c) & 0x7F)};
    }
  }
  return screen;
}

// Alt+letter as ESC and the letter, from the answers that say xterm (on time or late) until the
// hand-back: the user's own setting saved before it is set, and put back.
TEST_F(TerminalDeviceTest, AltSendsEscapeFromTheAnswersUntilTheHandBack) {
  const std::string kSet = "\x1b[?1036s\x1b[?1036h", kRestore = "\x1b[?1036r";
  struct Case {
    const char* label;
    std::vector<std::pair<uint64_t, std::string>> input;
    int set_at_start, set_later;  // how often the mode is set up in the opening, and after
  } cases[] = {
      {"xterm answers at once", {{3, "\x1b[>41;379;0c\x1b[?64;1;2c"}}, 1, 0},
      {"xterm answers late", {{kFenceWaitMs + 20, "\x1b[>41;379;0c\x1b[?64;1;2c"}}, 0, 1},
      {"VTE", {{3, "\x1b[>65;7006;1c\x1b[?65;1;9c"}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& [at, bytes] : c.input) clock_->Input(at, bytes);
    TermEnv env;
    env.term = "xterm";
    env.terminfo_known = env.cursor_addressing = true;
    std::string error;
    device_ = OpenTerminalAsking({slave_, out_write_, -1}, *clock_, env, error);
    ASSERT_NE(device_, nullptr) << error;
    const std::string opening = Output();
    EXPECT_EQ(Count(opening, kSet), c.set_at_start);
    if (c.set_at_start > 0) {
      EXPECT_GT(opening.find(kSet), opening.find(StartUpQueries(env))) << "after the answers";
    }
    TextScreen screen;
    device_->Present(screen, StandardDac());
    device_->Sleep(300, sink_);
    EXPECT_EQ(Count(Output(), kSet), c.set_later);
    EXPECT_EQ(Count(opening, kRestore), 0);
    device_->Release();
    EXPECT_EQ(Count(Output(), kRestore), c.set_at_start + c.set_later);
    device_.reset();
    clock_->Advance(1000);
  }
}

// GNU screen 4.9 drops a cell of the first paint after the status-string queries. Inside screen
// (STY) they are not sent; where only DA2 says screen (over ssh), the first frame is painted
// whole once more, and only once.
TEST_F(TerminalDeviceTest, ScreenIsNotSentStatusStringQueriesOrGetsItsFirstFrameTwice) {
  struct Case {
    const char* label;
    bool sty;
    uint64_t answers_at;
    bool asked;  // DECRQSS among the queries
    int paints;  // how often the cell (80, 1) is painted
  } cases[] = {
      {"screen, STY set", true, 3, false, 1},
      {"screen over ssh: DA2 alone says screen", false, 3, true, 2},
      {"... and its answers come late: the repaint they bring", false, kFenceWaitMs + 5, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    clock_->Input(c.answers_at, "\x1b[>83;40900;0c\x1b[?1;2c");
    TermEnv env;
    env.term = "screen.xterm-256color";
    env.in_screen = c.sty;
    env.terminfo_known = env.cursor_addressing = true;
    std::string error;
    device_ = OpenTerminalAsking({slave_, out_write_, -1}, *clock_, env, error);
    ASSERT_NE(device_, nullptr) << error;
    EXPECT_EQ(Output().find("\x1bP$q") != std::string::npos, c.asked);
    TextScreen screen;
    screen.at(kCols, 1) = Cell{'Z', 0x07};
    device_->Present(screen, StandardDac());
    std::string frames = Output();
    for (int i = 0; i < 4; ++i) {  // each frame's probe answered: the writer may go on
      clock_->Input(2, "\x1b[?1;2c");
      device_->Sleep(20, sink_);
      frames += Output();
    }
    EXPECT_EQ(Count(frames, "Z"), c.paints);
    device_->Release();
    Output();
    device_.reset();
    clock_->Advance(1000);
  }
}

TEST_F(TerminalDeviceTest, FramesTheTerminalHasNotTakenAreCoalescedIntoOneDifference) {
  const TermStyle style = StyleOf(ColourDepth::kDirect);
  Open(style);
  Output();
  ASSERT_GT(::fcntl(out_write_, F_SETPIPE_SZ, 4096), 0);  // a terminal that takes little
  const Dac dac = StandardDac();
  const TextScreen first = Busy('A');
  device_->Present(first, dac);
  // While the first frame is still going out, three more only change the model.
  TextScreen newest = first;
  for (uint8_t g : {'B', 'C', 'D'}) {
    newest.at(5, 5).ch = g;
    newest.at(70, 20).ch = g;
    device_->Present(newest, dac);
  }
  std::string out;
  for (int i = 0; i < 1000 && out.find("D") == std::string::npos; ++i) {
    out += Output();
    device_->Poll(sink_, false);
  }
  out += Output();
  // What went out: the first frame whole, then the difference to the newest, as a renderer that
  // saw only those two frames sends them.
  TermRenderer shadow(style);
  std::string want;
  shadow.Render(first, dac, 0, want);
  const size_t first_bytes = want.size();
  shadow.Render(newest, dac, 0, want);
  EXPECT_EQ(out.substr(0, first_bytes), want.substr(0, first_bytes));
  EXPECT_EQ(out.substr(first_bytes), want.substr(first_bytes));
  EXPECT_EQ(out.find('B'), std::string::npos);
  EXPECT_EQ(out.find('C'), std::string::npos);
}

TEST_F(TerminalDeviceTest, ProbesKeepAFewFramesInFlightAndATerminalWithoutDa1IsNotProbed) {
  const Dac dac = StandardDac();
  TextScreen screen;
  int next_glyph = 'a';
  auto present = [&] {
    screen.at(1, 1).ch = static_cast<uint8_t>(next_glyph++);
    device_->Present(screen, dac);
    return Output();
  };
  // It answered the start-up fence: after each frame a probe, and at most four unanswered.
  OpenAnsweringDa1();
  EXPECT_TRUE(present().ends_with("\x1b[c")) << "the first frame, whole";
  clock_->Input(0, "\x1b[?62c");
  device_->Sleep(1, sink_);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(present().ends_with("\x1b[c")) << i;
  EXPECT_EQ(present(), "") << "the window is full";
  EXPECT_EQ(present(), "");
  // Each answer lets one more frame go: the newest.
  clock_->Input(0, "\x1b[?62c");
  device_->Sleep(1, sink_);
  const std::string after = Output();
  EXPECT_NE(after.find('g'), std::string::npos);
  EXPECT_EQ(after.find('f'), std::string::npos);
  EXPECT_TRUE(after.ends_with("\x1b[c"));
  // A frame larger than the bytes allowed in flight waits for every answer before it.
  for (int i = 0; i < 4; ++i) clock_->Input(0, "\x1b[?62c");
  device_->Sleep(1, sink_);
  Output();
  const TextScreen big = Busy('Z');
  device_->Present(big, dac);
  EXPECT_NE(Output().find('Z'), std::string::npos);
  EXPECT_EQ(present(), "");
  clock_->Input(0, "\x1b[?62c");
  device_->Sleep(1, sink_);
  EXPECT_NE(Output().find("\x1b[c"), std::string::npos);
  EXPECT_TRUE(sink_.keys.empty()) << "no answer is a key";
  device_.reset();

  // It never answered: no probe, frames go as the terminal takes them.
  clock_->Advance(1000);
  Open();
  Output();
  for (int i = 0; i < 8; ++i) {
    const std::string frame = present();
    EXPECT_NE(frame, "");
    EXPECT_EQ(frame.find("\x1b[c"), std::string::npos);
  }
}

// The answers tell the link's shortest round trip and its pace: a slow line with a short trip
// holds less than one frame of a row, so a frame waits for the one before to be shown; a fast
// far link holds more than the window, which keeps its four frames in flight.
TEST_F(TerminalDeviceTest, NoMoreIsInFlightThanTheLinkHoldsAtFullSpeed) {
  struct Case {
    const char* link;
    double bytes_per_ms;
    uint64_t trip_ms;
    int frames_out;  // frames of one row that go before the next waits
  };
  const Case cases[] = {
      {"960 B/s, near", 0.96, 5, 1},
      {"11,520 B/s, 100 ms each way", 11.52, 200, 4},
  };
  const Dac dac = StandardDac();
  for (const Case& c : cases) {
    clock_->Advance(1000);
    OpenAnsweringDa1();
    TextScreen screen = LearnLink(c.bytes_per_ms, c.trip_ms);
    int out = 0;
    for (uint8_t glyph = 'b'; glyph < 'b' + 6; ++glyph) {
      for (int col = 1; col <= kCols; ++col) screen.at(col, 2).ch = glyph;
      device_->Present(screen, dac);
      if (!Output().empty()) ++out;
    }
    EXPECT_EQ(out, c.frames_out) << c.link;
    for (int i = 0; i < out; ++i) clock_->Input(c.trip_ms, "\x1b[?62c");
    device_->Sleep(static_cast<unsigned>(c.trip_ms + 1), sink_);
    EXPECT_TRUE(sink_.keys.empty()) << c.link << ": no answer is a key";
    device_.reset();
  }
}

// Ctrl-C over a far link: the answers to the probes still out come back after the round trip,
// later than a near terminal's; the hand-back waits for them, so that none is left for the shell.
TEST_F(TerminalDeviceTest, ACutWayOutWaitsForTheAnswersAsLongAsTheLinkNeeds) {
  OpenAnsweringDa1();
  TextScreen screen = LearnLink(0.96, 200);  // 960 B/s, 100 ms each way
  screen.at(2, 2).ch = 'b';
  device_->Present(screen, StandardDac());  // its probe is still out
  clock_->Input(0, "\x03");
  device_->Sleep(1, sink_);
  ASSERT_TRUE(sink_.brk);
  // The frame's answer and the closing probe's, a round trip and a little more away.
  clock_->Input(450, "\x1b[?62c\x1b[?62c");
  const uint64_t start = clock_->NowMs();
  device_->Release();
  EXPECT_GE(clock_->NowMs() - start, 450u) << "gave up before the answers came";
  EXPECT_LT(clock_->NowMs() - start, 1000u);
  int unread = -1;
  ::ioctl(slave_, FIONREAD, &unread);
  EXPECT_EQ(unread, 0) << "an answer was left for the shell";
}

// A terminal that stopped reading (a frozen ssh client, XOFF) cannot hold the normal end up:
// the frame under way and the hand-back wait for it 5 s at most, or what the session has left,
// and the settings go back regardless.
TEST_F(TerminalDeviceTest, TheEndWaitsForATerminalThatStoppedReadingOnlySoLong) {
  for (unsigned bound : {0u, 1200u}) {
    clock_->Advance(1000);
    Open();
    Output();
    ASSERT_GT(::fcntl(out_write_, F_SETPIPE_SZ, 4096), 0);
    device_->Present(Busy('Q'), StandardDac());  // more than the pipe takes: it is never read
    if (bound != 0) device_->BoundRelease(bound);
    const uint64_t start = clock_->NowMs();
    device_->Release();
    const uint64_t took = clock_->NowMs() - start;
    EXPECT_LE(took, bound != 0 ? bound : 5000u);
    EXPECT_GE(took, bound != 0 ? bound : 5000u) << "gave up before its time";
    termios now{};
    ::tcgetattr(slave_, &now);
    EXPECT_EQ(now.c_lflag, initial_.c_lflag) << "the settings back";
    device_.reset();
    ::fcntl(out_write_, F_SETPIPE_SZ, 1 << 20);
    Output();
  }
}

// Ctrl-C over a slow line: no more frames go after it, and the last one (the program cleared
// the screen and wrote "^C") erases its blank rows instead of painting 2,000 spaces: the whole
// hand-back is a few dozen bytes.
TEST_F(TerminalDeviceTest, ACutsLastFrameOnASlowLineIsAFewDozenBytes) {
  OpenAnsweringDa1();
  LearnLink(0.96, 10);  // 960 B/s, near
  device_->Present(Busy('W'), StandardDac());
  clock_->Input(0, "\x03");
  device_->Sleep(1, sink_);
  ASSERT_TRUE(sink_.brk);
  Output();
  device_->Present(Busy('X'), StandardDac());  // the program goes on a while after the key
  EXPECT_EQ(Output(), "") << "a frame after the cut on a slow line";
  TextScreen cleared;
  cleared.at(1, 1) = Cell{'^', 0x07};
  cleared.at(2, 1) = Cell{'C', 0x07};
  cleared.row = 2;
  device_->Present(cleared, StandardDac());
  clock_->Input(100, "\x1b[?62c");  // the closing probe's answer
  device_->Release();
  const std::string after = Output();
  EXPECT_LT(after.size(), 100u) << after.size() << " bytes after the cut";
  EXPECT_NE(after.find("^C"), std::string::npos);
  EXPECT_NE(after.find("\x1b[J"), std::string::npos) << "the blank rows erased";
}

TEST_F(TerminalDeviceTest, ATerminalThatCannotShowTheScreenIsRefusedWithItsReason) {
  struct Case {
    const char* term;
    bool known;
    bool cup;
    const char* says;
  };
  const Case cases[] = {
      {"dumb", true, false, "TERM=dumb"},
      {nullptr, false, false, "TERM is not set"},
      {"printer", true, false, "cannot place the cursor"},
      {"nosuchterm", false, false, "not known here and did not answer"},
  };
  for (const Case& c : cases) {
    TermEnv env;
    env.term = c.term;
    env.terminfo_known = c.known;
    env.cursor_addressing = c.cup;
    std::string error;
    auto device = OpenTerminalAsking({slave_, out_write_, -1}, *clock_, env, error);
    EXPECT_EQ(device, nullptr) << c.says;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    const std::string out = Output();
    if (c.known || c.term == nullptr) {
      EXPECT_EQ(out, "") << "nothing at all sent: " << c.says;
    }
    termios now{};
    ::tcgetattr(slave_, &now);
    EXPECT_EQ(now.c_lflag, initial_.c_lflag) << c.says;
  }
}

TEST(TermRendererModes, EverySetUpHasItsUndoAndTheHandBackUndoesInReverse) {
  for (bool linux_console : {false, true}) {
    TermStyle style = StyleOf(ColourDepth::k16, linux_console);
    style.keypad_on = "\x1b[?1h\x1b=";
    style.keypad_off = "\x1b[?1l\x1b>";
    style.meta_sends_escape = !linux_console;
    const TermRenderer r(style);
    std::string reverse;
    for (const auto& m : r.Modes()) {
      EXPECT_FALSE(m.hand_back.empty()) << "set-up " << m.set_up << " has no undo";
      reverse.insert(0, m.hand_back);
    }
    EXPECT_EQ(r.HandBackBytes(), reverse);
    EXPECT_LE(r.HandBackBytes().size(), kHandBackCapacity);
  }
}

TEST(TerminalGuard, AHandBackThatDoesNotFitIsRefusedNotCut) {
  termios t{};
  std::string error;
  EXPECT_TRUE(ArmHandBack(std::string(kHandBackCapacity, 'x'), t, error)) << error;
  EXPECT_FALSE(ArmHandBack(std::string(kHandBackCapacity + 1, 'x'), t, error));
  EXPECT_NE(error.find(std::to_string(kHandBackCapacity + 1)), std::string::npos) << error;
  EmergencyHandBack();  // disarmed again: the guard is not installed here
}

// Default actions as signal(7) lists them: these end the process (Term or Core).
const int kEndsByDefault[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,
                              SIGBUS,    SIGFPE,  SIGKILL, SIGUSR1,   SIGSEGV, SIGUSR2,
                              SIGPIPE,   SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ,
                              SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,    SIGSYS};

TEST(TerminalGuard, TheTableNamesEverySignalOnceAndHandlesEveryOneThatWouldEndTheProgram) {
  std::multiset<int> named;
  for (size_t i = 0; i < kSignalTableSize; ++i) {
    const int sig = kSignalTable[i].sig;
    if (sig == kRealTimeSignals) {
      for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) named.insert(s);
    } else {
      named.insert(sig);
    }
  }
  for (int s = 1; s < SIGRTMIN; ++s) {
    if (s == 32 || s == 33) continue;  // the C library's own, below SIGRTMIN
    EXPECT_EQ(named.count(s), 1u) << strsignal(s);
  }
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
    EXPECT_EQ(named.count(s), 1u) << "SIGRTMIN+" << s - SIGRTMIN;
    EXPECT_EQ(ActionOf(s), SignalAction::kEnd);
  }
  for (int s : kEndsByDefault) {
    if (s == SIGKILL) continue;
    EXPECT_NE(ActionOf(s), SignalAction::kDefault) << strsignal(s) << " would end it unguarded";
  }
}

// A descriptor that takes nothing more: a pipe filled to the brim, left blocking.
int FullPipe(int fds[2]) {
  if (::pipe(fds) != 0) return -1;
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const std::string chunk(4096, 'x');
  while (::write(fds[1], chunk.data(), chunk.size()) > 0) {
  }
  ::fcntl(fds[1], F_SETFL, 0);
  return fds[1];
}

TEST(FdIo, TheEmergencyWriteGivesUpOnADescriptorThatTakesNothing) {
  int fds[2];
  const int fd = FullPipe(fds);
  ASSERT_GE(fd, 0);
  const std::string bytes(600, 'y');
  const WriteResult r = WriteFullyWithin(fd, bytes.data(), bytes.size(), 100);
  EXPECT_EQ(r.error, ETIMEDOUT);
  EXPECT_EQ(r.written, 0u);
  // Room for part of it: what fits goes out, in order, then it gives up again.
  char drain[4096];
  ASSERT_EQ(::read(fds[0], drain, sizeof drain), 4096);
  const WriteResult part = WriteFullyWithin(fd, bytes.data(), bytes.size(), 100);
  EXPECT_TRUE(part.ok() || part.error == ETIMEDOUT);
  EXPECT_GT(part.written, 0u);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(FdIo, WriteFullyReturnsTheErrorAndHowMuchWentOut) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const std::string big(1 << 20, 'z');
  const WriteResult r = WriteFully(fds[1], big);
  EXPECT_EQ(r.error, EAGAIN);  // the caller decides whether to wait
  EXPECT_GT(r.written, 0u);
  EXPECT_LT(r.written, big.size());
  ::close(fds[0]);
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  EXPECT_EQ(WriteFully(fds[1], "a").error, EPIPE);
  ::sigaction(SIGPIPE, &old, nullptr);
  ::close(fds[1]);
}

}  // namespace
}  // namespace appform
