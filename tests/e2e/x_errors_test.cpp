// The window's X error handling, in-process on a virtual X server. SDL wakes its own event wait
// by sending an event to the window on a second connection. When the window is destroyed just
// before the server takes that event, the answer is BadWindow, read when SDL closes that
// connection at the end, after it has put back the handler it found. With Xlib's own handler
// that ended the program with exit code 1 in place of its own (seen when a key ended the run
// under load). Every other error must still end it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/window/vga_font.h"
#include "platform/window/window_device.h"
#include "x_session.h"

// Last: Xlib's macros (None, Bool, ...) would break the headers above.
// clang-format off
#include <X11/Xlib.h>
// clang-format on

#if defined(__SANITIZE_ADDRESS__)
// What SDL's video start leaves in libdbus is that library's, as for the program in a window
// (lsan_window.supp).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}
#endif

namespace appform::e2e {
namespace {

// An event for a window that existed a moment ago, answered (on `d`) with BadWindow.
void SendToAGoneWindow(Display* d) {
  const Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(d, gone);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = gone;
  ev.xclient.format = 32;
  XSendEvent(d, gone, False, NoEventMask, &ev);
  XSync(d, False);  // the error is taken here
}

TEST(WindowXErrors, AnEventSentToAWindowThatIsGoneDoesNotEndTheProgram) {
  if (::access(kVgaFontPath, R_OK) != 0) GTEST_SKIP() << "the VGA font (fonts-pc) is missing";
  XServer x;
  std::string why;
  if (!x.Start(why)) GTEST_SKIP() << "no virtual X server: " << why;
  XSetErrorHandler(nullptr);  // Xlib's own, as in the program (the harness ignores errors)
  ::setenv("DISPLAY", x.name().c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  WindowOptions options;
  options.handle_signals = false;
  std::string error;
  std::unique_ptr<WindowDevice> window = OpenWindowDevice(options, error);
  ASSERT_NE(window, nullptr) << error;
  window.reset();  // SDL's video closed: its handler gone, the one it found put back

  Display* d = XOpenDisplay(x.name().c_str());
  ASSERT_NE(d, nullptr);
  SendToAGoneWindow(d);
  XCloseDisplay(d);

  // Any other error goes on to Xlib's handler, which reports it and ends the program.
  EXPECT_EXIT(
      {
        Display* own = XOpenDisplay(x.name().c_str());
        const Window gone = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 1, 1, 0, 0, 0);
        XDestroyWindow(own, gone);
        XMapWindow(own, gone);
        XSync(own, False);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "BadWindow");
}

}  // namespace
}  // namespace appform::e2e
