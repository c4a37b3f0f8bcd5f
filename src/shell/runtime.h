// The run time: the orderly exit that every way out of the program takes (exit hooks, the
// display handed back, the run-time error report, the exit code), and DOS error numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/file_system.h"

namespace appform {

// Thrown by the orderly exit once its work is done; `main` (or a test) catches it and ends with
// the code. Nothing else may catch it.
struct ProgramExit {
  int code;
};

// Where the report's "XXXX:XXXX" points: which operation failed.
struct ErrorLocation {
  uint16_t segment;
  uint16_t offset;
};

struct Runtime {
  static constexpr const char* kUsedBeforeInstalled = "the run time is used before it is installed";

  // The disk, as DOS reached it: the file operations below act on it.
  FileSystem* files = nullptr;
  // Told when the application file is in place: its name, the role, its size in bytes.
  std::function<void(std::string_view name, int role, size_t bytes)> app_file_written;
  // Newest last; the orderly exit runs them newest first.
  std::vector<std::function<void()>> exit_hooks;
  // Hands the display back (presents the last frame first). Set by console start-up.
  std::function<void()> release_display;
  // Once the orderly exit has begun: its code, and the report it writes (if any).
  int exit_code = 0;
  std::optional<std::string> report;
  // Where the run-time error report goes; standard output unless a test catches it.
  std::function<void(const std::string&)> report_out;
  bool exiting = false;
};

// Installs the run time that the operations below use (nullptr uninstalls). Returns the old one.
Runtime* InstallRuntime(Runtime* runtime);
Runtime& TheRuntime();

// Puts a hook at the head of the exit chain: it runs before every hook added earlier.
void AddExitHook(std::function<void()> hook);

// The orderly exit: hooks newest first, the display handed back, then the code.
[[noreturn]] void ExitProgram(int code);
// The orderly exit after a failed file operation: as ExitProgram(error), with the report
// "Runtime error NNN at XXXX:XXXX." written once the display is handed back.
[[noreturn]] void RunError(int error, ErrorLocation where);

// The report's exact text, line end included.
std::string RuntimeErrorReport(int error, ErrorLocation where);

// The disk the DOS file services act on: the run time's file system. Its operations return 0
// or the system's error number; the caller decides what a failure means.
FileSystem& DosFiles();

// The DOS error number for a failed file operation's errno.
int DosErrorFromErrno(int err);

// DOS error numbers this program reports.
inline constexpr int kDosPathNotFound = 3;
inline constexpr int kDosTooManyOpenFiles = 4;
inline constexpr int kDosAccessDenied = 5;
inline constexpr int kDosDiskFull = 101;  // a write stored fewer bytes than asked
inline constexpr int kDosCritical = 150;  // plus the critical-error code
inline constexpr int kCriticalWriteProtect = 0;
inline constexpr int kCriticalNotReady = 2;
inline constexpr int kCriticalWriteFault = 10;
inline constexpr int kCriticalGeneralFailure = 12;

}  // namespace appform
