// The console operations: the write rules of the PC text screen, the keyboard BIOS buffer with
// its 0-then-scan-code form, Ctrl-Break, the delay and the DAC.
#include "shell/console.h"

#include <algorithm>
#include <utility>

#include "shell/installed.h"
#include "shell/runtime.h"

namespace appform {

// Text written here only changes the screen model through Put; the device gets to show it when
// KeyWaiting, GetKey or Delay calls Present. Input comes back through Poll and Sleep, which
// receive the console as the sink for keys, breaks and end requests. Those requests are only
// recorded, and CheckBreak and CheckEnd later turn them into the orderly exit. The free functions
// need an installed console.
Console::Console(ConsoleDevice& device) : device_(device) {}

void Console::PushKey(PcKey key) {
  if (key_count_ == kKeyBufferSize) return;  // buffer full: the key is lost, as on a PC
  // The buffer is a ring: with head 126 and 3 keys held, the new one goes to (126 + 3) % 128 = 1.
  keys_[(key_head_ + key_count_) % kKeyBufferSize] = key;
  ++key_count_;
}

bool Console::PopKey(PcKey& key) {
  if (key_count_ == 0) return false;
  key = keys_[key_head_];
  key_head_ = (key_head_ + 1) % kKeyBufferSize;
  --key_count_;
  return true;
}

void Console::DiscardKeys() {
  key_count_ = 0;
  // Without this, the second half of an extended key would outlive the discard.
  pending_scan_ = 0;
}

void Console::RequestEnd(int code) {
  // The first request wins; a negative code would count as none.
  if (end_code_ < 0) end_code_ = code;
}

void Console::CheckEnd() {
  // Reset before ExitProgram throws, so that waits made by exit hooks do not start the exit again.
  if (end_code_ >= 0) ExitProgram(std::exchange(end_code_, -1));
}

void Console::Clear() {
  std::fill(screen.cells.begin(), screen.cells.end(), Cell{' ', screen.attr});
  screen.col = 1;
  screen.row = 1;
}

void Console::ScrollUp() {
  std::copy(screen.cells.begin() + kCols, screen.cells.end(), screen.cells.begin());
  std::fill(screen.cells.end() - kCols, screen.cells.end(), Cell{' ', screen.attr});
}

void Console::LineFeed() {
  if (screen.row == kRows) {
    ScrollUp();
  } else {
    ++screen.row;
  }
}

void Console::Put(uint8_t ch) {
  switch (ch) {
    case 7:
      ++screen.bells;
      return;
    case 8:
      if (screen.col > 1) --screen.col;
      return;
    case 13:
      screen.col = 1;
      return;
    case 10:
      LineFeed();
      return;
    default:
      screen.at(screen.col, screen.row) = Cell{ch, screen.attr};
      // The wrap is immediate, so the column stays within 1..kCols; filling the last cell of the
      // bottom row scrolls at once.
      if (++screen.col > kCols) {
        screen.col = 1;
        LineFeed();
      }
  }
}

void Console::Write(std::string_view text) {
  for (char c : text) Put(static_cast<uint8_t>(c));
}

void Console::CheckBreak() {
  if (!break_flag_) return;
  // Cleared first, since a hook that writes text during the exit comes through here again.
  break_flag_ = false;
  DiscardKeys();
  Write("^C\r\n");
  ExitProgram(255);
}

bool Console::KeyWaiting() {
  Present();
  if (pending_scan_ != 0) return true;
  device_.Poll(*this, false);
  CheckEnd();
  return key_count_ > 0;
}

uint8_t Console::GetKey() {
  Present();
  uint8_t result;
  if (pending_scan_ != 0) {
    result = std::exchange(pending_scan_, 0);
  } else {
    PcKey key;
    while (!PopKey(key)) {
      device_.Poll(*this, true);
      CheckEnd();
    }
    if (key.code != 0) {
      result = key.code;
    } else if (key.scan == 0) {
      result = 3;  // Ctrl-Break through the buffer
    } else {
      // A key with code 0 and scan 72 gives 0 now and 72 on the next call, which takes nothing
      // from the buffer.
      pending_scan_ = key.scan;
      result = 0;
    }
  }
  // With a break pending, the key just taken is dropped, as this call does not return.
  CheckBreak();
  return result;
}

void Console::Delay(unsigned ms) {
  Present();
  // A delay of 0 still presents the frame and acts on a requested end.
  if (ms > 0) device_.Sleep(ms, *this);
  CheckEnd();
}

Console* InstallConsole(Console* console) {
  return Installed<Console>::Install(console);
}

Console& TheConsole() {
  return Installed<Console>::Get();
}

void ClearScreen() {
  TheConsole().Clear();
}

void MoveCursor(uint8_t col, uint8_t row) {
  if (col < 1 || col > kCols || row < 1 || row > kRows) return;
  TheConsole().screen.col = col;
  TheConsole().screen.row = row;
}

void SetTextColor(uint8_t colour) {
  uint8_t& attr = TheConsole().screen.attr;
  const uint8_t blink = colour >= 16 ? 0x80 : 0x00;
  // Colour 20 on attribute 0x17 gives 0x10 | 0x04 | 0x80 = 0x94: background kept, foreground 4,
  // blinking.
  attr = static_cast<uint8_t>((attr & 0x70) | (colour & 0x0F) | blink);
}

void SetBackColor(uint8_t colour) {
  uint8_t& attr = TheConsole().screen.attr;
  // The mask 0x8F keeps blink and foreground; colour 9 wraps to 1.
  attr = static_cast<uint8_t>((attr & 0x8F) | ((colour & 0x07) << 4));
}

void WriteText(std::string_view text) {
  Console& c = TheConsole();
  c.Write(text);
  c.CheckBreak();
}

void WriteChar(uint8_t ch) {
  Console& c = TheConsole();
  const char byte = static_cast<char>(ch);
  c.Write(std::string_view(&byte, 1));
  c.CheckBreak();
}

void WriteLine(std::string_view text) {
  Console& c = TheConsole();
  c.Write(text);
  c.Write("\r\n");
  c.CheckBreak();
}

bool KeyWaiting() {
  return TheConsole().KeyWaiting();
}

uint8_t GetKey() {
  return TheConsole().GetKey();
}

void DelayMs(uint16_t ms) {
  TheConsole().Delay(ms);
}

void HideCursor() {
  TheConsole().screen.cursor_shape = kCursorHidden;
}

void ShowCursor() {
  TheConsole().screen.cursor_shape = kCursorThin;
}

void SetDacColor(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  // The DAC keeps six bits of each component.
  Dac& dac = TheConsole().dac;
  // Larger values wrap instead of clamping: 64 becomes 0.
  dac.entry[index] = Rgb6{static_cast<uint8_t>(red & 63), static_cast<uint8_t>(green & 63),
                          static_cast<uint8_t>(blue & 63)};
  ++dac.generation;
}

void GetDacColor(uint8_t index, uint8_t& red, uint8_t& green, uint8_t& blue) {
  const Rgb6 c = TheConsole().dac.entry[index];
  red = c.r;
  green = c.g;
  blue = c.b;
}

void SetPresetColours() {
  SetDacColor(1, 0, 20, 63);
  SetDacColor(2, 63, 63, 63);
  SetDacColor(3, 33, 63, 0);
  SetDacColor(4, 45, 0, 63);
}

}  // namespace appform
