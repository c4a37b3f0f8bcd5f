// The music kit: loading (signatures, broken files, the case-blind look-up), the sound it
// really plays (read back through SDL's disk driver), the exit hook on every way out, and
// silence in every sense when there is no sound output.
#include "shell/music.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "headless_fixture.h"
#include "mod_fixtures.h"
#include "music_zav.h"
#include "support/temp_dir.h"
#include "support/threads.h"

namespace appform {
namespace {

constexpr int kRate = 44100;

// As the program's start does, while this is the only thread: what the sound libraries read
// from the environment.
const bool kLibraryEnvironmentSet = AudioOutput::SetLibraryEnvironment();

// --- helpers ----------------------------------------------------------------------------------

// Writes a file into the directory and returns its path.
std::string Put(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = (dir.path() / name).string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// Sets an environment variable for the lifetime of the object (unset when `value` is null).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Everything written to standard output and standard error while it lives.
class CapturedOutput {
 public:
  CapturedOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    char tmpl[] = "/tmp/appform-out-XXXXXX";
    fd_ = ::mkstemp(tmpl);
    path_ = tmpl;
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    ::dup2(fd_, 1);
    ::dup2(fd_, 2);
  }
  std::string Finish() {
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
    ::close(fd_);
    std::ifstream in(path_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(path_.c_str());
    return text;
  }

 private:
  int fd_, saved_out_, saved_err_;
  std::string path_;
};

std::vector<uint8_t> FixtureBytes(const std::string& name) {
  for (const mod::Fixture& f : mod::LoadFixtures()) {
    if (f.name == name) return f.bytes;
  }
  ADD_FAILURE() << "no fixture " << name;
  return {};
}

bool WaitFor(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Stereo frames as read back from the disk driver's file.
struct Pcm {
  std::vector<int16_t> samples;  // interleaved

  size_t frames() const { return samples.size() / 2; }
  size_t At(double seconds) const { return std::min(frames(), size_t(seconds * kRate)); }
  int Peak(double from, double to) const {
    int peak = 0;
    for (size_t f = At(from); f < At(to); ++f) {
      for (int c = 0; c < 2; ++c) peak = std::max(peak, std::abs(int(samples[2 * f + c])));
    }
    return peak;
  }
  double Rms(double from, double to) const {
    double sum = 0;
    size_t n = 0;
    for (size_t f = At(from); f < At(to); ++f, n += 2) {
      sum +=
          double(samples[2 * f]) * samples[2 * f] + double(samples[2 * f + 1]) * samples[2 * f + 1];
    }
    return n == 0 ? 0 : std::sqrt(sum / double(n));
  }
  // Times at which sound starts after at least 20 ms of near silence.
  std::vector<double> Onsets(int threshold) const {
    std::vector<double> out;
    size_t quiet = kRate;
    for (size_t f = 0; f < frames(); ++f) {
      const int v = std::max(std::abs(int(samples[2 * f])), std::abs(int(samples[2 * f + 1])));
      if (v > threshold) {
        if (quiet >= size_t(kRate / 50)) out.push_back(double(f) / kRate);
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    return out;
  }
};

// SDL's disk driver in place of a sound card, running flat out.
class DiskAudio {
 public:
  DiskAudio()
      : driver_("SDL_AUDIODRIVER", "disk"),
        file_("SDL_DISKAUDIOFILE", (dir_.path() / "out.raw").c_str()),
        delay_("SDL_DISKAUDIODELAY", "0") {}

  // Plays the module from MusicPlay(flag) on for `seconds`, and returns what was played.
  Pcm Play(const std::vector<uint8_t>& module, uint16_t flag, double seconds,
           uint8_t volume = 100) {
    Start(module, flag, volume);
    return Record(seconds);
  }

  void Start(const std::vector<uint8_t>& module, uint16_t flag, uint8_t volume = 100) {
    MusicInit(0, 0, 0, 0);
    EXPECT_EQ(MusicDevice(), 1);
    channels_ = MusicLoad(Put(dir_, "song.mod", module));
    EXPECT_GT(channels_, 0);
    MusicSetVolume(volume);
    MusicPlay(flag);
    first_start_ = ReadMusicStatus().play_started_at;
  }

  // Waits for `seconds` of sound after the last MusicPlay, shuts the kit down, reads it back.
  Pcm Record(double seconds) {
    const uint64_t start = ReadMusicStatus().play_started_at;
    const uint64_t need = start + uint64_t(seconds * kRate);
    EXPECT_TRUE(WaitFor([&] { return ReadMusicStatus().frames_played >= need; }));
    MusicShutdown();
    std::ifstream in(dir_.path() / "out.raw", std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // SDL writes silence of its own that the kit never rendered: whole buffers before the device
    // is first unpaused, and now and then one more while it closes. Every song played here sounds
    // from its first frames, so the silence in front ends within a buffer of the first play.
    const uint64_t rendered = ReadMusicStatus().frames_played;
    const size_t in_file = raw.size() / 4;
    size_t first_sound = 0;
    constexpr char kSilentFrame[4] = {};
    while (first_sound < in_file &&
           std::memcmp(raw.data() + first_sound * 4, kSilentFrame, 4) == 0) {
      ++first_sound;
    }
    size_t own_silence = 0;
    if (first_sound > first_start_) {
      own_silence = (first_sound - first_start_) / kBufferFrames * kBufferFrames;
    }
    own_silence = std::min(own_silence, in_file - std::min<size_t>(in_file, rendered));
    Pcm pcm;
    const size_t from = (own_silence + start) * 4;
    const size_t to = std::min(raw.size(), (own_silence + need) * 4);
    if (to > from) {
      pcm.samples.resize((to - from) / 2);
      std::memcpy(pcm.samples.data(), raw.data() + from, pcm.samples.size() * 2);
    }
    return pcm;
  }

  const TempDir& dir() const { return dir_; }
  int channels() const { return channels_; }

 private:
  static constexpr size_t kBufferFrames = 2048;  // the output's buffer
  TempDir dir_;
  int channels_ = 0;
  uint64_t first_start_ = 0;
  ScopedEnv driver_, file_, delay_;
};

class MusicTest : public HeadlessTest {
 protected:
  ~MusicTest() override { MusicShutdown(); }
};

// --- loading ----------------------------------------------------------------------------------

TEST_F(MusicTest, EachFixtureLoadsWithItsChannelCountOrIsRefusedQuietly) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  TempDir dir;
  MusicInit(0, 0, 0, 0);
  ASSERT_EQ(MusicDevice(), 1);
  for (const mod::Fixture& f : mod::LoadFixtures()) {
    const std::string path = Put(dir, f.name, f.bytes);
    CapturedOutput out;
    const int got = MusicLoad(path);
    const std::string printed = out.Finish();
    EXPECT_EQ(got, f.channels) << f.name;
    EXPECT_EQ(ReadMusicStatus().load_result, f.channels) << f.name;
    EXPECT_EQ(printed, "") << f.name;
  }
  EXPECT_EQ(MusicLoad((dir.path() / "no such file").string()), 0);
  EXPECT_EQ(MusicLoad(dir.path().string()), 0);  // a directory
  EXPECT_EQ(MusicLoad(""), 0);
  const std::string fifo = (dir.path() / "fifo.mod").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(MusicLoad(fifo), 0);  // and it did not wait for a writer
}

TEST_F(MusicTest, AFailedLoadFreesTheModuleAndPlayThenDoesNothing) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  TempDir dir;
  MusicInit(0, 0, 0, 0);
  ASSERT_EQ(MusicLoad(Put(dir, "a.mod", mod::BeepSong())), 4);
  MusicPlay(1);
  EXPECT_TRUE(ReadMusicStatus().playing);
  EXPECT_EQ(MusicLoad((dir.path() / "missing.mod").string()), 0);
  EXPECT_FALSE(ReadMusicStatus().playing);
  MusicPlay(1);
  EXPECT_FALSE(ReadMusicStatus().playing);
  EXPECT_EQ(ReadMusicStatus().load_result, 0);
}

// Each load stops the song and frees it while the device goes on asking for sound; the module
// loaded last plays once started.
TEST_F(MusicTest, AModuleLoadedWhileAnotherPlaysTakesOverOnceStarted) {
  DiskAudio audio;
  audio.Start(mod::BeepSong(), 1);
  for (int i = 0; i < 6; ++i) {
    const uint64_t need = ReadMusicStatus().frames_played + 4096;
    ASSERT_TRUE(WaitFor([&] { return ReadMusicStatus().frames_played >= need; }));
    const std::vector<uint8_t> song = i % 2 == 1 ? mod::ToneSong() : mod::BeepSong();
    ASSERT_EQ(MusicLoad(Put(audio.dir(), "next.mod", song)), 4);
    EXPECT_FALSE(ReadMusicStatus().playing);
    MusicPlay(1);
    EXPECT_TRUE(ReadMusicStatus().playing);
  }
  const Pcm pcm = audio.Record(0.5);  // the last is the steady tone
  EXPECT_GT(pcm.Rms(0.1, 0.5), 500);
}

TEST_F(MusicTest, TheNameIsFoundInTheCurrentDirectoryWhateverItsCase) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  TempDir dir;  // the current directory while it lives
  MusicInit(0, 0, 0, 0);

  Put(dir, "MUSIC.zav", mod::ToneSong());
  EXPECT_EQ(MusicLoad("Music.ZAV"), 4);
  // The exact name wins over one that differs in case.
  Put(dir, "music.zav", {'n', 'o', 'p', 'e'});
  Put(dir, "Music.ZAV", FixtureBytes("sig_8CHN.mod"));  // 8 channels, to tell them apart
  EXPECT_EQ(MusicLoad("Music.ZAV"), 8);
  EXPECT_EQ(MusicLoad("MUSIC.ZAV"), 4) << "the first in byte order: MUSIC.zav";
  EXPECT_EQ(MusicLoad("musix.zav"), 0);

  // At most 127 characters of the name count.
  const std::string long_name(127, 'L');
  Put(dir, long_name, mod::ToneSong());
  EXPECT_EQ(MusicLoad(long_name + "-and-more"), 4);
}

TEST_F(MusicTest, WithoutADeviceNothingLoadsOrPlays) {
  TempDir dir;
  const std::string path = Put(dir, "a.mod", mod::ToneSong());
  EXPECT_EQ(MusicLoad(path), 0);
  MusicSetVolume(10);
  MusicPlay(1);
  const MusicStatus s = ReadMusicStatus();
  EXPECT_EQ(s.device, 0);
  EXPECT_EQ(s.load_result, 0);
  EXPECT_FALSE(s.output_open);
  EXPECT_FALSE(s.playing);
}

// --- devices ----------------------------------------------------------------------------------

TEST_F(MusicTest, DevicesOneToThreeOpenTheOutputAndOthersLeaveTheKitOff) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  struct Case {
    uint16_t asked;
    uint16_t device;
  };
  for (const Case c :
       {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{4, 0}, Case{0xFFFF, 0}}) {
    runtime.exit_hooks.clear();
    MusicInit(c.asked, 0x220, 7, 1);
    EXPECT_EQ(MusicDevice(), c.device) << c.asked;
    EXPECT_TRUE(WaitFor([] { return !ReadMusicStatus().output_opening; })) << c.asked;
    EXPECT_EQ(ReadMusicStatus().output_open, c.device != 0) << c.asked;
    EXPECT_EQ(runtime.exit_hooks.size(), c.device != 0 ? 1u : 0u) << c.asked;
    MusicShutdown();
  }
}

// The kit goes on as with a card (the output opens in the background); the output then fails
// to open and the run stays silent.
TEST_F(MusicTest, WithNoSoundOutputNothingIsPrintedAndNothingPlays) {
  TempDir dir;
  const std::string path = Put(dir, "Music.ZAV", mod::MusicZavBytes());
  // A driver that does not exist, and this machine's own default (here: ALSA with no card).
  for (const char* driver : {"no-such-driver", static_cast<const char*>(nullptr)}) {
    ScopedEnv env("SDL_AUDIODRIVER", driver);
    runtime.exit_hooks.clear();
    const size_t threads = ThreadIds().size();
    CapturedOutput out;
    MusicInit(0, 0, 0, 0);
    MusicLoad(path);
    MusicSetVolume(100);
    MusicPlay(1);
    EXPECT_TRUE(WaitFor([] { return !ReadMusicStatus().output_opening; }));
    const MusicStatus s = ReadMusicStatus();
    MusicShutdown();
    const std::string printed = out.Finish();
    EXPECT_EQ(printed, "") << (driver ? driver : "default");
    if (driver == nullptr && s.output_open) continue;  // this machine has a sound card after all
    EXPECT_EQ(s.device, 1) << (driver ? driver : "default");
    EXPECT_FALSE(s.output_open);
    EXPECT_FALSE(s.playing) << "a song waiting for a device that will not open does not play";
    EXPECT_EQ(s.frames_played, 0u);
    EXPECT_EQ(MusicDevice(), 0);
    // A thread of an earlier run may still have been ending when counted.
    EXPECT_TRUE(WaitFor([&] { return ThreadIds().size() <= threads; }));
  }
}

// A sound output that stalls, played by SDL's disk driver into a pipe: one nobody opens for
// reading (the open does not return until someone does), or one nobody reads any more (every
// write waits).
TEST_F(MusicTest, AnOutputThatStallsIsGivenUpAndNeverWaitedForAgain) {
  TempDir dir;
  const std::string path = Put(dir, "Music.ZAV", mod::MusicZavBytes());
  const std::string fifo = (dir.path() / "stalled.pcm").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ScopedEnv driver("SDL_AUDIODRIVER", "disk"), file("SDL_DISKAUDIOFILE", fifo.c_str());
  ScopedEnv delay("SDL_DISKAUDIODELAY", "0");

  // Stalled at the open: the kit goes on at once, as with a card, while the open still waits
  // (it cannot end before the pipe has a reader); the song is loaded and started.
  runtime.exit_hooks.clear();
  MusicInit(0, 0, 0, 0);
  EXPECT_EQ(MusicDevice(), 1);
  EXPECT_FALSE(ReadMusicStatus().output_open);
  EXPECT_EQ(runtime.exit_hooks.size(), 1u);
  EXPECT_GT(MusicLoad(path), 0);
  MusicSetVolume(100);
  MusicPlay(1);
  // Past the open's deadline the output is given up: nothing ever played, and the shutdown
  // does not wait for it.
  EXPECT_TRUE(WaitFor([] { return !ReadMusicStatus().output_opening; }));
  EXPECT_FALSE(ReadMusicStatus().output_open);
  EXPECT_EQ(ReadMusicStatus().frames_played, 0u);
  MusicShutdown();
  EXPECT_TRUE(AudioOutput::AnyLeftBehind());
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // the open goes through at last
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(WaitFor([] { return !AudioOutput::AnyLeftBehind(); }));  // and it closes at once
  ::close(reader);

  // Stalled while playing: the reader stops reading, the pipe fills, the device's writes wait.
  reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  MusicInit(0, 0, 0, 0);
  ASSERT_EQ(MusicDevice(), 1);
  MusicLoad(path);
  MusicSetVolume(100);
  MusicPlay(1);
  const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
  EXPECT_TRUE(WaitFor([&] {
    int pending = 0;
    return ::ioctl(reader, FIONREAD, &pending) == 0 && pending >= capacity;
  }));
  MusicShutdown();  // returns, though the device is stuck in a write
  EXPECT_TRUE(AudioOutput::AnyLeftBehind());
  char drain[65536];
  EXPECT_TRUE(WaitFor([&] {
    while (::read(reader, drain, sizeof drain) > 0) {
    }
    return !AudioOutput::AnyLeftBehind();
  }));
  ::close(reader);
}

// An output that opens after the song was started plays it from its start, at the device's
// rate, from the first buffer the device asks for.
TEST_F(MusicTest, ASongStartedBeforeTheOutputOpensPlaysFromItsStart) {
  TempDir dir;
  const std::string fifo = (dir.path() / "late.pcm").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ScopedEnv driver("SDL_AUDIODRIVER", "disk"), file("SDL_DISKAUDIOFILE", fifo.c_str());
  ScopedEnv delay("SDL_DISKAUDIODELAY", "0");
  MusicInit(0, 0, 0, 0);
  ASSERT_EQ(MusicLoad(Put(dir, "m.mod", mod::BeepSong())), 4);
  MusicPlay(1);
  EXPECT_TRUE(ReadMusicStatus().playing);
  EXPECT_FALSE(ReadMusicStatus().output_open);  // no reader yet: the open cannot have ended
  if (!ReadMusicStatus().output_opening) GTEST_SKIP() << "this machine took the whole deadline";
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::vector<int16_t> pcm;
  char buf[65536];
  ASSERT_TRUE(WaitFor([&] {
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) {
      pcm.insert(pcm.end(), reinterpret_cast<int16_t*>(buf), reinterpret_cast<int16_t*>(buf + n));
    }
    const MusicStatus s = ReadMusicStatus();
    return s.frames_played >= 8192 || (!s.output_opening && !s.output_open);
  }));
  if (!ReadMusicStatus().output_open) GTEST_SKIP() << "this machine took the whole deadline";
  const MusicStatus s = ReadMusicStatus();
  EXPECT_EQ(s.play_started_at, 0u);
  EXPECT_TRUE(s.playing);
  EXPECT_TRUE(std::any_of(pcm.begin(), pcm.end(), [](int16_t v) { return v != 0; }));
  MusicShutdown();
  ::close(reader);
}

// The environment is changed only while no other thread could be reading it.
TEST(LibraryEnvironment, SetAloneAtTheStartAndNeverBesideAnotherThread) {
  EXPECT_TRUE(kLibraryEnvironmentSet);
  EXPECT_NE(std::getenv("PIPEWIRE_DEBUG"), nullptr);
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread other([&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
  });
  EXPECT_FALSE(AudioOutput::SetLibraryEnvironment());
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_one();
  other.join();
}

TEST_F(MusicTest, SignalsStayWithTheMainThread) {
  DiskAudio audio;
  struct sigaction mine {};
  mine.sa_handler = [](int) {};
  struct sigaction old_int, old_term;
  ASSERT_EQ(::sigaction(SIGINT, &mine, &old_int), 0);
  ASSERT_EQ(::sigaction(SIGTERM, &mine, &old_term), 0);
  sigset_t mask_before, mask_after;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);
  const std::vector<int> before = ThreadIds();

