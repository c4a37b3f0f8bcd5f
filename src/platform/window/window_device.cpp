// The window device: the VGA text mode drawn by the program itself into the window's surface,
// redrawing only the cells whose look changed. Where the video driver has a framebuffer of its
// own (X11) the surface is the window's memory, no renderer and no GPU; where it has none
// (Wayland) the surface is a texture of SDL's renderer, and a window that gets no surface at all
// is a failed open, never a run nobody sees.
//
// The picture is composed at the VGA's 720 x 400 from the glyph masks and the colours the DAC
// gives, then scaled by nearest neighbour into the window, letterboxed in black: by a whole
// factor, so every glyph keeps whole pixels, or for the 4:3 monitor look with whole columns and
// scan lines repeated as evenly as the height allows. Blink and the cursor run on the VGA's
// 70 Hz frame count: characters blink every 16 frames (32 to a cycle), the cursor every 8.
//
// Waiting is SDL_WaitEventTimeout, bounded by the next blink or cursor phase and the caller's
// deadline, so an idle program sleeps in the X server's socket. Signals are the process host's
// (platform/process/host.h): SDL cannot wait on a descriptor, so one small thread waits on the
// host's wake pipe and turns each wake-up into an event on SDL's queue.
#include "platform/window/window_device.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "pc/cp437.h"
#include "pc/poll_backoff.h"
#include "pc/quiet_thread.h"
#include "pc/steady_clock.h"
#include "pc/unique_fd.h"
#include "platform/process/host.h"
#include "platform/sdl_use.h"
#include "platform/window/sdl_keys.h"
#include "platform/window/sdl_owned.h"
#include "platform/window/vga_font.h"
#include "platform/window/x_errors.h"

namespace appform {
namespace {

using Look = VgaCellLook;

// Window events after which the picture must be drawn whole; focus and the pointer coming and
// going change nothing.
bool NeedsRedraw(const SDL_WindowEvent& e) {
  return e.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.event == SDL_WINDOWEVENT_EXPOSED ||
         e.event == SDL_WINDOWEVENT_RESTORED;
}

}  // namespace

bool VideoDriverHasFramebuffer(std::string_view driver) {
  return driver == "x11" || driver == "offscreen" || driver == "dummy";
}

bool VideoDriverShows(std::string_view driver, std::string_view asked) {
  if (driver != "offscreen" && driver != "dummy") return true;
  // Named on purpose (tests draw off screen): SDL_VIDEODRIVER is one name or a list of them.
  while (!asked.empty()) {
    const size_t comma = asked.find(',');
    if (asked.substr(0, comma) == driver) return true;
    if (comma == std::string_view::npos) break;
    asked.remove_prefix(comma + 1);
  }
  return false;
}

int ChooseWindowScale(int usable_w, int usable_h, WindowBorders borders, int picture_w,
                      int picture_h) {
  const bool two_fit = 2 * picture_w + borders.left + borders.right <= usable_w &&
                       2 * picture_h + borders.top + borders.bottom <= usable_h;
  return two_fit ? 2 : 1;
}

WindowOptions WindowOptionsFromEnv() {
  WindowOptions o;
  if (const char* s = std::getenv("APPFORM_SCALE")) {
    const int v = std::atoi(s);
    if (v >= 1 && v <= 8) o.scale = v;
  }
  if (const char* a = std::getenv("APPFORM_ASPECT")) o.stretch_4_3 = std::strcmp(a, "4:3") == 0;
  return o;
}

struct WindowDevice::State {
  WindowOptions options;
  uint64_t start_ms = SteadyMs();
  bool video = false;  // SDL's video subsystem is ours to quit, after the window
  SdlWindowPtr window;
  GlyphAtlas glyphs;
  std::array<bool, 256> blank_glyph{};

  TextScreen screen;
  Dac dac;
  bool have_frame = false;

