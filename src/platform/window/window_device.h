// The window device: the console shown as the VGA shows its 80 x 25 text mode, in an SDL2 window
// of 720 x 400 pixels (9 x 16 cells) drawn without a GPU, with keys from SDL's keyboard.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/console_device.h"
#include "pc/text_model.h"
#include "pc/vga_text.h"

namespace appform {

struct WindowOptions {
  // Whole-number scale of the 720 x 400 picture; 0: 2 where that fits the desktop, else 1.
  int scale = 0;
  // Shows the picture at 4:3, as a VGA monitor did (pixels taller than wide).
  bool stretch_4_3 = false;
  std::string font_path;  // empty: the VGA font of the fonts-pc package
  std::string title = "appform";
  // The window's icon: icon_size x icon_size pixels of red, green, blue and alpha bytes, row by
  // row; none when empty.
  std::vector<uint8_t> icon_rgba;
  int icon_size = 0;
  // Milliseconds on a monotonic clock, for the blink and the cursor; tests inject their own.
  std::function<uint64_t()> clock_ms;
  // The process host's signals, from the terminal the program was started from (if any) or
  // from kill: SIGINT as Ctrl-C, the ending ones through the orderly exit, as the terminal
  // device takes them. Tests that run in-process leave the signals alone.
  bool handle_signals = true;
  // Tests: the window gets no surface to draw in, as where the video driver has none to give.
  bool refuse_surface = false;
};

// Whether SDL's video driver `driver` gives a window memory of its own to draw in (X11 does,
// Wayland does not: there the window's surface must be a texture of SDL's renderer).
bool VideoDriverHasFramebuffer(std::string_view driver);

// Whether SDL's video driver `driver` shows a window anyone can see: its offscreen and dummy
// drivers do not, unless `asked` (SDL_VIDEODRIVER) names them on purpose.
bool VideoDriverShows(std::string_view driver, std::string_view asked);

// The window manager's frame around a window: the title bar is usually `top`.
struct WindowBorders {
  int top = 0, left = 0, bottom = 0, right = 0;
};
// The whole-number scale of a `picture_w` x `picture_h` picture: 2 where the window and its
// frame fit the desktop's usable bounds, else 1.
int ChooseWindowScale(int usable_w, int usable_h, WindowBorders borders, int picture_w,
                      int picture_h);

// The options as the environment sets them: APPFORM_SCALE (1..8), APPFORM_ASPECT=4:3.
WindowOptions WindowOptionsFromEnv();

class WindowDevice final : public ConsoleDevice {
 public:
  ~WindowDevice() override;
  WindowDevice(const WindowDevice&) = delete;
  WindowDevice& operator=(const WindowDevice&) = delete;

  void Present(const TextScreen& screen, const Dac& dac) override;
  void Sleep(unsigned ms, KeySink& sink) override;
  void Poll(KeySink& sink, bool block) override;
  // Closes the window. Idempotent.
  void Release() override;

  // Keeps the frame last presented in view, blinking as before, until a key is pressed or the
  // window is closed: for an ending whose last words must be read (a run-time error report).
  // Keys typed before the call do not count. Returns at once when the window is gone.
  void HoldFrame() override;
  bool ShowsStandardOutput() const override { return true; }

  // What the window shows, for tests and benchmarks: the colour of pixel (x, y) of its surface,
  // its size, the 720 x 400 picture's place in it, and how many times pixels were sent to it.
  Rgb8 PixelAt(int x, int y) const;
  int width() const;
  int height() const;
  struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
  };
  Rect picture() const { return pic_; }
  uint32_t window_id() const;
  uint64_t updates() const { return updates_; }
  // Milliseconds until the blink or the cursor next changes phase; -1 when nothing animates.
  int64_t MsUntilPhaseChange() const;

 private:
  friend std::unique_ptr<WindowDevice> OpenWindowDevice(const WindowOptions&, std::string&);
  WindowDevice() = default;
  struct State;  // SDL's objects, the glyphs, the shown frame

  uint64_t Now() const;
  bool PhaseChanged() const;
  void Draw(bool full);
  // Waits up to `max_ms` (-1: no limit) for events, stopping early at a phase change; handles
  // them. With a sink, keys go to it and a close ends the program.
  void Pump(int64_t max_ms, KeySink* sink);
  // Acts on what the host's handlers flagged: Ctrl-C, the orderly exit, a stop and resume.
  void TakeSignals(KeySink& sink);
  void StopSignals();

  std::unique_ptr<State> st_;
  Rect pic_;
  uint64_t updates_ = 0;
  int delivered_ = 0;
};

// Opens the window (SDL video, the font, the signals). On failure (a window that cannot draw
// among them) returns nullptr and says why in `error` in one line (a missing font names its
// package).
std::unique_ptr<WindowDevice> OpenWindowDevice(const WindowOptions& options, std::string& error);
// As above, with the options from the environment and the icon given (see WindowOptions).
std::unique_ptr<ConsoleDevice> OpenWindow(std::string& error,
                                          const std::vector<uint8_t>& icon_rgba = {},
                                          int icon_size = 0);

}  // namespace appform
