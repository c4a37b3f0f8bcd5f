// SDL2 audio: the quiet start, the signal mask of its threads, the callback.
#include "platform/sound/audio_output.h"

#include <SDL.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>

#include "platform/sdl_use.h"

namespace appform {
namespace {

constexpr int kRate = 44100;
// About 46 ms: background music needs no short latency, and every buffer costs a wake-up.
constexpr int kBufferFrames = 2048;

void NoAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
void NoSdlLog(void*, int, SDL_LogPriority, const char*) {}

// libasound, reached through the same shared library that SDL loads by the same name: a
// handler set here is the one SDL's ALSA calls see. It stays loaded for that reason.
struct Alsa {
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  int (*set_error_handler)(Handler) = nullptr;
  int (*pcm_open)(void** pcm, const char* name, int stream, int mode) = nullptr;
  int (*pcm_close)(void* pcm) = nullptr;
};

const Alsa& TheAlsa() {
  static const Alsa alsa = [] {
    Alsa a;
    if (void* lib = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL)) {
      a.set_error_handler = reinterpret_cast<decltype(a.set_error_handler)>(
          ::dlsym(lib, "snd_lib_error_set_handler"));
      a.pcm_open = reinterpret_cast<decltype(a.pcm_open)>(::dlsym(lib, "snd_pcm_open"));
      a.pcm_close = reinterpret_cast<decltype(a.pcm_close)>(::dlsym(lib, "snd_pcm_close"));
    }
    return a;
  }();
  return alsa;
}

// libasound writes its complaints (eight lines when there is no card) straight to stderr
// unless a handler takes them.
void SilenceAlsa() {
  if (TheAlsa().set_error_handler != nullptr) TheAlsa().set_error_handler(&NoAlsaMessage);
}

// Whether ALSA's default output (the one SDL's ALSA back end opens) can be opened now.
bool AlsaDefaultOpens() {
  const Alsa& alsa = TheAlsa();
  if (alsa.pcm_open == nullptr || alsa.pcm_close == nullptr) return true;  // no opinion
  const char* name = std::getenv("AUDIODEV");
  void* pcm = nullptr;
  constexpr int kPlayback = 0, kNonBlocking = 1;  // SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK
  if (alsa.pcm_open(&pcm, name != nullptr ? name : "default", kPlayback, kNonBlocking) < 0) {
    return false;
  }
  alsa.pcm_close(pcm);
  return true;
}

// SDL's ALSA back end starts a hot-plug thread that looks for a stop only every 100 ms, so
// giving up on ALSA after a failed open could hold the start up for that long. When ALSA's
// default output does not open, SDL's would fail the same way: SDL then tries only the sound
// servers (and OSS), which fail at once when they are not there. A driver chosen through
// SDL_AUDIODRIVER is left alone.
void ChooseDrivers() {
  if (SDL_GetHint(SDL_HINT_AUDIODRIVER) != nullptr) return;
  if (!AlsaDefaultOpens()) SDL_SetHint(SDL_HINT_AUDIODRIVER, "pulseaudio,pipewire,dsp");
}

// Every signal the program handles or that a terminal sends stays with the main thread. SDL
// masks the threads it starts itself; the ones that the sound libraries beneath it start
// (PulseAudio's or PipeWire's loops) inherit this mask instead. Faults stay unblocked: they
// belong to the thread that causes them.
sigset_t SignalsForMainThreadOnly() {
  sigset_t set;
  sigfillset(&set);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&set, sig);
  return set;
}

}  // namespace

bool AudioOutput::Open(RenderFn render, void* user) {
  if (device_ != 0) return true;
  SilenceAlsa();
  // PipeWire's client library, where it is installed without its daemon or its configuration,
  // logs its failure to standard error; a level set by the user stays.
  ::setenv("PIPEWIRE_DEBUG", "0", 0);
  SDL_LogSetOutputFunction(&NoSdlLog, nullptr);
  ChooseDrivers();
  // SDL would otherwise take over SIGINT and SIGTERM, which are the run time's.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  render_ = render;
  user_ = user;
  frames_.store(0, std::memory_order_relaxed);

  const sigset_t block = SignalsForMainThreadOnly();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &block, &old);
  bool ok = false;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    SDL_AudioSpec want;
    std::memset(&want, 0, sizeof want);
    want.freq = kRate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = kBufferFrames;
    want.callback = &AudioOutput::Callback;
    want.userdata = this;
    SDL_AudioSpec have;
    // No changes allowed: SDL converts to whatever the device really takes.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ != 0) {
      rate_ = kRate;
      SDL_PauseAudioDevice(device_, 0);
      ok = true;
    } else {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      QuitSdlIfUnused();
    }
  } else {
    QuitSdlIfUnused();
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

void AudioOutput::Close() {
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);  // joins the audio thread
  device_ = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  QuitSdlIfUnused();
}

void AudioOutput::Lock() {
  if (device_ != 0) SDL_LockAudioDevice(device_);
}

void AudioOutput::Unlock() {
  if (device_ != 0) SDL_UnlockAudioDevice(device_);
}

void AudioOutput::Callback(void* self, uint8_t* stream, int len) {
  auto* out = static_cast<AudioOutput*>(self);
  const int frames = len / int(2 * sizeof(int16_t));
  out->render_(out->user_, reinterpret_cast<int16_t*>(stream), frames);
  out->frames_.fetch_add(uint64_t(frames), std::memory_order_relaxed);
}

}  // namespace appform
