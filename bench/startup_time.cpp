// Start-up to the first frame through a real pseudo-terminal, with music and without: from just
// before the program is started to the end of the first frame the terminal receives (the title's
// cleared screen). With music: the module in the run directory and SDL's dummy output, so that
// the kit opens an output, loads the module and starts playing; without: no module and the
// machine's default output. Then the same without music in terminals of 300 x 100 and of
// 65535 x 65535 cells: the first frame must cost the same in both; and in a terminal that answers
// none of the start-up queries, whose fence's wait runs out.
//
//   startup_time [--runs N]   (default 11 starts of each, taken by turns)
#include <signal.h>

#include "pty_bench.h"

namespace appform::bench {
namespace {

double FirstFrameMs(bool music, int cols = 0, int rows = 0, bool answers = true) {
  RunDir dir(music);
  const double start = Now();
  auto s = StartIn(dir, {e2e::BinaryPath("appform")}, music, cols, rows, {}, answers);
  FrameHooks hooks(*s);
  double first = -1;
  hooks.Add([&](double t) {
    if (first < 0) first = t;
  });
  if (answers) {
    WaitOrFail(
        *s, [&] { return first >= 0; }, "a first frame");
  } else {
    // No synchronized output without an answer: the first frame is the first cell painted
    // after the queries, the cursor put home.
    WaitOrFail(
        *s,
        [&] {
          const std::string& out = s->output();
          const size_t fence = out.find("\x1b[c");
          return fence != std::string::npos && out.find("\x1b[H", fence) != std::string::npos;
        },
        "a first frame");
    first = Now();
  }
  s->Signal(SIGTERM);
  s->WaitExit();
  return (first - start) * 1000;
}

int Main(int runs) {
  std::printf("startup_time: %d starts of build/appform each way in an 80 x 25 pty\n", runs);
  std::fflush(stdout);
  std::vector<double> plain, music, wide, huge, silent;
  for (int i = 0; i < runs; ++i) {
    plain.push_back(FirstFrameMs(false));
    silent.push_back(FirstFrameMs(false, 0, 0, false));
    music.push_back(FirstFrameMs(true));
    wide.push_back(FirstFrameMs(false, 300, 100));
    huge.push_back(FirstFrameMs(false, 65535, 65535));
  }
  char title[96];
  std::snprintf(title, sizeof title, "Start-up to the first frame (median of %d)", runs);
  Header(title);
  auto value = [](const std::vector<double>& v) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.1f ms (min %.1f, max %.1f)", Median(v),
                  *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    return std::string(buf);
  };
  Row("Without music (no module, default output)", value(plain));
  Row("With music (module, SDL dummy output)", value(music));
  const double slower = Median(music) - Median(plain);
  Row("Slower with music", Fmt("%.1f ms", slower), "at most 100 ms", slower <= 100);
  Row("Without music, a terminal that answers no query (the fence's wait runs out)", value(silent),
      "under 200 ms", Median(silent) < 200);
  Row("Without music, 300 x 100 terminal", value(wide));
  Row("Without music, 65535 x 65535 terminal", value(huge));
  const double bigger = Median(huge) - Median(wide);
  Row("Slower at 65535 x 65535 than at 300 x 100", Fmt("%.1f ms", bigger), "within noise (5 ms)",
      bigger <= 5);
  return 0;
}

}  // namespace
}  // namespace appform::bench

int main(int argc, char** argv) {
  return appform::bench::Main(appform::bench::RunsArg(argc, argv, 11));
}