  // The target of drawing: the window's surface (SDL's, freed with the window), or a 32-bit
  // canvas blitted to it when the surface has another depth. `picture` holds the 720 x 400
  // pixels in the target's format.
  SDL_Surface* surface = nullptr;
  int surface_w = 0, surface_h = 0;
  SdlSurfacePtr canvas;
  std::vector<uint32_t> picture = std::vector<uint32_t>(kVgaWidth * kVgaHeight);
  std::vector<int> xmap, ymap;        // picture pixel of each window pixel in the picture rect
  std::vector<int> first_x, first_y;  // first window pixel of each picture pixel (and the end)
  std::array<Look, kCols * kRows> shown{};
  bool shown_valid = false;
  bool blink_used = false;   // a blinking cell whose blink can be seen
  bool cursor_used = false;  // a cursor that can be seen
  uint64_t shown_phase_frame = 0;
  bool redraw_due = false;

  bool text_typed = true;  // the text of the latest key press is typed text
  bool closed = false;     // the window's close button
  bool end_asked = false;
  bool released = false;
  PollBackoff backoff;
  unsigned poll_wait_ms = 0;

  bool signals = false;
  uint32_t signal_event = 0;
  UniqueFd stop_read, stop_write;  // ends the signal thread's wait
  std::thread signal_thread;

  SDL_Surface* Target() const { return canvas != nullptr ? canvas.get() : surface; }
};

WindowDevice::~WindowDevice() {
  Release();
}

uint64_t WindowDevice::Now() const {
  if (st_->options.clock_ms) return st_->options.clock_ms();
  return SteadyMs() - st_->start_ms;
}

int64_t WindowDevice::MsUntilPhaseChange() const {
  if (st_->released || !(st_->blink_used || st_->cursor_used)) return -1;
  const uint64_t period = st_->cursor_used ? kCursorFrames : kBlinkFrames;
  const uint64_t now = Now();
  const uint64_t next = MsOfVgaFrame((VgaFrameAt(now) / period + 1) * period);
  return static_cast<int64_t>(next - now);
}

bool WindowDevice::PhaseChanged() const {
  // Blink phases begin where cursor phases do, so one comparison serves both.
  return st_->have_frame && (st_->blink_used || st_->cursor_used) &&
         VgaFrameAt(Now()) / kCursorFrames != st_->shown_phase_frame / kCursorFrames;
}

void WindowDevice::Draw(bool full) {
  State& s = *st_;
  if (s.released || s.window == nullptr || !s.have_frame) return;
  // Open made sure there is one; should a resize find none, the next draw lays out anew.
  SDL_Surface* surface = SDL_GetWindowSurface(s.window.get());
  if (surface == nullptr) return;

  if (surface != s.surface || surface->w != s.surface_w || surface->h != s.surface_h) {
    // A new surface (the first, or after a resize): lay the picture out anew.
    s.surface = surface;
    s.surface_w = surface->w;
    s.surface_h = surface->h;
    s.canvas.reset();
    if (surface->format->BytesPerPixel != 4) {
      s.canvas.reset(
          SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_XRGB8888));
      if (s.canvas == nullptr) {
        s.surface = nullptr;  // laid out again at the next draw
        return;
      }
    }
    const int w = surface->w, h = surface->h;
    const int aspect_h = st_->options.stretch_4_3 ? kVgaWidth * 3 / 4 : kVgaHeight;
    const int k = std::min(w / kVgaWidth, h / aspect_h);
    if (k >= 1) {
      pic_.w = kVgaWidth * k;
      pic_.h = aspect_h * k;
    } else {  // smaller than one VGA: as large as fits, whole pixels cannot be had
      pic_.w = std::max(1, std::min(w, h * kVgaWidth / aspect_h));
      pic_.h = std::max(1, pic_.w * aspect_h / kVgaWidth);
    }
    pic_.x = (w - pic_.w) / 2;
    pic_.y = (h - pic_.h) / 2;
    auto make_map = [](int dest, int src, std::vector<int>& map, std::vector<int>& first) {
      map.resize(static_cast<size_t>(dest));
      first.assign(static_cast<size_t>(src) + 1, dest);
      for (int d = dest - 1; d >= 0; --d) {
        // The picture pixel under the window pixel's centre.
        map[d] = static_cast<int>((2 * static_cast<int64_t>(d) + 1) * src / (2 * dest));
        first[map[d]] = d;
      }
      for (int i = src - 1; i >= 0; --i) first[i] = std::min(first[i], first[i + 1]);
    };
    make_map(pic_.w, kVgaWidth, s.xmap, s.first_x);
    make_map(pic_.h, kVgaHeight, s.ymap, s.first_y);
    SDL_FillRect(s.Target(), nullptr, SDL_MapRGB(s.Target()->format, 0, 0, 0));
    s.shown_valid = false;
    full = true;
  }

