// The window on a virtual X server (Xvfb): idle CPU on the menu and on the form, key to pixels
// on the screen, and the peak resident memory of a whole run, with the music playing through
// SDL's dummy driver (libxmp renders in real time, nothing is heard).
//
// One run: the title reveal; the menu idle; key presses on the menu (Down and Up by XTest, the
// window's pixels polled until the selection has moved); Down Down Enter into the form; the form
// idle; Up to " Done ", Enter, a name, Enter; the closing screen; a key.
//
//   window_bench [idle-seconds]   (default 10)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "x_session.h"

namespace appform::bench {
namespace {

using Clock = std::chrono::steady_clock;
using e2e::WindowRun;
using e2e::XServer;

// CPU time of every thread of the process, in nanoseconds (schedstat's first field).
uint64_t CpuNs(pid_t pid) {
  uint64_t total = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(dir + "/" + e->d_name + "/schedstat");
      uint64_t ns = 0;
      if (in >> ns) total += ns;
    }
    ::closedir(d);
  }
  return total;
}

double IdlePercent(pid_t pid, double seconds) {
  const uint64_t cpu0 = CpuNs(pid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const uint64_t cpu1 = CpuNs(pid);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  return 100.0 * static_cast<double>(cpu1 - cpu0) / 1e9 / wall;
}

// A hash of a band of the window's pixels.
uint64_t BandHash(Display* d, unsigned long w, int y, int h, int width) {
  XImage* img = XGetImage(d, w, 0, y, static_cast<unsigned>(width), static_cast<unsigned>(h),
                          AllPlanes, ZPixmap);
  if (img == nullptr) return 0;
  uint64_t hash = 1469598103934665603ull;
  const size_t n = static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(img->height);
  for (size_t i = 0; i < n; i += 4) {
    hash = (hash ^ static_cast<uint8_t>(img->data[i])) * 1099511628211ull;
    hash = (hash ^ static_cast<uint8_t>(img->data[i + 1])) * 1099511628211ull;
  }
  XDestroyImage(img);
  return hash;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int Main(int argc, char** argv) {
  const double idle_s = argc > 1 ? std::atof(argv[1]) : 10.0;
  XServer x;
  std::string why;
  if (!x.Start(why)) {
    std::printf("skipped: no virtual X server (%s)\n", why.c_str());
    return 0;
  }
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "appform_window_bench_XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const fs::path dir = tmpl;
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{dir};
  fs::copy_file(fs::path(APPFORM_SOURCE_DIR) / "assets" / "Music.ZAV", dir / "Music.ZAV");
  WindowRun::Options o;
  o.argv = {e2e::WindowBinaryPath("appform"), "--window"};
  o.env = {"SDL_AUDIODRIVER=dummy"};
  o.cwd = dir.string();
  WindowRun run(x, o);
  std::string error;
  const auto started = Clock::now();
  if (!run.Start(error) || !run.WaitWindow()) {
    std::printf("the program did not open its window: %s %s\n", error.c_str(),
                run.stderr_text().c_str());
    return 1;
  }
  const double to_window_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  auto menu_at = [&](int item) {
    return run.WaitFor([&] { return run.Cell(31, 17 + item).ch == 175 && run.RowHas(23, "Quit"); });
  };
  if (!menu_at(1)) {
    std::printf("no menu\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the marquee runs on its own from here
  const double menu_idle = IdlePercent(run.pid(), idle_s);

  // Key to pixels: XTest presses the key, then the menu's rows are read until they change.
  Display* d = x.display();
  const int k = run.height() / 400;
  const int band_y = 18 * 16 * k, band_h = 6 * 16 * k;  // rows 19..24: the role items
  std::vector<double> latencies;
  for (int i = 0; i < 20; ++i) {
    const KeySym sym = i % 2 == 0 ? XK_Down : XK_Up;
    const uint64_t before = BandHash(d, run.window(), band_y, band_h, run.width());
    const KeyCode code = XKeysymToKeycode(d, sym);
    const auto t0 = Clock::now();
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XFlush(d);
    double ms = -1;
    while (std::chrono::duration<double, std::milli>(Clock::now() - t0).count() < 2000) {
      if (BandHash(d, run.window(), band_y, band_h, run.width()) != before) {
        ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        break;
      }
    }
    if (ms >= 0) latencies.push_back(ms);
    // Gaps that are no multiple of the 30 ms tick, so the keys land all over it.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 7 * i));
  }

  run.Keys({"Down", "Down", "Return"});
  if (!run.WaitFor([&] { return run.RowHas(14, "Coder") && run.RowHas(25, "Done"); })) {
    std::printf("no form\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double form_idle = IdlePercent(run.pid(), idle_s);

  run.Keys({"Up"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  run.Keys({"Return"});
  run.WaitFor([&] { return run.RowHas(1, "Type in an EIGHT LETTERS filename"); });
  run.TypeText("bench");
  run.Keys({"Return"});
  run.WaitFor([&] { return run.RowHas(22, "We are here to provide you the best appz/gamez."); });
  run.Keys({"x"});
  if (!run.WaitExit() || run.exit_code() != 0) {
    std::printf("the run did not end with 0\n");
    return 1;
  }
  const double peak_mb = static_cast<double>(run.usage().ru_maxrss) / 1024.0;
  const double max_latency =
      latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());

  std::printf("window %dx%d on Xvfb, music through SDL's dummy driver\n", run.width(),
              run.height());
  std::printf("start to window shown        %7.1f ms\n", to_window_ms);
  std::printf("idle CPU, menu               %7.2f %% of a core   (goal < 2 %%)\n", menu_idle);
  std::printf("idle CPU, form               %7.2f %% of a core   (goal < 2 %%)\n", form_idle);
  std::printf(
      "key to pixels on the menu    %7.1f ms median, %.1f ms max over %zu keys"
      "   (goal: within a 30 ms menu tick)\n",
      Median(latencies), max_latency, latencies.size());
  std::printf("peak resident memory, run    %7.1f MB   (goal < 64 MB)\n", peak_mb);
  return 0;
}

}  // namespace
}  // namespace appform::bench

int main(int argc, char** argv) {
  return appform::bench::Main(argc, argv);
}
