// Standard error is pointed at an unlinked temporary file for the whole run. A sanitizer's report
// lands there too: when one ends the process, everything caught is shown, the report last. What
// a handler may touch here is descriptors and lock-free flags.
#include "platform/process/stderr_catch.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/fd_io.h"
#include "pc/unique_fd.h"
#include "platform/process/host.h"

// The sanitizers' run time, when it is linked into the program (clang's way); null otherwise.
extern "C" {
__attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)(void));
}

#if defined(__SANITIZE_THREAD__)
#define APPFORM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define APPFORM_THREAD_SANITIZER 1
#endif
#endif
#if defined(APPFORM_THREAD_SANITIZER)
// ThreadSanitizer's hook for each report it prints. Unless told to halt, it lets the run go on
// and only changes the exit status at the very end, after the catch is gone: the report would
// stay in the catch file unseen.
extern "C" void __tsan_on_report(const void*) {
  appform::NoteSanitizerReport();
}
#endif

namespace appform {
namespace {

constexpr size_t kMaxShownBytes = 1 << 20;

struct Catch {
  std::atomic<bool> caught{false};
  std::atomic<bool> sanitizer_died{false};
  std::atomic<bool> sanitizer_reported{false};  // a report that let the run go on
  int err_fd = -1;
  UniqueFd real_stderr;
  UniqueFd caught_stderr;
  bool debug = false;
  bool hold_notices = false;
  std::vector<std::string> notices;
};
Catch g;

// What each sanitizer run time calls before it ends the process. GCC links each sanitizer as a
// shared library with a death callback of its own (ASan and UBSan side by side), so every one
// loaded is told.
using SetDeathCallback = void (*)(void (*)(void));
constexpr int kMaxSanitizers = 4;
SetDeathCallback g_sanitizers[kMaxSanitizers];
int g_sanitizer_count = 0;

void AddSanitizer(SetDeathCallback set) {
  if (set == nullptr) return;
  for (int i = 0; i < g_sanitizer_count; ++i) {
    if (g_sanitizers[i] == set) return;
  }
  if (g_sanitizer_count < kMaxSanitizers) g_sanitizers[g_sanitizer_count++] = set;
}

void FindSanitizers() {
  g_sanitizer_count = 0;
  AddSanitizer(__sanitizer_set_death_callback);
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        const char* name = info->dlpi_name;
        if (name == nullptr || std::strstr(name, "san.so") == nullptr) return 0;
        if (void* lib = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD)) {
          AddSanitizer(
              reinterpret_cast<SetDeathCallback>(::dlsym(lib, "__sanitizer_set_death_callback")));
          ::dlclose(lib);  // still loaded: the program needs it
        }
        return 0;
      },
      nullptr);
}

void SetSanitizerDeathCallback(void (*on_death)(void)) {
  for (int i = 0; i < g_sanitizer_count; ++i) g_sanitizers[i](on_death);
}

void OnSanitizerDeath() {
  g.sanitizer_died = true;
  EmergencyHandBack();
}

// Copies what a catch file holds to `to`. Async-signal-safe.
void ShowFile(int from, int to) {
  if (from < 0 || ::lseek(from, 0, SEEK_SET) != 0) return;
  char buf[4096];
  size_t total = 0;
  while (total < kMaxShownBytes) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!WriteFully(to, buf, static_cast<size_t>(n)).ok()) break;
    total += static_cast<size_t>(n);
  }
}

int OpenCatchFile() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == 0) dir = "/tmp";
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string path = std::string(dir) + "/appform-stderr-XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

bool DebugAsked() {
  const char* v = std::getenv("APPFORM_DEBUG");
  return v != nullptr && *v != 0 && std::strcmp(v, "0") != 0;
}

std::string NoticeLine(std::string_view text) {
  std::string line = program_invocation_short_name;
  line += ": ";
  line += text;
  line += '\n';
  return line;
}

void AddLine(std::string line) {
  if (!g.hold_notices) {
    WriteFully(STDERR_FILENO, line);
    return;
  }
  g.notices.push_back(std::move(line));
}

}  // namespace

void NoteSanitizerReport() {
  g.sanitizer_reported = true;
}

void CatchStderr(int err_fd) {
  g.err_fd = err_fd;
  g.debug = DebugAsked();
  if (err_fd < 0) return;
  if (::fcntl(err_fd, F_GETFD) < 0) {
    // Closed: hold it with /dev/null, so no descriptor of ours can land there and get the noise.
    UniqueFd null_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (null_fd.valid() && null_fd.get() != err_fd) ::dup2(null_fd.get(), err_fd);
    if (null_fd.get() == err_fd) null_fd.Release();
    return;
  }
  UniqueFd real(::fcntl(err_fd, F_DUPFD_CLOEXEC, 3));
  UniqueFd caught(real.valid() ? OpenCatchFile() : -1);
  if (!caught.valid()) return;
  ::dup2(caught.get(), err_fd);
  g.real_stderr = std::move(real);
  g.caught_stderr = std::move(caught);
  FindSanitizers();
  SetSanitizerDeathCallback(&OnSanitizerDeath);
  g.caught = true;
}

void PutBackStderr() {
  if (!g.caught.exchange(false)) return;
  if (g.real_stderr.valid()) {
    ::dup2(g.real_stderr.get(), g.err_fd);
    if (g.debug || g.sanitizer_died || g.sanitizer_reported) {
      ShowFile(g.caught_stderr.get(), g.err_fd);
    }
  }
  g.real_stderr.Reset();
  g.caught_stderr.Reset();
}

void StopCatchingStderr() {
  PutBackStderr();
  SetSanitizerDeathCallback(nullptr);
}

int ProgramErrorFd() {
  return g.caught && g.real_stderr.valid() ? g.real_stderr.get() : STDERR_FILENO;
}

void AddNotice(std::string_view text) {
  if (text.empty()) return;
  AddLine(NoticeLine(text));
}

void AddPlainNotice(std::string_view text) {
  if (text.empty()) return;
  AddLine(std::string(text) + "\n");
}

void HoldNotices(bool hold) {
  g.hold_notices = hold;
}

void WriteNotices() {
  std::vector<std::string> notices;
  notices.swap(g.notices);
  // Standard error is put back by now: the notices go where it really points.
  const int fd = g.err_fd >= 0 ? g.err_fd : STDERR_FILENO;
  for (const std::string& line : notices) WriteFully(fd, line);
}

}  // namespace appform
