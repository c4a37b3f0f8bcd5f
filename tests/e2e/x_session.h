// The program in a window on a virtual X server (Xvfb): the server, the program's process, keys
// through xdotool, the close button as a window manager sends it, and the window's pixels read
// back into cells by matching them against the VGA font's glyphs. The window end-to-end tests
// and the window benchmark drive the program through it.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pc/text_model.h"

typedef struct _XDisplay Display;

namespace appform::e2e {

// Xvfb on a free display number, ended with the object.
class XServer {
 public:
  XServer() = default;
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // False, with the reason, where Xvfb or xdotool is missing or the server does not start.
  bool Start(std::string& why, int width = 1920, int height = 1080);
  const std::string& name() const { return name_; }  // ":N"
  Display* display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
  Display* display_ = nullptr;
};

// Weston, a Wayland compositor, shown in one window of the X server by its X11 back end (which
// has a seat: keys typed into that window reach the focused client), with its kiosk shell, which
// gives the one client's window the whole output, so that the picture's place in it is known.
// Ended with the object, before the X server.
class WestonServer {
 public:
  WestonServer() = default;
  ~WestonServer();
  WestonServer(const WestonServer&) = delete;
  WestonServer& operator=(const WestonServer&) = delete;

  // False, with the reason, where weston is missing or does not start on `x`.
  bool Start(XServer& x, std::string& why, int width = 1600, int height = 1000);
  const std::string& socket() const { return socket_; }            // WAYLAND_DISPLAY
  const std::string& runtime_dir() const { return runtime_dir_; }  // XDG_RUNTIME_DIR
  unsigned long output_window() const { return output_; }          // weston's X window
  // What a client's environment needs to find the compositor (and nothing of the X server).
  std::vector<std::string> ClientEnv() const;

 private:
  pid_t pid_ = -1;
  std::string socket_, runtime_dir_, log_path_;
  unsigned long output_ = 0;
};

// A cell of the window as read back: its CP437 code (0 when no glyph matches, such as where the
// cursor is drawn) and its two colours (the same twice in a cell of one colour, shown as ' ').
struct WindowCell {
  uint8_t ch = 0;
  Rgb8 fg, bg;
};

class WindowRun {
 public:
  struct Options {
    std::vector<std::string> argv;
    // Added to PATH, HOME, DISPLAY and LSAN_OPTIONS (on Wayland the compositor's client
    // environment in place of DISPLAY); one of the same name replaces the default.
    std::vector<std::string> env;
    std::string cwd;
    // The program on this compositor, with no X display in its environment.
    const WestonServer* wayland = nullptr;
  };
  static constexpr int kTimeoutMs = 20000;

  WindowRun(XServer& x, Options options);
  ~WindowRun();
  WindowRun(const WindowRun&) = delete;
  WindowRun& operator=(const WindowRun&) = delete;

  // Starts the program with standard input from /dev/null and standard output and error into
  // files, as a desktop launch has them.
  bool Start(std::string& error);
  // Until the program's window is up (found by its _NET_WM_PID) and has the keyboard focus. On
  // Wayland the window read and typed into is the compositor's output, the program's window all
  // there is in it: whether that shows is for the captures to say.
  bool WaitWindow(int timeout_ms = kTimeoutMs);
  // Reads the window's pixels into cells; false while there is no window.
  bool Capture();
  // Captures until `pred` holds; false on timeout or when the program ended first.
  bool WaitFor(const std::function<bool()>& pred, int timeout_ms = kTimeoutMs);
  // Keys by xdotool names ("Down", "Return", "ctrl+c"), or literal text typed by xdotool.
  void Keys(const std::vector<std::string>& keys);
  void TypeText(const std::string& text);
  // The window's close button: WM_DELETE_WINDOW, as a window manager sends it (X11 only).
  void Close();
  void Signal(int sig);
  bool WaitExit(int timeout_ms = kTimeoutMs);

  WindowCell Cell(int col, int row) const { return cells_[(row - 1) * kCols + (col - 1)]; }
  std::string RowText(int row) const;  // CP437 bytes, '?' where no glyph matched
  bool RowHas(int row, const std::string& text) const {
    return RowText(row).find(text) != std::string::npos;
  }
  int width() const { return width_; }
  int height() const { return height_; }
  unsigned long window() const { return window_; }

  bool running() const { return !exited_; }
  bool exited_normally() const;
  int exit_code() const;
  int term_signal() const;
  const rusage& usage() const { return usage_; }
  pid_t pid() const { return pid_; }
  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  void Reap(bool wait);
  unsigned long FindWindow() const;
  void Run(const std::vector<std::string>& argv) const;

  XServer& x_;
  Options options_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  rusage usage_{};
  std::string out_path_, err_path_;
  unsigned long window_ = 0;
  int width_ = 0, height_ = 0;
  std::array<WindowCell, kCols * kRows> cells_{};
  std::map<std::array<uint16_t, 16>, uint8_t> glyph_codes_;
};

std::string WindowBinaryPath(const std::string& name);

}  // namespace appform::e2e
