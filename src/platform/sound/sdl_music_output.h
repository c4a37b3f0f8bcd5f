// The music output on this machine: libxmp plays the module into SDL2's default audio device.
#pragma once

#include <string>
#include <vector>

#include "pc/music_output.h"
#include "platform/sound/audio_output.h"
#include "platform/sound/module_player.h"

namespace appform {

class SdlMusicOutput final : public MusicOutput {
 public:
  // `module_directories`: where a module name without a directory part is looked for after
  // the current directory.
  explicit SdlMusicOutput(std::vector<std::string> module_directories = {})
      : module_directories_(std::move(module_directories)) {}
  ~SdlMusicOutput() override { Close(); }

  bool Open() override;
  void Close() override;
  int Load(std::string_view name) override;
  bool Loaded() const override { return player_.loaded(); }
  void Start(int volume, bool repeat) override;
  void SetVolume(int volume) override;
  MusicOutputStatus Status() override;

 private:
  static void Render(void* self, int16_t* out, int frames, int rate);

  std::vector<std::string> module_directories_;
  ModulePlayer player_;
  AudioOutput output_;  // declared last: closed first, so no callback outlives the player
  // Under the output's lock: a Start made before the device opened, begun on its first call.
  bool start_waits_ = false;
  bool start_repeat_ = false;
  uint64_t play_started_at_ = 0;
};

}  // namespace appform
