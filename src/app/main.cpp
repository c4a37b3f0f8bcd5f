// Program entry: the command line, the run's setting (log, limits, spool, music), then the
// console session on the display (the terminal or a window), the disk and the sound output,
// then the program; the exit code.
#include <unistd.h>

#include "app/command_line.h"
#include "app/display_choice.h"
#include "app/flow.h"
#include "app/serving.h"
#include "platform/process/host.h"
#include "platform/sound/sdl_music_output.h"
#include "shell/session.h"
#include "state/app_state.h"
#include "title/icon.h"

namespace appform {
namespace {

int Run(int argc, char** argv) {
  // Before anything else: --help and the like work without a terminal and leave it alone.
  const CommandLine command = ParseCommandLine(argc, argv);
  if (command.action != CommandAction::Run) return AnswerCommandLine(command);
  SettleEnvironment(command);

  // Standard error caught, notices held until the display is handed back, signals taken: for
  // the whole run, whichever device shows the screen.
  ProcessHost host;
  std::string error, notice;
  RunSetting run;
  if (const int code = run.Open(command); code != 0) return code;
  std::unique_ptr<ConsoleDevice> display = OpenDisplay(ChooseDisplay(run.DisplayEnvironment()),
                                                       error, notice, LogoIconRgba(), kIconSize);
  run.Notice(notice);
  if (!display) return run.DisplayFailed(error);
  ConsoleSession session(run.Limit(*display), &run.files(), run.music());
  run.Attach(session.runtime);
  static AppState state;  // static: the program's state lives for the whole run, zero at start
  const int code = session.RunToExit([] { RunProgram(state); });
  run.Ended(code);
  return code;
}

}  // namespace
}  // namespace appform

int main(int argc, char** argv) {
  const int code = appform::Run(argc, argv);
  // A sound server that stopped answering holds a thread of ours: the end waits for nothing.
  if (appform::AudioOutput::AnyLeftBehind()) ::_exit(code);
  return code;
}