  SDL_Surface* target = s.Target();
  const uint64_t frame = VgaFrameAt(Now());
  const bool blink_on = (frame / kBlinkFrames) % 2 == 0;
  const bool cursor_on = (frame / kCursorFrames) % 2 == 0;
  s.shown_phase_frame = frame;

  std::array<uint32_t, 16> colour;
  for (int c = 0; c < 16; ++c) {
    const Rgb8 rgb = ToRgb8(s.dac.entry[kTextColourDac[c]]);
    colour[c] = SDL_MapRGB(target->format, rgb.r, rgb.g, rgb.b);
  }
  int cursor_first = -1, cursor_last = -1;
  const bool cursor_here = s.screen.col >= 1 && s.screen.col <= kCols && s.screen.row >= 1 &&
                           s.screen.row <= kRows &&
                           CursorScanLines(s.screen.cursor_shape, cursor_first, cursor_last);
  const int cursor_index = cursor_here ? (s.screen.row - 1) * kCols + (s.screen.col - 1) : -1;
  s.cursor_used = cursor_here;
  s.blink_used = false;

  std::array<int, kRows> dirty_min, dirty_max;
  dirty_min.fill(kCols);
  dirty_max.fill(-1);
  for (int i = 0; i < kCols * kRows; ++i) {
    const Cell& cell = s.screen.cells[i];
    Look look;
    look.fg = colour[AttrFg(cell.attr)];
    look.bg = colour[AttrBg(cell.attr)];
    look.ch = cell.ch;
    // A blink nobody could see (a blank glyph, or the same colour twice) is no change.
    if (AttrBlink(cell.attr) && !s.blank_glyph[cell.ch] && look.fg != look.bg) {
      s.blink_used = true;
      look.fg_on = blink_on;
    }
    if (i == cursor_index && cursor_on) {
      look.cursor_first = static_cast<int8_t>(cursor_first);
      look.cursor_last = static_cast<int8_t>(cursor_last);
    }
    if (s.shown_valid && !full && look == s.shown[i]) continue;
    s.shown[i] = look;
    const int row = i / kCols, col = i % kCols;
    dirty_min[row] = std::min(dirty_min[row], col);
    dirty_max[row] = std::max(dirty_max[row], col);
    uint32_t* out = s.picture.data() + row * kGlyphHeight * kVgaWidth + col * kGlyphWidth;
    DrawVgaCell(s.glyphs, look.ch, look.fg, look.bg, look.fg_on, look.cursor_first,
                look.cursor_last, out, kVgaWidth);
  }
  s.shown_valid = true;

