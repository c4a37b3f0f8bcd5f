// Xlib's error handler, shared with SDL's X11 driver: the one X error of a closing window that
// must not end the program is let pass, every other goes to the handler before ours.
#include "platform/window/x_errors.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <mutex>

namespace appform {
namespace {

XErrorHandler g_before = nullptr;

int OnXError(Display* display, XErrorEvent* e) {
  if (e->error_code == BadWindow && e->request_code == X_SendEvent) return 0;
  return g_before != nullptr ? g_before(display, e) : 0;
}

}  // namespace

void LetWakeupsToAGoneWindowPass() {
  static std::once_flag once;
  std::call_once(once, [] { g_before = XSetErrorHandler(OnXError); });
}

}  // namespace appform
