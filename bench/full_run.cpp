// The typical run through a real pseudo-terminal: the bytes the terminal receives against a full
// repaint of every presented frame, and the program's CPU time against wall time, with and
// without music.
//
// The run: the title for a few seconds, Down Down Enter to " Coder ", the fifteen answers typed
// at about 8 characters a second with Enter after each (the fifteenth Enter lands on " Done "),
// Enter, a name, Enter, the closing screen for a moment, a key.
//
// The denominator counts what a renderer that repaints the whole screen at every Present would
// send. Present calls cannot be seen from outside the process, so one more run goes through this
// program itself in a child mode: the program's own RunProgram on the real terminal device,
// wrapped in a device that counts each Present and the bytes a whole-screen repaint of its frame
// takes (the renderer's encoder on a fresh shadow).
//
//   full_run [--runs N]      N runs with music and N without (default 3), one counting run
//   full_run --counting FILE (the child mode)
#include <fstream>
#include <memory>
#include <thread>

#include "app/flow.h"
#include "platform/files/posix_file_system.h"
#include "platform/sound/sdl_music_output.h"
#include "platform/terminal/term_caps.h"
#include "platform/terminal/term_renderer.h"
#include "platform/terminal/terminal.h"
#include "pty_bench.h"
#include "shell/console.h"
#include "shell/runtime.h"
#include "shell/session.h"
#include "state/app_state.h"

namespace appform::bench {
namespace {

constexpr int kRole = 3;           // Coder
constexpr double kKeyGap = 0.125;  // 8 keys a second
// Fifteen answers an applicant might give, each within its field's limit.
constexpr const char* kAnswers[kMaxFields] = {"zed",
                                              "zed^",
                                              "Zed Dee",
                                              "Finland",
                                              "zed@example.org",
                                              "19",
                                              "C, Pascal, Asm",
                                              "yes",
                                              "no",
                                              "1",
                                              "Nowhere Demos",
                                              "Fast 3D code",
                                              "Demos since 1994.",
                                              "I write my own tools.",
                                              "Thanks!"};

// ---- The child mode: the program with a counting device -----------------------------------

struct Counts {
  uint64_t presents = 0;
  uint64_t model_changes = 0;    // the text screen, cursor or palette differ from the last
  uint64_t picture_changes = 0;  // what the terminal shows differs from the last
  uint64_t every_bytes = 0;      // a whole repaint at every Present
  uint64_t changed_bytes = 0;    // a whole repaint at every Present that changed the picture
};

// The same picture: the cells, and the cursor where it shows (a hidden cursor's place and shape
// are not seen).
bool SameFrame(const TermRenderer::Frame& a, const TermRenderer::Frame& b) {
  if (a.cells != b.cells || a.cursor_visible != b.cursor_visible) return false;
  return !a.cursor_visible ||
         (a.col == b.col && a.row == b.row && a.cursor_block == b.cursor_block);
}

class CountingDevice final : public ConsoleDevice {
 public:
  explicit CountingDevice(std::unique_ptr<ConsoleDevice> inner)
      : inner_(std::move(inner)), style_(ChooseTermStyle(ReadTermEnv())), resolver_(style_) {}

  void Present(const TextScreen& screen, const Dac& dac) override {
    ++counts.presents;
    // The same test the terminal device makes before it draws.
    const bool same_model = have_ && screen.cells == last_.cells && screen.col == last_.col &&
                            screen.row == last_.row && screen.cursor_shape == last_.cursor_shape &&
                            screen.bells == last_.bells && dac.entry == last_dac_.entry;
    bool picture_changed = false;
    if (!same_model) {
      ++counts.model_changes;
      const uint64_t now = NowMs();
      const TermRenderer::Frame frame = resolver_.Resolve(screen, dac, now);
      picture_changed = !have_ || !SameFrame(frame, last_frame_) || screen.bells != last_.bells;
      TermRenderer fresh(style_);  // nothing on the terminal yet: every cell is painted
      std::string bytes;
      fresh.Render(screen, dac, now, bytes);
      whole_ = bytes.size();
      last_ = screen;
      last_dac_ = dac;
      last_frame_ = frame;
      have_ = true;
    }
    counts.every_bytes += whole_;
    if (picture_changed) {
      ++counts.picture_changes;
      counts.changed_bytes += whole_;
    }
    inner_->Present(screen, dac);
  }
  void Sleep(unsigned ms, KeySink& sink) override { inner_->Sleep(ms, sink); }
  void Poll(KeySink& sink, bool block) override { inner_->Poll(sink, block); }
  void Release() override { inner_->Release(); }

