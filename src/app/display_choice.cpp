// The display decision and the opening of the chosen device.
#include "app/display_choice.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/terminal/terminal.h"
#include "platform/window/window_device.h"

namespace appform {
namespace {

std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string_view(v) : std::string_view();
}

std::unique_ptr<ConsoleDevice> Open(DisplayKind kind, std::string& error,
                                    const std::vector<uint8_t>& icon, int icon_size) {
  switch (kind) {
    case DisplayKind::kTerminal:
      return OpenTerminal(error);
    case DisplayKind::kWindow:
      return OpenWindow(error, icon, icon_size);
    case DisplayKind::kNone:
      break;
  }
  return nullptr;
}

}  // namespace

DisplayChoice ChooseDisplay(const DisplayEnv& env) {
  const bool ttys = env.stdin_tty && env.stdout_tty;
  const bool term_shows_screen = ttys && !env.term.empty() && env.term != "dumb";
  const bool display = !env.x_display.empty() || !env.wayland_display.empty();
  const DisplayKind tty_fallback = ttys ? DisplayKind::kTerminal : DisplayKind::kNone;

  if (env.setting == "terminal") return {ttys ? DisplayKind::kTerminal : DisplayKind::kNone};
  // Asked for explicitly, the window is tried even without a display variable: SDL may know a
  // way to one that the variables do not show.
  if (env.window_flag || env.setting == "window") return {DisplayKind::kWindow, tty_fallback};
  if (term_shows_screen)
    return {DisplayKind::kTerminal, display ? DisplayKind::kWindow : DisplayKind::kNone};
  if (display) return {DisplayKind::kWindow, tty_fallback};
  // A dumb terminal and no display: the terminal is all there is.
  return {tty_fallback};
}

DisplayEnv ReadDisplayEnv(bool window_flag) {
  DisplayEnv env;
  env.stdin_tty = ::isatty(STDIN_FILENO) == 1;
  env.stdout_tty = ::isatty(STDOUT_FILENO) == 1;
  env.term = Env("TERM");
  env.x_display = Env("DISPLAY");
  env.wayland_display = Env("WAYLAND_DISPLAY");
  env.setting = Env("APPFORM_DISPLAY");
  env.window_flag = window_flag;
  return env;
}

std::unique_ptr<ConsoleDevice> OpenDisplay(const DisplayChoice& choice, std::string& error,
                                           std::string& notice,
                                           const std::vector<uint8_t>& window_icon, int icon_size) {
  error.clear();
  notice.clear();
  if (choice.first == DisplayKind::kNone) {
    // No display either: the terminal's own word on what is missing, as before there were two.
    return OpenTerminal(error);
  }
  std::string first_error;
  if (auto device = Open(choice.first, first_error, window_icon, icon_size)) return device;
  if (choice.fallback != DisplayKind::kNone) {
    std::string fallback_error;
    if (auto device = Open(choice.fallback, fallback_error, window_icon, icon_size)) {
      notice = first_error;
      return device;
    }
    error = first_error + "; " + fallback_error;
    return nullptr;
  }
  error = first_error;
  return nullptr;
}

}  // namespace appform
