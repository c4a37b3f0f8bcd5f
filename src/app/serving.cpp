// The run's setting: its environment, the log, the limits, the spool, the music; and what the
// log is told of each run that stores nothing.
#include "app/serving.h"

#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "pc/steady_clock.h"
#include "platform/process/host.h"
#include "platform/sound/audio_output.h"
#include "platform/sound/module_file.h"

namespace appform {

// The disk as the run's file services reach it, with the last failure kept for the log (the one
// that ended the run; one retried before it does not count): what was being done, to which
// name, and the system's words.
class RunSetting::NotedFiles final : public FileSystem {
 public:
  explicit NotedFiles(FileSystem& files) : files_(files) {}
  const std::string& failure() const { return failure_; }

  int Inspect(std::string_view name, FileFacts& facts) override {
    return Note("looking at " + Quoted(name), files_.Inspect(name, facts));
  }
  int CreateNew(std::string_view name, int& handle) override {
    return Note("creating " + Quoted(name), files_.CreateNew(name, handle));
  }
  int TakeAttributes(int handle, std::string_view name) override {
    // A file that cannot take them is written in place instead: not a failure of the run's.
    return files_.TakeAttributes(handle, name);
  }
  int OpenExisting(std::string_view name, int& handle) override {
    return Note("opening " + Quoted(name), files_.OpenExisting(name, handle));
  }
  int Truncate(int handle) override {
    return Note("emptying the application file", files_.Truncate(handle));
  }
  int Write(int handle, const void* data, size_t n, size_t& written) override {
    const int err = files_.Write(handle, data, n, written);
    if (err == 0 && written == 0 && n != 0) {
      failure_ = "writing the application file stored nothing (the disk takes no more)";
    }
    return Note("writing the application file", err);
  }
  int Sync(int handle) override {
    return Note("putting the application file on the disk", files_.Sync(handle));
  }
  int Close(int handle) override {
    return Note("closing the application file", files_.Close(handle));
  }
  int Rename(std::string_view from, std::string_view to) override {
    return Note("naming the application file " + Quoted(to), files_.Rename(from, to));
  }
  int Remove(std::string_view name) override { return files_.Remove(name); }