  // Scale the changed spans of each text row into the target.
  std::array<SDL_Rect, kRows> rects;
  int nrects = 0;
  if (SDL_MUSTLOCK(target)) SDL_LockSurface(target);
  for (int row = 0; row < kRows; ++row) {
    if (dirty_max[row] < 0) continue;
    const int sx0 = dirty_min[row] * kGlyphWidth, sx1 = (dirty_max[row] + 1) * kGlyphWidth;
    const int sy0 = row * kGlyphHeight, sy1 = sy0 + kGlyphHeight;
    const int dx0 = s.first_x[sx0], dx1 = s.first_x[sx1];
    const int dy0 = s.first_y[sy0], dy1 = s.first_y[sy1];
    if (dx0 >= dx1 || dy0 >= dy1) continue;
    auto* base = static_cast<uint8_t*>(target->pixels);
    for (int dy = dy0; dy < dy1; ++dy) {
      auto* line = reinterpret_cast<uint32_t*>(base + (pic_.y + dy) * target->pitch) + pic_.x;
      if (dy > dy0 && s.ymap[dy] == s.ymap[dy - 1]) {
        const auto* above =
            reinterpret_cast<const uint32_t*>(base + (pic_.y + dy - 1) * target->pitch) + pic_.x;
        std::memcpy(line + dx0, above + dx0, static_cast<size_t>(dx1 - dx0) * 4);
        continue;
      }
      const uint32_t* src = s.picture.data() + s.ymap[dy] * kVgaWidth;
      for (int dx = dx0; dx < dx1; ++dx) line[dx] = src[s.xmap[dx]];
    }
    rects[nrects++] = SDL_Rect{pic_.x + dx0, pic_.y + dy0, dx1 - dx0, dy1 - dy0};
  }
  if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
  if (s.canvas != nullptr) {
    if (full) {
      SDL_BlitSurface(s.canvas.get(), nullptr, s.surface, nullptr);
    } else {
      for (int i = 0; i < nrects; ++i) {
        SDL_BlitSurface(s.canvas.get(), &rects[i], s.surface, &rects[i]);
      }
    }
  }
  if (full) {
    SDL_UpdateWindowSurface(s.window.get());
    ++updates_;
  } else if (nrects > 0) {
    SDL_UpdateWindowSurfaceRects(s.window.get(), rects.data(), nrects);
    ++updates_;
  }
  s.redraw_due = false;
}

void WindowDevice::Present(const TextScreen& screen, const Dac& dac) {
  State& s = *st_;
  if (s.released) return;
  const bool same = s.have_frame && SameShown(screen, s.screen) && dac.entry == s.dac.entry;
  if (!same) {
    s.screen = screen;
    s.dac = dac;
    s.have_frame = true;
    Draw(false);
  } else if (s.redraw_due || PhaseChanged()) {
    Draw(s.redraw_due);
  }
}

void WindowDevice::Pump(int64_t max_ms, KeySink* sink) {
  State& s = *st_;
  if (s.released) return;
  int64_t wait = max_ms;
  const int64_t phase = MsUntilPhaseChange();
  if (phase >= 0 && (wait < 0 || phase < wait)) wait = phase;

  SDL_Event ev;
  int got = wait < 0
                ? SDL_WaitEvent(&ev)
                : SDL_WaitEventTimeout(&ev, static_cast<int>(std::min<int64_t>(wait, 1 << 30)));
  while (got == 1) {
    switch (ev.type) {
      case SDL_QUIT:
        s.closed = true;
        break;
      case SDL_WINDOWEVENT:
        switch (ev.window.event) {
          case SDL_WINDOWEVENT_CLOSE:
            s.closed = true;
            break;
          default:
            if (NeedsRedraw(ev.window)) s.redraw_due = true;
            break;
        }
        break;
      case SDL_KEYDOWN: {
        const uint16_t mod = ev.key.keysym.mod;
        s.text_typed = KeyPressTypesText(mod);
        const SdlKeyAction a = PcKeyForSdlKey(ev.key.keysym.sym, mod);
        if (a.kind != SdlKeyAction::Kind::kNone) s.text_typed = false;
        if (sink != nullptr && a.kind == SdlKeyAction::Kind::kKey) {
          sink->PushKey(a.key);
          ++delivered_;
        } else if (sink != nullptr && a.kind == SdlKeyAction::Kind::kBreak) {
          sink->SetBreak();
          sink->PushKey({0, 0});
          ++delivered_;
        }
        break;
      }
      case SDL_TEXTINPUT:
        if (sink != nullptr && s.text_typed) {
          for (char c : TypedTextToCp437(ev.text.text)) {
            sink->PushKey({static_cast<uint8_t>(c), 0});
            ++delivered_;
          }
        }
        break;
      default:
        if (s.signals && ev.type == s.signal_event && sink != nullptr) TakeSignals(*sink);
        break;
    }
    got = SDL_PollEvent(&ev);
  }
  if (s.closed && sink != nullptr && !s.end_asked) {
    // The close button ends the program in order, as a hang-up does.
    s.end_asked = true;
    sink->RequestEnd(128 + SIGHUP);
  }
  if (s.redraw_due) {
    Draw(true);
  } else if (PhaseChanged()) {
    Draw(false);  // redraws only the cells the phase changed
  }
}

