// The module file on POSIX: the case-blind look-up and a bounded, non-blocking read.
#include "platform/module_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace appform {
namespace {

// Finds a file by name whatever the case of its ASCII letters and loads it into a byte vector. The
// reader resolves the name through the look-up, opens the path it gets, and sizes the buffer only
// after checking the open descriptor. A failed look-up is an empty string, a failed read false
// with the vector empty.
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

}  // namespace

std::string FindFileIgnoringCase(std::string_view name) {
  // An embedded NUL would cut the name short at c_str(), so another file could match.
  if (name.empty() || name.find('\0') != std::string_view::npos) return {};
  const std::string exact(name);
  struct stat st;
  if (::stat(exact.c_str(), &st) == 0) return exact;

  const size_t slash = name.rfind('/');
  // The slash stays on, so "/SONG" searches "/" and dir + best needs no separator.
  const std::string dir =
      slash == std::string_view::npos ? "." : std::string(name.substr(0, slash + 1));
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (base.empty()) return {};
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return {};
  std::string best;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view entry = e->d_name;
    // readdir's order is unspecified; taking the smallest makes the choice repeatable: "SONG"
    // beats "Song", as 'O' (0x4F) sorts before 'o' (0x6F).
    if (SameIgnoringCase(entry, base) && (best.empty() || entry < best)) best = entry;
  }
  ::closedir(d);
  if (best.empty()) return {};
  return slash == std::string_view::npos ? best : dir + best;
}

bool ReadModuleFile(std::string_view name, std::vector<uint8_t>& bytes) {
  bytes.clear();
  const std::string path = FindFileIgnoringCase(name);
  if (path.empty()) return false;
  // O_NONBLOCK: a FIFO of that name must not hold the program up at the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  // fstat describes the file actually opened, even if the name has since been replaced.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            uint64_t(st.st_size) <= kMaxModuleFileBytes;
  if (ok) {
    bytes.resize(size_t(st.st_size));
    size_t done = 0;
    bool failed = false;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;  // a file that shrank meanwhile is taken as it is now
      done += size_t(n);
    }
    // An error after some bytes discards them all; only an early end of file keeps a shorter
    // result.
    ok = !failed && done > 0;
    bytes.resize(done);
  }
  ::close(fd);
  if (!ok) bytes.clear();
  return ok;
}

}  // namespace appform
