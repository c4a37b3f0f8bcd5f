// The music kit's costs: CPU time for a minute of playback of assets/Music.ZAV, side by side
// with Debian's `xmp` player (the same library's command-line player) rendering the same
// minute to a null file at the same time, as the median of the pairs' ratios with its spread;
// and the wall time of the four start-up calls.
// Usage: music_bench [MODULE]   (--start-once MODULE is its own helper mode)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/sdl_music_output.h"
#include "shell/music.h"
#include "shell/session.h"
#include "support/headless.h"

extern char** environ;

namespace {

using namespace appform;

constexpr int kRuns = 9;
constexpr int kSeconds = 60;
constexpr uint64_t kRate = 44100;

double CpuSeconds(const rusage& r) {
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Our kit: SDL's disk driver writing to /dev/null as fast as it can; the whole process's CPU
// time from MusicInit to the end of MusicShutdown.
double KitMinute(const std::string& module) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  MusicInit(0, 0, 0, 0);
  MusicLoad(module);
  MusicSetVolume(100);
  MusicPlay(1);
  const MusicStatus start = ReadMusicStatus();
  if (start.device == 0 || start.load_result == 0) {
    std::fprintf(stderr, "music_bench: the kit did not start (device %d, load %d)\n", start.device,
                 start.load_result);
    std::exit(1);
  }
  while (ReadMusicStatus().frames_played < start.play_started_at + kSeconds * kRate) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  MusicShutdown();
  getrusage(RUSAGE_SELF, &after);
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_DISKAUDIODELAY");
  return CpuSeconds(after) - CpuSeconds(before);
}

// Debian's xmp, its own defaults, raw output to /dev/null: started here, its CPU time read when
// it ends (WaitXmp), so that it runs beside the kit on the same machine at the same moment.
pid_t SpawnXmp(const std::string& module) {
  const std::string seconds = std::to_string(kSeconds);
  std::vector<const char*> argv = {"xmp",           "--norc",       "-q",   "-t",
                                   seconds.c_str(), "-d",           "file", "-o",
                                   "/dev/null",     module.c_str(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawnp(&pid, "xmp", &fa, nullptr, const_cast<char**>(argv.data()), environ) != 0) {
    std::fprintf(stderr, "music_bench: cannot run xmp (apt-get install xmp)\n");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

double WaitXmp(pid_t pid) {
  int status = 0;
  rusage r{};
  wait4(pid, &status, 0, &r);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "music_bench: xmp failed\n");
    std::exit(1);
  }
  return CpuSeconds(r);
}

// Wall time of the four start-up calls in this process, as the program makes them: once, cold.
void StartUpOnce(const std::string& module) {
  const auto t0 = std::chrono::steady_clock::now();
  MusicInit(0, 0, 0, 0);
  MusicLoad(module);
  MusicSetVolume(100);
  MusicPlay(1);
  const auto t1 = std::chrono::steady_clock::now();
  std::printf("%.3f %d\n", std::chrono::duration<double, std::milli>(t1 - t0).count(),
              MusicDevice());
  std::fflush(stdout);
  MusicShutdown();
}

// Runs StartUpOnce in fresh processes of this program, with the output `driver` (null: this
// machine's own default). Returns the times in ms.
std::vector<double> StartUpMs(const std::string& module, const char* driver, int& device) {
  std::vector<double> ms;
  for (int i = 0; i < 21; ++i) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("SDL_", 0) != 0) env.emplace_back(*e);
    }
    if (driver != nullptr) {
      env.push_back(std::string("SDL_AUDIODRIVER=") + driver);
      env.push_back("SDL_DISKAUDIOFILE=/dev/null");
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {"music_bench", "--start-once", module.c_str(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, const_cast<char**>(argv), envp.data()) !=
        0) {
      std::exit(1);
    }
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    char buf[64] = {};
    const ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    double t = 0;
    if (n <= 0 || std::sscanf(buf, "%lf %d", &t, &device) != 2) std::exit(1);
    ms.push_back(t);
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  // The kit on the program's own sound output, in a session of its own.
  HeadlessDevice display;
  SdlMusicOutput output;
  ConsoleSession session(display, nullptr, &output);
  if (argc == 3 && std::string(argv[1]) == "--start-once") {
    StartUpOnce(argv[2]);
    return 0;
  }
  const std::string module = argc > 1 ? argv[1] : APPFORM_SOURCE_DIR "/assets/Music.ZAV";

  // Side by side: xmp renders its minute while the kit renders its own, so both pay for the same
  // load on the machine; each pair gives one ratio, and the pairs are repeated.
  std::vector<double> kit, xmp, ratio;
  for (int i = 0; i < kRuns; ++i) {
    const pid_t player = SpawnXmp(module);
    kit.push_back(KitMinute(module));
    xmp.push_back(WaitXmp(player));
    ratio.push_back(kit.back() / xmp.back());
  }
  const double k = Median(kit), x = Median(xmp), r = Median(ratio);
  const auto [lo, hi] = std::minmax_element(ratio.begin(), ratio.end());
  std::printf("CPU time for %d s of playback of %s (median of %d side-by-side runs):\n", kSeconds,
              module.c_str(), kRuns);
  std::printf("  our kit (libxmp + SDL2 disk driver to /dev/null)  %7.1f ms\n", k * 1000);
  std::printf("  xmp --norc -t %d -d file -o /dev/null             %7.1f ms\n", kSeconds, x * 1000);
  std::printf("  ratio kit / xmp, median of the pairs                %7.2f  (limit 1.20)\n", r);
  std::printf("  ratio spread over the pairs                         %.2f .. %.2f\n", *lo, *hi);

  std::printf(
      "MusicInit + MusicLoad + MusicSetVolume + MusicPlay, wall time, once in each of 21\n"
      "fresh processes (as at the program's start):\n");
  struct Case {
    const char* label;
    const char* driver;
  };
  for (const Case c : {Case{"this machine's default output", nullptr},
                       Case{"SDL dummy output", "dummy"}, Case{"SDL disk output", "disk"}}) {
    int device = 0;
    std::vector<double> ms = StartUpMs(module, c.driver, device);
    std::sort(ms.begin(), ms.end());
    std::printf("  %-30s median %6.2f ms, max %6.2f ms (MusicDevice %d)\n", c.label,
                ms[ms.size() / 2], ms.back(), device);
  }
  return r <= 1.2 ? 0 : 1;
}
