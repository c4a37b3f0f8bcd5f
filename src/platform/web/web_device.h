// The web device: the console shown as the VGA shows its 80 x 25 text mode, on the page's canvas
// of 720 x 400 pixels (9 x 16 cells), with keys from the page's keyboard events. The program's
// waits give the browser its turn (ASYNCIFY): a key ends a wait for one at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/console_device.h"
#include "pc/poll_backoff.h"
#include "pc/text_model.h"
#include "pc/vga_text.h"
#include "platform/web/web_keys.h"

namespace appform {

class WebDevice final : public ConsoleDevice {
 public:
  struct Options {
    // The blink and the cursor held in their shown phase: a picture that does not depend on when
    // it is read, for tests.
    bool hold_phase = false;
  };
  // Takes the glyph masks of the page's font file (see LoadGlyphFile).
  WebDevice(const GlyphAtlas& glyphs, Options options);
  ~WebDevice() override = default;
  WebDevice(const WebDevice&) = delete;
  WebDevice& operator=(const WebDevice&) = delete;

  void Present(const TextScreen& screen, const Dac& dac) override;
  void Sleep(unsigned ms, KeySink& sink) override;
  void Poll(KeySink& sink, bool block) override;
  // The canvas is the PC's screen: a run-time error report is written onto it, and it stays in
  // view after the run, so there is nothing to hold.
  bool ShowsStandardOutput() const override { return true; }
  void Release() override;

  // A key press from the page: `key` and `code` as the browser names them, `mods` WebMod bits.
  // Returns what it is to the program (kNone: the page leaves it to the browser); with
  // `deliver` false only says so. A key taken while the program runs goes straight into the
  // keyboard buffer and ends a wait for a key.
  WebKeyAction KeyDown(std::string_view key, std::string_view code, unsigned mods, bool deliver);
  // Text that arrived without a key press of its own (a composition's end, a paste): each
  // character that code page 437 has is typed.
  void TextInput(std::string_view utf8);
  // A line of the page's own over the screen's last row, centred (CP437, cut at 80 columns) in
  // attribute `attr`; empty takes it away. Nothing of the program's screen changes: the line is
  // laid over what the canvas shows, and stays over every screen that follows, also after the
  // run has ended.
  void SetStatusLine(std::string_view cp437, uint8_t attr);

  // What the canvas shows, for tests: the last screen presented with the status line over it,
  // and the DAC.
  const TextScreen& shown_screen();
  const Dac& shown_dac() const { return dac_; }
  uint64_t waits() const { return waits_; }
  uint64_t draws() const { return draws_; }

 private:
  using Look = VgaCellLook;

  uint64_t Now() const;
  bool PhaseChanged() const;
  int64_t MsUntilPhaseChange() const;
  void Draw(bool full);
  // The program's cell at `i`, or the status line's there.
  Cell CellShown(int i) const;
  // Gives the browser its turn for at most `ms` (-1: until a key); a key ends it early.
  void Wait(int64_t ms);
  void Deliver(PcKey key);
  void DeliverBreak();

  GlyphAtlas glyphs_;
  std::array<bool, 256> blank_glyph_{};
  Options options_;
  uint64_t start_ms_ = 0;

  TextScreen screen_;
  TextScreen composed_;  // screen_ with the status line, for shown_screen()
  Dac dac_;
  std::string status_;
  int status_col_ = 0;  // 0-based column of its first character
  uint8_t status_attr_ = 0x07;
  bool have_frame_ = false;
  std::vector<uint32_t> picture_ = std::vector<uint32_t>(kVgaWidth * kVgaHeight);
  std::array<Look, kCols * kRows> shown_{};
  bool shown_valid_ = false;
  bool blink_used_ = false;
  bool cursor_used_ = false;
  uint64_t shown_phase_frame_ = 0;

  KeySink* sink_ = nullptr;  // the console's keyboard buffer, once the program first waits
  uint64_t keys_arrived_ = 0;
  bool released_ = false;
  PollBackoff backoff_;
  unsigned poll_wait_ms_ = 0;
  uint64_t polled_keys_ = 0;
  uint64_t waits_ = 0;
  uint64_t draws_ = 0;
  // Where the last Sleep ended by the program's schedule, and how much later the next may begin
  // and still keep to it (the browsers' clamp of nested timers).
  static constexpr uint64_t kSlackMs = 4;
  uint64_t schedule_ = 0;
  bool schedule_valid_ = false;
};

// Reads a glyph file (256 glyphs of 16 rows, each a 16-bit little-endian mask): false when it
// is not one.
bool LoadGlyphFile(const uint8_t* bytes, size_t size, GlyphAtlas& atlas);

}  // namespace appform
