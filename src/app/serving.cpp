// The run's setting: its environment, the spool, the log, the limits, the music.
#include "app/serving.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "pc/steady_clock.h"
#include "platform/process/host.h"
#include "platform/sound/audio_output.h"
#include "platform/sound/module_file.h"

namespace appform {
namespace {}  // namespace

void SettleEnvironment(const CommandLine& command) {
  // What libraries say is for the operator, never for a stranger's terminal, whatever the
  // environment the connection brought.
  if (command.door) ::unsetenv("APPFORM_DEBUG");
  AudioOutput::SetLibraryEnvironment();
}

bool RunSetting::Open(const CommandLine& command, std::string& error) {
  command_ = command;
  if (!command.spool.empty()) {
    std::string why;
    spool_ = SpoolRun::Open(command.spool, std::time(nullptr), why);
    if (!spool_) {
      error = "the spool '" + EscapeArgument(command.spool, 60) + "' " + why;
      return false;
    }
    // The group that reads the spool reads every file; nobody else does.
    files_ = std::make_unique<PosixFileSystem>(spool_->dir_fd(), 0640);
  } else {
    files_ = std::make_unique<PosixFileSystem>();
  }
  if (command.door || !command.log.empty()) {
    std::string why;
    log_ = OperatorLog::Open(command.log, why);
    if (!log_) {
      error = "the log '" + EscapeArgument(command.log, 60) + "' cannot be opened: " + why;
      spool_.reset();
      return false;
    }
  }
  // The module is looked for where the program stands, then where it is installed.
  if (MusicWanted(command, std::getenv("APPFORM_MUSIC"), std::getenv("SSH_CONNECTION"))) {
    music_ = std::make_unique<SdlMusicOutput>(ProgramModuleDirectories());
  }
  return true;
}

DisplayEnv RunSetting::DisplayEnvironment() const {
  DisplayEnv env = ReadDisplayEnv(command_.window);
  if (command_.door) {  // a window would open on a display that is not the applicant's
    env.window_flag = false;
    env.x_display = {};
    env.wayland_display = {};
    env.setting = "terminal";
  }
  return env;
}

ConsoleDevice& RunSetting::Limit(ConsoleDevice& display) {
  const RunLimits limits = LimitsOf(command_);
  if (limits.idle == 0 && limits.whole == 0) return display;
  LimitedDevice::Limits l;
  l.idle_ms = static_cast<uint64_t>(limits.idle) * 1000;
  l.whole_ms = static_cast<uint64_t>(limits.whole) * 1000;
  l.code = kExitTimedOut;
  limited_ = std::make_unique<LimitedDevice>(display, l, SteadyMs,
                                             [this](const std::string& why) { Notice(why); });
  // Door mode has the terminal alone, whose guard takes SIGALRM through the orderly exit.
  if (command_.door && limited_->alarm_ms() != 0) {
    itimerval timer{};
    timer.it_value.tv_sec = static_cast<time_t>(limited_->alarm_ms() / 1000);
    ::setitimer(ITIMER_REAL, &timer, nullptr);
  }
  return *limited_;
}

void RunSetting::Attach(Runtime& runtime) {
  runtime.app_file_written = [this](std::string_view name, int role, size_t bytes) {
    if (limited_) limited_->Done();
    const std::string path = spool_ ? spool_->path() + "/" + std::string(name) : std::string(name);
    if (log_) {
      log_->Line("application " + path + " role " + std::to_string(role) + " " +
                 std::to_string(bytes) + " bytes");
    }
  };
}

void RunSetting::Notice(const std::string& text) {
  if (text.empty()) return;
  AddNotice(text);
  if (log_) log_->Line("notice: " + text);
}

}  // namespace appform
