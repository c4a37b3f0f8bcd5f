// What a run needs around the display, as its command line shapes it: where the application
// file goes (the current directory, or the run's own directory in a spool), the operator's log,
// the session's limits and whether the music plays.
#pragma once

#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/display_choice.h"
#include "app/session_limits.h"
#include "pc/console_device.h"
#include "platform/files/operator_log.h"
#include "platform/files/posix_file_system.h"
#include "platform/files/spool.h"
#include "platform/sound/sdl_music_output.h"
#include "shell/runtime.h"

namespace appform {

// The environment as the run wants it, set before anything reads it and while the program is
// its only thread (a setenv beside a thread that reads the environment is a race): first in
// the run, before the host is installed.
void SettleEnvironment(const CommandLine& command);

class RunSetting {
 public:
  // Opens the spool's run directory and the log the command line names. False, with the one
  // line to print (exit status 2), when one of them cannot be used; nothing of the screen has
  // started then.
  bool Open(const CommandLine& command, std::string& error);

  // Where the display is chosen from: in door mode the terminal alone.
  DisplayEnv DisplayEnvironment() const;
  // The display with the run's limits kept around it.
  ConsoleDevice& Limit(ConsoleDevice& display);
  FileSystem& files() { return *files_; }
  MusicOutput* music() { return music_.get(); }
  // The run time tells the log and the limits when the file is in place.
  void Attach(Runtime& runtime);
  // One of the program's notices (nothing when empty): for the user after the hand-back, and to
  // the operator's log, where there is one.
  void Notice(const std::string& text);

 private:
  CommandLine command_;
  std::unique_ptr<SpoolRun> spool_;
  std::unique_ptr<OperatorLog> log_;
  std::unique_ptr<PosixFileSystem> files_;
  std::unique_ptr<SdlMusicOutput> music_;
  std::unique_ptr<LimitedDevice> limited_;
};

}  // namespace appform
