// Form editor timing on the headless device's virtual clock: the cost of an idle pass and of a
// scroller cycle, the typing rate an accepted character's scroller step allows, and how many
// cells an idle form changes per second (what a display has to repaint). Also the real CPU time
// the editor's own work takes per idle pass.
#include <chrono>
#include <cstdio>
#include <vector>

#include "form/editor.h"
#include "form/form_screen.h"
#include "shell/console.h"
#include "shell/runtime.h"
#include "support/headless.h"

using namespace appform;

namespace {

struct Bench {
  Runtime runtime;
  HeadlessDevice device;
  Console console{device};
  AppState state;

  explicit Bench(int role) {
    InstallRuntime(&runtime);
    InstallConsole(&console);
    InitScroller(state);
    state.form.CurrentRole = static_cast<uint8_t>(role);
    DrawFormScreen(state);
  }
  ~Bench() {
    InstallConsole(nullptr);
    InstallRuntime(nullptr);
  }
  // Runs the editor until the virtual clock passes `ms` (or it ends on a scripted key).
  void RunFor(uint64_t ms) {
    device.set_deadline_ms(device.now_ms() + ms);
    try {
      EditForm(state);
    } catch (const HeadlessScriptEnd&) {
    }
  }
};

void IdleFigures() {
  Bench b(3);
  constexpr uint64_t kRunMs = 600'000;
  int steps = 0;
  std::vector<uint64_t> cycle_starts;
  b.device.on_sleep = [&](unsigned ms) {
    if (ms != 5) return;  // the first wait of a step; the count has just moved on
    ++steps;
    if (b.state.ScrollerCount == 1) cycle_starts.push_back(b.device.now_ms());
  };
  // Cells that differ from the frame presented before: what a diff renderer sends.
  TextScreen last = b.console.screen;
  long changed = 0;
  long presents = 0;
  long changing_presents = 0;
  long off_scroller = 0;  // changed cells outside the scroller's row
  b.device.on_present = [&](uint64_t, const TextScreen& s, const Dac&) {
    ++presents;
    int n = 0;
    for (size_t i = 0; i < s.cells.size(); ++i) {
      if (s.cells[i] == last.cells[i]) continue;
      ++n;
      off_scroller += static_cast<int>(i) / kCols + 1 != 11;
    }
    changed += n;
    changing_presents += n > 0;
    last = s;
  };

  const auto t0 = std::chrono::steady_clock::now();
  b.RunFor(kRunMs);
  const double real_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const double virtual_ms = static_cast<double>(b.device.now_ms());

  std::printf("idle form (role 3), %.0f s virtual:\n", virtual_ms / 1000);
  std::printf("  idle pass (one scroller step):   %7.2f ms virtual   (expected about 55)\n",
              virtual_ms / steps);
  double cycle = 0;
  if (cycle_starts.size() >= 2) {
    cycle = static_cast<double>(cycle_starts.back() - cycle_starts.front()) /
            static_cast<double>(cycle_starts.size() - 1);
  }
  std::printf("  scroller cycle (100 steps):      %7.0f ms virtual   (expected about 5500)\n",
              cycle);
  const double secs = virtual_ms / 1000;
  std::printf(
      "  changed cells per idle second:   %7.1f  (%ld outside row 11; %.1f presents/s,"
      " %.1f of them with changes)\n",
      changed / secs, off_scroller, presents / secs, changing_presents / secs);
  std::printf("  CPU per idle pass (editor and this diff): %.2f us real (%.3f %% of the pass)\n",
              real_ms * 1000 / steps, 100 * real_ms / virtual_ms);
}

void TypingFigures() {
  // Keys arrive far faster than the editor takes them: fifty characters at once into a
  // 50-character field, then Escape; each accepted character costs one scroller step.
  Bench b(1);
  for (int i = 0; i < 50; ++i) b.device.Char(0, static_cast<uint8_t>('a' + i % 26));
  b.device.Char(0, 27);
  b.RunFor(60'000);
  const double ms = static_cast<double>(b.device.now_ms());
  std::printf("typing, 50 characters buffered at once:\n");
  std::printf(
      "  taken up in %.0f ms virtual: %.2f ms a character, %.1f characters a second"
      "   (expected about 18)\n",
      ms, ms / 50, 50 * 1000 / ms);

  // Keys that cost no step (moves, Backspace, ignored keys) are taken at once.
  Bench m(1);
  for (int i = 0; i < 20; ++i) m.device.Scan(0, kScanDown);
  for (int i = 0; i < 20; ++i) m.device.Char(0, 8);
  m.device.Char(0, 27);
  m.RunFor(60'000);
  std::printf("  40 moves and Backspaces (1 Done-button step among them): %llu ms virtual\n",
              static_cast<unsigned long long>(m.device.now_ms()));
}

}  // namespace

int main() {
  IdleFigures();
  TypingFigures();
  return 0;
}
