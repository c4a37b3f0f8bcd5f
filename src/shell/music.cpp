// The module-player kit: its state and the rules of its five operations. The sound output and
// the player live in platform/; the output's audio thread plays the module the way the card's
// interrupt handler did, and every main-thread change to a playing module holds its lock.
#include "shell/music.h"

#include <algorithm>
#include <vector>

#include "platform/audio_output.h"
#include "platform/module_file.h"
#include "platform/module_player.h"
#include "shell/runtime.h"

namespace appform {
namespace {

constexpr uint16_t kDetectedDevice = 1;
constexpr uint16_t kLastDevice = 3;
constexpr size_t kMaxNameLength = 127;

struct Kit {
  uint16_t device = 0;
  uint8_t volume = ModulePlayer::kFullVolume;
  int load_result = 0;
  uint64_t play_started_at = 0;
  ModulePlayer player;
  AudioOutput output;  // declared last: destroyed first, so no callback outlives the player

  ~Kit() { output.Close(); }
};

Kit& TheKit() {
  static Kit kit;
  return kit;
}

void RenderMusic(void* player, int16_t* out, int frames) {
  static_cast<ModulePlayer*>(player)->Render(out, frames);
}

}  // namespace

uint16_t MusicDevice() {
  return TheKit().device;
}

void MusicInit(uint16_t device, uint16_t, uint8_t, uint8_t) {
  Kit& kit = TheKit();
  if (kit.device != 0) MusicShutdown();  // a second set-up starts from nothing
  // Port, interrupt line and DMA channel mean nothing to the output here: devices 1 to 3 open
  // the same default output as detection does.
  if (device > kLastDevice) return;
  if (!kit.output.Open(&RenderMusic, &kit.player)) return;
  kit.device = device == 0 ? kDetectedDevice : device;
  kit.volume = ModulePlayer::kFullVolume;
  AddExitHook([] { MusicShutdown(); });
}

int MusicLoad(std::string_view name) {
  Kit& kit = TheKit();
  if (kit.device == 0) return 0;
  {
    AudioOutput::Locked lock(kit.output);
    kit.player.Stop();
  }
  kit.player.Unload();  // nothing plays now, so the callback no longer looks at the module
  kit.load_result = 0;
  std::vector<uint8_t> bytes;
  if (ReadModuleFile(name.substr(0, kMaxNameLength), bytes)) {
    kit.load_result = kit.player.Load(std::move(bytes));
  }
  return kit.load_result;
}

void MusicSetVolume(uint8_t volume) {
  Kit& kit = TheKit();
  if (kit.device == 0) return;
  kit.volume = std::min<uint8_t>(volume, ModulePlayer::kFullVolume);
  AudioOutput::Locked lock(kit.output);
  kit.player.SetVolume(kit.volume);
}

void MusicPlay(uint16_t repeat) {
  Kit& kit = TheKit();
  if (kit.device == 0 || !kit.player.loaded()) return;
  AudioOutput::Locked lock(kit.output);
  kit.player.SetVolume(kit.volume);
  kit.player.Start(kit.output.rate(), (repeat & 0xFF) != 0);
  kit.play_started_at = kit.output.frames_rendered();  // exact: no callback runs meanwhile
}

void MusicShutdown() {
  Kit& kit = TheKit();
  kit.output.Close();  // the callback has run for the last time once this returns
  kit.player.Release();
  kit.load_result = 0;
  kit.device = 0;
}

MusicStatus ReadMusicStatus() {
  Kit& kit = TheKit();
  MusicStatus s;
  s.device = kit.device;
  s.load_result = kit.load_result;
  s.volume = kit.volume;
  s.output_open = kit.output.is_open();
  {
    AudioOutput::Locked lock(kit.output);
    s.playing = kit.player.playing() && !kit.player.ended();
  }
  s.frames_played = kit.output.frames_rendered();
  s.play_started_at = kit.play_started_at;
  return s;
}

}  // namespace appform
