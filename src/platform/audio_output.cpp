// SDL2 audio: the quiet start, the signal mask of its threads, the callback.
#include "platform/audio_output.h"

#include <SDL.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <cstring>

namespace appform {
namespace {

constexpr int kRate = 44100;
constexpr int kBufferFrames = 1024;  // about 23 ms

void NoAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
void NoSdlLog(void*, int, SDL_LogPriority, const char*) {}

// libasound writes its complaints (eight lines when there is no card) straight to stderr
// unless a handler is set. SDL loads the same shared library by the same name, so the handler
// set here is the one its ALSA calls see; the library stays loaded for that reason.
void SilenceAlsa() {
  static bool done = false;
  if (done) return;
  done = true;
  void* lib = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return;  // no ALSA here, nothing to silence
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  if (auto set = reinterpret_cast<SetHandler>(::dlsym(lib, "snd_lib_error_set_handler"))) {
    set(&NoAlsaMessage);
  }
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
  SDL_LogSetOutputFunction(&NoSdlLog, nullptr);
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
      SDL_Quit();
    }
  } else {
    SDL_Quit();
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

void AudioOutput::Close() {
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);  // joins the audio thread
  device_ = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  SDL_Quit();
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
