// SDL2 audio on a thread of its own: the quiet start, the signal mask of its threads, the
// callback, and the deadlines past which a sound server that does not answer is given up.
#include "platform/sound/audio_output.h"

#include <SDL.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "pc/quiet_thread.h"
#include "pc/steady_clock.h"
#include "pc/unique_fd.h"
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

}  // namespace

struct AudioOutput::Shared {
  std::mutex render_mu;  // render, user and rate, and every call of render
  RenderFn render = nullptr;
  void* user = nullptr;
  std::atomic<int> rate{0};  // set once, before the first call of render
  std::atomic<uint64_t> frames{0};
  std::atomic<int64_t> last_call_ms{0};  // when the device last asked for sound
  int64_t open_started_ms = 0;

  std::mutex mu;  // the rest
  std::condition_variable cv;
  enum class Phase { kOpening, kOpen, kClosed } phase = Phase::kOpening;
  bool close_asked = false;  // also when the program gave up on the open
  bool left_behind = false;  // counted in g_left_behind until the thread ends
};

namespace {

std::atomic<int> g_left_behind{0};
// One output's thread at a time makes SDL audio calls: a thread left inside the sound library
// keeps the next output silent rather than setting SDL up beside it.
std::mutex g_sdl_audio;

// The kernel's count of this process's threads; 0 when it cannot be read.
int ThreadsOfThisProcess() {
  UniqueFd fd(::open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return 0;
  char buf[1024];
  ssize_t n;
  do {
    n = ::read(fd.get(), buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;
  buf[n] = 0;
  // After the command's name, which ends at the last ')' and may hold anything: the state
  // (field 3) and 16 fields more, then the thread count (field 20).
  const char* p = std::strrchr(buf, ')');
  for (int field = 2; p != nullptr && field < 20; ++field) p = std::strchr(p + 1, ' ');
  return p != nullptr ? std::atoi(p + 1) : 0;
}

int64_t NowMs() {
  return static_cast<int64_t>(SteadyMs());
}

bool OpenExpired(const AudioOutput::Shared& sh) {
  return NowMs() - sh.open_started_ms > AudioOutput::kOpenDeadlineMs;
}

void Callback(void* user, uint8_t* stream, int len) {
  auto* sh = static_cast<AudioOutput::Shared*>(user);
  std::lock_guard lock(sh->render_mu);
  const int frames = len / int(2 * sizeof(int16_t));
  if (sh->render != nullptr) {
    sh->render(sh->user, reinterpret_cast<int16_t*>(stream), frames, sh->rate.load());
  } else {
    std::memset(stream, 0, static_cast<size_t>(len));  // closing: silence, still counted
  }
  sh->frames.fetch_add(uint64_t(frames), std::memory_order_relaxed);
  sh->last_call_ms.store(NowMs(), std::memory_order_relaxed);
}

// The output's whole life, on its own thread: open, play until asked to stop, close. An open
// that ends past its deadline, or after the program gave up on it, is closed at once, silent.
void RunOutput(std::shared_ptr<AudioOutput::Shared> sh) {
  using Phase = AudioOutput::Shared::Phase;
  // The signals are blocked already: Open starts this thread with them blocked, and every thread
  // SDL starts from here inherits that.
  std::lock_guard sdl_lock(g_sdl_audio);
  std::unique_lock set_up(SdlSetUpLock());
  SilenceAlsa();
  SDL_LogSetOutputFunction(&NoSdlLog, nullptr);
  ChooseDrivers();
  // SDL would otherwise take over SIGINT and SIGTERM, which are the run time's.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");

  SDL_AudioDeviceID device = 0;
  SDL_AudioSpec have;
  std::memset(&have, 0, sizeof have);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    SDL_AudioSpec want;
    std::memset(&want, 0, sizeof want);
    want.freq = kRate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = kBufferFrames;
    want.callback = &Callback;
    want.userdata = sh.get();
    // No changes allowed: SDL converts to whatever the device really takes. Opened paused.
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  set_up.unlock();
  bool play = false;
  {
    std::lock_guard lock(sh->mu);
    play = device != 0 && !sh->close_asked && !OpenExpired(*sh);
    if (play) {
      sh->rate.store(have.freq);  // before the device first calls back
      sh->phase = Phase::kOpen;
      sh->cv.notify_all();
    }
  }
  if (play) {
    SDL_PauseAudioDevice(device, 0);
    std::unique_lock lock(sh->mu);
    sh->cv.wait(lock, [&] { return sh->close_asked; });
  }
  set_up.lock();
  if (device != 0) {
    SDL_CloseAudioDevice(device);  // joins SDL's audio thread
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  QuitSdlIfUnused();
  set_up.unlock();
  SDL_TLSCleanup();  // SDL's per-thread state (its error text) on a thread it did not start
  std::lock_guard lock(sh->mu);
  sh->phase = Phase::kClosed;
  if (sh->left_behind) g_left_behind.fetch_sub(1);
  sh->cv.notify_all();
}

}  // namespace

bool AudioOutput::Open(RenderFn render, void* user) {
  using Phase = Shared::Phase;
  if (shared_ != nullptr) return true;
  SetLibraryEnvironment();
  // With a window, SDL's video runs on this thread: the open is waited for, as far as its
  // deadline, so that SDL's audio is set up while this thread waits, not beside its calls into
  // SDL. Only this thread sets the video up or takes it down, so it reads its own count here.
  const bool wait = SDL_WasInit(SDL_INIT_VIDEO) != 0;
  auto sh = std::make_shared<Shared>();
  sh->render = render;
  sh->user = user;
  sh->open_started_ms = NowMs();
  // Every signal stays with the main thread: SDL masks the threads it starts itself, and the
  // ones the sound libraries beneath it start (PulseAudio's or PipeWire's loops) inherit this
  // thread's mask.
  std::thread thread = StartQuietThread(&RunOutput, sh);
  frames_at_close_ = 0;
  if (!wait) {
    shared_ = std::move(sh);
    thread_ = std::move(thread);
    return true;
  }
  std::unique_lock lock(sh->mu);
  sh->cv.wait_for(lock, std::chrono::milliseconds(kOpenDeadlineMs),
                  [&] { return sh->phase != Phase::kOpening; });
  if (sh->phase == Phase::kOpen) {
    lock.unlock();
    shared_ = std::move(sh);
    thread_ = std::move(thread);
    return true;
  }
  if (sh->phase == Phase::kOpening) {
    // The sound server has not answered: the run goes on silent; should the output still
    // open, it closes at once and never calls `render`.
    {
      std::lock_guard render_lock(sh->render_mu);
      sh->render = nullptr;
    }
    sh->close_asked = true;
    sh->left_behind = true;
    g_left_behind.fetch_add(1);
    lock.unlock();
    thread.detach();
    return false;
  }
  lock.unlock();
  thread.join();  // failed: the thread has nothing more to do
  return false;
}

void AudioOutput::Close() {
  using Phase = Shared::Phase;
  if (shared_ == nullptr) return;
  std::shared_ptr<Shared> sh = std::move(shared_);
  {
    std::lock_guard render_lock(sh->render_mu);
    sh->render = nullptr;  // from here on the callback renders silence
  }
  std::unique_lock lock(sh->mu);
  // An open under way (a few milliseconds as a rule) is let finish, until its deadline.
  sh->cv.wait_until(lock,
                    std::chrono::steady_clock::time_point(
                        std::chrono::milliseconds(sh->open_started_ms + kOpenDeadlineMs)),
                    [&] { return sh->phase != Phase::kOpening; });
  const bool alive = NowMs() - sh->last_call_ms.load(std::memory_order_relaxed) < kAliveMs;
  sh->close_asked = true;
  sh->cv.notify_all();
  if (sh->phase == Phase::kOpen) {
    sh->cv.wait_for(lock,
                    std::chrono::milliseconds(alive ? kAliveCloseDeadlineMs : kCloseDeadlineMs),
                    [&] { return sh->phase == Phase::kClosed; });
  }
  if (sh->phase == Phase::kClosed) {
    lock.unlock();
    thread_.join();
  } else {
    sh->left_behind = true;  // stuck in the sound library: not waited for
    g_left_behind.fetch_add(1);
    lock.unlock();
    thread_.detach();
  }
  frames_at_close_ = sh->frames.load(std::memory_order_relaxed);
}

bool AudioOutput::is_open() const {
  if (shared_ == nullptr) return false;
  std::lock_guard lock(shared_->mu);
  return shared_->phase == Shared::Phase::kOpen;
}

bool AudioOutput::is_opening() const {
  if (shared_ == nullptr) return false;
  std::lock_guard lock(shared_->mu);
  return shared_->phase == Shared::Phase::kOpening && !OpenExpired(*shared_);
}

int AudioOutput::rate() const {
  return shared_ != nullptr ? shared_->rate.load() : 0;
}

uint64_t AudioOutput::frames_rendered() const {
  return shared_ != nullptr ? shared_->frames.load(std::memory_order_relaxed) : frames_at_close_;
}

void AudioOutput::Lock() {
  if (shared_ != nullptr) shared_->render_mu.lock();
}

void AudioOutput::Unlock() {
  if (shared_ != nullptr) shared_->render_mu.unlock();
}

bool AudioOutput::AnyLeftBehind() {
  return g_left_behind.load() > 0;
}

bool AudioOutput::SetLibraryEnvironment() {
  if (ThreadsOfThisProcess() != 1) return false;
  // PipeWire's client library logs to standard error (a missing client.conf is three lines)
  // unless told otherwise; a level the user chose stays.
  ::setenv("PIPEWIRE_DEBUG", "0", 0);
  return true;
}

}  // namespace appform