void WindowDevice::Sleep(unsigned ms, KeySink& sink) {
  const uint64_t deadline = Now() + ms;
  uint64_t now = Now();
  do {
    Pump(static_cast<int64_t>(deadline > now ? deadline - now : 0), &sink);
    now = Now();
  } while (now < deadline && !st_->released && !st_->end_asked);
  st_->backoff.Reset();
  st_->poll_wait_ms = 0;
}

void WindowDevice::Poll(KeySink& sink, bool block) {
  State& s = *st_;
  delivered_ = 0;
  if (!block) {
    // As the terminal: free while keys came lately, then short waits that end at once on a key.
    Pump(s.poll_wait_ms, &sink);
    if (delivered_ > 0) {
      s.backoff.Reset();
      s.poll_wait_ms = 0;
    } else {
      s.poll_wait_ms = s.backoff.OnEmptyPoll();
    }
    return;
  }
  while (delivered_ == 0 && !s.released && !s.end_asked) Pump(-1, &sink);
  s.backoff.Reset();
  s.poll_wait_ms = 0;
}

void WindowDevice::HoldFrame() {
  State& s = *st_;
  if (s.released || s.closed || s.window == nullptr) return;
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_KEYDOWN, SDL_TEXTINPUT);
  for (;;) {
    const int64_t phase = MsUntilPhaseChange();
    SDL_Event ev;
    int got = phase < 0 ? SDL_WaitEvent(&ev) : SDL_WaitEventTimeout(&ev, static_cast<int>(phase));
    while (got == 1) {
      if (ev.type == SDL_QUIT ||
          (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE)) {
        s.closed = true;
        return;
      }
      if (ev.type == SDL_KEYDOWN && ev.key.repeat == 0) {
        switch (ev.key.keysym.sym) {
          case SDLK_LSHIFT:
          case SDLK_RSHIFT:
          case SDLK_LCTRL:
          case SDLK_RCTRL:
          case SDLK_LALT:
          case SDLK_RALT:
          case SDLK_LGUI:
          case SDLK_RGUI:
          case SDLK_MODE:
            break;
          default:
            return;
        }
      }
      if (s.signals && ev.type == s.signal_event) {
        const SignalEvents e = TakeSignalEvents();
        if (e.brk || e.end_signal != 0) return;  // asked to end: the report has been shown
      }
      if (ev.type == SDL_WINDOWEVENT && NeedsRedraw(ev.window)) s.redraw_due = true;
      got = SDL_PollEvent(&ev);
    }
    if (s.redraw_due || PhaseChanged()) Draw(s.redraw_due);
  }
}

void WindowDevice::TakeSignals(KeySink& sink) {
  State& s = *st_;
  const SignalEvents e = TakeSignalEvents();
  if (e.suspend && HasJobControl()) {
    // The window cannot be handed back, but the shell that started us expects the stop.
    StopProcessGroup();
    s.redraw_due = true;
  }
  if (e.resume) s.redraw_due = true;
  if (e.brk) {  // as Ctrl-C
    sink.SetBreak();
    sink.PushKey({0, 0});
    ++delivered_;
  }
  if (e.end_signal != 0 && !s.end_asked) {
    s.end_asked = true;
    sink.RequestEnd(128 + e.end_signal);
  }
}

void WindowDevice::StopSignals() {
  State& s = *st_;
  if (s.signal_thread.joinable()) {
    const char b = 0;
    [[maybe_unused]] ssize_t r = ::write(s.stop_write.get(), &b, 1);
    s.signal_thread.join();
  }
  s.stop_read.Reset();
  s.stop_write.Reset();
  if (s.signals) RemoveHost();
  s.signals = false;
}

