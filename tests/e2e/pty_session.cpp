// The pty session: fork a program onto a pseudo-terminal, feed its output to libvterm, answer
// libvterm's replies, and read back cells, cursor, settings and the exit status.
#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "child_env.h"
#include "pc/cp437.h"

#ifndef E2E_BINARY_DIR
// When the build gives no directory, programs are looked up relative to the current directory.
#define E2E_BINARY_DIR "."
#endif

namespace appform::e2e {
namespace {

constexpr std::string_view kFrameBegin = "\x1b[?2026h";
constexpr std::string_view kFrameEnd = "\x1b[?2026l";
// A frame left open longer than this is shown anyway, as terminals do.
constexpr uint64_t kHoldLimitMs = 1000;

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void SetNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Retries after EINTR and, when the descriptor is full, waits up to 100 ms at a time for room. Any
// other error drops the rest silently, so callers can't tell a short write from a full one.
void WriteFully(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      pollfd pfd{fd, POLLOUT, 0};
      ::poll(&pfd, 1, 100);
      continue;
    }
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// The colour is taken by value because libvterm converts it in place; the caller's cell keeps its
// indexed or default form.
Rgb8 ToRgb(const VTermScreen* screen, VTermColor c) {
  vterm_screen_convert_color_to_rgb(screen, &c);
  return {c.rgb.red, c.rgb.green, c.rgb.blue};
}

}  // namespace

// libvterm calls these as plain C functions, with the session registered in the constructor as
// `user`. The session must therefore stay at the same address for as long as vt_ lives.
struct VtCallbacks {
  static int SetTermProp(VTermProp prop, VTermValue* val, void* user) {
    auto* s = static_cast<PtySession*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) s->cursor_visible_ = val->boolean != 0;
    if (prop == VTERM_PROP_CURSORSHAPE) s->cursor_shape_ = val->number;
    return 1;
  }
  // Receives a row that scrolls off the top. Empty cells become spaces and trailing spaces are
  // cut; for a blank row find_last_not_of gives npos, npos + 1 is 0, and the whole line is erased,
  // leaving an empty entry.
  static int PushLine(int cols, const VTermScreenCell* cells, void* user) {
    std::string line;
    for (int c = 0; c < cols; ++c) {
      AppendUtf8(line, cells[c].chars[0] == 0 ? U' ' : static_cast<char32_t>(cells[c].chars[0]));
    }
    line.erase(line.find_last_not_of(' ') + 1);
    static_cast<PtySession*>(user)->scrollback_.push_back(std::move(line));
    return 1;
  }
  // libvterm's own replies go straight to ToProgram, so they are neither recorded in answers_ nor
  // held back as those from Answer can be.
  static void Output(const char* bytes, size_t len, void* user) {
    static_cast<PtySession*>(user)->ToProgram(std::string_view(bytes, len));
  }
};

namespace {
const VTermScreenCallbacks kScreenCallbacks = {
    nullptr, nullptr, nullptr, &VtCallbacks::SetTermProp, nullptr, nullptr, &VtCallbacks::PushLine,
    nullptr,
};
}  // namespace

std::string BinaryPath(const std::string& name) {
  return std::string(E2E_BINARY_DIR) + "/" + name;
}

// Compares field by field, control characters included, so padding in the structure can't make
// equal settings look different. The line speeds are not compared.
bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The sizes are read from options_, not from the parameter, which has been moved from by then. The
// first 16 colours are copied out of libvterm because palette changes are tracked here;
// initial_palette_ is what a palette reset returns to.
PtySession::PtySession(Options options)
    : options_(std::move(options)), cols_(options_.cols), rows_(options_.rows) {
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &VtCallbacks::Output, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
  VTermState* state = vterm_obtain_state(vt_);
  for (int i = 0; i < 16; ++i) {
    VTermColor c;
    vterm_state_get_palette_color(state, i, &c);
    palette_[static_cast<size_t>(i)] = {c.rgb.red, c.rgb.green, c.rgb.blue};
  }
  initial_palette_ = palette_;
}

PtySession::~PtySession() {
  // A child that has not been reaped is killed and waited for, so no process or zombie outlives
  // the session. After exited_ the pid is no longer ours to signal.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {master_, slave_, stdout_fd_, stderr_fd_}) {
    if (fd >= 0) ::close(fd);
  }
  master_ = -1;
  vterm_free(vt_);
}

