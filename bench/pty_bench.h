// What the benchmarks that drive the program through a real pseudo-terminal share: a run
// directory, starting the program in it with or without its module, timestamps of the frames
// the terminal receives, what the screen shows, the child's CPU clock, medians, and the rows of
// the figure tables they print.
#pragma once

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pc/cp437.h"
#include "pty_session.h"
#include "state/form_tables.h"

#ifndef APPFORM_SOURCE_DIR
#define APPFORM_SOURCE_DIR "."
#endif

namespace appform::bench {

namespace fs = std::filesystem;
using e2e::PtySession;

// Keys as a terminal sends them.
inline const std::string kUp = "\x1b[A", kDown = "\x1b[B", kEnter = "\r", kBackspace = "\x7f";

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The p-th percentile (0..100), nearest rank.
inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const double rank = std::ceil(p / 100.0 * static_cast<double>(v.size()));
  const size_t i = static_cast<size_t>(std::clamp(rank, 1.0, static_cast<double>(v.size())));
  return v[i - 1];
}

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "benchmark failed: %s\n", what.c_str());
  std::exit(1);
}

// CPU seconds the running child has used so far, every thread included (its process CPU clock,
// in nanoseconds: fine enough for a few idle seconds).
inline double ChildCpu(pid_t pid) {
  clockid_t clock;
  timespec t{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) return NAN;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

inline double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}
// The ended child's CPU seconds (getrusage through wait4).
inline double UsageCpu(const PtySession& s) {
  return Seconds(s.usage().ru_utime) + Seconds(s.usage().ru_stime);
}

