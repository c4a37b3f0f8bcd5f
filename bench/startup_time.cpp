// Start-up to the first frame through a real pseudo-terminal, with music and without: from just
// before the program is started to the end of the first frame the terminal receives (the title's
// cleared screen). With music: the module in the run directory and SDL's dummy output, so that
// the kit opens an output, loads the module and starts playing; without: no module and the
// machine's default output. Then the same without music in terminals of 300 x 100 and of
// 65535 x 65535 cells: the first frame must cost the same in both; and in a terminal that answers
// none of the start-up queries, whose fence's wait runs out. Last, to the menu (the title's
// first full screen) with the module and SDL's PulseAudio output, once with no server there and
// once with a server of the bench's own that is frozen (as a stalled server leaves it).
//
//   startup_time [--runs N]   (default 11 starts of each, taken by turns)
#include <signal.h>

#include "pty_bench.h"
#include "pulse_server.h"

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

// From just before the start to the frame that completes the menu, with the module in the run
// directory and the given environment.
double MenuMs(std::vector<std::string> env) {
  const std::vector<std::string> usual = PtySession::Options().env;
  env.insert(env.begin(), usual.begin(), usual.end());
  RunDir dir(true);
  const double start = Now();
  auto s = StartIn(dir, {e2e::BinaryPath("appform")}, false, 0, 0, env);
  FrameHooks hooks(*s);
  double menu = -1;
  hooks.Add([&](double t) {
    if (menu < 0 && MenuShows(*s, 1)) menu = t;
  });
  WaitOrFail(
      *s, [&] { return menu >= 0; }, "the menu");
  s->Signal(SIGTERM);
  s->WaitExit();
  return (menu - start) * 1000;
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
  std::vector<double> no_server, frozen;
  RunDir server_dir(false);
  e2e::PulseServer server;
  std::string why;
  const bool have_server = server.Start(server_dir.path(), why);
  if (have_server) {
    std::vector<std::string> absent = server.ClientEnv();
    absent[0] = "PULSE_SERVER=unix:" + (server_dir.path() / "nobody.sock").string();
    server.Freeze();
    for (int i = 0; i < runs; ++i) {
      no_server.push_back(MenuMs(absent));
      frozen.push_back(MenuMs(server.ClientEnv()));
    }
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
  if (!have_server) {
    Row("To the menu, a frozen sound server", "not measured: " + why);
    return 0;
  }
  Row("To the menu, no sound server (PulseAudio output, nobody on its socket)", value(no_server));
  Row("To the menu, a frozen sound server", value(frozen));
  const double later = Median(frozen) - Median(no_server);
  Row("Later with a frozen sound server", Fmt("%.1f ms", later), "within noise (20 ms)",
      later <= 20);
  return 0;
}

}  // namespace
}  // namespace appform::bench

int main(int argc, char** argv) {
  return appform::bench::Main(appform::bench::RunsArg(argc, argv, 11));
}