  MusicInit(0, 0, 0, 0);
  ASSERT_EQ(MusicDevice(), 1);
  ASSERT_TRUE(WaitFor([] { return ReadMusicStatus().output_open; }));  // SDL's threads too

  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, mine.sa_handler) << "SDL took SIGINT";
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, mine.sa_handler) << "SDL took SIGTERM";
  pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
  for (int sig = 1; sig < 32; ++sig) {
    EXPECT_EQ(sigismember(&mask_before, sig), sigismember(&mask_after, sig)) << sig;
  }
  int new_threads = 0;
  for (int tid : ThreadIds()) {
    if (std::find(before.begin(), before.end(), tid) != before.end()) continue;
    ++new_threads;
    const uint64_t blocked = BlockedSignals(tid);
    for (int sig :
         {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH, SIGPIPE, SIGCHLD}) {
      EXPECT_TRUE(blocked & (1ull << (sig - 1))) << "thread " << tid << " takes signal " << sig;
    }
  }
  EXPECT_GE(new_threads, 1) << "no audio thread";
  MusicShutdown();
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGTERM, &old_term, nullptr);
}

// --- the sound --------------------------------------------------------------------------------

TEST_F(MusicTest, OurModulePlays) {
  DiskAudio audio;
  const Pcm pcm = audio.Play(mod::MusicZavBytes(), 1, 2.0);
  EXPECT_GT(pcm.Rms(0, 1), 500);
  EXPECT_GT(pcm.Rms(1, 2), 500);
}