void WindowDevice::Release() {
  State& s = *st_;
  if (s.released) return;
  s.released = true;
  StopSignals();
  s.canvas.reset();
  s.surface = nullptr;
  s.window.reset();
  if (s.video) {
    s.video = false;
    // A sound output's thread stuck in a sound server's library may hold SDL's set-up: then
    // SDL stays up to the end of the process, which waits for nothing.
    std::unique_lock set_up(SdlSetUpLock(), std::try_to_lock);
    if (set_up.owns_lock()) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      QuitSdlIfUnused();
    }
  }
}

Rgb8 WindowDevice::PixelAt(int x, int y) const {
  if (st_->window == nullptr) return {};
  SDL_Surface* s = SDL_GetWindowSurface(st_->window.get());
  if (s == nullptr || x < 0 || y < 0 || x >= s->w || y >= s->h) return {};
  const auto* p =
      static_cast<const uint8_t*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
  uint32_t v = 0;
  switch (s->format->BytesPerPixel) {
    case 4:
      std::memcpy(&v, p, 4);
      break;
    case 2: {
      uint16_t v16;
      std::memcpy(&v16, p, 2);
      v = v16;
      break;
    }
    default:
      std::memcpy(&v, p, s->format->BytesPerPixel);
      break;
  }
  Rgb8 c;
  SDL_GetRGB(v, s->format, &c.r, &c.g, &c.b);
  return c;
}

int WindowDevice::width() const {
  return st_->surface_w;
}
int WindowDevice::height() const {
  return st_->surface_h;
}
uint32_t WindowDevice::window_id() const {
  return st_->window != nullptr ? SDL_GetWindowID(st_->window.get()) : 0;
}

