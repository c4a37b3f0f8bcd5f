// The music output: every call on the player but `loaded()` (which only this thread changes)
// holds the audio lock, so the callback never sees a module half loaded, freed or started.
#include "platform/sound/sdl_music_output.h"

#include <vector>

#include "platform/sound/module_file.h"

namespace appform {

void SdlMusicOutput::Render(void* self, int16_t* out, int frames, int rate) {
  auto* music = static_cast<SdlMusicOutput*>(self);
  if (music->start_waits_) {
    // The device's first call: the song starts at its rate, from the first frame it plays.
    music->start_waits_ = false;
    music->player_.Start(rate, music->start_repeat_);
    music->play_started_at_ = 0;
  }
  music->player_.Render(out, frames);
}

bool SdlMusicOutput::Open() {
  return output_.Open(&SdlMusicOutput::Render, this);
}

void SdlMusicOutput::Close() {
  output_.Close();  // the callback has run for the last time once this returns
  start_waits_ = false;
  player_.Release();
}

int SdlMusicOutput::Load(std::string_view name) {
  {
    AudioOutput::Locked lock(output_);
    player_.Unload();
    start_waits_ = false;
  }
  // The file is read outside the lock: a slow disk never delays the callback.
  std::vector<uint8_t> bytes;
  if (!ReadModuleFile(name, bytes, module_directories_)) return 0;
  AudioOutput::Locked lock(output_);
  return player_.Load(std::move(bytes));
}

void SdlMusicOutput::Start(int volume, bool repeat) {
  AudioOutput::Locked lock(output_);
  player_.SetVolume(volume);
  if (output_.rate() == 0) {  // the device is not open yet: it starts the song when it is
    player_.Stop();
    start_waits_ = true;
    start_repeat_ = repeat;
    play_started_at_ = 0;
    return;
  }
  start_waits_ = false;
  player_.Start(output_.rate(), repeat);
  play_started_at_ = output_.frames_rendered();  // exact: the callback counts under this lock
}

void SdlMusicOutput::SetVolume(int volume) {
  AudioOutput::Locked lock(output_);
  player_.SetVolume(volume);
}

MusicOutputStatus SdlMusicOutput::Status() {
  MusicOutputStatus s;
  s.open = output_.is_open();
  s.opening = output_.is_opening();
  {
    AudioOutput::Locked lock(output_);
    // A song waiting for the device plays only if the device may still open.
    s.playing = (start_waits_ && (s.open || s.opening)) || (player_.playing() && !player_.ended());
    s.play_started_at = play_started_at_;
  }
  s.frames_played = output_.frames_rendered();
  return s;
}

}  // namespace appform