bool PtySession::Start(std::string& error) {
  winsize ws{};
  // The size told to the program can differ from the emulator's when pty_cols or pty_rows is set;
  // otherwise they agree.
  ws.ws_col = static_cast<unsigned short>(options_.pty_cols > 0 ? options_.pty_cols : cols_);
  ws.ws_row = static_cast<unsigned short>(options_.pty_rows > 0 ? options_.pty_rows : rows_);
  if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) < 0) {
    error = std::string("openpty: ") + std::strerror(errno);
    return false;
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  ::tcgetattr(slave_, &initial_);
  // -1 marks a pipe that was not asked for; the closing code below and DrainPipes both test for
  // it.
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (options_.stdout_pipe && ::pipe2(out_pipe, O_CLOEXEC) < 0) return false;
  if (options_.stderr_pipe && ::pipe2(err_pipe, O_CLOEXEC) < 0) return false;

  std::vector<std::string> defaults = {"PATH=/usr/bin:/bin"};
  if (const char* home = std::getenv("HOME")) defaults.push_back(std::string("HOME=") + home);
  if (const char* tmp = std::getenv("TMPDIR")) defaults.push_back(std::string("TMPDIR=") + tmp);
  std::vector<std::string> env = ChildEnv(std::move(defaults), options_.env);
  std::vector<char*> argv;
  // argv and envp only point into options_.argv and env, so those strings must not change until
  // the child has called execve. Everything is built before the fork, leaving the child little
  // beyond system calls to make.
  for (std::string& a : options_.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pid_pipe[2] = {-1, -1};
  if (options_.job_control && ::pipe2(pid_pipe, O_CLOEXEC) < 0) return false;
  pid_ = ::fork();
  if (pid_ < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid_ == 0) {
    // A blocked signal mask would survive execve, so it is cleared first. setsid must come before
    // TIOCSCTTY, since only a session leader without a terminal can take one as its controlling
    // terminal; this holds even when all three standard streams go elsewhere.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setsid();
    ::ioctl(slave_, TIOCSCTTY, 0);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(options_.stdin_devnull ? null_fd : slave_, 0);
    ::dup2(options_.stdout_pipe ? out_pipe[1] : slave_, 1);
    ::dup2(options_.stderr_pipe ? err_pipe[1] : slave_, 2);
    // A descriptor from 0 to 2 is by now one of the standard streams set by dup2, so only a higher
    // one is closed.
    if (null_fd > 2) ::close(null_fd);
    // Set in the child, so the limit binds the program and not the test process.
    if (options_.file_size_limit != RLIM_INFINITY) {
      const rlimit limit{options_.file_size_limit, options_.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // This call does not return; the execve below is reached only without job control.
    if (options_.job_control) RunAsStandInShell(argv.data(), envp.data(), pid_pipe[1]);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  program_ = pid_;
  if (options_.job_control) {
    ::close(pid_pipe[1]);
    // Our copy of the write end is closed first, so if the shell dies without reporting, read
    // returns 0 at end of file, program stays -1 and Start fails instead of hanging.
    pid_t program = -1;
    while (::read(pid_pipe[0], &program, sizeof program) < 0 && errno == EINTR) {
    }
    ::close(pid_pipe[0]);
    if (program <= 0) {
      error = "the stand-in shell could not start the program";
      return false;
    }
    program_ = program;
  }
  // With the parent's write ends closed, the pipes reach end of file when the program's side is
  // gone. slave_ stays open here, so the terminal settings can still be read after the program has
  // ended.
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  if (err_pipe[1] >= 0) ::close(err_pipe[1]);
  stdout_fd_ = out_pipe[0];
  stderr_fd_ = err_pipe[0];
  // The read loops in Pump, PumpLink and DrainPipes run until read has nothing more to give; on a
  // blocking descriptor they would hang there.
  SetNonBlocking(master_);
  if (stdout_fd_ >= 0) SetNonBlocking(stdout_fd_);
  if (stderr_fd_ >= 0) SetNonBlocking(stderr_fd_);
  return true;
}

void PtySession::Answer(std::string_view bytes) {
  answers_.append(bytes);
  // Held answers leave only through ReleaseAnswers. Once fence_answered_ is set, new answers go
  // directly to the program, even ahead of any still held.
  if (options_.terminal.hold_answers && !fence_answered_) {
    held_answers_.append(bytes);
    return;
  }
  ToProgram(bytes);
}

void PtySession::ReleaseAnswers() {
  const std::string held = std::move(held_answers_);
  held_answers_.clear();
  ToProgram(held);
}

void PtySession::ToProgram(std::string_view bytes) {
  // With a link, the bytes only join the queue; they reach the pty in a later PumpLink, so the
  // caller has to keep pumping.
  if (link_on()) {
    in_lane_.waiting.append(bytes);
    return;
  }
  if (master_ >= 0) WriteFully(master_, bytes.data(), bytes.size());
}

size_t PtySession::Lane::Queued() const {
  size_t n = waiting.size();
  for (const Timed& t : line) n += t.bytes.size();
  return n;
}

// Counts bytes at every stage: unread in the pty, waiting for bandwidth, and under way on either
// lane. WaitFor and ReapIfDone use zero here to decide that nothing more will arrive.
size_t PtySession::link_queued() const {
  int unread = 0;
  if (master_ >= 0 && link_on()) ::ioctl(master_, FIONREAD, &unread);
  return out_lane_.Queued() + in_lane_.Queued() + static_cast<size_t>(std::max(unread, 0));
}

bool PtySession::WaitLinkDrained(int timeout_ms) {
  const uint64_t deadline = NowMs() + static_cast<uint64_t>(timeout_ms);
  while (link_queued() > 0) {
    if (NowMs() > deadline) return false;
    Pump(20);
  }
  return true;
}

// Moves bytes one step along the simulated link: from the pty into waiting, from waiting onto the
// line as the rate allows, and off the line once the delay has passed. Returns the milliseconds
// until there is more to do, or -1 if nothing is queued.
int PtySession::PumpLink() {
  const Options::Link& link = options_.link;
  const uint64_t now = NowMs();
  // The program's output: read as fast as it is passed on (a slow line), or all of it (ssh);
  // all of it too once the program has ended, since its pty goes with it.
  const size_t room = link.bytes_per_s == 0 || link.buffering || exited_
                          ? SIZE_MAX
                          : std::max<size_t>(16, static_cast<size_t>(link.bytes_per_s) / 50);
  char buf[65536];
  // On a slow line, reading stops at about a fiftieth of a second's worth, so the program feels
  // the back pressure: 9600 bytes/s gives 192 bytes, while 500 would give 10 and is raised to 16.
  while (master_ >= 0 && out_lane_.waiting.size() < room) {
    const size_t want = std::min(sizeof buf, room - out_lane_.waiting.size());
    const ssize_t n = ::read(master_, buf, want);
    if (n <= 0) break;
    out_lane_.waiting.append(buf, static_cast<size_t>(n));
  }
  int next = -1;
  auto soon = [&next](uint64_t at, uint64_t from) {
    const int ms = at > from ? static_cast<int>(at - from) : 0;
    if (next < 0 || ms < next) next = ms;
  };
  for (Lane* lane : {&out_lane_, &in_lane_}) {
    // 0 means the lane has not run yet; without this, the first pass would count all the time
    // since the clock's start as elapsed.
    if (lane->last_ms == 0) lane->last_ms = now;
    size_t pass = lane->waiting.size();
    if (link.bytes_per_s > 0) {
      // No more than a tenth of a second's worth at once.
      const double burst = std::max(1.0, link.bytes_per_s / 10.0);
      // Tokens are the bytes that may pass now. At 9600 bytes/s, 10 ms add 96, and an idle lane
      // stops at 960. Only whole bytes are subtracted, so fractions carry over to the next pass.
      lane->tokens = std::min(burst, lane->tokens + static_cast<double>(now - lane->last_ms) *
                                                        link.bytes_per_s / 1000.0);
      pass = std::min(pass, static_cast<size_t>(lane->tokens));
      lane->tokens -= static_cast<double>(pass);
    }
    lane->last_ms = now;
    if (pass > 0) {
      // The delay is the same for every chunk, so the line stays sorted by due time and looking at
      // its front is enough. With no delay, the chunk is delivered in this same pass.
      lane->line.push_back(
          {now + static_cast<uint64_t>(link.delay_ms), lane->waiting.substr(0, pass)});
      lane->waiting.erase(0, pass);
    }
    while (!lane->line.empty() && lane->line.front().due_ms <= now) {
      // The chunk is off the line before Feed runs, so link_queued no longer counts it if on_frame
      // asks.
      const std::string bytes = std::move(lane->line.front().bytes);
      lane->line.pop_front();
      if (lane == &out_lane_) {
        Feed(bytes.data(), bytes.size());
      } else if (master_ >= 0) {
        WriteFully(master_, bytes.data(), bytes.size());
      }
    }
    if (!lane->line.empty()) soon(lane->line.front().due_ms, now);
    // Bytes are left waiting only when there is a rate, so the division is by a positive number.
    // Less than one token remains here: at 100 bytes/s with 0.25 left, 0.75 is missing, which
    // takes 7.5 ms and is cut to 7.
    if (!lane->waiting.empty()) {
      const double need = 1.0 - lane->tokens;
      soon(now + static_cast<uint64_t>(std::max(1.0, need * 1000.0 / link.bytes_per_s)), now);
    }
  }
  // Once the program has ended and the link is empty, the end of an open frame can no longer come,
  // so what was held is shown.
  if (exited_ && holding_ && link_queued() == 0) ShowHeld();
  return next;
}

// Plays the terminal's part for queries and palette changes. True means the sequence was dealt
// with, answered or not, and must not reach libvterm; false leaves it for Parse to forward.
bool PtySession::TakeSequence(std::string_view seq) {
  const Options::Terminal& t = options_.terminal;
  auto hex2 = [](uint8_t v) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", v);
    return std::string(b);
  };
  if (seq == "\x1b[c" || seq == "\x1b[0c") {
    if (t.answers) {
      Answer("\x1b[?62;22c");
      // Set after Answer, so with hold_answers this reply is itself held along with the ones
      // before it.
      fence_answered_ = true;
    }
    return true;
  }
  if (seq == "\x1b[>c" || seq == "\x1b[>0c") {
    if (t.answers && t.da2 >= 0) Answer("\x1b[>" + std::to_string(t.da2) + ";100;0c");
    return true;
  }
  if (seq.substr(0, 3) == "\x1b[?" && seq.size() > 5 && seq.substr(seq.size() - 2) == "$p") {
    if (t.answers && t.sync_mode >= 0) {
      // Cuts the mode number out of the query: "\x1b[?2026$p" has 9 bytes, so 4 are taken from
      // offset 3, giving "2026". With sync_mode 2 the reply is "\x1b[?2026;2$y".
      Answer("\x1b[?" + std::string(seq.substr(3, seq.size() - 5)) + ";" +
             std::to_string(t.sync_mode) + "$y");
    }
    if (t.prints_unknown_queries) forward_ += 'p';  // in order with what came before
    return true;
  }
  if (seq.substr(0, 4) == "\x1bP$q") {
    // Drops the two bytes at each end, so "\x1bP$q q\x1b\\" prints as "$q q", as on a terminal
    // that doesn't know the sequence.
    if (t.prints_unknown_queries) forward_ += seq.substr(2, seq.size() - 4);
    if (!t.answers) return true;
    if (seq == "\x1bP$q q\x1b\\") {
      Answer(t.cursor.empty() ? "\x1bP0$r\x1b\\" : "\x1bP1$r" + t.cursor + "\x1b\\");
    } else if (seq == "\x1bP$qm\x1b\\" && !t.pen.empty()) {
      Answer("\x1bP" + t.pen + "\x1b\\");
    }
    return true;
  }
  if (seq.substr(0, 4) == "\x1b]4;") {
    // Pairs of index and either "?" (a query) or a colour.
    std::string_view body = seq.substr(4);
    // Parse passes on only complete sequences, so body ends in BEL (one byte) or ESC and a
    // backslash (two).
    body.remove_suffix(body.back() == '\a' ? 1 : 2);
    while (!body.empty()) {
      const size_t semi = body.find(';');
      if (semi == std::string_view::npos) break;
      const int index = std::atoi(std::string(body.substr(0, semi)).c_str());
      body.remove_prefix(semi + 1);
      const size_t next = body.find(';');
      const std::string_view value = body.substr(0, next);
      body.remove_prefix(next == std::string_view::npos ? body.size() : next + 1);
      // The pair has already been taken off body, so skipping it still moves the loop forward.
      // "20;?;1;?" ignores entry 20 and answers for entry 1.
      if (index < 0 || index > 15) continue;
      Rgb8& entry = palette_[static_cast<size_t>(index)];
      if (value == "?") {
        if (t.answers && t.palette_answers) {
          // Each component is sent with 16 bits by doubling its hex digits: ab becomes abab, which
          // scales 0xff to 0xffff exactly.
          Answer("\x1b]4;" + std::to_string(index) + ";rgb:" + hex2(entry.r) + hex2(entry.r) + "/" +
                 hex2(entry.g) + hex2(entry.g) + "/" + hex2(entry.b) + hex2(entry.b) + "\x1b\\");
        }
      } else if (t.palette_writes && value.substr(0, 4) == "rgb:") {
        // X11's form: one to four hex digits a component, scaled to 8 bits.
        std::string_view rest = value.substr(4);
        uint8_t comp[3] = {};
        int got = 0;
        for (; got < 3 && !rest.empty(); ++got) {
          const size_t slash = rest.find('/');
          const std::string digits(rest.substr(0, slash));
          rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
          if (digits.empty() || digits.size() > 4) break;
          // The largest value for this many digits is 15 for one and 65535 for four. Adding max /
          // 2 rounds to nearest: "8" gives (8 * 255 + 7) / 15 = 136, or 0x88.
          const unsigned long max = (1ul << (4 * digits.size())) - 1;
          comp[got] = static_cast<uint8_t>(
              (std::strtoul(digits.c_str(), nullptr, 16) * 255 + max / 2) / max);
        }
        // A break above skips the increment, so got is 3 only if all three components were read; a
        // malformed colour leaves the entry as it was.
        if (got == 3) entry = {comp[0], comp[1], comp[2]};
      }
    }
    return true;
  }
  if (seq == "\x1b]104\x1b\\" || seq == "\x1b]104\a") {
    if (t.palette_writes) palette_ = initial_palette_;
    return true;
  }
  if (seq.substr(0, 6) == "\x1b]104;") {  // entries by index
    const int index = std::atoi(std::string(seq.substr(6)).c_str());
    if (t.palette_writes && index >= 0 && index < 16) {
      palette_[static_cast<size_t>(index)] = initial_palette_[static_cast<size_t>(index)];
    }
    return true;
  }
  return false;
}

// Keeps the raw bytes in output_ and hands them to Parse, or collects them in held_ while a frame
// is open. Parse stops right after a frame's start, so the loop can switch to holding in the
// middle of a read. parse_at_ is the offset in output_ of the first byte Parse is given.
void PtySession::Feed(const char* data, size_t n) {
  const size_t base = output_.size();
  output_.append(data, n);
  size_t i = 0;
  while (i < n) {
    if (!holding_) {
      parse_at_ = base + i;
      i += Parse(data + i, n - i, false);
      continue;
    }
    // A terminal with synchronized output shows a frame only when it is whole.
    held_ += data[i++];
    // Tested after each byte on the tail of held_, so an end marker split between two reads is
    // still found.
    if (held_.size() >= kFrameEnd.size() &&
        std::string_view(held_).substr(held_.size() - kFrameEnd.size()) == kFrameEnd) {
      ShowHeld(base + i);
    }
  }
}

void PtySession::ShowHeld(size_t ends_at) {
  holding_ = false;
  const std::string held = std::move(held_);
  held_.clear();
  // Works back to where the held bytes start in output_: if they end at 500 and there are 120,
  // parsing starts at 380. From Feed the end must be given, because output_ may already contain
  // bytes after the frame.
  parse_at_ = (ends_at == std::string::npos ? output_.size() : ends_at) - held.size();
  Parse(held.data(), held.size(), true);
}

// Splits the stream into plain text and escape sequences. An unfinished sequence stays in pending_
// for the next call, so reads may cut anywhere. Returns the number of bytes used, which is less
// than n only when a frame begins and the rest must be held.
size_t PtySession::Parse(const char* data, size_t n, bool replay) {
  for (size_t i = 0; i < n; ++i) {
    const char b = data[i];
    if (pending_.empty()) {
      if (b == '\x1b') {
        pending_ = b;
      } else {
        forward_ += b;
        if (!holding_) cells_unframed_ = true;
      }
      continue;
    }
    pending_ += b;
    // Is the sequence whole?
    bool done = false;
    const char kind = pending_.size() > 1 ? pending_[1] : 0;
    if (pending_.size() == 2) {
      // These bytes open a longer sequence; anything else after ESC completes one of two bytes.
      done = !(kind == '[' || kind == ']' || kind == 'P' || (kind >= 0x20 && kind <= 0x2F));
    } else if (kind == '[') {
      done = b >= 0x40 && b <= 0x7E;
    } else if (kind == ']' || kind == 'P') {
      // A control string started by ']' may end in BEL or in ESC and a backslash; one started by
      // 'P' needs the latter.
      done = (kind == ']' && b == '\a') ||
             (pending_.size() >= 4 && pending_[pending_.size() - 2] == '\x1b' && b == '\\');
    } else {
      done = true;  // ESC, an intermediate, and one byte more
    }
    if (!done) continue;
    const std::string seq = std::move(pending_);
    pending_.clear();
    // A frame without synchronized output (one row of cells) ends at the probe after it.
    if (cells_unframed_ && fence_answered_ && (seq == "\x1b[c" || seq == "\x1b[0c")) {
      // This runs before TakeSequence sets fence_answered_, so the first answered probe is not
      // itself taken for the end of a frame. The text goes to the screen before on_frame, which
      // can then read the finished cells.
      cells_unframed_ = false;
      ToScreen();
      frame_end_at_ = parse_at_ + i + 1;
      ++frames_;
      if (on_frame) on_frame();
    }
    if (TakeSequence(seq)) continue;
    forward_ += seq;
    // During a replay the frame is already whole or given up on, so a start marker inside it must
    // not begin another hold. Text before the frame is flushed first and shows at once.
    if (seq == kFrameBegin && !replay && options_.terminal.sync_mode == 2) {
      ToScreen();
      holding_ = true;
      held_since_ms_ = NowMs();
      return i + 1;
    }
    if (seq == kFrameEnd) {
      // The frame's own text has set this flag; left on, the next probe would count the same frame
      // twice.
      cells_unframed_ = false;
      ToScreen();
      frame_end_at_ = parse_at_ + i + 1;
      ++frames_;
      if (on_frame) on_frame();
    }
  }
  ToScreen();
  return n;
}

void PtySession::ToScreen() {
  // A character whose UTF-8 bytes are split between two writes is shown as two U+FFFD by
  // libvterm when the first write has other text before it (and the next character is spoilt
  // too), while a terminal decodes the stream as one: its last bytes wait for the rest.
  size_t whole = forward_.size();
  // Looks back at most three bytes for the lead byte of the last character. If the text ends in E2
  // 94, the lead is 2 back but needs 3 bytes, so both wait; a complete character or plain ASCII
  // holds nothing back.
  for (size_t back = 1; back <= 3 && back <= forward_.size(); ++back) {
    const auto c = static_cast<unsigned char>(forward_[forward_.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    if (c >= 0xC0 && back < (c >= 0xF0 ? 4u : c >= 0xE0 ? 3u : 2u)) whole -= back;
    break;
  }
  if (whole == 0) return;
  vterm_input_write(vt_, forward_.data(), whole);
  forward_.erase(0, whole);
}

void PtySession::DrainPipes() {
  char buf[4096];
  for (auto [fd, text] : {std::pair{stdout_fd_, &stdout_}, std::pair{stderr_fd_, &stderr_}}) {
    if (fd < 0) continue;
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text->append(buf, static_cast<size_t>(n));
  }
}

// One step of the session: wait up to ms for output, take in what is there, give up on an overdue
// frame and check on the child. Nothing runs in the background, so every wait has to go through
// here.
void PtySession::Pump(int ms) {
  if (link_on() && master_ >= 0) {
    const int next = PumpLink();
    // Uses the same limit as PumpLink. When the lane is full the pty is left out of the poll with
    // -1, since its unread bytes would make poll return at once, over and over.
    const bool full =
        !options_.link.buffering && options_.link.bytes_per_s > 0 &&
        out_lane_.waiting.size() >= std::max<size_t>(16, options_.link.bytes_per_s / 50);
    pollfd fds[3] = {
        {full ? -1 : master_, POLLIN, 0}, {stdout_fd_, POLLIN, 0}, {stderr_fd_, POLLIN, 0}};
    ::poll(fds, 3, next >= 0 && (ms < 0 || next < ms) ? next : ms);
    // Takes in what the poll woke for and delivers the chunks that came due during the wait.
    PumpLink();
    DrainPipes();
    if (holding_ && NowMs() - held_since_ms_ > kHoldLimitMs) ShowHeld();
    ReapIfDone(false);
    return;
  }
  // After CloseTerminal there is no pty to read, but the program may still write to its pipes and
  // has to be reaped; the poll only passes the time.
  if (master_ < 0) {
    pollfd none{-1, 0, 0};
    ::poll(&none, 1, ms);
    DrainPipes();
    ReapIfDone(false);
    return;
  }
  pollfd fds[3] = {{master_, POLLIN, 0}, {stdout_fd_, POLLIN, 0}, {stderr_fd_, POLLIN, 0}};
  if (::poll(fds, 3, ms) > 0) {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(master_, buf, sizeof buf)) > 0) Feed(buf, static_cast<size_t>(n));
    DrainPipes();
  }
  if (holding_ && NowMs() - held_since_ms_ > kHoldLimitMs) ShowHeld();
  ReapIfDone(false);
}

// Pump returns as soon as output arrives, so it is called again with the time left. Ends early if
// the program exits.
void PtySession::Idle(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || exited_) return;
    Pump(static_cast<int>(left.count()));
  }
}

void PtySession::ReapIfDone(bool wait) {
  if (exited_ || pid_ <= 0) return;
  int status;
  rusage ru{};
  const pid_t r = ::wait4(pid_, &status, (wait ? 0 : WNOHANG) | WUNTRACED | WCONTINUED, &ru);
  if (r != pid_) return;
  if (WIFSTOPPED(status)) {
    stopped_ = true;
  } else if (WIFCONTINUED(status)) {
    stopped_ = false;
  } else {
    // Must be set before the Pump below, which calls this method again and has to return at its
    // first check. It also lifts PumpLink's read limit, so the last output is not left in the pty.
    exited_ = true;
    status_ = status;
    usage_ = ru;
    // Everything it wrote is in the pty and the pipes by now.
    Pump(0);
    DrainPipes();
    if (holding_ && link_queued() == 0) ShowHeld();
  }
}

bool PtySession::WaitFor(const std::function<bool()>& pred, int timeout_ms) {
  const uint64_t deadline = NowMs() + static_cast<uint64_t>(timeout_ms);
  for (;;) {
    if (pred()) return true;
    // After the exit only queued link bytes can still change the screen. Once they are gone, one
    // last pump and test give the result without waiting for the deadline.
    if (exited_ && link_queued() == 0) {
      Pump(0);
      return pred();
    }
    if (NowMs() > deadline) return false;
    Pump(20);
  }
}

// The program counts as raw once it has turned off canonical input, as seen in the settings of the
// shared slave.
bool PtySession::WaitRaw(int timeout_ms) {
  return WaitFor([this] { return (SlaveTermios().c_lflag & ICANON) == 0; }, timeout_ms);
}

bool PtySession::WaitExit(int timeout_ms) {
  const bool ok = WaitFor([this] { return exited_; }, timeout_ms);
  Pump(0);
  DrainPipes();
  return ok;
}

bool PtySession::WaitStopped(int timeout_ms) {
  return WaitFor([this] { return stopped_; }, timeout_ms);
}

bool PtySession::WaitFrames(int n, int timeout_ms) {
  // Counts from the frames seen so far: at 5 with n = 2 it waits for 7. Send pumps too, so a frame
  // drawn while sending is already in the count.
  const int until = frames_ + n;
  return WaitFor([&] { return frames_ >= until; }, timeout_ms);
}

void PtySession::Send(std::string_view bytes) {
  if (link_on()) {
    ToProgram(bytes);
    Pump(0);
    return;
  }
  const uint64_t deadline = NowMs() + kTimeoutMs;
  while (!bytes.empty() && !exited_ && NowMs() < deadline) {
    // The pty is polled for reading as well, so waiting output wakes the loop even when there is
    // no room to write. Whatever is unsent at the deadline is dropped.
    pollfd fds[2] = {{master_, POLLOUT, 0}, {master_, POLLIN, 0}};
    ::poll(fds, 2, 50);
    if (fds[0].revents & POLLOUT) {
      const ssize_t w = ::write(master_, bytes.data(), bytes.size());
      if (w > 0) bytes.remove_prefix(static_cast<size_t>(w));
    }
    Pump(0);  // the program's output must flow, or it stops reading
  }
}

void PtySession::Resize(int cols, int rows) {
  cols_ = cols;
  rows_ = rows;
  // The emulator is resized before the program hears of it, so the redraw lands on a screen of the
  // new size.
  vterm_set_size(vt_, rows, cols);
  ResizePty(cols, rows);
}

void PtySession::ResizePty(int cols, int rows) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  ::ioctl(master_, TIOCSWINSZ, &ws);
  // Linux signals the foreground group itself only when the size really changes; this also covers
  // a resize to the same size.
  Signal(SIGWINCH);
}

