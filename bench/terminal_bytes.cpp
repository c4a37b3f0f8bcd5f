// What the terminal device costs: bytes sent to the terminal against what repainting every
// presented frame whole would have sent, the bytes of small changes, and CPU time against wall
// time while programs run and while they wait. Programs run in an 80 x 25 pty read by libvterm.
//
//   terminal_bytes [idle-seconds]     (default 5)
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/terminal/term_renderer.h"
#include "pty_session.h"

using appform::TermRenderer;
using appform::TermStyle;
using appform::e2e::PtySession;

namespace {

// tv_usec / 1e6 is floating-point division, so the fraction survives: 2 s and 500000 us give 2.5.
double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}
// User and system time together, since writing to a terminal is largely kernel work. Scripted and
// Idle call it only after WaitExit, so the figure covers the whole run.
double CpuSeconds(const PtySession& s) {
  return Seconds(s.usage().ru_utime) + Seconds(s.usage().ru_stime);
}
// The steady clock is not moved by changes to the system time. Its zero is arbitrary, so only
// differences between two calls mean anything.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Each channel is widened to 32 bits before its shift; r 0x12, g 0x34, b 0x56 give 0x123456.
uint32_t Pack(appform::Rgb8 c) {
  return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
}

// The bytes that painting the frame the terminal shows now, whole, would take.
size_t FullRepaintBytes(const PtySession& s) {
  TermRenderer::Frame f;
  for (int r = 1; r <= appform::kRows; ++r) {
    for (int c = 1; c <= appform::kCols; ++c) {
      const appform::e2e::ShownCell cell = s.Cell(c, r);
      // The session counts columns and rows from 1, the frame's array from 0, row by row: column 1
      // of row 2 lands at index kCols.
      TermRenderer::Shown& out = f.cells[static_cast<size_t>((r - 1) * appform::kCols + c - 1)];
      out.ch = cell.ch;
      out.bg = Pack(cell.bg);
      // A space shows no foreground, so it is passed as kAnyColour rather than as a colour nobody
      // could see, which keeps the whole-frame figure from being inflated.
      out.fg = cell.ch == ' ' ? TermRenderer::kAnyColour : Pack(cell.fg);
    }
  }
  f.col = s.cursor_col();
  f.row = s.cursor_row();
  f.cursor_visible = s.cursor_visible();
  // A new renderer for each call has no earlier frame to compare with, so the size depends on this
  // frame alone.
  TermRenderer fresh{TermStyle{}};
  std::string bytes;
  fresh.Encode(f, bytes);
  return bytes.size();
}

// Ends the benchmark with status 1 on failure, so callers never get a null session.
std::unique_ptr<PtySession> Start(const std::vector<std::string>& argv) {
  PtySession::Options o;
  o.argv = argv;
  auto s = std::make_unique<PtySession>(o);
  std::string error;
  if (!s->Start(error) || !s->WaitRaw()) {
    std::fprintf(stderr, "cannot start %s: %s\n", argv[0].c_str(), error.c_str());
    std::exit(1);
  }
  return s;
}

// One step of a script: wait until the screen shows `until` (if any), then type `keys`, a key
// every `gap_ms`.
struct Step {
  // Null means type at once, without waiting for any text.
  const char* until;
  std::vector<std::string> keys;
  // The gap also follows the last key, so it delays the next step too.
  int gap_ms = 60;
};

// Plays the script against one program and prints its totals. The script's last keys must make the
// program end, because afterwards this only waits for the exit.
void Scripted(const char* title, const std::vector<std::string>& argv,
              const std::vector<Step>& script) {
  auto s = Start(argv);
  const double t0 = Now();
  size_t full = 0;
  // Runs at each presented frame, while the session still shows it, and adds up what whole
  // repaints would have cost.
  s->on_frame = [&] { full += FullRepaintBytes(*s); };
  for (const Step& step : script) {
    if (step.until != nullptr &&
        !s->WaitFor([&] { return s->ScreenContains(step.until); }, 60000)) {
      std::fprintf(stderr, "%s: the screen never showed \"%s\"\n", title, step.until);
      std::exit(1);
    }
    for (const std::string& k : step.keys) {
      s->Send(k);
      // A condition that is never true makes WaitFor last the whole gap.
      s->WaitFor([] { return false; }, step.gap_ms);
    }
  }
  s->WaitExit(60000);
  const double wall = Now() - t0;
  std::printf("%s\n", title);
  std::printf("  frames presented           %8d\n", s->frames());
  std::printf("  bytes sent                 %8zu\n", s->output().size());
  std::printf("  bytes if every frame whole %8zu   (%.1f x more)\n", full,
              static_cast<double>(full) / static_cast<double>(s->output().size()));
  std::printf("  CPU %.3f s in %.2f s wall  (%.2f %% of one core), exit code %d\n\n",
              CpuSeconds(*s), wall, 100.0 * CpuSeconds(*s) / wall, s->exit_code());
}

