// A program run in a pseudo-terminal whose output is read by libvterm: the end-to-end tests and
// the terminal benchmark drive programs through it. Waits are "until this holds, or a generous
// timeout", never a tight wall-clock bound.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/text_model.h"

struct VTerm;
struct VTermScreen;

namespace appform::e2e {

// The hand-back as the test terminal (xterm-256color, which reports a steady block cursor and
// says xterm in DA2) needs it: attributes reset, the cursor visible in its shape as reported,
// Alt as the user had it (XTRESTORE 1036), keypad mode off, autowrap on.
inline const std::string kHandBack = "\x1b[0m\x1b[?25h\x1b[2 q\x1b[?1036r\x1b[?1l\x1b>\x1b[?7h";

struct ShownCell {
  uint8_t ch = ' ';  // the glyph as its CP437 byte (0 when CP437 has none)
  char32_t unicode = ' ';
  Rgb8 fg, bg;
  bool fg_default = true;
  bool bg_default = true;
  bool blink = false;  // SGR 5 was sent
  int fg_index = -1;   // the palette colour (0-15) it is drawn in, or -1
  int bg_index = -1;
};

class PtySession {
 public:
  struct Options {
    std::vector<std::string> argv;
    std::vector<std::string> env = {"TERM=xterm-256color", "COLORTERM=truecolor"};
    int cols = kCols;  // the test terminal's screen
    int rows = kRows;
    int pty_cols = 0;  // the size the program is told, when it differs from the screen's
    int pty_rows = 0;
    rlim_t file_size_limit = RLIM_INFINITY;  // RLIMIT_FSIZE of the program
    // As a shell with job control runs it: the session's child stays as a stand-in shell that
    // runs the program in a foreground process group of its own and waits for it with WUNTRACED;
    // when the program stops, the stand-in takes the terminal back and stops too (WaitStopped),
    // and Signal(SIGCONT) makes it give the terminal back and continue the program. Without
    // this, the program leads its own session: no job control can continue it.
    bool job_control = false;
    bool stdin_devnull = false;
    bool stdout_pipe = false;
    bool stderr_pipe = false;
    // The test terminal as the program's queries find it. libvterm answers few queries and
    // applies no palette write, so the session plays that part itself.
    struct Terminal {
      bool answers = true;          // false: it answers nothing, not even the fence (DA1)
      int sync_mode = 2;            // DECRQM 2026: 2 it has it (reset); 0 it does not; -1 silent
      std::string cursor = "2 q";   // DECRQSS for the cursor's shape; empty: not known
      bool palette_answers = true;  // OSC 4 queries answered from its palette
      bool palette_writes = true;   // OSC 4 writes and OSC 104 resets applied
      int da2 = 41;                 // DA2: the terminal's type (83 screen, 84 tmux); -1 silent
      std::string pen;              // the answer to DECRQSS for SGR ("1$r0m"); empty: silent
      // What zutty and cool-retro-term do with DECRQM and DECRQSS: print their tails ("p",
      // "$q q") at the cursor.
      bool prints_unknown_queries = false;
      // The answers to the start-up queries, up to the first DA1's, held until ReleaseAnswers
      // (a terminal whose answers come late); later DA1s are answered as they come.
      bool hold_answers = false;
    } terminal;
    // The link between the program's pty and the test terminal: at most `bytes_per_s` a second
    // each way (0: no limit), each byte `delay_ms` late each way. It reads the program's output
    // only as fast as it passes it on, so that the pty fills as a slow line does; `buffering`
    // reads it at once and holds it, as ssh does.
    struct Link {
      int bytes_per_s = 0;
      int delay_ms = 0;
      bool buffering = false;
    } link;
  };

  static constexpr int kTimeoutMs = 20000;

  explicit PtySession(Options options);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Starts the program; false (and why) when it cannot.
  bool Start(std::string& error);

  // Pumps the program's output until `pred` holds; false on timeout or when the program ended
  // without it holding.
  bool WaitFor(const std::function<bool()>& pred, int timeout_ms = kTimeoutMs);
  // Until the program has put the terminal into raw mode (keys sent earlier can be lost).
  bool WaitRaw(int timeout_ms = kTimeoutMs);
  // Until the program has ended; reads everything it wrote.
  bool WaitExit(int timeout_ms = kTimeoutMs);
  // Until the program has stopped (or, with job control, the stand-in shell saw it stop).
  bool WaitStopped(int timeout_ms = kTimeoutMs);
  // Until `n` more frames have arrived: the program's time has visibly passed.
  bool WaitFrames(int n, int timeout_ms = kTimeoutMs);
  // Reads whatever output there is, waiting at most `ms` for some.
  void Pump(int ms);
  // Lets `ms` pass, reading the output all the while (or until the program ends).
  void Idle(int ms);

  void Send(std::string_view bytes);
  // The held answers go to the program (through the link).
  void ReleaseAnswers();
  bool answers_held() const { return !held_answers_.empty(); }
  // Bytes on their way through the link, in either direction (the pty's own buffer included).
  size_t link_queued() const;
  // Until the link has passed on everything.
  bool WaitLinkDrained(int timeout_ms = kTimeoutMs);
  void Resize(int cols, int rows);
  // Tells the program its terminal has another size; the screen read back stays as it is.
  void ResizePty(int cols, int rows);
  void Signal(int sig);
  // Closes the terminal's master side, as when the terminal window is closed.
  void CloseTerminal();
  // Writes straight into the test terminal, as if another program had drawn on it.
  void Scribble(std::string_view bytes);