void PtySession::Signal(int sig) {
  // A reaped pid may be reused by another process, so nothing is signalled after the exit.
  if (pid_ <= 0 || exited_) return;
  // With job control, a stopped job is continued by its shell, which gives it the terminal.
  ::kill(sig == SIGCONT && program_ != pid_ ? pid_ : program_, sig);
}

void PtySession::RunAsStandInShell(char* const* argv, char* const* envp, int pid_fd) {
  // With SIGTTOU ignored, the shell can hand the terminal back and forth with tcsetpgrp from the
  // background without being stopped.
  for (int sig : {SIGTTOU, SIGTTIN, SIGTSTP}) ::signal(sig, SIG_IGN);  // as shells do
  const pid_t program = ::fork();
  // Both sides set the process group and the foreground group, so it doesn't matter which of them
  // runs first after the fork.
  if (program == 0) {
    ::setpgid(0, 0);
    ::tcsetpgrp(slave_, ::getpid());
    // Ignored signals stay ignored across execve, so the program gets the defaults back, or it
    // could not be stopped by them.
    for (int sig : {SIGTTOU, SIGTTIN, SIGTSTP}) ::signal(sig, SIG_DFL);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
  }
  if (program < 0) ::_exit(127);
  ::setpgid(program, program);
  ::tcsetpgrp(slave_, program);
  // The pid is sent only after the program's group owns the terminal, so when Start returns the
  // job is already in the foreground.
  while (::write(pid_fd, &program, sizeof program) < 0 && errno == EINTR) {
  }
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(program, &status, WUNTRACED);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ::_exit(127);
    // Stopping itself is how the shell passes the stop on: the session waits for the shell, not
    // the program. A SIGCONT to the shell resumes it after the raise, and it gives the terminal
    // back before waking the whole group.
    if (WIFSTOPPED(status)) {
      ::tcsetpgrp(slave_, ::getpgrp());  // the terminal is the shell's while the job is stopped
      ::raise(SIGSTOP);                  // until the test continues the job
      ::tcsetpgrp(slave_, program);
      ::kill(-program, SIGCONT);
      continue;
    }
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    // Died of a signal: so does the stand-in, so the test reads the same status.
    const int sig = WTERMSIG(status);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    ::_exit(128 + sig);
  }
}

