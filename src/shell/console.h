// The console operations every screen draws through, acting on the one console that start-up
// installs: the PC colour text screen, its cursor, the keyboard buffer and the VGA DAC.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/console_device.h"
#include "pc/text_model.h"

namespace appform {

// The console's whole state. Start-up (or a test) makes one, gives it a device and installs it.
class Console final : public KeySink {
 public:
  // The keyboard BIOS buffer is small on purpose: a flood of input (a huge paste) is dropped at
  // the door instead of being worked off for hours one key per tick.
  static constexpr int kKeyBufferSize = 128;
  static constexpr const char* kUsedBeforeInstalled = "the console is used before it is installed";

  explicit Console(ConsoleDevice& device);

  TextScreen screen;
  Dac dac = StandardDac();

  ConsoleDevice& device() { return device_; }
  bool break_flag() const { return break_flag_; }
  int keys_buffered() const { return key_count_; }

  // KeySink
  void PushKey(PcKey key) override;
  void SetBreak() override { break_flag_ = true; }
  void RequestEnd(int code) override;

  void Clear();
  void Write(std::string_view text);  // the write rules, no break check
  void Present() { device_.Present(screen, dac); }
  bool KeyWaiting();
  uint8_t GetKey();
  void Delay(unsigned ms);
  // Acts on a pending Ctrl-Break: "^C", a line break, then the orderly exit with code 255.
  void CheckBreak();
  // Acts on an end the device requested: the orderly exit with its code.
  void CheckEnd();

 private:
  void Put(uint8_t ch);
  void LineFeed();
  void ScrollUp();
  bool PopKey(PcKey& key);
  void DiscardKeys();

  ConsoleDevice& device_;
  PcKey keys_[kKeyBufferSize];
  int key_head_ = 0;
  int key_count_ = 0;
  uint8_t pending_scan_ = 0;
  bool break_flag_ = false;
  int end_code_ = -1;  // an end requested by the device, not yet acted on
};

// Installs the console that the free operations act on (nullptr uninstalls). Returns the old one.
Console* InstallConsole(Console* console);
Console& TheConsole();

void ClearScreen();
void MoveCursor(uint8_t col, uint8_t row);
void SetTextColor(uint8_t colour);
void SetBackColor(uint8_t colour);
void WriteText(std::string_view text);
void WriteChar(uint8_t ch);
void WriteLine(std::string_view text = {});
bool KeyWaiting();
uint8_t GetKey();
void DelayMs(uint16_t ms);
void HideCursor();
void ShowCursor();
void SetDacColor(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
void GetDacColor(uint8_t index, uint8_t& red, uint8_t& green, uint8_t& blue);
// The four DAC settings shared by the title screen and the form.
void SetPresetColours();

}  // namespace appform
