// The orderly exit and the run-time error report.
#include "shell/runtime.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "pc/fd_io.h"
#include "shell/installed.h"

namespace appform {
namespace {

// Ends the program by unwinding: the first call runs the hooks, stores the code and report,
// releases the display, writes the report and throws ProgramExit. ExitProgram and RunError both
// come here and differ only in the report. A nested call from a hook finds the exit under way and
// only throws, which the catch here absorbs, so the first code and report stand.
[[noreturn]] void OrderlyExit(int code, std::optional<std::string> report) {
  Runtime& rt = TheRuntime();
  if (!rt.exiting) {
    rt.exiting = true;
    // A hook that itself ends the program must not stop the hooks after it, nor recurse.
    auto hooks = std::move(rt.exit_hooks);
    // A hook added while these run lands in the emptied list and is not run by this exit.
    rt.exit_hooks.clear();
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
      try {
        (*it)();
      } catch (const ProgramExit&) {
      }
    }
    rt.exit_code = code;
    // Stored before the release, because the session's release function reads the report to show
    // it.
    rt.report = std::move(report);
    if (rt.release_display) {
      // Moved out first, so the function object outlives its own call and runs once.
      auto release = std::move(rt.release_display);
      rt.release_display = nullptr;
      try {
        release();
      } catch (const ProgramExit&) {
      }
    }
    if (rt.report) {
      if (rt.report_out) {
        rt.report_out(*rt.report);
      } else {
        WriteFully(STDOUT_FILENO, *rt.report);  // nobody left to tell if it fails
      }
    }
  }
  throw ProgramExit{code};
}

}  // namespace

Runtime* InstallRuntime(Runtime* runtime) {
  return Installed<Runtime>::Install(runtime);
}

Runtime& TheRuntime() {
  return Installed<Runtime>::Get();
}

FileSystem& DosFiles() {
  FileSystem* files = TheRuntime().files;
  Check(files != nullptr, "the file system is used before it is handed to the run time");
  return *files;
}

void AddExitHook(std::function<void()> hook) {
  TheRuntime().exit_hooks.push_back(std::move(hook));
}

void ExitProgram(int code) {
  OrderlyExit(code, std::nullopt);
}

void RunError(int error, ErrorLocation where) {
  OrderlyExit(error, RuntimeErrorReport(error, where));
}

std::string RuntimeErrorReport(int error, ErrorLocation where) {
  char buf[64];
  // The report shows only the low byte of the error, while the exit code keeps the whole value.
  // Error 3 at segment 0x12, offset 0xAB reads "Runtime error 003 at 0012:00AB."
  std::snprintf(buf, sizeof buf, "Runtime error %03d at %04X:%04X.\r\n", error & 0xFF,
                where.segment, where.offset);
  return buf;
}

int DosErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL:
    case EILSEQ:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ETXTBSY:
    case EBUSY:
      return kDosAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDosDiskFull;
    case EROFS:
      return kDosCritical + kCriticalWriteProtect;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return kDosCritical + kCriticalNotReady;
    case EIO:
      return kDosCritical + kCriticalWriteFault;
    default:
      // Any other value, 0 included, gives 150 + 12 = 162, so call this only after a failure.
      return kDosCritical + kCriticalGeneralFailure;
  }
}

}  // namespace appform