TEST_F(MusicTest, TheSongRepeatsWithFlagOneAndEndsInSilenceWithZero) {
  // A 0.1 s beep at the start of a 0.96 s song.
  const double song = 8 * mod::kRowSeconds;
  {
    DiskAudio audio;
    const Pcm pcm = audio.Play(mod::BeepSong(), 1, 3.5 * song);
    for (int pass = 0; pass < 4; ++pass) {
      EXPECT_GT(pcm.Peak(pass * song, pass * song + 0.08), 1000) << "pass " << pass;
      EXPECT_EQ(pcm.Peak(pass * song + 0.2, pass * song + 0.9), 0) << "pass " << pass;
    }
  }
  {
    DiskAudio audio;
    const Pcm pcm = audio.Play(mod::BeepSong(), 0x0100, 3 * song);  // only the low byte counts
    EXPECT_GT(pcm.Peak(0, 0.08), 1000);
    EXPECT_EQ(pcm.Peak(0.2, 3 * song), 0);
    EXPECT_EQ(pcm.frames(), pcm.At(3 * song));  // the output ran on, silent
  }
}

TEST_F(MusicTest, TheRepeatGoesOnFromTheRestartPosition) {
  // Position 0 loud, then quiet positions 1 and 2, and 2 jumps back to 1.
  DiskAudio audio;
  const Pcm pcm = audio.Play(mod::RestartSong(), 1, 4.0);
  const int loud = pcm.Peak(0.05, 0.4);
  ASSERT_GT(loud, 4000);
  for (double t = 0.6; t < 3.8; t += 0.24) {
    const int peak = pcm.Peak(t, t + 0.24);
    EXPECT_GT(peak, loud / 8) << "at " << t << " s";
    EXPECT_LT(peak, loud / 2) << "at " << t << " s: position 0 came back";
  }
}

