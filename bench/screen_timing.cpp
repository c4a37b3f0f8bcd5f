// The screens' timing as the terminal sees it: each animation timed by the frames that arrive
// in an 80 x 25 pty, frames known by what the screen shows; key-to-screen latency; idle CPU and
// the bytes an idle second sends.
//
// One run (no music): the reveal; the menu idle, then keys on it; Down Down Enter and the flash
// and fade; the form idle for more than a scroller cycle, then typing at 8 keys a second; Up to
// " Done ", Enter; the file-name prompt idle, then keys on it; a name and the closing slide-in;
// the closing screen idle; a key.
//
//   screen_timing [--runs N]   (default 3; figures are medians over the runs)
#include <map>
#include <random>

#include "form/editor.h"
#include "pty_bench.h"
#include "title/title.h"

namespace appform::bench {
namespace {

constexpr int kRole = 3;
constexpr double kMenuIdleS = 3.5;
constexpr double kFormIdleS = 7.5;  // more than a 5.5 s scroller cycle: windows seen twice
constexpr double kPromptIdleS = 3.0;
constexpr double kClosingIdleS = 3.0;
constexpr int kMenuKeys = 30;
constexpr int kFormKeys = 40;
constexpr int kPromptKeys = 8;  // each typed and taken back: 16 samples

// Least-squares slope of y over x.
double Slope(const std::vector<std::pair<double, double>>& xy) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  const double n = static_cast<double>(xy.size());
  for (auto [x, y] : xy) {
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// ---- The marquee: which tick a frame shows ------------------------------------------------

// The highlighted position after each StepMarquee from the title's start (position 1, moving
// right); the first menu frame shows the state after one step. Period 122.
std::vector<int> MarqueeLit() {
  std::vector<int> lit;
  int pos = 1, dir = 0;
  const int last = static_cast<int>(MarqueeText.size());
  for (int n = 0; n < 122; ++n) {
    if (pos > last) dir = 1;
    if (pos < 2) dir = 0;
    pos += dir == 0 ? 1 : -1;
    const bool shows = pos >= 1 && pos <= last && MarqueeText[static_cast<size_t>(pos - 1)] != ' ';
    lit.push_back(shows ? pos : 0);
  }
  return lit;
}

// The lit position the terminal shows on row 16 (columns 12-72), 0 for none: the one glyph in
// the highlight's white.
int ShownLit(const PtySession& s) {
  for (int col = 12; col <= 72; ++col) {
    const e2e::ShownCell c = s.Cell(col, 16);
    if (c.ch != ' ' && c.fg.r > 200 && c.fg.g > 200 && c.fg.b > 200) return col - 11;
  }
  return 0;
}

// Follows the marquee from the menu's first frame: each frame is matched to the first later tick
// whose picture it shows (a tick that changes nothing sends no frame). Gives (tick, time) pairs.
class MarqueeTracker {
 public:
  explicit MarqueeTracker(const PtySession& s) : s_(s), lit_(MarqueeLit()) {}
  void OnFrame(double t) {
    const int shown = ShownLit(s_);
    if (tick_ < 0) {  // the first menu frame: tick 0
      if (shown != lit_[0]) return;
      tick_ = 0;
      points.push_back({0, t});
      return;
    }
    for (int n = tick_ + 1; n < tick_ + 122; ++n) {
      if (lit_[static_cast<size_t>(n % 122)] == shown) {
        tick_ = n;
        points.push_back({n, t});
        return;
      }
    }
  }
  std::vector<std::pair<double, double>> points;

 private:
  const PtySession& s_;
  std::vector<int> lit_;
  int tick_ = -1;
};

// ---- The scroller: which step a frame shows -----------------------------------------------

// The window row 11 shows from column 15 at each scroller position 1..49; 50 (and 0) is the whole
// text. Position q first shows at step 2q of a cycle of 100.
std::vector<std::string> ScrollerWindows() {
  const std::string text(ScrollerText);
  const int n = static_cast<int>(text.size());
  std::vector<std::string> w(51);
  for (int q = 1; q < n; ++q) {
    w[static_cast<size_t>(q)] =
        text.substr(static_cast<size_t>(q - 1), static_cast<size_t>(n - q)) +
        text.substr(0, static_cast<size_t>(q));
  }
  w[50] = text;
  return w;
}

class ScrollerTracker {
 public:
  explicit ScrollerTracker(const PtySession& s) : s_(s), windows_(ScrollerWindows()) {}
  void OnFrame(double t) {
    const std::string shown = Span(s_, 11, 15, 50);
    int q = 0;
    for (int i = 1; i <= 50 && q == 0; ++i) {
      if (windows_[static_cast<size_t>(i)] == shown) q = i;
    }
    if (q == 0 || q == last_q_) return;
    if (last_q_ > 0 && q < last_q_) ++cycle_;
    last_q_ = q;
    const int step = 100 * cycle_ + 2 * q;
    points.push_back({step, t});
    first_seen_[{cycle_, q}] = t;
    const auto before = first_seen_.find({cycle_ - 1, q});
    if (before != first_seen_.end()) cycles_ms.push_back((t - before->second) * 1000);
  }
  std::vector<std::pair<double, double>> points;  // (step, time)
  std::vector<double> cycles_ms;                  // the same window, one cycle later

 private:
  const PtySession& s_;
  std::vector<std::string> windows_;
  std::map<std::pair<int, int>, double> first_seen_;
  int last_q_ = 0;
  int cycle_ = 0;
};

// ---- One run ------------------------------------------------------------------------------

struct Idle {
  double cpu_percent = 0;
  double bytes_per_s = 0;
};

struct RunFigures {
  double reveal_ms = 0, reveal_bytes_per_step = 0, menu_tick_ms = 0, flash_ms = 0;
  double pass_ms = 0, cycle_ms = 0, slide_ms = 0;
  Idle menu, form, prompt, closing;
  std::vector<double> menu_latency, form_latency, prompt_latency;
};

// Idles `seconds` and returns the child's CPU share and the bytes sent meanwhile.
Idle MeasureIdle(PtySession& s, double seconds) {
  const double cpu0 = ChildCpu(s.pid()), t0 = Now();
  const size_t bytes0 = s.output().size();
  s.Idle(static_cast<int>(seconds * 1000));
  const double cpu1 = ChildCpu(s.pid()), t1 = Now();
  const size_t bytes1 = s.output().size();
  if (!s.running()) Fail("the program ended while idle");
  return {100.0 * (cpu1 - cpu0) / (t1 - t0), static_cast<double>(bytes1 - bytes0) / (t1 - t0)};
}

RunFigures OneRun(std::mt19937& rng) {
  RunFigures f;
  RunDir dir(false);
  auto sp = StartIn(dir, {e2e::BinaryPath("appform")}, false);
  PtySession& s = *sp;
  FrameHooks hooks(s);
  auto gap = [&](int lo, int hi) { s.Idle(std::uniform_int_distribution<int>(lo, hi)(rng)); };

  // The reveal: its first frame (the cleared screen; the five steps after it change nothing the
  // terminal shows) to the menu's first frame, 20 steps of 30 ms.
  double first = -1, menu = -1;
  size_t reveal_end = 0, setup_end = 0;
  MarqueeTracker marquee(s);
  const size_t reveal = hooks.Add([&](double t) {
    if (first < 0) {
      first = t;
      setup_end = s.output().find("\x1b[?2026h");
    }
    if (menu < 0 && MenuShows(s, 1)) menu = t;
    if (menu < 0) reveal_end = hooks.frame_end();
    if (menu >= 0) marquee.OnFrame(t);
  });
  if (!s.WaitRaw()) Fail("the program never took the terminal");
  WaitOrFail(
      s, [&] { return menu >= 0; }, "the menu");
  f.reveal_ms = (menu - first) * 1000;
  f.reveal_bytes_per_step = static_cast<double>(reveal_end - setup_end) / 20;

  // The menu idle: the marquee's ticks.
  f.menu = MeasureIdle(s, kMenuIdleS);
  hooks.Remove(reveal);
  f.menu_tick_ms = Slope(marquee.points) * 1000;

  // Keys on the menu: Down and Up by turns, each timed until the selection moves.
  int item = 1;
  for (int i = 0; i < kMenuKeys; ++i) {
    const bool down = i % 2 == 0;
    const int next = down ? item + 1 : item - 1;
    f.menu_latency.push_back(
        KeyToScreen(s, hooks, down ? kDown : kUp, [&] { return MenuShows(s, next); }));
    item = next;
    gap(40, 160);
  }
  while (item < kRole) {
    const int next = item + 1;
    f.menu_latency.push_back(KeyToScreen(s, hooks, kDown, [&] { return MenuShows(s, next); }));
    item = next;
    gap(40, 160);
  }

  // The flash and fade: the first frame in which the background is no longer black, to the
  // form's first frame: 63 x 10 + 50 + 63 x 10 ms.
  double flash = -1, form = -1;
  const size_t flash_hook = hooks.Add([&](double t) {
    const e2e::ShownCell corner = s.Cell(80, 1);
    if (flash < 0 && (corner.bg.r | corner.bg.g | corner.bg.b) != 0) flash = t;
    if (flash >= 0 && form < 0 && FormShows(s, kRole)) form = t;
  });
  s.Send(kEnter);
  WaitOrFail(
      s, [&] { return form >= 0; }, "the form after the flash");
  hooks.Remove(flash_hook);
  f.flash_ms = (form - flash) * 1000;

  // The form idle: the scroller's passes and cycle.
  ScrollerTracker scroller(s);
  const size_t scroll_hook = hooks.Add([&](double t) { scroller.OnFrame(t); });
  f.form = MeasureIdle(s, kFormIdleS);
  hooks.Remove(scroll_hook);
  f.pass_ms = Slope(scroller.points) * 1000;
  f.cycle_ms = Median(scroller.cycles_ms);

  // Typing into field 1 at 8 keys a second, each key timed until it shows in its column.
  const int col = AnswerColumn(kRole, 1);
  for (int i = 0; i < kFormKeys; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    const double sent = Now();
    f.form_latency.push_back(KeyToScreen(s, hooks, std::string(1, c), [&] {
      return s.Cell(col + i, FieldRows[1]).ch == static_cast<uint8_t>(c);
    }));
    s.Idle(static_cast<int>((sent + 0.125 - Now()) * 1000));
  }

  // Up from field 1 to " Done ", Enter: the prompt.
  s.Send(kUp);
  s.Idle(300);
  s.Send(kEnter);
  WaitOrFail(
      s, [&] { return PromptShows(s); }, "the file-name prompt");
  f.prompt = MeasureIdle(s, kPromptIdleS);
  for (int i = 0; i < kPromptKeys; ++i) {
    const char c = static_cast<char>('a' + i);
    f.prompt_latency.push_back(KeyToScreen(
        s, hooks, std::string(1, c), [&] { return s.Cell(50, 1).ch == static_cast<uint8_t>(c); }));
    gap(40, 160);
    f.prompt_latency.push_back(
        KeyToScreen(s, hooks, kBackspace, [&] { return s.Cell(50, 1).ch == '.'; }));
    gap(40, 160);
  }

  // A name, Enter: the closing slide-in, from its first frame (the picture's lower edge alone on
  // row 1) to the statement: 19 frames of 20 ms.
  double slide = -1, statement = -1;
  const size_t slide_hook = hooks.Add([&](double t) {
    if (slide < 0 && SlideInStarts(s)) slide = t;
    if (slide >= 0 && statement < 0 && StatementShows(s)) statement = t;
  });
  s.Send("bench" + kEnter);
  WaitOrFail(
      s, [&] { return statement >= 0; }, "the closing statement");
  hooks.Remove(slide_hook);
  f.slide_ms = (statement - slide) * 1000;
  f.closing = MeasureIdle(s, kClosingIdleS);

  s.Send(" ");
  if (!s.WaitExit() || s.exit_code() != 0) Fail("the run did not end with exit code 0");
  return f;
}

int Main(int runs) {
  std::printf("screen_timing: %d runs of build/appform in an 80 x 25 pty (no music)\n", runs);
  std::fflush(stdout);
  std::mt19937 rng(8);
  std::vector<RunFigures> all;
  for (int i = 0; i < runs; ++i) all.push_back(OneRun(rng));

  auto med = [&](double RunFigures::*field) {
    std::vector<double> v;
    for (const RunFigures& r : all) v.push_back(r.*field);
    return Median(v);
  };
  auto med_idle = [&](Idle RunFigures::*screen, double Idle::*field) {
    std::vector<double> v;
    for (const RunFigures& r : all) v.push_back(r.*screen.*field);
    return Median(v);
  };
  auto pooled = [&](std::vector<double> RunFigures::*field) {
    std::vector<double> v;
    for (const RunFigures& r : all) v.insert(v.end(), (r.*field).begin(), (r.*field).end());
    return v;
  };

  char title[128];
  std::snprintf(title, sizeof title, "Timing through the pty (median of %d runs)", runs);
  Header(title);
  auto timed = [&](const char* what, double ms, double nominal) {
    Row(what, VsNominal(ms, nominal), Fmt("%.0f ms within 5 %%", nominal), Within(ms, nominal, 5));
  };
  timed("Reveal, 20 steps of 30 ms (first frame to the menu)", med(&RunFigures::reveal_ms), 600);
  timed("Menu tick (slope over the marquee's ticks)", med(&RunFigures::menu_tick_ms), 30);
  timed("Flash and fade, 63 x 10 + 50 + 63 x 10 ms", med(&RunFigures::flash_ms), 1310);
  timed("Form idle pass (slope over the scroller's steps)", med(&RunFigures::pass_ms), 55);
  timed("Scroller cycle, 100 steps (a window to the same window)", med(&RunFigures::cycle_ms),
        5500);
  timed("Closing slide-in, 19 x 20 ms (first frame to the statement)", med(&RunFigures::slide_ms),
        380);

  // A key that comes just after the screen's key test waits the whole tick, then the frame is
  // drawn: the bound is one tick, with the 5 % the timings are allowed.
  Header("Key-to-screen latency (all runs' keys pooled)");
  auto latency = [&](const char* what, const std::vector<double>& v, double tick,
                     const char* goal) {
    const double p50 = Median(v), p99 = Percentile(v, 99), limit = tick * 1.05;
    char value[96];
    std::snprintf(value, sizeof value, "median %.1f ms, 99th %.1f ms (%zu keys)", p50, p99,
                  v.size());
    Row(what, value, goal, p99 <= limit);
  };
  latency("Menu: Down or Up to the selection moved", pooled(&RunFigures::menu_latency), 30,
          "99th within one 30 ms tick (+5 %)");
  latency("Form: a character to its cell", pooled(&RunFigures::form_latency), 55,
          "99th within one 55 ms pass (+5 %)");
  latency("Prompt: a character or Backspace to its cell", pooled(&RunFigures::prompt_latency), 10,
          "99th within one 10 ms poll wait");

  Header("Idle: CPU share of one core and bytes sent a second");
  auto idle = [&](const char* what, Idle RunFigures::*screen, double seconds, bool bytes) {
    const double cpu = med_idle(screen, &Idle::cpu_percent);
    std::string value = Fmt("%.2f %% CPU", cpu);
    if (bytes) value += Fmt(", %.0f bytes/s", med_idle(screen, &Idle::bytes_per_s));
    Row(std::string(what) + Fmt(" (%.1f s)", seconds), value, "under 1 % CPU", cpu < 1.0);
  };
  idle("Menu: marquee ticks", &RunFigures::menu, kMenuIdleS, true);
  idle("Form: scroller passes", &RunFigures::form, kFormIdleS, true);
  idle("File-name prompt: KeyWaiting in a loop", &RunFigures::prompt, kPromptIdleS, false);
  idle("Closing screen: GetKey", &RunFigures::closing, kClosingIdleS, false);

  Header("Bytes per reveal step");
  Row("Reveal: bytes of its frames / 20 steps",
      Fmt("%.0f", med(&RunFigures::reveal_bytes_per_step)));
  return 0;
}

}  // namespace
}  // namespace appform::bench

int main(int argc, char** argv) {
  return appform::bench::Main(appform::bench::RunsArg(argc, argv, 3));
}
