// The music output: every main-thread change to a playing module holds the audio lock, so the
// audio thread never sees one half made.
#include "platform/sound/sdl_music_output.h"

#include <vector>

#include "platform/sound/module_file.h"

namespace appform {

void SdlMusicOutput::Render(void* self, int16_t* out, int frames) {
  static_cast<SdlMusicOutput*>(self)->player_.Render(out, frames);
}

bool SdlMusicOutput::Open() {
  return output_.Open(&SdlMusicOutput::Render, this);
}

void SdlMusicOutput::Close() {
  output_.Close();  // the callback has run for the last time once this returns
  player_.Release();
}

int SdlMusicOutput::Load(std::string_view name) {
  {
    AudioOutput::Locked lock(output_);
    player_.Stop();
  }
  player_.Unload();  // nothing plays now, so the callback no longer looks at the module
  std::vector<uint8_t> bytes;
  if (!ReadModuleFile(name, bytes, module_directories_)) return 0;
  return player_.Load(std::move(bytes));
}

void SdlMusicOutput::Start(int volume, bool repeat) {
  AudioOutput::Locked lock(output_);
  player_.SetVolume(volume);
  player_.Start(output_.rate(), repeat);
  play_started_at_ = output_.frames_rendered();  // exact: no callback runs meanwhile
}

void SdlMusicOutput::SetVolume(int volume) {
  AudioOutput::Locked lock(output_);
  player_.SetVolume(volume);
}

MusicOutputStatus SdlMusicOutput::Status() {
  MusicOutputStatus s;
  s.open = output_.is_open();
  {
    AudioOutput::Locked lock(output_);
    s.playing = player_.playing() && !player_.ended();
  }
  s.frames_played = output_.frames_rendered();
  s.play_started_at = play_started_at_;
  return s;
}

}  // namespace appform