  bool running() const { return !exited_; }
  bool exited_normally() const;
  int exit_code() const;    // -1 unless it exited normally
  int term_signal() const;  // 0 unless a signal ended it
  const rusage& usage() const { return usage_; }
  pid_t pid() const { return program_; }  // the program, not a stand-in shell

  ShownCell Cell(int col, int row) const;  // 1-based
  std::string RowText(int row) const;      // UTF-8
  bool ScreenContains(std::string_view text) const;
  int cursor_col() const;
  int cursor_row() const;
  bool cursor_visible() const { return cursor_visible_; }
  int cursor_shape() const { return cursor_shape_; }  // VTERM_PROP_CURSORSHAPE_*
  int cols() const { return cols_; }
  int rows() const { return rows_; }

  termios SlaveTermios() const;
  // Changes the terminal's settings, as a shell would while the program is stopped.
  void SetSlaveTermios(const termios& t);
  const termios& initial_termios() const { return initial_; }

  const std::string& output() const { return output_; }  // every byte the program wrote
  const std::string& stdout_text() const { return stdout_; }
  const std::string& stderr_text() const { return stderr_; }
  // Frames seen: ends of synchronized-output blocks, and the probes after cells outside one.
  int frames() const { return frames_; }
  // Where in output() the last of them ends.
  size_t last_frame_end() const { return frame_end_at_; }
  // Called at the end of every frame, with the terminal showing it.
  std::function<void()> on_frame;

  // The terminal's 16 palette colours as they are now (cells in colours 0-15 read back through
  // them), and as they were at the start.
  const std::array<Rgb8, 16>& palette() const { return palette_; }
  const std::array<Rgb8, 16>& initial_palette() const { return initial_palette_; }
  // The terminal's answers it sent, in order.
  const std::string& answers_sent() const { return answers_; }
  // The lines scrolled off the top of the screen, oldest first (UTF-8, trailing blanks cut).
  const std::vector<std::string>& scrollback() const { return scrollback_; }

 private:
  void Feed(const char* data, size_t n);
  // Parses output into the screen; stops after the start of a synchronized frame unless
  // `replay`, and returns how much it took.
  size_t Parse(const char* data, size_t n, bool replay);
  // Shows the held frame, which ends in output() at `ends_at` (npos: at its end so far).
  void ShowHeld(size_t ends_at = std::string::npos);
  // Passes the bytes for libvterm on, but for a character not yet whole at their end.
  void ToScreen();
  // A whole escape sequence of the program's: answered or applied here, or else for libvterm.
  bool TakeSequence(std::string_view seq);
  void Answer(std::string_view bytes);
  // Bytes for the program's input: through the link when there is one.
  void ToProgram(std::string_view bytes);
  bool link_on() const { return options_.link.bytes_per_s > 0 || options_.link.delay_ms > 0; }
  // Reads the program's output into the link, passes on what its rate and delay allow; the time
  // until it can pass on more (-1: nothing waits).
  int PumpLink();
  void ReapIfDone(bool wait);
  // In the forked child with job control: runs the program as a shell runs a job; never returns.
  [[noreturn]] void RunAsStandInShell(char* const* argv, char* const* envp, int pid_fd);
  void DrainPipes();

  Options options_;
  int master_ = -1;
  int slave_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  pid_t pid_ = -1;
  pid_t program_ = -1;  // the program itself: pid_ unless a stand-in shell runs it
  bool exited_ = false;
  bool stopped_ = false;
  int status_ = 0;
  rusage usage_{};
  termios initial_{};
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int cols_;
  int rows_;
  bool cursor_visible_ = true;
  int cursor_shape_ = 0;
  std::string output_;
  std::string stdout_;
  std::string stderr_;
  int frames_ = 0;
  size_t frame_end_at_ = 0;
  size_t parse_at_ = 0;          // where in output_ the bytes being parsed begin
  std::string pending_;          // an escape sequence not yet complete
  std::string forward_;          // bytes for libvterm (a character's first bytes may wait here)
  bool cells_unframed_ = false;  // cells written since the last frame end, outside a bracket
  bool holding_ = false;         // inside a synchronized frame: its bytes wait in held_
  std::string held_;
  uint64_t held_since_ms_ = 0;
  std::array<Rgb8, 16> palette_{};
  std::array<Rgb8, 16> initial_palette_{};
  std::string answers_;
  std::vector<std::string> scrollback_;
  std::string held_answers_;
  bool fence_answered_ = false;
  struct Lane {           // one direction of the link
    std::string waiting;  // for its share of the rate
    double tokens = 0;
    uint64_t last_ms = 0;
    struct Timed {
      uint64_t due_ms;
      std::string bytes;
    };
    std::deque<Timed> line;  // passed, for their delay
    size_t Queued() const;
  };
  Lane out_lane_, in_lane_;

  friend struct VtCallbacks;
};

// Where the test programs were built.
std::string BinaryPath(const std::string& name);

bool SameTermios(const termios& a, const termios& b);

}  // namespace appform::e2e