TEST_F(MusicTest, PlayingAgainStartsFromTheFirstPosition) {
  DiskAudio audio;
  audio.Start(mod::RestartSong(), 1);  // loud only in position 0
  const uint64_t later = ReadMusicStatus().play_started_at + kRate;
  ASSERT_TRUE(WaitFor([&] { return ReadMusicStatus().frames_played >= later; }));
  MusicPlay(1);
  const Pcm pcm = audio.Record(0.8);
  EXPECT_GT(pcm.Peak(0.05, 0.4), 3 * pcm.Peak(0.55, 0.8));  // 64 against 16
}

TEST_F(MusicTest, BackAtTheTopTheSongStartsAgainAtSpeedSix) {
  // Row 1 sets speed 3; a pass that kept it would put its second click 120 ms after the first.
  DiskAudio audio;
  const Pcm pcm = audio.Play(mod::SpeedSong(), 1, 4 * mod::kSpeedSongPass + 0.1);
  const std::vector<double> onsets = pcm.Onsets(2000);
  ASSERT_GE(onsets.size(), 8u);
  for (int pass = 0; pass < 4; ++pass) {
    const double start = pass * mod::kSpeedSongPass;
    EXPECT_NEAR(onsets[2 * pass], start, 0.003) << "pass " << pass;
    EXPECT_NEAR(onsets[2 * pass + 1], start + mod::kSpeedSongClickGap, 0.003) << "pass " << pass;
  }
}

