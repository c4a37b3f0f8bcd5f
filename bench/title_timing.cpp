// Runs the title reveal, an idle menu and the flash and fade on the headless device and prints
// their virtual times against the nominal ones, the drawing cost in real time, and how many
// cells change per reveal step and per idle second on the menu: what a diff renderer has to send.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "shell/console.h"
#include "shell/runtime.h"
#include "shell/session.h"
#include "state/app_state.h"
#include "support/headless.h"
#include "title/logo.h"
#include "title/menu.h"
#include "title/title.h"

using namespace appform;

namespace {

struct Frame {
  uint64_t at_ms;
  TextScreen screen;
  Dac dac;
};

// Cells whose byte or attribute changed: what the screens wrote.
int RewrittenCells(const Frame& a, const Frame& b) {
  int n = 0;
  for (size_t i = 0; i < a.screen.cells.size(); ++i) n += a.screen.cells[i] != b.screen.cells[i];
  return n;
}

// Cells that look different: glyph, background, or the foreground of a non-blank glyph, with
// DAC changes counted. What a renderer that skips invisible changes has to repaint.
int RepaintedCells(const Frame& a, const Frame& b) {
  int n = 0;
  for (size_t i = 0; i < a.screen.cells.size(); ++i) {
    const Cell& x = a.screen.cells[i];
    const Cell& y = b.screen.cells[i];
    const bool blank = (y.ch == ' ' || y.ch == 0 || y.ch == 255) && x.ch == y.ch;
    n += x.ch != y.ch || !(CellBg(a.dac, x) == CellBg(b.dac, y)) ||
         (!blank && !(CellFg(a.dac, x) == CellFg(b.dac, y)));
  }
  return n;
}

struct Span {
  int min = 1 << 30, max = 0;
  long sum = 0;
  int count = 0;
  void Add(int v) {
    min = std::min(min, v);
    max = std::max(max, v);
    sum += v;
    ++count;
  }
  double Avg() const { return count ? double(sum) / count : 0; }
};

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void PrintTime(const char* what, double measured, double nominal) {
  std::printf("  %-28s %8.1f ms   nominal %7.1f ms   %+6.2f %%\n", what, measured, nominal,
              100.0 * (measured - nominal) / nominal);
}

struct Run {
  std::vector<Frame> frames;
  size_t reveal_frames = 0, menu_frames = 0;
  uint64_t reveal_end = 0, menu_end = 0, flash_end = 0;
  int menu_ticks = 0;
  double reveal_s = 0, menu_s = 0, flash_s = 0;  // real time spent drawing
};

constexpr uint64_t kIdleMs = 10'000;

// The title, ten idle seconds on the menu, Enter, the flash. With `record`, every presented
// frame is kept (which costs more than the drawing, so the timing run records nothing).
Run RunTitle(bool record) {
  HeadlessDevice device;
  ConsoleSession session(device, nullptr, nullptr);
  Console& console = session.console;
  static AppState state;
  state = AppState{};
  FillLogoLines(state);

  Run run;
  run.frames.push_back({0, console.screen, console.dac});  // the screen before the title
  if (record) {
    device.on_present = [&](uint64_t at, const TextScreen& s, const Dac& d) {
      run.frames.push_back({at, s, d});
    };
  }
  bool in_menu = false;
  device.on_sleep = [&](unsigned) { run.menu_ticks += in_menu; };
  device.Char(600 + kIdleMs, 13);

  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  ShowTitle(state);
  const auto t1 = Clock::now();
  run.reveal_end = device.now_ms();
  run.reveal_frames = run.frames.size();
  in_menu = true;
  ChooseRole(state);
  in_menu = false;
  const auto t2 = Clock::now();
  run.menu_end = device.now_ms();
  run.menu_frames = run.frames.size();
  FlashToForm();
  const auto t3 = Clock::now();
  run.flash_end = device.now_ms();
  run.reveal_s = Seconds(t1 - t0);
  run.menu_s = Seconds(t2 - t1);
  run.flash_s = Seconds(t3 - t2);
  return run;
}

}  // namespace

int main() {
  const Run timed = RunTitle(false);
  const Run run = RunTitle(true);
  const std::vector<Frame>& frames = run.frames;

  std::printf("title_timing: headless device, virtual clock\n\n");
  std::printf("Virtual time\n");
  PrintTime("reveal (20 steps)", double(timed.reveal_end), 600);
  PrintTime("menu tick (mean)",
            double(timed.menu_end - timed.reveal_end) / double(timed.menu_ticks), 30);
  PrintTime("flash, hold and fade", double(timed.flash_end - timed.menu_end), 1310);

  std::printf("\nDrawing cost in real time (the waits are virtual)\n");
  std::printf("  %-28s %8.2f us\n", "per reveal step", 1e6 * timed.reveal_s / 20);
  std::printf("  %-28s %8.2f us\n", "per menu tick", 1e6 * timed.menu_s / timed.menu_ticks);
  std::printf("  %-28s %8.2f us\n", "per flash or fade step", 1e6 * timed.flash_s / 127);

  // Frame 0 is the screen before the title; the reveal presents once per step.
  Span rewrite, repaint;
  for (size_t i = 1; i < run.reveal_frames; ++i) {
    rewrite.Add(RewrittenCells(frames[i - 1], frames[i]));
    repaint.Add(RepaintedCells(frames[i - 1], frames[i]));
  }
  std::printf("\nChanged cells per reveal step (of 2000, %d steps)\n", rewrite.count);
  std::printf("  %-28s min %4d  mean %7.1f  max %4d\n", "rewritten (byte/attribute)", rewrite.min,
              rewrite.Avg(), rewrite.max);
  std::printf("  %-28s min %4d  mean %7.1f  max %4d\n", "repainted (visible change)", repaint.min,
              repaint.Avg(), repaint.max);

  // Idle menu: every frame from the first tick to the one before Enter.
  long idle_rewrite = 0, idle_repaint = 0;
  const uint64_t idle_from = run.reveal_end + 30;
  uint64_t idle_to = idle_from;
  for (size_t i = run.reveal_frames + 1; i < run.menu_frames; ++i) {
    if (frames[i].at_ms <= idle_from || frames[i].at_ms >= 600 + kIdleMs) continue;
    idle_rewrite += RewrittenCells(frames[i - 1], frames[i]);
    idle_repaint += RepaintedCells(frames[i - 1], frames[i]);
    idle_to = frames[i].at_ms;
  }
  const double idle_s = double(idle_to - idle_from) / 1000.0;
  const double idle_ticks = idle_s * 1000.0 / 30;
  std::printf("\nChanged cells per idle second on the menu (%.2f s, %.1f ticks/s)\n", idle_s,
              1000.0 / 30);
  std::printf("  %-28s %7.1f /s   (%.2f per tick)\n", "rewritten (byte/attribute)",
              double(idle_rewrite) / idle_s, double(idle_rewrite) / idle_ticks);
  std::printf("  %-28s %7.1f /s   (%.2f per tick)\n", "repainted (visible change)",
              double(idle_repaint) / idle_s, double(idle_repaint) / idle_ticks);

  Span flash;
  for (size_t i = run.menu_frames; i < frames.size(); ++i) {
    flash.Add(RepaintedCells(frames[i - 1], frames[i]));
  }
  std::printf("\nRepainted cells per flash or fade step (%d frames): min %d  mean %.1f  max %d\n",
              flash.count, flash.min, flash.Avg(), flash.max);
  return 0;
}