// A fresh directory for one run: the program writes its application file there and looks for
// its module there.
class RunDir {
 public:
  explicit RunDir(bool with_module) {
    std::string templ = (fs::temp_directory_path() / "appform-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) Fail("cannot make a run directory");
    path_ = templ;
    if (with_module) {
      fs::copy_file(fs::path(APPFORM_SOURCE_DIR) / "assets" / "Music.ZAV", path_ / "Music.ZAV");
    }
  }
  ~RunDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  RunDir(const RunDir&) = delete;
  RunDir& operator=(const RunDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The program with music: its module in the run directory and SDL's dummy output, which plays
// (renders the module in SDL's audio thread) on a machine without a sound card. Without music:
// no module, and the machine's default output, as a user without the module runs it. A pty size
// other than 0 is what the program is told; the screen read back stays 80 x 25.
inline std::unique_ptr<PtySession> StartIn(const RunDir& dir, std::vector<std::string> argv,
                                           bool music, int pty_cols = 0, int pty_rows = 0,
                                           std::vector<std::string> env = {},
                                           bool terminal_answers = true) {
  PtySession::Options o;
  o.argv = std::move(argv);
  if (!env.empty()) o.env = std::move(env);
  o.terminal.answers = terminal_answers;
  o.pty_cols = pty_cols;
  o.pty_rows = pty_rows;
  if (music) o.env.push_back("SDL_AUDIODRIVER=dummy");
  auto s = std::make_unique<PtySession>(o);
  static std::mutex cwd_lock;  // runs may start side by side, from threads
  std::lock_guard<std::mutex> lock(cwd_lock);
  const fs::path back = fs::current_path();
  fs::current_path(dir.path());  // the child starts where the parent stands
  std::string error;
  const bool started = s->Start(error);
  fs::current_path(back);
  if (!started) Fail("cannot start " + o.argv[0] + ": " + error);
  return s;
}

// The least any renderer could have sent for the frames the terminal showed: the glyph of every
// cell that came to look different (its UTF-8 bytes, with no moves and no colours), and each
// palette entry that changed as one short write (ESC ] 4 ; n ; rgb:rr/gg/bb BEL). Frame() adds
// up one frame, against the screen as the last call (or the construction) left it.
class ChangedCellsBound {
 public:
  explicit ChangedCellsBound(const PtySession& s) : s_(s) { Snapshot(shown_, palette_); }

  void Frame() {
    std::vector<Look> now;
    std::array<Rgb8, 16> palette;
    Snapshot(now, palette);
    for (size_t i = 0; i < now.size(); ++i) {
      if (!(now[i] == shown_[i])) {
        std::string utf8;
        AppendUtf8(utf8, now[i].ch);
        bytes_ += utf8.size();
      }
    }
    for (size_t i = 0; i < palette.size(); ++i) {
      if (!(palette[i] == palette_[i])) bytes_ += (i < 10 ? 1 : 2) + 18;
    }
    shown_ = std::move(now);
    palette_ = palette;
  }
  double bytes() const { return static_cast<double>(bytes_); }

 private:
  // A colour as the terminal keeps it: a palette entry (whatever it now holds), the default, or
  // an RGB value.
  static int64_t Colour(int index, bool is_default, Rgb8 rgb) {
    if (index >= 0) return -2 - index;
    if (is_default) return -1;
    return (int64_t{rgb.r} << 16) | (int64_t{rgb.g} << 8) | rgb.b;
  }
  struct Look {
    char32_t ch;
    int64_t fg, bg;
    bool blink;
    friend bool operator==(const Look&, const Look&) = default;
  };
  void Snapshot(std::vector<Look>& cells, std::array<Rgb8, 16>& palette) const {
    cells.clear();
    for (int r = 1; r <= s_.rows(); ++r) {
      for (int c = 1; c <= s_.cols(); ++c) {
        const e2e::ShownCell cell = s_.Cell(c, r);
        cells.push_back({cell.unicode, Colour(cell.fg_index, cell.fg_default, cell.fg),
                         Colour(cell.bg_index, cell.bg_default, cell.bg), cell.blink});
      }
    }
    palette = s_.palette();
  }

  const PtySession& s_;
  std::vector<Look> shown_;
  std::array<Rgb8, 16> palette_{};
  size_t bytes_ = 0;
};

// Calls every hook at the end of each frame the terminal receives, with the time it arrived;
// frame_end() is where that frame ends in the output.
class FrameHooks {
 public:
  using Hook = std::function<void(double)>;
  explicit FrameHooks(PtySession& s) : s_(s) {
    s.on_frame = [this] {
      const double t = Now();
      for (size_t i = 0; i < hooks_.size(); ++i) {
        if (hooks_[i]) hooks_[i](t);
      }
    };
  }
  ~FrameHooks() { s_.on_frame = nullptr; }
  FrameHooks(const FrameHooks&) = delete;
  FrameHooks& operator=(const FrameHooks&) = delete;

  size_t Add(Hook h) {
    hooks_.push_back(std::move(h));
    return hooks_.size() - 1;
  }
  void Remove(size_t id) { hooks_[id] = nullptr; }
  size_t frame_end() const { return s_.last_frame_end(); }

 private:
  PtySession& s_;
  std::vector<Hook> hooks_;
};

// What the screen shows.
inline bool RowHas(const PtySession& s, int row, const std::string& text) {
  return s.RowText(row).find(text) != std::string::npos;
}
// The menu with `item` selected (» in column 31 of its row).
inline bool MenuShows(const PtySession& s, int item) {
  return s.Cell(31, 17 + item).ch == 175 && RowHas(s, 23, "Quit");
}
inline bool FormShows(const PtySession& s, int role) {
  return RowHas(s, 14, std::string(RoleTitles[role])) && RowHas(s, 25, "Done");
}
inline bool PromptShows(const PtySession& s) {
  return RowHas(s, 1, "Type in an EIGHT LETTERS filename for your app: [");
}
// The closing picture's first frame: its lower edge alone, on row 1.
inline bool SlideInStarts(const PtySession& s) {
  return RowHas(s, 1, "Quorlin Interactive");
}
inline bool StatementShows(const PtySession& s) {
  return RowHas(s, 22, "We are here to provide you the best appz/gamez.");
}
// `n` cells of a row from column `col`, as their CP437 bytes.
inline std::string Span(const PtySession& s, int row, int col, int n) {
  std::string out;
  for (int c = col; c < col + n && c <= s.cols(); ++c) out += static_cast<char>(s.Cell(c, row).ch);
  return out;
}

inline void WaitOrFail(PtySession& s, const std::function<bool()>& pred, const char* what,
                       int timeout_ms = 20000) {
  if (!s.WaitFor(pred, timeout_ms)) Fail(std::string("the screen never showed ") + what);
}

// Sends `key` and times it until the screen shows `effect` (in the frame that brings it), in
// milliseconds.
inline double KeyToScreen(PtySession& s, FrameHooks& hooks, const std::string& key,
                          const std::function<bool()>& effect) {
  double shown = -1;
  const size_t id = hooks.Add([&](double t) {
    if (shown < 0 && effect()) shown = t;
  });
  const double sent = Now();
  s.Send(key);
  if (!s.WaitFor([&] { return shown >= 0; }, 5000)) Fail("a key never showed its effect");
  hooks.Remove(id);
  return (shown - sent) * 1000;
}

// A row of a figure table: what, the figure, the goal, and whether it is met.
inline void Header(const char* title) {
  std::printf("\n%s\n\n| Figure | Value | Goal | Met |\n|---|---|---|---|\n", title);
}
inline void Row(const std::string& what, const std::string& value, const std::string& goal = "",
                int met = -1) {
  std::printf("| %s | %s | %s | %s |\n", what.c_str(), value.c_str(), goal.c_str(),
              met < 0 ? ""
              : met   ? "yes"
                      : "**no**");
  std::fflush(stdout);
}
inline std::string Fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}
// A time against its nominal value: "601.2 ms (+0.2 %)".
inline std::string VsNominal(double ms, double nominal) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.1f ms (%+.1f %%)", ms, 100.0 * (ms - nominal) / nominal);
  return buf;
}
inline bool Within(double ms, double nominal, double percent) {
  return std::fabs(ms - nominal) <= nominal * percent / 100.0;
}

// Runs given on the command line as `--runs N`, else `fallback`.
inline int RunsArg(int argc, char** argv, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--runs") return std::max(1, std::atoi(argv[i + 1]));
  }
  return fallback;
}

inline std::string SelfPath() {
  std::error_code ec;
  const fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) Fail("cannot find this program's own path");
  return p.string();
}

}  // namespace appform::bench
