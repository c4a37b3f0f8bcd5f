// What a run needs around the display, as its command line shapes it: where the application
// file goes (the current directory, or the run's own directory in a spool), the operator's log,
// the session's limits (its time, the sessions at once, the disk) and whether the music plays.
#pragma once

#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/display_choice.h"
#include "app/session_limits.h"
#include "pc/console_device.h"
#include "pc/file_system.h"
#include "platform/files/operator_log.h"
#include "platform/files/posix_file_system.h"
#include "platform/files/session_slots.h"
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
  RunSetting();
  ~RunSetting();
  RunSetting(const RunSetting&) = delete;
  RunSetting& operator=(const RunSetting&) = delete;

  // Opens the log, checks the disk, takes the session's slot and opens the spool's run
  // directory, in that order. 0 when the run goes on; else the exit code, with the one line to
  // show held as a notice and the reason in the log: 2 for a spool or log that cannot be used
  // (in door mode: no log to write to), 75 when the form is busy, and in door mode the DOS error
  // number of a spool that fails, whose line names no path. Nothing of the screen has started.
  int Open(const CommandLine& command);

  // Where the display is chosen from: in door mode the terminal alone.
  DisplayEnv DisplayEnvironment() const;
  // The display with the run's limits kept around it.
  ConsoleDevice& Limit(ConsoleDevice& display);
  FileSystem& files();
  MusicOutput* music() { return music_.get(); }
  // The run time tells the log and the limits when the file is in place.
  void Attach(Runtime& runtime);
  // One of the program's notices (nothing when empty): for the user after the hand-back, and to
  // the operator's log, where there is one.
  void Notice(const std::string& text);
  // The run ended with `code`: when it stored no application, the log says why.
  void Ended(int code);
  // No display could show the screen (`error` says why, to the user and the log): exit code 1.
  int DisplayFailed(const std::string& error);

 private:
  class NotedFiles;
  // The line for whoever is at the terminal, held until the end, and the log's line.
  int Refuse(int code, const std::string& line, bool plain, const std::string& logged);
  int Admit(const RunLimits& limits);

  CommandLine command_;
  std::unique_ptr<OperatorLog> log_;
  std::unique_ptr<Spool> spool_;
  std::unique_ptr<SessionSlots> slot_;
  std::unique_ptr<SpoolRun> run_;
  std::unique_ptr<PosixFileSystem> posix_;
  std::unique_ptr<NotedFiles> files_;
  std::unique_ptr<SdlMusicOutput> music_;
  std::unique_ptr<LimitedDevice> limited_;
  bool stored_ = false;
  bool told_end_ = false;  // a notice has said why the run ended
};

}  // namespace appform
