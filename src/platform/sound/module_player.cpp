// The module player on libxmp.
#include "platform/sound/module_player.h"

#include <xmp.h>

#include <algorithm>
#include <cstring>

namespace appform {
namespace {

xmp_context Ctx(void* p) {
  return static_cast<xmp_context>(p);
}

constexpr size_t kSignatureAt = 1080;

// libxmp does not know Octalyser's "OCTA"; it is the same 8-channel layout as "CD81".
void RenameOcta(std::vector<uint8_t>& bytes) {
  if (bytes.size() >= kSignatureAt + 4 && std::memcmp(&bytes[kSignatureAt], "OCTA", 4) == 0) {
    std::memcpy(&bytes[kSignatureAt], "CD81", 4);
  }
}

}  // namespace

int ModulePlayer::Load(std::vector<uint8_t> bytes) {
  Unload();
  if (bytes.empty()) return 0;
  if (ctx_ == nullptr) ctx_ = xmp_create_context();
  if (ctx_ == nullptr) return 0;
  RenameOcta(bytes);
  if (xmp_load_module_from_memory(Ctx(ctx_), bytes.data(), long(bytes.size())) != 0) return 0;
  xmp_module_info info{};
  xmp_get_module_info(Ctx(ctx_), &info);
  // libxmp loads a song of length 0 without complaint; there is nothing to play in it.
  if (info.mod == nullptr || info.mod->len <= 0 || info.mod->chn <= 0) {
    xmp_release_module(Ctx(ctx_));
    return 0;
  }
  bytes_ = std::move(bytes);
  loaded_ = true;
  return info.mod->chn;
}

void ModulePlayer::Unload() {
  Stop();
  if (loaded_) xmp_release_module(Ctx(ctx_));
  loaded_ = false;
  bytes_.clear();
  bytes_.shrink_to_fit();
}

bool ModulePlayer::Start(int rate, bool repeat) {
  Stop();
  if (!loaded_) return false;
  if (xmp_start_player(Ctx(ctx_), rate, 0) != 0) return false;
  // Cubic interpolation, as libxmp's own player uses: the samples of old modules are played at
  // low rates, and straight lines between their points sound dull and grainy.
  xmp_set_player(Ctx(ctx_), XMP_PLAYER_INTERP, XMP_INTERP_SPLINE);
  playing_ = true;
  ended_ = false;
  repeat_ = repeat;
  fresh_start_ = true;
  loops_ = 0;
  frame_ = nullptr;
  frame_left_ = 0;
  SetVolume(volume_);  // starting the player put libxmp's volume back to its default
  return true;
}

void ModulePlayer::Stop() {
  if (!playing_) return;
  xmp_end_player(Ctx(ctx_));
  playing_ = false;
  frame_ = nullptr;
  frame_left_ = 0;
}

void ModulePlayer::SetVolume(int volume) {
  volume_ = std::clamp(volume, 0, kFullVolume);
  if (playing_) xmp_set_player(Ctx(ctx_), XMP_PLAYER_VOLUME, volume_ * 100 / kFullVolume);
}

void ModulePlayer::Render(int16_t* out, int frames) {
  size_t want = size_t(frames) * 2;
  int idle_frames = 0;  // frames in a row that gave nothing to copy
  while (want > 0) {
    if (idle_frames > 64) ended_ = true;  // a song that makes no sound frames: give up on it
    if (!playing_ || ended_) {
      std::memset(out, 0, want * sizeof(int16_t));
      return;
    }
    if (frame_left_ == 0) {
      ++idle_frames;
      if (xmp_play_frame(Ctx(ctx_)) != 0) {
        ended_ = true;
        continue;
      }
      xmp_frame_info fi{};
      xmp_get_frame_info(Ctx(ctx_), &fi);
      // The song has passed its end and this frame is the first one after the loop back.
      if (fi.loop_count > loops_ && !fresh_start_) {
        if (!repeat_) {
          ended_ = true;
          continue;
        }
        if (fi.pos == 0) {
          // Back at the top: start afresh, as a new start would (speed 6, tempo 125, every
          // channel quiet), not with whatever the end of the song left behind.
          xmp_restart_module(Ctx(ctx_));
          loops_ = 0;
          fresh_start_ = true;
          continue;
        }
        loops_ = fi.loop_count;  // a restart position further in: play on from there
      }
      fresh_start_ = false;
      loops_ = std::max(loops_, fi.loop_count);
      frame_ = static_cast<const int16_t*>(fi.buffer);
      frame_left_ = fi.buffer != nullptr && fi.buffer_size > 0 ? size_t(fi.buffer_size) / 2 : 0;
      if (frame_left_ == 0) continue;
      idle_frames = 0;
    }
    const size_t n = std::min(want, frame_left_);
    std::memcpy(out, frame_, n * sizeof(int16_t));
    out += n;
    frame_ += n;
    frame_left_ -= n;
    want -= n;
  }
}

void ModulePlayer::Release() {
  Unload();
  if (ctx_ != nullptr) xmp_free_context(Ctx(ctx_));
  ctx_ = nullptr;
}

}  // namespace appform