std::unique_ptr<WindowDevice> OpenWindowDevice(const WindowOptions& options, std::string& error) {
  std::unique_ptr<WindowDevice> device(new WindowDevice());
  device->st_ = std::make_unique<WindowDevice::State>();
  WindowDevice::State& s = *device->st_;
  s.options = options;
  if (s.options.font_path.empty()) s.options.font_path = kVgaFontPath;
  // Every failure below returns with the device, whose release closes what was opened.
  if (!LoadVgaFont(s.options.font_path.c_str(), s.glyphs, error)) return nullptr;
  for (int c = 0; c < 256; ++c) {
    s.blank_glyph[c] = std::all_of(s.glyphs.rows[c].begin(), s.glyphs.rows[c].end(),
                                   [](uint16_t r) { return r == 0; });
  }

  // SDL's set-up, never waited for: a sound output's thread stuck in a sound server's library
  // may hold it. Taken after the device, so let go of first: a failed open's release takes it.
  std::unique_lock set_up(SdlSetUpLock(), std::try_to_lock);
  if (!set_up.owns_lock()) {
    error =
        "no window (SDL is held by a sound output stuck in a sound server that does not answer)";
    return nullptr;
  }
  // SDL would take SIGINT and SIGTERM for its own quit event; they are the run time's. A form
  // does not keep the screen saver away.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  LetWakeupsToAGoneWindowPass();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error = std::string("no display for a window (") + SDL_GetError() + ")";
    QuitSdlIfUnused();
    return nullptr;
  }
  s.video = true;

  // SDL falls back on drivers that show nothing (no display at all): a window there would be
  // one nobody sees, and the terminal is the better place for the run.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (driver == nullptr || !VideoDriverShows(driver, asked != nullptr ? asked : "")) {
    error = std::string("no display for a window (SDL has only its ") +
            (driver != nullptr ? driver : "unnamed") + " video driver here)";
    return nullptr;
  }
  // Draw into the window's own memory where the driver has it: a GPU renderer behind the
  // surface would cost ~100 MB of Mesa's software rasteriser for nothing. A driver without it
  // (Wayland's) makes the surface a texture of SDL's renderer. SDL reads these at the first
  // surface, so they may follow the driver's choice.
  const bool own_memory = VideoDriverHasFramebuffer(driver);
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, own_memory ? "0" : "1");
  if (own_memory) SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");

  const int aspect_h = options.stretch_4_3 ? kVgaWidth * 3 / 4 : kVgaHeight;
  SDL_Rect usable{0, 0, kVgaWidth * 2, aspect_h * 2};
  SDL_GetDisplayUsableBounds(0, &usable);
  int scale = options.scale > 0 ? options.scale
                                : ChooseWindowScale(usable.w, usable.h, {}, kVgaWidth, aspect_h);
  s.window.reset(SDL_CreateWindow(s.options.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                  SDL_WINDOWPOS_CENTERED, kVgaWidth * scale, aspect_h * scale,
                                  SDL_WINDOW_RESIZABLE));
  if (s.window == nullptr) {
    error = std::string("cannot open a window (") + SDL_GetError() + ")";
    return nullptr;
  }
  SDL_Window* window = s.window.get();
  WindowBorders borders;
  if (options.scale <= 0 && SDL_GetWindowBordersSize(window, &borders.top, &borders.left,
                                                     &borders.bottom, &borders.right) == 0) {
    // The window manager's frame is known once the window is shown: the title bar must fit too.
    const int fitting = ChooseWindowScale(usable.w, usable.h, borders, kVgaWidth, aspect_h);
    if (fitting < scale) {
      scale = fitting;
      SDL_SetWindowSize(window, kVgaWidth * scale, aspect_h * scale);
      SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
  }
  // A window with nothing to draw in would run the whole form unseen.
  SDL_ClearError();
  if ((options.refuse_surface ? nullptr : SDL_GetWindowSurface(window)) == nullptr) {
    const std::string why = SDL_GetError();
    error = std::string("cannot draw in a window (SDL's ") + driver +
            " video driver: " + (why.empty() ? "no surface" : why) + ")";
    return nullptr;
  }
  if (options.icon_size > 0 &&
      options.icon_rgba.size() == static_cast<size_t>(options.icon_size * options.icon_size * 4)) {
    // SDL copies the pixels: the surface only borrows them for the call.
    const SdlSurfacePtr icon(SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<uint8_t*>(options.icon_rgba.data()), options.icon_size, options.icon_size, 32,
        options.icon_size * 4, SDL_PIXELFORMAT_RGBA32));
    if (icon != nullptr) SDL_SetWindowIcon(window, icon.get());
  }
  SDL_StartTextInput();
  // Events the program never reads would only wake its wait: the pointer above all.
  for (uint32_t type :
       {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP, SDL_MOUSEWHEEL, SDL_KEYUP}) {
    SDL_EventState(type, SDL_IGNORE);
  }

  if (options.handle_signals) {
    int stop[2];
    std::string host_error;
    s.signal_event = SDL_RegisterEvents(1);
    if (s.signal_event != static_cast<uint32_t>(-1) && ::pipe2(stop, O_CLOEXEC) == 0) {
      s.stop_read.Reset(stop[0]);
      s.stop_write.Reset(stop[1]);
      s.signals = InstallHost(STDERR_FILENO, host_error);  // main's, when it installed one
    }
    if (s.signals) {
      // The handlers run on the program's own thread; this one only turns their wake-up into an
      // event that SDL's wait sees. It touches the host's wake pipe, which StopSignals removes
      // only once it has joined the thread, and SDL_PushEvent, which SDL allows on any thread.
      s.signal_thread =
          StartQuietThread([wake = HostWakeFd(), stop = s.stop_read.get(), type = s.signal_event] {
            for (;;) {
              pollfd fds[2] = {{wake, POLLIN, 0}, {stop, POLLIN, 0}};
              if (::poll(fds, 2, -1) < 0) continue;
              if (fds[1].revents != 0) return;
              if (fds[0].revents & POLLIN) {
                DrainHostWake();
                SDL_Event ev{};
                ev.type = type;
                SDL_PushEvent(&ev);
              }
            }
          });
    }
  }
  return device;
}

std::unique_ptr<ConsoleDevice> OpenWindow(std::string& error, const std::vector<uint8_t>& icon_rgba,
                                          int icon_size) {
  WindowOptions options = WindowOptionsFromEnv();
  options.icon_rgba = icon_rgba;
  options.icon_size = icon_size;
  return OpenWindowDevice(options, error);
}

}  // namespace appform
