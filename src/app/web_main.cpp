// Program entry in the browser: the console session on the page's canvas, the disk in memory
// and the page's sound, then the program; the page is told the exit code. Each run is a new
// instance of the whole program, so its static state starts at zero as on the PC. The exports
// below are the page's way in while the program waits.
#include <emscripten/emscripten.h>

#include <cstring>
#include <memory>
#include <vector>

#include "app/flow.h"
#include "pc/cp437.h"
#include "platform/web/web_device.h"
#include "platform/web/web_file_system.h"
#include "platform/web/web_js.h"
#include "platform/web/web_keys.h"
#include "platform/web/web_music_output.h"
#include "shell/session.h"
#include "state/app_state.h"

namespace appform {
namespace {

// The run's parts, for the exports; set while the program runs.
WebDevice* g_device = nullptr;
WebMusicOutput* g_music = nullptr;
WebFileSystem* g_files = nullptr;
AppState* g_state = nullptr;
Console* g_console = nullptr;

int Run() {
  std::vector<uint8_t> font(256 * kGlyphHeight * 2);
  const size_t size = appform_js_font(font.data(), font.size());
  GlyphAtlas glyphs;
  if (!LoadGlyphFile(font.data(), size, glyphs)) {
    appform_js_ended(1);
    return 1;
  }
  WebDevice::Options options;
  options.hold_phase = appform_js_option("hold-phase") != 0;
  // Kept after the run: the canvas still shows its last screen, and tests read it.
  static auto device = std::make_unique<WebDevice>(glyphs, options);
  static auto files = std::make_unique<WebFileSystem>();
  static auto music = std::make_unique<WebMusicOutput>();
  static AppState state;  // static: the program's state lives for the whole run, zero at start
  g_device = device.get();
  g_music = music.get();
  g_files = files.get();
  g_state = &state;
  int code;
  {
    ConsoleSession session(*device, files.get(), music.get());
    g_console = &session.console;
    code = session.RunToExit([] { RunProgram(state); });
  }
  g_state = nullptr;
  g_console = nullptr;
  appform_js_ended(code);
  return code;
}

}  // namespace
}  // namespace appform

int main() {
  return appform::Run();
}

// The page's calls. Each is short and never waits, so the page may make it while the program is
// unwound in a wait.
extern "C" {

// A key press: 0 when the page leaves it to the browser, else what the program takes it for
// (kind << 16 | character code << 8 | scan code; kind 1 a key, 2 Ctrl-Break).
EMSCRIPTEN_KEEPALIVE int appform_key(const char* key, const char* code, int mods, int deliver) {
  if (appform::g_device == nullptr) return 0;
  const appform::WebKeyAction a =
      appform::g_device->KeyDown(key, code, static_cast<unsigned>(mods), deliver != 0);
  return static_cast<int>(a.kind) << 16 | a.key.code << 8 | a.key.scan;
}

EMSCRIPTEN_KEEPALIVE void appform_text(const char* utf8) {
  if (appform::g_device != nullptr) appform::g_device->TextInput(utf8);
}

// The page's line over the screen's last row (UTF-8, shown in CP437; empty takes it away) in
// attribute `attr`. The device stays after the run, so the line can change after the end too.
EMSCRIPTEN_KEEPALIVE void appform_status(const char* utf8, int attr) {
  if (appform::g_device != nullptr) {
    appform::g_device->SetStatusLine(appform::TypedTextToCp437(utf8), static_cast<uint8_t>(attr));
  }
}

// Whether leaving the page now would lose answers: some are typed and no file was written.
EMSCRIPTEN_KEEPALIVE int appform_form_dirty() {
  if (appform::g_state == nullptr || appform::g_files == nullptr) return 0;
  if (appform::g_files->files_placed() > 0) return 0;
  for (const auto& role : appform::g_state->form.Answers) {
    for (const auto& answer : role) {
      if (!answer.empty()) return 1;
    }
  }
  return 0;
}

EMSCRIPTEN_KEEPALIVE void appform_audio_begin(int rate) {
  if (appform::g_music != nullptr) appform::g_music->Begin(rate);
}

EMSCRIPTEN_KEEPALIVE const int16_t* appform_audio_render(int frames) {
  return appform::g_music != nullptr ? appform::g_music->Render(frames) : nullptr;
}

// For tests: what the canvas shows, as 4000 bytes of cells (character, attribute), 768 of the
// DAC (red, green, blue), then the cursor's column, row and shape (two bytes, little-endian).
EMSCRIPTEN_KEEPALIVE const uint8_t* appform_test_screen() {
  static uint8_t out[appform::kCols * appform::kRows * 2 + 256 * 3 + 4];
  if (appform::g_device == nullptr) return nullptr;
  const appform::TextScreen& s = appform::g_device->shown_screen();
  const appform::Dac& d = appform::g_device->shown_dac();
  size_t at = 0;
  for (const appform::Cell& c : s.cells) {
    out[at++] = c.ch;
    out[at++] = c.attr;
  }
  for (const appform::Rgb6& e : d.entry) {
    out[at++] = e.r;
    out[at++] = e.g;
    out[at++] = e.b;
  }
  out[at++] = static_cast<uint8_t>(s.col);
  out[at++] = static_cast<uint8_t>(s.row);
  out[at++] = static_cast<uint8_t>(s.cursor_shape & 0xFF);
  out[at++] = static_cast<uint8_t>(s.cursor_shape >> 8);
  return out;
}

// For tests and benchmarks: the device's waits and its draws onto the canvas so far.
EMSCRIPTEN_KEEPALIVE double appform_test_waits() {
  return appform::g_device != nullptr ? static_cast<double>(appform::g_device->waits()) : 0;
}
EMSCRIPTEN_KEEPALIVE double appform_test_draws() {
  return appform::g_device != nullptr ? static_cast<double>(appform::g_device->draws()) : 0;
}

// For tests: seconds of the song gone by since the program started it.
EMSCRIPTEN_KEEPALIVE double appform_test_song_seconds() {
  return appform::g_music != nullptr ? appform::g_music->SongSeconds() : 0;
}

// For tests: the keys in the keyboard buffer (at most its 128).
EMSCRIPTEN_KEEPALIVE int appform_test_keys_buffered() {
  return appform::g_console != nullptr ? appform::g_console->keys_buffered() : -1;
}
}
