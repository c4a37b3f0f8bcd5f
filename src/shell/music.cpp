// The module-player kit: its state and the rules of its five operations. The output that plays
// (the sound card with its player) is handed in; its own thread plays the module the way the
// card's interrupt handler did.
#include "shell/music.h"

#include <algorithm>

#include "shell/installed.h"
#include "shell/runtime.h"

namespace appform {
namespace {

constexpr uint16_t kDetectedDevice = 1;
constexpr uint16_t kLastDevice = 3;
constexpr size_t kMaxNameLength = 127;

MusicKit& TheKit() {
  return Installed<MusicKit>::Get();
}

}  // namespace

MusicKit* InstallMusicKit(MusicKit* kit) {
  return Installed<MusicKit>::Install(kit);
}

uint16_t MusicDevice() {
  return TheKit().device;
}

void MusicInit(uint16_t device, uint16_t, uint8_t, uint8_t) {
  MusicKit& kit = TheKit();
  if (kit.device != 0) MusicShutdown();  // a second set-up starts from nothing
  // Port, interrupt line and DMA channel mean nothing to the output here: devices 1 to 3 open
  // the same default output as detection does.
  if (device > kLastDevice || kit.output() == nullptr) return;
  if (!kit.output()->Open()) return;
  kit.device = device == 0 ? kDetectedDevice : device;
  kit.volume = MusicKit::kFullVolume;
  AddExitHook([] { MusicShutdown(); });
}

int MusicLoad(std::string_view name) {
  MusicKit& kit = TheKit();
  if (kit.device == 0) return 0;
  kit.load_result = kit.output()->Load(name.substr(0, kMaxNameLength));
  return kit.load_result;
}

void MusicSetVolume(uint8_t volume) {
  MusicKit& kit = TheKit();
  if (kit.device == 0) return;
  kit.volume = std::min<uint8_t>(volume, MusicKit::kFullVolume);
  kit.output()->SetVolume(kit.volume);
}

void MusicPlay(uint16_t repeat) {
  MusicKit& kit = TheKit();
  if (kit.device == 0 || !kit.output()->Loaded()) return;
  kit.output()->Start(kit.volume, (repeat & 0xFF) != 0);
}

void MusicShutdown() {
  MusicKit& kit = TheKit();
  if (kit.output() != nullptr) kit.output()->Close();
  kit.load_result = 0;
  kit.device = 0;
}

MusicStatus ReadMusicStatus() {
  MusicKit& kit = TheKit();
  MusicStatus s;
  s.device = kit.device;
  s.load_result = kit.load_result;
  s.volume = kit.volume;
  if (kit.output() != nullptr) {
    const MusicOutputStatus out = kit.output()->Status();
    s.output_open = out.open;
    s.output_opening = out.opening;
    s.playing = out.playing;
    s.frames_played = out.frames_played;
    s.play_started_at = out.play_started_at;
  }
  return s;
}

}  // namespace appform
