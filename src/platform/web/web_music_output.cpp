// The music output in the browser: the kit's calls, and the blocks the page's worklet plays.
#include "platform/web/web_music_output.h"

#include <algorithm>
#include <string>

#include "pc/steady_clock.h"
#include "platform/web/web_js.h"

namespace appform {

bool WebMusicOutput::Open() {
  open_ = appform_js_audio_supported() != 0;
  return open_;
}

void WebMusicOutput::Close() {
  if (!open_) return;
  open_ = false;
  start_waits_ = false;
  player_.Release();
  appform_js_audio_stop();
}

int WebMusicOutput::Load(std::string_view name) {
  player_.Unload();
  start_waits_ = false;
  const std::string n(name);
  const size_t size = appform_js_module_size(n.c_str());
  if (size == 0) return 0;
  std::vector<uint8_t> bytes(size);
  appform_js_module_copy(bytes.data(), size);
  return player_.Load(std::move(bytes));
}

void WebMusicOutput::Start(int volume, bool repeat) {
  if (!open_) return;
  player_.SetVolume(volume);
  repeat_ = repeat;
  started_ms_ = SteadyMs();
  if (rate_ == 0) {
    player_.Stop();
    start_waits_ = true;
    appform_js_audio_start();
    return;
  }
  player_.Start(rate_, repeat);
}

void WebMusicOutput::Begin(int rate) {
  if (!open_ || rate <= 0 || rate_ != 0) return;
  rate_ = rate;
  if (!start_waits_) return;
  start_waits_ = false;
  if (!player_.Start(rate_, repeat_)) return;
  // As if it had played since it was started: the frames of the time gone by, rendered and let
  // go, so that the song's own rules (its loops, its end) hold for them too.
  uint64_t skip = (SteadyMs() - started_ms_) * static_cast<uint64_t>(rate_) / 1000;
  skipped_ = skip;
  while (skip > 0) {
    const int n = static_cast<int>(std::min<uint64_t>(skip, kMaxBlockFrames));
    player_.Render(samples_.data(), n);
    skip -= static_cast<uint64_t>(n);
  }
}

const int16_t* WebMusicOutput::Render(int frames) {
  if (!open_ || rate_ == 0 || !player_.playing()) return nullptr;
  frames = std::clamp(frames, 0, kMaxBlockFrames);
  player_.Render(samples_.data(), frames);
  frames_played_ += static_cast<uint64_t>(frames);
  return samples_.data();
}

void WebMusicOutput::SetVolume(int volume) {
  player_.SetVolume(volume);
}

MusicOutputStatus WebMusicOutput::Status() {
  MusicOutputStatus s;
  s.open = open_ && rate_ != 0;
  s.opening = open_ && rate_ == 0;
  s.playing = start_waits_ || (player_.playing() && !player_.ended());
  s.frames_played = frames_played_;
  return s;
}

}  // namespace appform
