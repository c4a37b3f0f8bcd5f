// The program over slow and far links: the pty harness's relay passes B bytes a second and delays
// each byte by d each way (or, buffering, reads the pty at once as ssh does). Per link and colour
// mode: Enter on the menu to the form shown, key echo on the form (median and p95 of single
// letters, each sent once the last has shown), the idle form's bytes a second, Ctrl-C to the end of
// the program, and the bytes sent up to then; then the screen's lag behind the program when the
// form comes (the program draws it 1310 ms of its own time after Enter arrives), beside the frames
// the terminal received meanwhile; where the cursor is while the form idles (sampled every
// 20 ms: on the answer's row, or off it, where the banner is drawn). The runs go side by side, one
// thread each. Then Ctrl-C in the flash, 20 runs per link: the time to the shell's prompt (the
// program's end) and the bytes the terminal's answers left at the prompt (goal: none).
//
//   slow_link [idle-seconds] [ctrl-c-runs]     (default 5 and 20)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pty_bench.h"

namespace appform::bench {
namespace {

struct Link {
  int bytes_per_s;
  int delay_ms;
  bool buffering = false;  // the relay reads the pty at once (ssh) and passes on at B
};
struct Mode {
  const char* name;
  std::vector<std::string> env;
};

struct Result {
  double menu_to_form_s = NAN;
  double echo_median_ms = NAN;
  double echo_p95_ms = NAN;
  double idle_bytes_per_s = NAN;
  double ctrl_c_s = NAN;
  double form_lag_s = NAN;   // the form shown, after the program drew it
  int cursor_samples = 0;    // the cursor seen while the form idles, every 20 ms
  int cursor_off_field = 0;  // of them, visible off the answer's row
  int cursor_hidden = 0;     // of them, hidden (a frame that leaves the row is travelling)
  // The frames the terminal received after the program drew the form, the form's own last.
  std::vector<size_t> frames_behind;
  size_t bytes = 0;
  std::string failed;
};

Result Run(const Link& link, const Mode& mode, int idle_s) {
  Result r;
  RunDir dir(false);
  PtySession::Options o;
  o.argv = {e2e::BinaryPath("appform")};
  o.env = mode.env;
  o.env.push_back("SDL_AUDIODRIVER=none-here");
  o.link.bytes_per_s = link.bytes_per_s;
  o.link.delay_ms = link.delay_ms;
  o.link.buffering = link.buffering;
  auto s = std::make_unique<PtySession>(o);
  {
    static std::mutex cwd_lock;
    std::lock_guard<std::mutex> lock(cwd_lock);
    const fs::path back = fs::current_path();
    fs::current_path(dir.path());
    std::string error;
    const bool started = s->Start(error);
    fs::current_path(back);
    if (!started) {
      r.failed = "cannot start: " + error;
      return r;
    }
  }
  // Every frame from Enter on the menu to the form: when it came whole and its bytes.
  FrameHooks hooks(*s);
  size_t last_end = hooks.frame_end();
  bool flashing = false;
  double form_at = NAN;
  std::vector<std::pair<double, size_t>> flash_frames;
  hooks.Add([&](double t) {
    const size_t end = hooks.frame_end();
    if (flashing) {
      flash_frames.emplace_back(t, end - last_end);
      if (FormShows(*s, 1)) {
        form_at = t;
        flashing = false;
      }
    }
    last_end = end;
  });
  constexpr int kLong = 180000;
  if (!s->WaitRaw() || !s->WaitFor([&] { return MenuShows(*s, 1); }, kLong)) {
    r.failed = "no menu";
    return r;
  }
  flashing = true;
  const double enter = Now();
  s->Send(kEnter);
  if (!s->WaitFor([&] { return !std::isnan(form_at); }, kLong)) {
    r.failed = "no form";
    return r;
  }
  r.menu_to_form_s = form_at - enter;
  // The program draws the form when its flash and fade (1310 ms of its own time) have run from
  // the key's arrival, one byte's transfer and d after it was sent; what is left is the screen's
  // lag behind it (with the menu tick the key waited for, up to 30 ms, counted as lag).
  const double drawn = enter + 1.0 / link.bytes_per_s + link.delay_ms / 1000.0 + 1.310;
  r.form_lag_s = form_at - drawn;
  for (const auto& [t, bytes] : flash_frames) {
    if (t > drawn) r.frames_behind.push_back(bytes);
  }
  // Echo: single letters into the first field, each once the one before has shown.
  std::vector<double> echo;
  const int col = AnswerColumn(1, 1);
  std::string typed;
  for (int i = 0; i < 12; ++i) {
    const char c = static_cast<char>('a' + i);
    typed += c;
    const double sent = Now();
    s->Send(std::string(1, c));
    if (!s->WaitFor(
            [&] { return Span(*s, FieldRows[1], col, static_cast<int>(typed.size())) == typed; },
            kLong)) {
      r.failed = "a letter never showed";
      return r;
    }
    echo.push_back((Now() - sent) * 1000);
  }
  r.echo_median_ms = Median(echo);
  r.echo_p95_ms = Percentile(echo, 95);
  // The idle form: what the blinking and the marquee-free form cost a second.
  s->WaitLinkDrained(kLong);
  const size_t before = s->output().size();
  const double idle_from = Now();
  // Where the cursor is meanwhile: the answer's row, except while a banner frame travels.
  while (Now() - idle_from < idle_s) {
    s->Idle(20);
    ++r.cursor_samples;
    if (!s->cursor_visible()) {
      ++r.cursor_hidden;
    } else if (s->cursor_row() != FieldRows[1]) {
      ++r.cursor_off_field;
    }
  }
  r.idle_bytes_per_s = static_cast<double>(s->output().size() - before) / (Now() - idle_from);
  // Ctrl-C: to the end of the program, the link as it is.
  const double brk = Now();
  s->Send("\x03");
  if (!s->WaitFor([&] { return !s->running(); }, kLong)) {
    r.failed = "Ctrl-C did not end it";
    return r;
  }
  r.ctrl_c_s = Now() - brk;
  s->WaitLinkDrained(kLong);
  r.bytes = s->output().size();
  return r;
}

// Ctrl-C while the flash's frames fill the link: the time to the program's end (where the
// shell prompts) and what the terminal's answers left at the prompt, echoed by the settings
// handed back; with the bytes the program wrote after the key beyond those already on the line.
struct CtrlC {
  double to_prompt_s = NAN;
  size_t left_at_prompt = 0;
  size_t bytes_after = 0;
  std::string failed;
};

CtrlC RunCtrlC(const Link& link) {
  CtrlC r;
  RunDir dir(false);
  PtySession::Options o;
  o.argv = {e2e::BinaryPath("appform")};
  o.env = {"TERM=xterm-256color", "COLORTERM=truecolor", "SDL_AUDIODRIVER=none-here"};
  o.link.bytes_per_s = link.bytes_per_s;
  o.link.delay_ms = link.delay_ms;
  o.link.buffering = link.buffering;
  auto s = std::make_unique<PtySession>(o);
  {
    static std::mutex cwd_lock;
    std::lock_guard<std::mutex> lock(cwd_lock);
    const fs::path back = fs::current_path();
    fs::current_path(dir.path());
    std::string error;
    const bool started = s->Start(error);
    fs::current_path(back);
    if (!started) {
      r.failed = "cannot start: " + error;
      return r;
    }
  }
  constexpr int kLong = 180000;
  if (!s->WaitRaw() || !s->WaitFor([&] { return MenuShows(*s, 1); }, kLong)) {
    r.failed = "no menu";
    return r;
  }
  s->Send(kEnter);
  if (!s->WaitFor([&] { return !MenuShows(*s, 1); }, kLong)) {
    r.failed = "no flash";
    return r;
  }
  const size_t on_the_line = s->output().size() + s->link_queued();
  const double brk = Now();
  s->Send("\x03");
  if (!s->WaitFor([&] { return !s->running(); }, kLong)) {
    r.failed = "Ctrl-C did not end it";
    return r;
  }
  r.to_prompt_s = Now() - brk;
  s->WaitLinkDrained(kLong);
  s->Idle(1000);  // an answer still on its way is echoed meanwhile
  const std::string& out = s->output();
  const size_t back = out.rfind("\x1b[?7h");
  r.left_at_prompt = back == std::string::npos ? out.size() : out.size() - back - 5;
  r.bytes_after = out.size() - on_the_line;
  return r;
}

}  // namespace
}  // namespace appform::bench

