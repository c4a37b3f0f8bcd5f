// One console session: the run time, the console on a display device, the music kit on a sound
// output and the file system, installed together for as long as the session lives; the display
// handed back in the orderly exit; the exit turned into a code. The program, the tests, the fuzz
// targets, the benchmarks and the tools all start the PC this way.
#pragma once

#include "pc/console_device.h"
#include "pc/file_system.h"
#include "pc/music_output.h"
#include "shell/console.h"
#include "shell/music.h"
#include "shell/runtime.h"

namespace appform {

class ConsoleSession {
 public:
  // `files` and `music` may be null: no disk, no sound card.
  ConsoleSession(ConsoleDevice& display, FileSystem* files, MusicOutput* music);
  // Puts back whatever was installed before.
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  // Runs `body` to the orderly exit and returns the exit code: 0 when `body` returns, which
  // ends the program in order too.
  template <typename F>
  int RunToExit(F&& body) {
    try {
      body();
      ExitProgram(0);
    } catch (const ProgramExit& e) {
      return e.code;
    }
  }

  Runtime runtime;
  Console console;
  MusicKit music;

 private:
  Runtime* old_runtime_;
  Console* old_console_;
  MusicKit* old_music_;
};

}  // namespace appform
