// The web device: the VGA text mode composed by the program itself at 720 x 400 and handed to
// the page's canvas as the changed rectangle of pixels, redrawing only the cells whose look
// changed; blink and the cursor on the VGA's 70 Hz frame count, as in the window.
//
// Waiting unwinds the program (ASYNCIFY) and lets the browser run: until the deadline, the next
// blink or cursor phase, or a key, whichever comes first. Keys arrive from the page's event
// handlers while the program waits and go straight into the keyboard buffer, as the keyboard
// interrupt put them there.
#include "platform/web/web_device.h"

#include <algorithm>

#include "pc/cp437.h"
#include "pc/steady_clock.h"
#include "platform/web/web_js.h"

namespace appform {

bool LoadGlyphFile(const uint8_t* bytes, size_t size, GlyphAtlas& atlas) {
  if (bytes == nullptr || size != 256 * kGlyphHeight * 2) return false;
  for (int code = 0; code < 256; ++code) {
    for (int y = 0; y < kGlyphHeight; ++y) {
      const size_t at = (static_cast<size_t>(code) * kGlyphHeight + y) * 2;
      atlas.rows[code][y] = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
    }
  }
  return true;
}

WebDevice::WebDevice(const GlyphAtlas& glyphs, Options options)
    : glyphs_(glyphs), options_(options), start_ms_(SteadyMs()) {
  for (int c = 0; c < 256; ++c) {
    blank_glyph_[c] = std::all_of(glyphs_.rows[c].begin(), glyphs_.rows[c].end(),
                                  [](uint16_t r) { return r == 0; });
  }
}

uint64_t WebDevice::Now() const {
  return SteadyMs() - start_ms_;
}

int64_t WebDevice::MsUntilPhaseChange() const {
  if (released_ || options_.hold_phase || !(blink_used_ || cursor_used_)) return -1;
  const uint64_t period = cursor_used_ ? kCursorFrames : kBlinkFrames;
  const uint64_t now = Now();
  const uint64_t next = MsOfVgaFrame((VgaFrameAt(now) / period + 1) * period);
  return static_cast<int64_t>(next - now);
}

bool WebDevice::PhaseChanged() const {
  // Blink phases begin where cursor phases do, so one comparison serves both.
  return have_frame_ && !options_.hold_phase && (blink_used_ || cursor_used_) &&
         VgaFrameAt(Now()) / kCursorFrames != shown_phase_frame_ / kCursorFrames;
}

Cell WebDevice::CellShown(int i) const {
  const int col = i - (kRows - 1) * kCols - status_col_;
  if (col >= 0 && col < static_cast<int>(status_.size())) {
    return {static_cast<uint8_t>(status_[static_cast<size_t>(col)]), status_attr_};
  }
  return screen_.cells[static_cast<size_t>(i)];
}

const TextScreen& WebDevice::shown_screen() {
  composed_ = screen_;
  for (int i = (kRows - 1) * kCols; i < kRows * kCols; ++i) {
    composed_.cells[static_cast<size_t>(i)] = CellShown(i);
  }
  return composed_;
}

void WebDevice::Draw(bool full) {
  if (!have_frame_) return;
  // After the run only the status line changes: the blink stays in the phase it was shown in.
  const uint64_t frame = released_ ? shown_phase_frame_ : VgaFrameAt(Now());
  const bool blink_on = options_.hold_phase || (frame / kBlinkFrames) % 2 == 0;
  const bool cursor_on = options_.hold_phase || (frame / kCursorFrames) % 2 == 0;
  shown_phase_frame_ = frame;

  // The canvas's pixels are bytes red, green, blue, alpha: one little-endian word each.
  std::array<uint32_t, 16> colour;
  for (int c = 0; c < 16; ++c) {
    const Rgb8 rgb = ToRgb8(dac_.entry[kTextColourDac[c]]);
    colour[c] = 0xFF000000u | (uint32_t{rgb.b} << 16) | (uint32_t{rgb.g} << 8) | rgb.r;
  }
  int cursor_first = -1, cursor_last = -1;
  const bool cursor_here = screen_.col >= 1 && screen_.col <= kCols && screen_.row >= 1 &&
                           screen_.row <= kRows &&
                           CursorScanLines(screen_.cursor_shape, cursor_first, cursor_last);
  const int cursor_index = cursor_here ? (screen_.row - 1) * kCols + (screen_.col - 1) : -1;
  cursor_used_ = cursor_here;
  blink_used_ = false;

  int x0 = kCols, x1 = -1, y0 = kRows, y1 = -1;
  for (int i = 0; i < kCols * kRows; ++i) {
    const Cell cell = CellShown(i);
    Look look;
    look.fg = colour[AttrFg(cell.attr)];
    look.bg = colour[AttrBg(cell.attr)];
    look.ch = cell.ch;
    // A blink nobody could see (a blank glyph, or the same colour twice) is no change.
    if (AttrBlink(cell.attr) && !blank_glyph_[cell.ch] && look.fg != look.bg) {
      blink_used_ = true;
      look.fg_on = blink_on;
    }
    if (i == cursor_index && cursor_on) {
      look.cursor_first = static_cast<int8_t>(cursor_first);
      look.cursor_last = static_cast<int8_t>(cursor_last);
    }
    if (shown_valid_ && !full && look == shown_[i]) continue;
    shown_[i] = look;
    const int row = i / kCols, col = i % kCols;
    x0 = std::min(x0, col);
    x1 = std::max(x1, col);
    y0 = std::min(y0, row);
    y1 = std::max(y1, row);
    uint32_t* out = picture_.data() + row * kGlyphHeight * kVgaWidth + col * kGlyphWidth;
    DrawVgaCell(glyphs_, look.ch, look.fg, look.bg, look.fg_on, look.cursor_first, look.cursor_last,
                out, kVgaWidth);
  }
  shown_valid_ = true;
  if (x1 < 0) return;
  // One rectangle around every change: the canvas takes it in one call.
  appform_js_blit(picture_.data(), x0 * kGlyphWidth, y0 * kGlyphHeight, (x1 - x0 + 1) * kGlyphWidth,
                  (y1 - y0 + 1) * kGlyphHeight);
  ++draws_;
}

void WebDevice::Present(const TextScreen& screen, const Dac& dac) {
  if (released_) return;
  const bool same = have_frame_ && SameShown(screen, screen_) && dac.entry == dac_.entry;
  if (!same) {
    screen_ = screen;
    dac_ = dac;
    have_frame_ = true;
    Draw(false);
  } else if (PhaseChanged()) {
    Draw(false);
  }
}

void WebDevice::Wait(int64_t ms) {
  const int64_t phase = MsUntilPhaseChange();
  if (phase >= 0 && (ms < 0 || phase < ms)) ms = phase;
  ++waits_;
  appform_js_wait(static_cast<int>(std::min<int64_t>(ms, 1 << 30)));
  if (PhaseChanged()) Draw(false);
}

void WebDevice::Sleep(unsigned ms, KeySink& sink) {
  sink_ = &sink;
  // Measured against the clock, as a schedule: the browser's timers fire a little late and the
  // canvas takes its time, and over a fade's hundred short delays that would add up, so a delay
  // that follows the last one's end within the slack goes on from that end. Later than that (the
  // program waited for a key meanwhile, or a hidden tab's timers ran a second late) it starts
  // from now: nothing missed is caught up.
  uint64_t now = Now();
  const bool on_schedule = schedule_valid_ && now >= schedule_ && now - schedule_ <= kSlackMs;
  const uint64_t deadline = (on_schedule ? schedule_ : now) + ms;
  for (; now < deadline && !released_; now = Now()) Wait(static_cast<int64_t>(deadline - now));
  schedule_ = deadline;
  schedule_valid_ = true;
  backoff_.Reset();
  poll_wait_ms_ = 0;
}

void WebDevice::Poll(KeySink& sink, bool block) {
  sink_ = &sink;
  if (!block) {
    // As the terminal: free while keys came lately, then short waits that end at once on a key,
    // so a loop that only polls gives the browser its turn and keeps no core busy.
    if (poll_wait_ms_ > 0) Wait(poll_wait_ms_);
    if (keys_arrived_ != polled_keys_) {
      polled_keys_ = keys_arrived_;
      backoff_.Reset();
      poll_wait_ms_ = 0;
    } else {
      poll_wait_ms_ = backoff_.OnEmptyPoll();
    }
    return;
  }
  const uint64_t before = keys_arrived_;
  while (keys_arrived_ == before && !released_) Wait(-1);
  polled_keys_ = keys_arrived_;
  backoff_.Reset();
  poll_wait_ms_ = 0;
}

void WebDevice::Deliver(PcKey key) {
  if (sink_ == nullptr || released_) return;
  sink_->PushKey(key);
  ++keys_arrived_;
  appform_js_wake();
}

void WebDevice::DeliverBreak() {
  if (sink_ == nullptr || released_) return;
  sink_->SetBreak();
  sink_->PushKey({0, 0});
  ++keys_arrived_;
  appform_js_wake();
}

WebKeyAction WebDevice::KeyDown(std::string_view key, std::string_view code, unsigned mods,
                                bool deliver) {
  const WebKeyAction a = PcKeyForWebKey(key, code, mods);
  if (deliver && a.kind == WebKeyAction::Kind::kKey) Deliver(a.key);
  if (deliver && a.kind == WebKeyAction::Kind::kBreak) DeliverBreak();
  return a;
}

void WebDevice::TextInput(std::string_view utf8) {
  for (char c : TypedTextToCp437(utf8)) Deliver({static_cast<uint8_t>(c), 0});
}

void WebDevice::SetStatusLine(std::string_view cp437, uint8_t attr) {
  status_ = std::string(cp437.substr(0, kCols));
  status_col_ = (kCols - static_cast<int>(status_.size())) / 2;
  status_attr_ = attr;
  Draw(false);
}

void WebDevice::Release() {
  if (released_) return;
  released_ = true;
  sink_ = nullptr;
}

}  // namespace appform
