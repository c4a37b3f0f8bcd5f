// A fresh run time and console on the headless device for each test, with helpers to read the
// screen back as text, colours and RGB.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pc/cp437.h"
#include "platform/files/posix_file_system.h"
#include "platform/sound/sdl_music_output.h"
#include "shell/console.h"
#include "shell/runtime.h"
#include "shell/session.h"
#include "state/app_state.h"
#include "support/headless.h"

namespace appform {

class HeadlessTest : public ::testing::Test {
 protected:
  HeadlessTest() {
    runtime.report_out = [this](const std::string& s) { report += s; };
  }

  // Runs f and returns the exit code it ended with, or -1 when it returned normally.
  template <typename F>
  int ExitCodeOf(F&& f) {
    try {
      f();
    } catch (const ProgramExit& e) {
      return e.code;
    }
    return -1;
  }
  // Runs f until it waits for a key the script will never deliver (or the deadline passes).
  template <typename F>
  void RunUntilIdle(F&& f) {
    try {
      f();
    } catch (const HeadlessScriptEnd&) {
    }
  }

  const TextScreen& screen() const { return console.screen; }
  const Cell& cell(int col, int row) const { return console.screen.at(col, row); }
  // Row `row`, columns from..to, as UTF-8.
  std::string Text(int row, int from = 1, int to = kCols) const {
    return TextOf(console.screen, row, from, to);
  }
  static std::string TextOf(const TextScreen& s, int row, int from = 1, int to = kCols) {
    std::string out;
    for (int c = from; c <= to; ++c) AppendUtf8(out, kCp437ToUnicode[s.at(c, row).ch]);
    return out;
  }
  Rgb8 Fg(int col, int row) const { return CellFg(console.dac, cell(col, row)); }
  Rgb8 Bg(int col, int row) const { return CellBg(console.dac, cell(col, row)); }
  Rgb6 DacEntry(int i) const { return console.dac.entry[i]; }

  HeadlessDevice device;
  PosixFileSystem files;
  SdlMusicOutput music_output;
  ConsoleSession session{device, &files, &music_output};
  Runtime& runtime = session.runtime;
  Console& console = session.console;
  AppState state;
  std::string report;
};

inline std::ostream& operator<<(std::ostream& os, const Rgb6& c) {
  return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}
inline std::ostream& operator<<(std::ostream& os, const Rgb8& c) {
  return os << "#" << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

}  // namespace appform
