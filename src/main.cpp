// Program entry: the command line, the run time, the console on the terminal, then the program;
// the exit code.
#include <cstdio>

#include "platform/module_file.h"
#include "platform/terminal.h"
#include "shell/app_state.h"
#include "shell/command_line.h"
#include "shell/console.h"
#include "shell/flow.h"
#include "shell/runtime.h"

int main(int argc, char** argv) {
  using namespace appform;
  // Before anything else: --help and the like work without a terminal and leave it alone.
  const CommandLine command = ParseCommandLine(argc, argv);
  if (command.action != CommandAction::Run) return AnswerCommandLine(command);
  SetModuleDirectories(ProgramModuleDirectories());

  static Runtime runtime;  // static: every variable lives for the whole run
  InstallRuntime(&runtime);

  std::string error;
  std::unique_ptr<ConsoleDevice> device = OpenTerminal(error);
  if (!device) {
    std::fprintf(stderr, "appform: %s\n", error.c_str());
    return 1;
  }
  static Console console(*device);
  InstallConsole(&console);
  runtime.release_display = [&] {
    console.Present();
    console.device().Release();
  };

  static AppState state;
  try {
    RunProgram(state);
    ExitProgram(0);
  } catch (const ProgramExit& e) {
    return e.code;
  }
}