// One key per byte, so an escape sequence must not go through here: it would arrive as separate
// keys. ProgramRun passes its arrow keys whole.
std::vector<std::string> Chars(const std::string& text) {
  std::vector<std::string> keys;
  for (char c : text) keys.emplace_back(1, c);
  return keys;
}

void Tour() {
  Scripted(
      "console_demo tour (slide-in, palette ramp, marquee, fade, a field typed into)",
      {appform::e2e::BinaryPath("console_demo"), "tour"},
      {{"Question number", Chars("A benchmark types into the form field.")}, {nullptr, {"\r"}}});
}

// The program itself: the title, Coder chosen, answers typed, back to the title, Ctrl-C.
void ProgramRun() {
  const std::string down = "\x1b[B";
  std::vector<std::string> answers;
  // Each \r becomes a key of its own: the five answers make 40 keys, about 3.2 s at 80 ms each.
  for (const char* a : {"zed\r", "zed\r", "Zed Dee\r", "Nowhere\r", "zed@example.org\r"}) {
    for (const std::string& k : Chars(a)) answers.push_back(k);
  }
  Scripted("appform: title, Coder, five answers typed, Escape to the title, Ctrl-C",
           {appform::e2e::BinaryPath("appform")},
           {{"Supplier", {down, down}, 300},
            {nullptr, {"\r"}},
            {"Done", answers, 80},
            {nullptr, {"\x1b"}, 500},
            {"Supplier", {"\x03"}}});
}

// Bytes of the frame that one key's change produces.
size_t FrameBytes(PtySession& s, const char* key) {
  // Both counts are taken before the key is sent, so that its frame cannot slip in unnoticed.
  const size_t before = s.output().size();
  const int frames = s.frames();
  s.Send(key);
  s.WaitFor([&] { return s.frames() > frames; });
  // Gives the rest of the frame's bytes 50 ms to arrive; whatever else is sent in that time is
  // counted as well.
  s.WaitFor([] { return false; }, 50);
  return s.output().size() - before;
}

void SmallChanges() {
  auto s = Start({appform::e2e::BinaryPath("console_demo"), "plain"});
  s->WaitFor([&] { return s->ScreenContains("console demo"); });
  // Measured before F7 and F8 alter the screen.
  const size_t full = FullRepaintBytes(*s);
  const size_t one = FrameBytes(*s, "\x1b[18~");   // F7: one cell
  const size_t step = FrameBytes(*s, "\x1b[19~");  // F8: one step of DAC 2 (12 cells show it)
  s->Send("\x1b[24~");
  s->WaitExit();
  std::printf("small changes (console_demo plain)\n");
  std::printf("  one changed cell           %8zu bytes\n", one);
  std::printf("  palette step, DAC entry 2  %8zu bytes\n", step);
  std::printf("  the same frame, whole      %8zu bytes\n\n", full);
}

void Idle(const char* what, std::vector<std::string> argv, double seconds, bool wait_key_exit) {
  auto s = Start(argv);
  const double t0 = Now();
  s->WaitFor([] { return false; }, static_cast<int>(seconds * 1000));
  // Read before the exit keys or the signal, so the bytes are those of start-up and waiting, while
  // CPU and wall time run on to the exit.
  const size_t bytes = s->output().size();
  if (wait_key_exit) {
    s->Send("\x1b[24~");
    s->Send("\r");
  }
  // A program that was sent no exit keys uses up these 2 s before SIGTERM, so 5 idle seconds give
  // about 7 s of wall time.
  if (!s->WaitFor([&] { return !s->running(); }, 2000)) s->Signal(SIGTERM);
  s->WaitExit();
  const double wall = Now() - t0;
  std::printf("  %-34s CPU %.3f s in %5.2f s wall  %6.2f %%   %7zu bytes sent\n", what,
              CpuSeconds(*s), wall, 100.0 * CpuSeconds(*s) / wall, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  // atof gives 0 for text that is not a number, which leaves no idle wait.
  const double idle = argc > 1 ? std::atof(argv[1]) : 5.0;
  Tour();
  ProgramRun();
  SmallChanges();
  std::printf("waiting for keys, %.0f s each (CPU of the program's process, whole run)\n", idle);
  const std::string demo = appform::e2e::BinaryPath("console_demo");
  Idle("GetKey wait", {demo, "plain"}, idle, true);
  Idle("GetKey wait, blinking text", {demo, "cells"}, idle, true);
  Idle("KeyWaiting + DelayMs(30) ticks", {demo, "idle-delay"}, idle, true);
  Idle("KeyWaiting in a bare loop", {demo, "idle-poll"}, idle, true);
  Idle("appform as built", {appform::e2e::BinaryPath("appform")}, idle, false);
  return 0;
}