TEST_F(MusicTest, VolumeAboveSixtyFourIsSixtyFourAndLowerIsQuieter) {
  Pcm at64, at100, at32;
  {
    DiskAudio audio;
    at64 = audio.Play(mod::ToneSong(), 1, 1.0, 64);
  }
  {
    DiskAudio audio;
    at100 = audio.Play(mod::ToneSong(), 1, 1.0, 100);
  }
  {
    DiskAudio audio;
    at32 = audio.Play(mod::ToneSong(), 1, 1.0, 32);
  }
  ASSERT_GT(at64.Rms(0.1, 0.9), 1000);
  EXPECT_EQ(at100.samples, at64.samples);
  EXPECT_NEAR(at32.Rms(0.1, 0.9) / at64.Rms(0.1, 0.9), 0.5, 0.02);
}

TEST_F(MusicTest, AModuleWithoutSignaturePlaysAsFifteenInstrumentsOnFourChannels) {
  DiskAudio audio;
  const Pcm pcm = audio.Play(FixtureBytes("fifteen.mod"), 1, 0.5);  // its note uses instrument 15
  EXPECT_EQ(audio.channels(), 4);
  EXPECT_GT(pcm.Rms(0.05, 0.45), 1000);
}

// --- the way out ------------------------------------------------------------------------------

