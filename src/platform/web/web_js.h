// The page's side of the web device, the sound output and the disk: functions of
// library_appform.js that the program calls. Each acts on the page that started this run.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Puts the rectangle (x, y, w, h) of the 720 x 400 picture at `pixels` (bytes red, green, blue,
// alpha, row by row) onto the canvas.
void appform_js_blit(const uint32_t* pixels, int x, int y, int w, int h);
// Gives the browser its turn for `ms` milliseconds (-1: until woken); the program is unwound
// meanwhile and goes on where it was. A key ends it early.
void appform_js_wait(int ms);
// Ends a wait under way as soon as the page's event handler has returned.
void appform_js_wake();

// Copies the page's font file into `out` (at most `size` bytes); its size, 0 when there is none.
size_t appform_js_font(uint8_t* out, size_t size);
// A test switch of the page's address: 1 when it is set.
int appform_js_option(const char* name);

// Whether the page can play sound at all (Web Audio with worklets).
int appform_js_audio_supported();
// The size of the module file the page fetched for `name` (UTF-8), 0 when there is none; then
// its bytes into `out`.
size_t appform_js_module_size(const char* name);
void appform_js_module_copy(uint8_t* out, size_t size);
// A song is to play: the page starts the sound at the user's first gesture and asks for blocks.
void appform_js_audio_start();
// The song has stopped for good: the page lets the sound go.
void appform_js_audio_stop();

// The application file is in place: its name (UTF-8) and its bytes, for the page to offer.
void appform_js_file_ready(const char* name, const uint8_t* bytes, size_t size);
// The run has ended with `code`.
void appform_js_ended(int code);
}
