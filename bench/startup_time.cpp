// Start-up to the first frame through a real pseudo-terminal, with music and without: from just
// before the program is started to the end of the first frame the terminal receives (the title's
// cleared screen). With music: the module in the run directory and SDL's dummy output, so that
// the kit opens an output, loads the module and starts playing; without: no module and the
// machine's default output.
//
//   startup_time [--runs N]   (default 11 starts of each, taken by turns)
#include <signal.h>

#include "pty_bench.h"

namespace appform::bench {
namespace {

double FirstFrameMs(bool music) {
  RunDir dir(music);
  const double start = Now();
  auto s = StartIn(dir, {e2e::BinaryPath("appform")}, music);
  FrameHooks hooks(*s);
  double first = -1;
  hooks.Add([&](double t) {
    if (first < 0) first = t;
  });
  WaitOrFail(
      *s, [&] { return first >= 0; }, "a first frame");
  s->Signal(SIGTERM);
  s->WaitExit();
  return (first - start) * 1000;
}

int Main(int runs) {
  std::printf("startup_time: %d starts of build/appform each way in an 80 x 25 pty\n", runs);
  std::fflush(stdout);
  std::vector<double> plain, music;
  for (int i = 0; i < runs; ++i) {
    plain.push_back(FirstFrameMs(false));
    music.push_back(FirstFrameMs(true));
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
  return 0;
}

}  // namespace
}  // namespace appform::bench

int main(int argc, char** argv) {
  return appform::bench::Main(appform::bench::RunsArg(argc, argv, 11));
}
