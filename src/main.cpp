// Program entry: the console session on the terminal, the disk and the sound output, then the
// program; the exit code.
#include <cstdio>

#include "platform/posix_file_system.h"
#include "platform/sdl_music_output.h"
#include "platform/terminal.h"
#include "shell/app_state.h"
#include "shell/flow.h"
#include "shell/session.h"

int main() {
  using namespace appform;
  std::string error;
  std::unique_ptr<ConsoleDevice> display = OpenTerminal(error);
  if (!display) {
    std::fprintf(stderr, "appform: %s\n", error.c_str());
    return 1;
  }
  PosixFileSystem files;
  SdlMusicOutput music;
  ConsoleSession session(*display, &files, &music);
  static AppState state;  // static: the program's state lives for the whole run, zero at start
  return session.RunToExit([] { RunProgram(state); });
}
