// The music output in the browser: libxmp plays the module on the page's own thread, a block at
// a time as the page's audio worklet asks for it, at the audio context's own rate. Browsers
// start sound only after a gesture: until then the song keeps its time, and the sound starts
// where it would be had it played since MusicPlay.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/music_output.h"
#include "platform/sound/module_player.h"

namespace appform {

class WebMusicOutput final : public MusicOutput {
 public:
  // The largest block the page asks for at once.
  static constexpr int kMaxBlockFrames = 8192;

  WebMusicOutput() = default;
  ~WebMusicOutput() override { Close(); }

  bool Open() override;
  void Close() override;
  int Load(std::string_view name) override;
  bool Loaded() const override { return player_.loaded(); }
  void Start(int volume, bool repeat) override;
  void SetVolume(int volume) override;
  MusicOutputStatus Status() override;

  // From the page: the sound can start, at `rate` frames a second. The song goes on from where
  // its time has come to.
  void Begin(int rate);
  // From the page: the next `frames` stereo frames (at most kMaxBlockFrames), 16-bit samples
  // left and right by turns; nullptr when nothing plays. The worklet makes floats of them, off
  // the page's own thread.
  const int16_t* Render(int frames);

  // Seconds of the song gone by since it was started, the time before the sound began included;
  // 0 while the sound has not begun.
  double SongSeconds() const {
    return rate_ == 0 ? 0 : static_cast<double>(skipped_ + frames_played_) / rate_;
  }

 private:
  ModulePlayer player_;
  bool open_ = false;
  bool start_waits_ = false;  // a song started before the sound could begin
  bool repeat_ = false;
  uint64_t started_ms_ = 0;  // when the song was started, on the program's clock
  int rate_ = 0;
  uint64_t frames_played_ = 0;
  uint64_t skipped_ = 0;  // frames of the time before the sound began
  std::vector<int16_t> samples_ = std::vector<int16_t>(2 * kMaxBlockFrames);
};

}  // namespace appform