 private:
  static std::string Quoted(std::string_view name) { return "'" + EscapeArgument(name, 60) + "'"; }
  int Note(const std::string& doing, int err) {
    if (err != 0) failure_ = doing + " failed: " + std::strerror(err);
    return err;
  }
  FileSystem& files_;
  std::string failure_;
};

namespace {

// What the applicant at the door is told instead of the operator's details.
constexpr const char* kBusyLine = "The form is busy; please try again in a few minutes.";

std::string CannotTakeLine(int code) {
  return "The form cannot take applications right now (error " + std::to_string(code) + ").";
}

// Why a run with this exit code ended, as far as the code says.
std::string EndReason(int code) {
  switch (code) {
    case 0:
      return "the applicant chose Quit";
    case 255:
      return "Ctrl-C";
    case 128 + SIGHUP:
      return "the terminal hung up (SIGHUP)";
    default:
      break;
  }
  if (code > 128 && code < 128 + 65) {
    const int sig = code - 128;
    const char* name = sigabbrev_np(sig);
    return std::string("ended by ") + (name != nullptr ? "SIG" + std::string(name) : "a signal");
  }
  return "run-time error " + std::to_string(code);
}

}  // namespace

void SettleEnvironment(const CommandLine& command) {
  // What libraries say is for the operator, never for a stranger's terminal, whatever the
  // environment the connection brought.
  if (command.door) ::unsetenv("APPFORM_DEBUG");
  AudioOutput::SetLibraryEnvironment();
}

RunSetting::RunSetting() = default;
RunSetting::~RunSetting() = default;

int RunSetting::Refuse(int code, const std::string& line, bool plain, const std::string& logged) {
  if (plain) {
    AddPlainNotice(line);
  } else {
    AddNotice(line);
  }
  if (log_ && !logged.empty()) log_->Line(logged);
  return code;
}

int RunSetting::Open(const CommandLine& command) {
  command_ = command;
  const bool door = command.door;
  if (door) {
    // The answers are in this process's memory: no other process of the same user (another
    // applicant's, on the same account) may read it or attach to it.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  }
  const RunLimits limits = LimitsOf(command);
  const bool counted = command.max_sessions > 0 || command.max_per_address > 0;
  if (counted && command.spool.empty()) {
    return Refuse(kExitBadCommandLine,
                  "--max-sessions and --max-per-address count the sessions of a spool: give "
                  "--spool DIR",
                  false, {});
  }
  // The log first: whatever follows, and fails, is told there.
  if (door || !command.log.empty()) {
    std::string why;
    log_ = OperatorLog::Open(command.log, why);
    if (!log_) {
      if (command.log.empty()) {
        return Refuse(kExitBadCommandLine,
                      "the door has no log to write to (" + why + "); give --log FILE", false, {});
      }
      return Refuse(kExitBadCommandLine,
                    "the log '" + EscapeArgument(command.log, 60) + "' cannot be opened: " + why,
                    false, {});
    }
  }
  if (!command.spool.empty()) {
    const std::string shown = "the spool '" + EscapeArgument(command.spool, 60) + "' ";
    // A failure of the spool is the operator's: the applicant at the door is shown no path.
    auto fail = [&](const SpoolError& e) {
      if (!door)
        return Refuse(kExitBadCommandLine, shown + e.why, false, "notice: " + shown + e.why);
      const int code =
          e.err != 0 ? DosErrorFromErrno(e.err) : kDosCritical + kCriticalGeneralFailure;
      return Refuse(
          code, CannotTakeLine(code), true,
          "a run could not start: " + shown + e.why + " (error " + std::to_string(code) + ")");
    };
    SpoolError error;
    spool_ = Spool::Open(command.spool, error);
    if (!spool_) return fail(error);
    if (const int code = Admit(limits); code != 0) return code;
    run_ = SpoolRun::Open(*spool_, std::time(nullptr), error);
    if (!run_) return fail(error);
    // The group that reads the spool reads every file; nobody else does.
    posix_ = std::make_unique<PosixFileSystem>(run_->dir_fd(), 0640);
  } else {
    if (const int code = Admit(limits); code != 0) return code;
    posix_ = std::make_unique<PosixFileSystem>();
  }
  files_ = std::make_unique<NotedFiles>(*posix_);
  // The module is looked for where the program stands, then where it is installed.
  if (MusicWanted(command, std::getenv("APPFORM_MUSIC"), std::getenv("SSH_CONNECTION"))) {
    music_ = std::make_unique<SdlMusicOutput>(ProgramModuleDirectories());
  }
  return 0;
}

int RunSetting::Admit(const RunLimits& limits) {
  // The disk first: a disk too full for a run is too full for a slot's line too.
  const std::string where =
      spool_ ? "the spool's file system" : "the current directory's file system";
  if (limits.min_free_mb > 0) {
    Spool::Free free;
    bool known = false;
    if (spool_) {
      known = spool_->FreeSpace(free);
    } else {
      struct statvfs vfs;
      if (::statvfs(".", &vfs) == 0) {
        free.bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        free.inodes_counted = vfs.f_files != 0;
        free.inodes = vfs.f_favail;
        known = true;
      }
    }
    const uint64_t need = static_cast<uint64_t>(limits.min_free_mb) * 1024 * 1024;
    // A disk whose space cannot be asked for is left to the file's own write to judge.
    if (known && free.bytes < need) {
      return Refuse(kExitBusy, kBusyLine, true,
                    "refused a session: " + where + " has " +
                        std::to_string(free.bytes / (1024 * 1024)) + " MB free (--min-free " +
                        std::to_string(limits.min_free_mb) + ")");
    }
    if (known && free.inodes_counted && free.inodes < static_cast<uint64_t>(kMinFreeInodes)) {
      return Refuse(kExitBusy, kBusyLine, true,
                    "refused a session: " + where + " has " + std::to_string(free.inodes) +
                        " inodes free (fewer than " + std::to_string(kMinFreeInodes) + ")");
    }
  }
  if (spool_ && (limits.sessions > 0 || limits.per_address > 0)) {
    const std::string address = SessionSlots::ClientAddress(std::getenv("SSH_CONNECTION"));
    SessionSlots::Outcome outcome;
    slot_ = SessionSlots::Take(spool_->fd(), limits.sessions, limits.per_address, address, outcome);
    switch (outcome.kind) {
      case SessionSlots::Outcome::kTaken:
        break;
      case SessionSlots::Outcome::kFull:
        return Refuse(kExitBusy, kBusyLine, true,
                      "refused a session: " + std::to_string(outcome.running) +
                          " sessions are running (--max-sessions " +
                          std::to_string(limits.sessions) + ")");
      case SessionSlots::Outcome::kAddressFull:
        return Refuse(kExitBusy, kBusyLine, true,
                      "refused a session: " + std::to_string(outcome.from_address) +
                          " sessions from " + address + " are running (--max-per-address " +
                          std::to_string(limits.per_address) + ")");
      case SessionSlots::Outcome::kFailed: {
        const std::string why =
            "the spool '" + EscapeArgument(command_.spool, 60) + "' " + outcome.why;
        if (!command_.door) return Refuse(kExitBadCommandLine, why, false, "notice: " + why);
        const int code = DosErrorFromErrno(outcome.err);
        return Refuse(code, CannotTakeLine(code), true,
                      "a run could not start: " + why + " (error " + std::to_string(code) + ")");
      }
    }
  }
  return 0;
}

FileSystem& RunSetting::files() {
  return *files_;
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
  limited_ = std::make_unique<LimitedDevice>(display, l, SteadyMs, [this](const std::string& why) {
    Notice(why);
    told_end_ = true;
  });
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
    stored_ = true;
    if (limited_) limited_->Done();
    const std::string path = run_ ? run_->path() + "/" + std::string(name) : std::string(name);
    if (log_) {
      log_->Line("application " + path + " role " + std::to_string(role) + " " +
                 std::to_string(bytes) + " bytes");
    }
  };
}

void RunSetting::Notice(const std::string& text) {
  if (text.empty()) return;
  AddNotice(text);
  if (log_) log_->Line("notice: " + text + (run_ ? " (run " + run_->path() + ")" : ""));
}

int RunSetting::DisplayFailed(const std::string& error) {
  AddNotice(error);
  if (log_) {
    log_->Line((run_ ? "run " + run_->path() : std::string("a run")) +
               " ended without an application: " + error + " (exit status 1)");
  }
  told_end_ = true;
  return 1;
}

void RunSetting::Ended(int code) {
  if (stored_ || !log_) return;
  // A limit's notice has said it, with the run's directory.
  if (told_end_) return;
  std::string reason = files_ && !files_->failure().empty() ? files_->failure() : EndReason(code);
  log_->Line((run_ ? "run " + run_->path() : std::string("a run")) +
             " ended without an application: " + reason + " (exit status " + std::to_string(code) +
             ")");
}

}  // namespace appform