  Counts counts;

 private:
  uint64_t NowMs() const {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start_)
                                     .count());
  }

  std::unique_ptr<ConsoleDevice> inner_;
  TermStyle style_;
  TermRenderer resolver_;
  TextScreen last_;
  Dac last_dac_;
  TermRenderer::Frame last_frame_;
  bool have_ = false;
  size_t whole_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// As the program's main, with the counting device between the console and the terminal.
int CountingChild(const char* result_path) {
  std::string error;
  std::unique_ptr<ConsoleDevice> terminal = OpenTerminal(error);
  if (!terminal) {
    std::fprintf(stderr, "full_run: %s\n", error.c_str());
    return 1;
  }
  CountingDevice device(std::move(terminal));
  PosixFileSystem files;
  SdlMusicOutput music;
  ConsoleSession session(device, &files, &music);
  static AppState state;
  const int code = session.RunToExit([] { RunProgram(state); });
  const Counts& c = device.counts;
  std::ofstream out(result_path);
  out << c.presents << ' ' << c.model_changes << ' ' << c.picture_changes << ' ' << c.every_bytes
      << ' ' << c.changed_bytes << '\n';
  return code;
}

// ---- The scripted run ---------------------------------------------------------------------

struct RunResult {
  double wall = 0;
  double cpu = 0;
  double bytes = 0;
  double flash_bytes = 0;  // from Enter on the role to the form's first frame
  double bound = 0;        // the changed cells' glyphs and the palette writes, whole run
  int frames = 0;
};

// Lets the rest of a key's time pass, from when it was sent.
void PaceFrom(PtySession& s, double sent) {
  const double left = sent + kKeyGap - Now();
  if (left > 0) s.Idle(static_cast<int>(left * 1000));
}

void Key(PtySession& s, const std::string& key) {
  const double sent = Now();
  s.Send(key);
  PaceFrom(s, sent);
}

RunResult TypicalRun(const std::vector<std::string>& argv, bool music,
                     std::vector<std::string> env = {}) {
  RunDir dir(music);
  const double start = Now();
  auto s = StartIn(dir, argv, music, 0, 0, std::move(env));
  FrameHooks hooks(*s);
  ChangedCellsBound bound(*s);
  hooks.Add([&](double) { bound.Frame(); });
  if (!s->WaitRaw()) Fail("the program never took the terminal");
  WaitOrFail(
      *s, [&] { return MenuShows(*s, 1); }, "the menu");
  s->Idle(2500);  // the applicant watches the title
  for (int item = 2; item <= kRole; ++item) {
    s->Send(kDown);
    WaitOrFail(
        *s, [&] { return MenuShows(*s, item); }, "the menu moving");
    s->Idle(300);
  }
  // What the white flash and fade send: everything from Enter on the role up to the form.
  const double before_flash = static_cast<double>(hooks.frame_end());
  double last_end = before_flash, flash_bytes = -1;
  const size_t flash = hooks.Add([&](double) {
    if (flash_bytes < 0 && FormShows(*s, kRole)) flash_bytes = last_end - before_flash;
    last_end = static_cast<double>(hooks.frame_end());
  });
  s->Send(kEnter);
  WaitOrFail(
      *s, [&] { return flash_bytes >= 0; }, "the form");
  hooks.Remove(flash);
  s->Idle(600);
  for (int k = 1; k <= kMaxFields; ++k) {
    for (const char c : std::string(kAnswers[k - 1])) Key(*s, std::string(1, c));
    Key(*s, kEnter);
  }
  const std::string last(kAnswers[kMaxFields - 1]);
  if (Span(*s, FieldRows[kMaxFields], AnswerColumn(kRole, kMaxFields),
           static_cast<int>(last.size())) != last) {
    Fail("the fifteenth answer is not on the form");
  }
  Key(*s, kEnter);  // on " Done "
  WaitOrFail(
      *s, [&] { return PromptShows(*s); }, "the file-name prompt");
  s->Idle(400);
  for (const char c : std::string("zed")) Key(*s, std::string(1, c));
  s->Send(kEnter);
  WaitOrFail(
      *s, [&] { return StatementShows(*s); }, "the closing screen");
  s->Idle(1500);
  s->Send(" ");
  if (!s->WaitExit(20000) || s->exit_code() != 0) Fail("the run did not end with exit code 0");
  if (fs::file_size(dir.path() / "zed.app") == 0) Fail("no application file");
  RunResult r;
  r.wall = Now() - start;
  r.cpu = UsageCpu(*s);
  r.bytes = static_cast<double>(s->output().size());
  r.flash_bytes = flash_bytes;
  bound.Frame();  // what came after the last frame end: the hand-back
  r.bound = bound.bytes();
  r.frames = s->frames();
  return r;
}

Counts ReadCounts(const fs::path& file) {
  Counts c;
  std::ifstream in(file);
  if (!(in >> c.presents >> c.model_changes >> c.picture_changes >> c.every_bytes >>
        c.changed_bytes)) {
    Fail("the counting run left no counts");
  }
  return c;
}

int Main(int runs) {
  const std::string appform = e2e::BinaryPath("appform");
  std::printf(
      "full_run: the typical run (Coder, fifteen answers at 8 keys/s) in an 80 x 25 pty,\n"
      "%d runs with music, %d without and one counting run, side by side\n",
      runs, runs);
  std::fflush(stdout);

  // Each run in its own pty, driven from its own thread: they share nothing but the machine's
  // cores, and each one's CPU time is its own.
  RunDir counts_dir(false);
  const fs::path counts_file = counts_dir.path() / "counts";
  RunResult counted;
  std::vector<RunResult> plain(static_cast<size_t>(runs)), music(static_cast<size_t>(runs));
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    counted = TypicalRun({SelfPath(), "--counting", counts_file.string()}, false);
  });
  for (size_t i = 0; i < plain.size(); ++i) {
    threads.emplace_back([&, i] { plain[i] = TypicalRun({appform}, false); });
    threads.emplace_back([&, i] { music[i] = TypicalRun({appform}, true); });
  }
  // The same run in each way of sending colours, against a terminal that answers the palette
  // query and applies palette writes (xterm as it comes: 8 colours in terminfo, no COLORTERM).
  struct Mode {
    const char* name;
    std::vector<std::string> env;
    RunResult result;
  };
  std::vector<Mode> modes = {
      {"24-bit colour", {"TERM=xterm-256color", "COLORTERM=truecolor"}, {}},
      {"palette mode (xterm, the default there)", {"TERM=xterm"}, {}},
      {"256 colours", {"TERM=xterm-256color", "APPFORM_COLOURS=256"}, {}},
      {"16 colours", {"TERM=xterm", "APPFORM_COLOURS=16"}, {}},
  };
  for (Mode& m : modes) {
    threads.emplace_back([&, &m = m] { m.result = TypicalRun({appform}, false, m.env); });
  }
  for (std::thread& t : threads) t.join();
  const Counts c = ReadCounts(counts_file);

  auto median = [](const std::vector<RunResult>& v, double RunResult::*field) {
    std::vector<double> x;
    for (const RunResult& r : v) x.push_back(r.*field);
    return Median(x);
  };
  auto pct = [](const std::vector<RunResult>& v) {
    std::vector<double> x;
    for (const RunResult& r : v) x.push_back(100.0 * r.cpu / r.wall);
    return Median(x);
  };
  auto count = [](uint64_t v) { return Fmt("%.0f", static_cast<double>(v)); };

  Header("Bytes sent to the terminal over the typical run (the counting run)");
  const double sent = counted.bytes;
  const double every = static_cast<double>(c.every_bytes);
  const double changed = static_cast<double>(c.changed_bytes);
  Row("Present calls / that changed the model / that changed the picture",
      count(c.presents) + " / " + count(c.model_changes) + " / " + count(c.picture_changes));
  Row("Frames the terminal received", Fmt("%.0f", counted.frames));
  Row("Bytes sent", Fmt("%.0f", sent));
  Row("of them the white flash and fade (each 10 ms step recolours every cell)",
      Fmt("%.0f", counted.flash_bytes));
  Row("Whole repaint at every Present", Fmt("%.0f", every));
  Row("Whole repaint at every Present that changed the picture", Fmt("%.0f", changed));
  Row("Sent / whole repaint at every Present", Fmt("%.1f %%", 100.0 * sent / every), "under 10 %",
      sent < 0.10 * every);
  Row("Sent / whole repaint at every picture-changing Present",
      Fmt("%.1f %%", 100.0 * sent / changed), "(under 10 %)", sent < 0.10 * changed);
  Row("Bytes sent by build/appform, no music (median)",
      Fmt("%.0f", median(plain, &RunResult::bytes)));
  Row("Bytes sent by build/appform, music (median)", Fmt("%.0f", median(music, &RunResult::bytes)));

  Header("Bytes of the typical run by the way colours are sent (one run each)");
  const RunResult& direct = modes[0].result;
  for (const Mode& m : modes) {
    Row(std::string(m.name) + ": whole run / the flash and fade",
        Fmt("%.0f", m.result.bytes) + " / " + Fmt("%.0f", m.result.flash_bytes));
  }
  // Against the least any renderer could send: the glyphs of the cells that came to look
  // different at each frame end, and the palette entries that changed, in their short writes.
  for (const Mode& m : modes) {
    Row(std::string(m.name) + ": whole run / the changed cells' bound",
        Fmt("%.0f", m.result.bytes) + " / " + Fmt("%.0f", m.result.bound) + " = " +
            Fmt("%.2f", m.result.bytes / m.result.bound));
  }
  const RunResult& palette = modes[1].result;
  Row("palette mode: the flash and fade", Fmt("%.0f", palette.flash_bytes), "under 20 KB",
      palette.flash_bytes < 20 * 1024);
  Row("palette mode: the whole run against 24-bit colour",
      Fmt("%.1f %%", 100.0 * palette.bytes / direct.bytes), "under 33 %",
      palette.bytes < direct.bytes / 3);

  char title[96];
  std::snprintf(title, sizeof title,
                "CPU time against wall time over the typical run (median of %d)", runs);
  Header(title);
  const double p_plain = pct(plain), p_music = pct(music);
  Row("build/appform without music (no module)",
      Fmt("%.3f s", median(plain, &RunResult::cpu)) + " in " +
          Fmt("%.1f s", median(plain, &RunResult::wall)) + ": " + Fmt("%.2f %%", p_plain),
      "under 2 %", p_plain < 2.0);
  Row("build/appform with music (module, SDL dummy output)",
      Fmt("%.3f s", median(music, &RunResult::cpu)) + " in " +
          Fmt("%.1f s", median(music, &RunResult::wall)) + ": " + Fmt("%.2f %%", p_music),
      "under 4 %", p_music < 4.0);
  return 0;
}

}  // namespace
}  // namespace appform::bench

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--counting") {
    return appform::bench::CountingChild(argv[2]);
  }
  return appform::bench::Main(appform::bench::RunsArg(argc, argv, 3));
}
