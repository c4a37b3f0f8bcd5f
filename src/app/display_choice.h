// Which display the program shows its screen on: the terminal it was started from, or a window
// of its own. A pure decision over what start-up finds, and the opening that follows it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/console_device.h"

namespace appform {

enum class DisplayKind { kNone, kTerminal, kWindow };

// What start-up finds. Strings are empty when the variable is unset.
struct DisplayEnv {
  bool stdin_tty = false;
  bool stdout_tty = false;
  std::string_view term;             // TERM
  std::string_view x_display;        // DISPLAY
  std::string_view wayland_display;  // WAYLAND_DISPLAY
  std::string_view setting;          // APPFORM_DISPLAY: "window", "terminal" or unset
  bool window_flag = false;          // --window
};

// The display to try first and the one to fall back on when it cannot be opened (kNone: no
// such). Both kNone: neither a terminal nor a display is there.
struct DisplayChoice {
  DisplayKind first = DisplayKind::kNone;
  DisplayKind fallback = DisplayKind::kNone;
  friend bool operator==(const DisplayChoice&, const DisplayChoice&) = default;
};

// The terminal when standard input and output are one that can show the screen; a window when
// they are not (or TERM is dumb or unset, as in an editor's shell buffer) and a display is
// there. `--window` or APPFORM_DISPLAY=window asks for the window, APPFORM_DISPLAY=terminal for
// the terminal only. A window that cannot open falls back on a terminal where there is one.
DisplayChoice ChooseDisplay(const DisplayEnv& env);

// The environment of this process, and `--window` from the caller's command line.
DisplayEnv ReadDisplayEnv(bool window_flag);

// Opens the chosen display, or its fallback. On failure returns nullptr with the reasons in
// `error`; when the fallback opened, `notice` says why the first choice did not.
// A window gets `window_icon` (kIconSize-square RGBA pixels, see OpenWindow), if any.
std::unique_ptr<ConsoleDevice> OpenDisplay(const DisplayChoice& choice, std::string& error,
                                           std::string& notice,
                                           const std::vector<uint8_t>& window_icon = {},
                                           int icon_size = 0);

}  // namespace appform
