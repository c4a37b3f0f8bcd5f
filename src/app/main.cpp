// Program entry: the command line, the run's setting (spool, log, limits, music), then the
// console session on the display (the terminal or a window), the disk and the sound output,
// then the program; the exit code.
#include <cstdio>

#include "app/command_line.h"
#include "app/flow.h"
#include "app/serving.h"
#include "form/app_state.h"
#include "platform/display_choice.h"
#include "shell/session.h"
#include "title/icon.h"

int main(int argc, char** argv) {
  using namespace appform;
  // Before anything else: --help and the like work without a terminal and leave it alone.
  const CommandLine command = ParseCommandLine(argc, argv);
  if (command.action != CommandAction::Run) return AnswerCommandLine(command);

  std::string error, notice;
  RunSetting run;
  if (!run.Open(command, error)) {
    std::fprintf(stderr, "appform: %s\n", error.c_str());
    return kExitBadCommandLine;
  }
  std::unique_ptr<ConsoleDevice> display = OpenDisplay(ChooseDisplay(run.DisplayEnvironment()),
                                                       error, notice, LogoIconRgba(), kIconSize);
  if (!notice.empty()) {
    std::fprintf(stderr, "appform: %s\n", notice.c_str());
    run.Notice(notice);
  }
  if (!display) {
    std::fprintf(stderr, "appform: %s\n", error.c_str());
    run.Notice(error);
    return 1;
  }
  ConsoleSession session(run.Limit(*display), &run.files(), run.music());
  run.Attach(session.runtime);
  static AppState state;  // static: the program's state lives for the whole run, zero at start
  return session.RunToExit([] { RunProgram(state); });
}