int main(int argc, char** argv) {
  using namespace appform::bench;
  const int idle_s = argc > 1 ? std::atoi(argv[1]) : 5;
  const int ctrl_c_runs = argc > 2 ? std::atoi(argv[2]) : 20;
  const Link links[] = {{960, 0},     {960, 100},     {11520, 0},
                        {11520, 100}, {960, 0, true}, {11520, 0, true}};
  const Mode modes[] = {
      {"24-bit", {"TERM=xterm-256color", "COLORTERM=truecolor"}},
      {"palette", {"TERM=xterm-256color"}},
      {"16", {"TERM=xterm-256color", "APPFORM_COLOURS=16"}},
  };
  struct Job {
    Link link;
    const Mode* mode;
    Result result;
  };
  std::vector<Job> jobs;
  for (const Link& l : links) {
    for (const Mode& m : modes) jobs.push_back({l, &m, {}});
  }
  std::vector<std::thread> threads;
  for (Job& j : jobs) {
    threads.emplace_back([&j, idle_s] { j.result = Run(j.link, *j.mode, idle_s); });
  }
  for (std::thread& t : threads) t.join();
  std::printf(
      "\n| link | colours | menu to form | echo median / p95 | idle form | Ctrl-C to exit | bytes "
      "| cursor samples: off the field (goal 0) / hidden / all "
      "|\n|---|---|---|---|---|---|---|---|\n");
  std::vector<std::string> lag_rows;
  for (const Job& j : jobs) {
    const Result& r = j.result;
    if (!r.failed.empty()) {
      std::printf("| %d B/s, d %d ms%s | %s | failed: %s | | | | |\n", j.link.bytes_per_s,
                  j.link.delay_ms, j.link.buffering ? ", buffering" : "", j.mode->name,
                  r.failed.c_str());
      continue;
    }
    // Behind the program by no more than the frame under way when it drew the form (a frame once
    // begun is finished), the form's own and a round trip; 0.1 s for the program's own 5 % and the
    // menu tick the key waited for.
    std::string sizes;
    for (const size_t b : r.frames_behind)
      sizes += (sizes.empty() ? "" : " + ") + std::to_string(b);
    const size_t floor_bytes =
        r.frames_behind.empty()
            ? 0
            : r.frames_behind.front() + (r.frames_behind.size() > 1 ? r.frames_behind.back() : 0);
    const double bound_s =
        static_cast<double>(floor_bytes) / j.link.bytes_per_s + 2 * j.link.delay_ms / 1000.0 + 0.1;
    char row[256];
    std::snprintf(row, sizeof row, "| %d B/s, d %d ms%s | %s | %.2f s | %s B | %.2f s | %s |\n",
                  j.link.bytes_per_s, j.link.delay_ms, j.link.buffering ? ", buffering" : "",
                  j.mode->name, r.form_lag_s, sizes.c_str(), bound_s,
                  r.form_lag_s <= bound_s ? "yes" : "no");
    lag_rows.push_back(row);
    std::printf(
        "| %d B/s, d %d ms%s | %s | %.2f s | %.0f / %.0f ms | %.0f B/s | %.2f s | %zu | %d / %d / "
        "%d "
        "|\n",
        j.link.bytes_per_s, j.link.delay_ms, j.link.buffering ? ", buffering" : "", j.mode->name,
        r.menu_to_form_s, r.echo_median_ms, r.echo_p95_ms, r.idle_bytes_per_s, r.ctrl_c_s, r.bytes,
        r.cursor_off_field, r.cursor_hidden, r.cursor_samples);
  }
  std::printf(
      "\n| link | colours | the form's lag behind the program | the frames received meanwhile "
      "| the first and the form's: their transfer + 2d + 0.1 s | within |\n"
      "|---|---|---|---|---|---|\n");
  for (const std::string& row : lag_rows) std::fputs(row.c_str(), stdout);

  // Ctrl-C in the flash, ctrl_c_runs a link, the runs of a link side by side.
  std::printf(
      "\n| link (24-bit) | runs | Ctrl-C to the prompt: median / max | bytes left at the prompt "
      "(goal 0): total / runs with any | bytes after Ctrl-C: median / max |\n"
      "|---|---|---|---|---|\n");
  for (const Link& l : links) {
    std::vector<CtrlC> runs(static_cast<size_t>(ctrl_c_runs));
    std::vector<std::thread> ctrl;
    for (CtrlC& c : runs) ctrl.emplace_back([&c, l] { c = RunCtrlC(l); });
    for (std::thread& t : ctrl) t.join();
    std::vector<double> times, after;
    size_t left = 0, with_any = 0, failed = 0;
    for (const CtrlC& c : runs) {
      if (!c.failed.empty()) {
        ++failed;
        continue;
      }
      times.push_back(c.to_prompt_s);
      after.push_back(static_cast<double>(c.bytes_after));
      left += c.left_at_prompt;
      with_any += c.left_at_prompt > 0 ? 1 : 0;
    }
    double max_t = 0, max_a = 0;
    for (double t : times) max_t = std::max(max_t, t);
    for (double a : after) max_a = std::max(max_a, a);
    const std::string failures = failed > 0 ? " (" + std::to_string(failed) + " failed)" : "";
    std::printf("| %d B/s, d %d ms%s | %zu%s | %.2f / %.2f s | %zu / %zu | %.0f / %.0f |\n",
                l.bytes_per_s, l.delay_ms, l.buffering ? ", buffering" : "", times.size(),
                failures.c_str(), Median(times), max_t, left, with_any, Median(after), max_a);
  }
  return 0;
}
