// The closing slide-in on the headless console: its virtual time against 19 frames of 20 ms, the
// cells each frame changes, and what drawing the frames costs in real time.
#include <chrono>
#include <cstdio>

#include "closing/closing.h"
#include "shell/console.h"
#include "shell/runtime.h"
#include "support/headless.h"

using namespace appform;

namespace {

// Declaration order matters: device is built before the console that is constructed on it, and the
// destructor body uninstalls both pointers while the objects are still alive.
struct Run {
  Runtime runtime;
  HeadlessDevice device;
  Console console{device};
  AppState state;
  Run() {
    InstallRuntime(&runtime);
    InstallConsole(&console);
    for (uint8_t i = 0; i <= 9; ++i) {
      GetDacColor(i, state.SavedPalette.red[i], state.SavedPalette.green[i],
                  state.SavedPalette.blue[i]);
    }
    // The closing screen ends on a key, so a space is scripted before it is shown.
    device.Char(1000, ' ');
  }
  ~Run() {
    InstallConsole(nullptr);
    InstallRuntime(nullptr);
  }
};

// Cells whose look changed: a blank shows its background alone, whatever its foreground.
Cell Shown(Cell c) {
  // The mask drops the foreground and the top bit: blanks with 0x1F and 0x97 both become 0x10 and
  // compare equal.
  if (c.ch == ' ') c.attr &= 0x70;
  return c;
}
int Changed(const TextScreen& a, const TextScreen& b) {
  int n = 0;
  // Each comparison adds 0 or 1; b is indexed by a's size, so it must hold at least as many cells.
  for (size_t i = 0; i < a.cells.size(); ++i) n += Shown(a.cells[i]) != Shown(b.cells[i]);
  return n;
}

}  // namespace

int main() {
  {
    Run run;
    run.device.set_record_frames(true);
    ShowClosingScreen(run.state);
    const auto& f = run.device.frames();
    std::printf("closing slide-in on the headless console\n");
    std::printf("  frames presented: %zu (19 slide-in frames and the statement)\n", f.size());
    // Twenty frames have 19 gaps between them, hence 19 x 20 ms; a span of 399 ms would print +5.0
    // %.
    const uint64_t slide_ms = f.back().at_ms - f.front().at_ms;
    std::printf(
        "  virtual time, first frame to statement: %llu ms (nominal 19 x 20 = 380 ms, %+.1f %%)\n",
        static_cast<unsigned long long>(slide_ms), (slide_ms - 380.0) / 380.0 * 100.0);
    std::printf("  frame  at_ms  cells changed (in look)\n");
    TextScreen blank;
    for (size_t i = 0; i < f.size(); ++i) {
      const TextScreen& before = i == 0 ? blank : f[i - 1].screen;
      std::printf("  %5zu  %5llu  %5d\n", i + 1, static_cast<unsigned long long>(f[i].at_ms),
                  Changed(before, f[i].screen));
    }
  }
  constexpr int kRuns = 2000;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRuns; ++i) {
    // Building and tearing down the Run falls inside the timed span; frame recording is not
    // switched on here.
    Run run;
    ShowClosingScreen(run.state);
  }
  const double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  std::printf(
      "  real time to draw the whole screen (19 frames + statement): %.1f us a run, %.2f us a "
      "frame (%d runs)\n",
      us / kRuns, us / kRuns / 20, kRuns);
  return 0;
}