// Closing the master hangs up the terminal for the program. The -1 sends Pump down its branch
// without a pty and keeps ToProgram from writing.
void PtySession::CloseTerminal() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

// Draws directly in the emulator: the bytes are not added to output_, and no frame is counted.
void PtySession::Scribble(std::string_view bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
}

bool PtySession::exited_normally() const {
  return exited_ && WIFEXITED(status_);
}

int PtySession::exit_code() const {
  // -1 stands for still running or killed by a signal, so it can't be mistaken for a real exit
  // code.
  return exited_normally() ? WEXITSTATUS(status_) : -1;
}

int PtySession::term_signal() const {
  return exited_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
}

// Columns and rows count from 1 here and from 0 in libvterm. A character with no code page 437
// byte gives ch 0, while unicode still tells what it is.
ShownCell PtySession::Cell(int col, int row) const {
  VTermScreenCell c{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
  ShownCell s;
  s.unicode = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
  const int b = UnicodeToCp437(s.unicode);
  s.ch = b < 0 ? 0 : static_cast<uint8_t>(b);
  s.fg_default = VTERM_COLOR_IS_DEFAULT_FG(&c.fg);
  s.bg_default = VTERM_COLOR_IS_DEFAULT_BG(&c.bg);
  // Colours 0-15 are the terminal's palette, as the program may have set it.
  auto rgb = [&](const VTermColor& v) {
    // TakeSequence keeps palette changes from libvterm, so palette_ is the only place that knows
    // the current colours.
    if (VTERM_COLOR_IS_INDEXED(&v) && v.indexed.idx < 16) return palette_[v.indexed.idx];
    return ToRgb(screen_, v);
  };
  s.fg = rgb(c.fg);
  s.bg = rgb(c.bg);
  auto index = [](const VTermColor& v) {
    return VTERM_COLOR_IS_INDEXED(&v) && v.indexed.idx < 16 ? int{v.indexed.idx} : -1;
  };
  s.fg_index = index(c.fg);
  s.bg_index = index(c.bg);
  s.blink = c.attrs.blink != 0;
  return s;
}

// Has one character for each column, trailing spaces included. Being UTF-8, byte offsets in it
// match columns only while the row is ASCII.
std::string PtySession::RowText(int row) const {
  std::string out;
  for (int col = 1; col <= cols_; ++col) AppendUtf8(out, Cell(col, row).unicode);
  return out;
}

// Searches row by row, so text that wraps onto the next row is not found.
bool PtySession::ScreenContains(std::string_view text) const {
  for (int r = 1; r <= rows_; ++r) {
    if (RowText(r).find(text) != std::string::npos) return true;
  }
  return false;
}

int PtySession::cursor_col() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

int PtySession::cursor_row() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

termios PtySession::SlaveTermios() const {
  termios t{};
  ::tcgetattr(slave_, &t);
  return t;
}

void PtySession::SetSlaveTermios(const termios& t) {
  ::tcsetattr(slave_, TCSANOW, &t);
}

}  // namespace appform::e2e
