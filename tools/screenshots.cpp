// Makes the README's pictures: runs the program's screens on the headless console with scripted
// keys and draws the screen at a chosen moment of each as an SVG file.
//   screenshots OUTDIR
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "app/flow.h"
#include "screen_svg.h"
#include "shell/console.h"
#include "shell/runtime.h"
#include "shell/session.h"
#include "state/app_state.h"
#include "support/headless.h"

using namespace appform;

namespace {

struct Shot {
  const char* file;
  uint64_t at_ms;  // the last frame presented by then is drawn
  std::function<void(HeadlessDevice&)> script;
};

// Keys as the console receives them; extended keys are 0 plus the scan code.
void Down(HeadlessDevice& d, uint64_t at) {
  d.Scan(at, kScanDown);
}
void Enter(HeadlessDevice& d, uint64_t at) {
  d.Char(at, 13);
}

bool Take(const Shot& shot, const std::string& dir) {
  HeadlessDevice device;
  ConsoleSession session(device, nullptr, nullptr);
  session.runtime.report_out = [](const std::string&) {};
  static AppState state;
  state = AppState{};
  TextScreen shown;
  Dac shown_dac;
  device.on_present = [&](uint64_t at, const TextScreen& s, const Dac& d) {
    if (at <= shot.at_ms) {
      shown = s;
      shown_dac = d;
    }
  };
  device.set_deadline_ms(shot.at_ms);
  shot.script(device);
  try {
    session.RunToExit([] { RunProgram(state); });
  } catch (const HeadlessScriptEnd&) {
  }
  const std::string path = dir + "/" + shot.file;
  std::ofstream out(path, std::ios::binary);
  out << ScreenToSvg(shown, shown_dac);
  std::printf("%s\n", path.c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: screenshots OUTDIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const Shot shots[] = {
      {"title.svg", 2500,
       [](HeadlessDevice& d) {
         Down(d, 1500);
         Down(d, 1700);
       }},
      {"form.svg", 9000,
       [](HeadlessDevice& d) {
         Down(d, 1000);
         Down(d, 1100);
         Enter(d, 1200);
         d.Type(3000, "Nightowl\r#nightowl\rJane Doe\rFinland\rjane@example.org\r23\r", 60);
         d.Type(6800, "C, Asm and Pascal\ryes\r", 60);
       }},
      {"prompt.svg", 6000,
       [](HeadlessDevice& d) {
         Enter(d, 1000);
         d.Type(3000, "Nightowl", 60);
         d.Scan(3600, kScanUp);
         Enter(d, 3700);
         d.Type(4000, "nightowl", 30);
       }},
      {"closing.svg", 3000,
       [](HeadlessDevice& d) {
         d.Scan(1000, kScanUp);
         Enter(d, 1100);
       }},
  };
  bool ok = true;
  for (const Shot& s : shots) ok = Take(s, dir) && ok;
  return ok ? 0 : 1;
}