TEST_F(MusicTest, EveryWayOutShutsTheMusicDownFirst) {
  struct Way {
    const char* name;
    int code;
    std::function<void()> leave;
  };
  const Way ways[] = {
      {"normal end", 0, [] { ExitProgram(0); }},
      {"Ctrl-Break", 255,
       [this] {
         device.Break(device.now_ms());
         GetKey();
       }},
      {"run-time error", 101,
       [] {
         RunError(101, {0x0001, 0x0002});
       }},
  };
  for (const Way& way : ways) {
    runtime.exiting = false;
    DiskAudio audio;
    const size_t threads = ThreadIds().size();
    bool open_when_older_hook_ran = true;
    AddExitHook([&] { open_when_older_hook_ran = ReadMusicStatus().output_open; });
    MusicInit(0, 0, 0, 0);
    ASSERT_EQ(MusicLoad(Put(audio.dir(), "m.mod", mod::BeepSong())), 4) << way.name;
    MusicPlay(1);
    const uint64_t need = ReadMusicStatus().frames_played + 4096;
    ASSERT_TRUE(WaitFor([&] { return ReadMusicStatus().frames_played >= need; }));
    ASSERT_GT(ThreadIds().size(), threads);

    EXPECT_EQ(ExitCodeOf(way.leave), way.code) << way.name;
    const MusicStatus s = ReadMusicStatus();
    EXPECT_EQ(s.device, 0) << way.name;
    EXPECT_FALSE(s.output_open) << way.name;
    EXPECT_EQ(s.load_result, 0) << way.name;
    EXPECT_FALSE(s.playing) << way.name;
    EXPECT_EQ(ThreadIds().size(), threads) << way.name << ": the audio thread is still there";
    EXPECT_FALSE(open_when_older_hook_ran) << way.name << ": the music's hook did not run first";
  }
}

TEST_F(MusicTest, ShutdownTwiceIsHarmless) {
  DiskAudio audio;
  MusicInit(0, 0, 0, 0);
  MusicShutdown();
  MusicShutdown();
  EXPECT_EQ(MusicDevice(), 0);
  EXPECT_EQ(MusicLoad(Put(audio.dir(), "m.mod", mod::BeepSong())), 0);
}

}  // namespace
}  // namespace appform
