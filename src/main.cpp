// Program entry: the run time, the console on the terminal or a window, then the program; the
// exit code.
#include <cstdio>
#include <string_view>

#include "platform/display_choice.h"
#include "shell/app_state.h"
#include "shell/console.h"
#include "shell/flow.h"
#include "shell/runtime.h"

int main(int argc, char** argv) {
  using namespace appform;
  static Runtime runtime;  // static: every variable lives for the whole run
  InstallRuntime(&runtime);

  // --- Which display: the terminal, or a window of its own (platform/display_choice.h) ---
  bool window_flag = false;
  for (int i = 1; i < argc; ++i)
    window_flag = window_flag || std::string_view(argv[i]) == "--window";
  std::string error, notice;
  std::unique_ptr<ConsoleDevice> device =
      OpenDisplay(ChooseDisplay(ReadDisplayEnv(window_flag)), error, notice);
  if (!notice.empty()) std::fprintf(stderr, "appform: %s\n", notice.c_str());
  // --- end of the display selection ---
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
