// The module file on POSIX: the case-blind look-up, the search of the program's data
// directories, and a bounded, non-blocking read of regular files only.
#include "platform/sound/module_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "pc/unique_fd.h"

// The build's settings (cmake/install.cmake); a build without them searches the current
// directory only.
#ifndef APPFORM_DATA_FROM_BIN
#define APPFORM_DATA_FROM_BIN ""
#endif
#ifndef APPFORM_BUILD_DIR
#define APPFORM_BUILD_DIR ""
#endif
#ifndef APPFORM_BUILD_ASSETS_DIR
#define APPFORM_BUILD_ASSETS_DIR ""
#endif

namespace appform {
namespace {

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// stat, not open: looking at a FIFO or a device this way has no effect on it.
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string WithoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

}  // namespace

std::string FindFileIgnoringCase(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return {};
  const std::string exact(name);
  if (IsRegularFile(exact)) return exact;

  const size_t slash = name.rfind('/');
  const std::string dir =
      slash == std::string_view::npos ? "." : std::string(name.substr(0, slash + 1));
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (base.empty()) return {};
  const std::string prefix = slash == std::string_view::npos ? "" : dir;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return {};
  std::string best;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view entry = e->d_name;
    if (!SameIgnoringCase(entry, base) || (!best.empty() && entry >= best)) continue;
    if (IsRegularFile(prefix + std::string(entry))) best = entry;
  }
  ::closedir(d);
  if (best.empty()) return {};
  return prefix + best;
}

std::vector<std::string> ModuleDirectoriesFor(std::string_view exe, std::string_view data_from_bin,
                                              std::string_view build_dir,
                                              std::string_view build_assets) {
  std::vector<std::string> out;
  const size_t slash = exe.rfind('/');
  if (exe.empty() || exe.front() != '/' || slash == std::string_view::npos) return out;
  const std::string exe_dir = slash == 0 ? "/" : std::string(exe.substr(0, slash));
  if (!data_from_bin.empty()) {
    out.push_back(
        (std::filesystem::path(exe_dir) / std::string(data_from_bin)).lexically_normal().string());
    out.back() = WithoutTrailingSlashes(out.back());
  }
  if (!build_dir.empty() && !build_assets.empty() && WithoutTrailingSlashes(build_dir) == exe_dir) {
    out.push_back(WithoutTrailingSlashes(build_assets));
  }
  return out;
}

std::vector<std::string> ProgramModuleDirectories() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  // The build folder as the kernel names the executable's directory: symbolic links resolved.
  std::string build_dir;
  if (char* real = ::realpath(APPFORM_BUILD_DIR, nullptr)) {
    build_dir = real;
    ::free(real);
  }
  return ModuleDirectoriesFor(std::string_view(exe, size_t(n)), APPFORM_DATA_FROM_BIN, build_dir,
                              APPFORM_BUILD_ASSETS_DIR);
}

bool ReadModuleFile(std::string_view name, std::vector<uint8_t>& bytes,
                    const std::vector<std::string>& directories) {
  bytes.clear();
  std::string path = FindFileIgnoringCase(name);
  if (path.empty() && !name.empty() && name.find('/') == std::string_view::npos) {
    for (const std::string& dir : directories) {
      path = FindFileIgnoringCase(dir + "/" + std::string(name));
      if (!path.empty()) break;
    }
  }
  if (path.empty()) return false;
  // O_NONBLOCK: should the regular file found be swapped for a FIFO before the open, it must
  // not hold the program up; the fstat below then refuses it.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file) return false;
  const int fd = file.get();
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            uint64_t(st.st_size) <= kMaxModuleFileBytes;
  if (ok) {
    bytes.resize(size_t(st.st_size));
    size_t done = 0;
    bool failed = false;
    while (done < bytes.size()) {
      const ssize_t r = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) failed = true;
      if (r <= 0) break;  // a file that shrank meanwhile is taken as it is now
      done += size_t(r);
    }
    ok = !failed && done > 0;
    bytes.resize(done);
  }
  if (!ok) bytes.clear();
  return ok;
}

}  // namespace appform
