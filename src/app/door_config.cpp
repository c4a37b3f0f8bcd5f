// The door's settings file and what it makes of its arguments.
#include "app/door_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/command_line.h"
#include "pc/unique_fd.h"

namespace appform {
namespace {

// A settings file is a few lines; anything much longer is not one.
constexpr size_t kMaxBytes = 64 * 1024;

enum class Kind { kPath, kLog, kNumber };

// One of the two member pointers is set and the other null, to suit `kind`. ReadDoorConfig stores
// through them and DoorArguments reads the numbers back through the same table.
struct Key {
  const char* name;
  const char* option;  // the program's option it becomes
  Kind kind;
  std::string DoorConfig::*text;
  long DoorConfig::*number;
};

// A key's position here is also its index in ReadDoorConfig's `seen`, and the order of the number
// keys is the order DoorArguments passes them in.
constexpr Key kKeys[] = {
    {"spool", "--spool", Kind::kPath, &DoorConfig::spool, nullptr},
    {"log", "--log", Kind::kLog, &DoorConfig::log, nullptr},
    {"idle", "--idle", Kind::kNumber, nullptr, &DoorConfig::idle},
    {"max-seconds", "--max-seconds", Kind::kNumber, nullptr, &DoorConfig::max_seconds},
    {"max-sessions", "--max-sessions", Kind::kNumber, nullptr, &DoorConfig::max_sessions},
    {"max-per-address", "--max-per-address", Kind::kNumber, nullptr, &DoorConfig::max_per_address},
    {"min-free", "--min-free", Kind::kNumber, nullptr, &DoorConfig::min_free},
};

// A carriage return is dropped at the end only, so "idle = 60\r" from a file with CR LF line ends
// still yields "60" as its value.
std::string Trim(std::string_view s) {
  const size_t from = s.find_first_not_of(" \t");
  if (from == std::string_view::npos) return {};
  const size_t to = s.find_last_not_of(" \t\r");
  return std::string(s.substr(from, to - from + 1));
}

// The cast matters: where char is signed, bytes from 0x80 up are negative and would count as below
// 0x20, refusing every path with UTF-8 in it.
bool HasControl(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

// Owned by `owner` and writable by nobody else: who else could change it could change the door.
std::string Guarded(const struct stat& st, uid_t owner) {
  if (st.st_uid != owner) {
    return "does not belong to " +
           (owner == 0 ? std::string("root") : "user " + std::to_string(owner));
  }
  // 022 is the write bit of group and others: mode 0644 passes, 0664 leaves 020 and is refused.
  if ((st.st_mode & 022) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("may be changed by others (mode ") + mode + ")";
  }
  return {};
}

}  // namespace

// `config` is reset first and filled line by line, so after a false return it may hold part of the
// file and must not be used.
bool ReadDoorConfig(const std::string& path, uid_t owner, DoorConfig& config, std::string& error) {
  config = {};
  const std::string shown = EscapeArgument(path, 80);
  // "/etc/appform/door.conf" gives "/etc/appform" and a bare name gives "."; the max keeps the
  // slash of "/door.conf", whose folder is "/".
  const std::string folder = path.find('/') == std::string::npos
                                 ? std::string(".")
                                 : path.substr(0, std::max<size_t>(path.rfind('/'), 1));
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) {
    if (const std::string why = Guarded(st, owner); !why.empty()) {
      error = "the folder of " + shown + " " + why;
      return false;
    }
  }
  // O_NOFOLLOW makes a link in the last place fail with ELOOP. O_NONBLOCK keeps the open from
  // waiting on a FIFO without a writer, which the file type check then turns down.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    error = shown + (errno == ELOOP ? std::string(" is a symbolic link")
                                    : std::string(" cannot be read: ") + std::strerror(errno));
    return false;
  }
  // Asked of the descriptor, not the path: what is judged here is the very file read below, even
  // if the name is given to another meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = shown + " is not a regular file";
    return false;
  }
  if (const std::string why = Guarded(st, owner); !why.empty()) {
    error = shown + " " + why;
    return false;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = shown + " cannot be read: " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // Checked after each piece, so `text` outgrows the limit by one buffer at most; a file of
    // exactly kMaxBytes is still taken.
    if (text.size() > kMaxBytes) {
      error = shown + " is too long for a settings file";
      return false;
    }
  }

  int seen[std::size(kKeys)] = {};  // the line each key was set on
  int number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(std::string_view(text).substr(at, end - at));
    at = end + 1;
    // Blank and comment lines count too, so the number matches what an editor shows; starting at 1
    // leaves 0 in `seen` free to mean "not set yet".
    ++number;
    const std::string where = shown + " line " + std::to_string(number) + ": ";
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    // Without a "=", `eq` is npos and `name` becomes the whole line, which the message below then
    // shows.
    const std::string name = Trim(std::string_view(line).substr(0, eq));
    if (eq == std::string::npos) {
      error = where + "'" + EscapeArgument(name, 40) + "' is not a setting (key = value)";
      return false;
    }
    const Key* key = nullptr;
    for (const Key& k : kKeys) {
      if (name == k.name) key = &k;
    }
    if (key == nullptr) {
      error = where + "unknown key '" + EscapeArgument(name, 40) + "'";
      return false;
    }
    int& first = seen[key - kKeys];
    if (first != 0) {
      error =
          where + "'" + key->name + "' is set again (first on line " + std::to_string(first) + ")";
      return false;
    }
    first = number;
    // Only the first "=" splits the line, so a path may contain more of them. A "#" after the
    // value is part of it: "idle = 60 # note" gives "60 # note".
    const std::string value = Trim(std::string_view(line).substr(eq + 1));
    const std::string bad = where + "'" + key->name + "' needs ";
    switch (key->kind) {
      case Kind::kPath:
      case Kind::kLog:
        // `config.log` stays empty, which DoorArguments turns into no --log at all.
        if (key->kind == Kind::kLog && value == "syslog") break;
        if (value.empty() || value[0] != '/' || HasControl(value)) {
          error =
              bad + (key->kind == Kind::kLog ? "syslog or an absolute path" : "an absolute path");
          return false;
        }
        config.*(key->text) = value;
        break;
      case Kind::kNumber:
        // The program's own check of the option decides, so both agree on what is valid. It has to
        // come before std::stol, which throws on text that is no number or does not fit.
        if (const char* wants = OptionValueRefusal(key->option, value); wants != nullptr) {
          error = bad + wants;
          return false;
        }
        config.*(key->number) = std::stol(value);
        break;
    }
  }
  if (config.spool.empty()) {
    error = shown + ": no 'spool' is set";
    return false;
  }
  return true;
}

// A spool of "/srv/s" and an idle of 60 give --door --spool=/srv/s --idle=60. The loop handles
// number keys only, so a new text key needs a line of its own above it. A 0 is passed on; only the
// negative "not given" is left out.
std::vector<std::string> DoorArguments(const DoorConfig& config) {
  std::vector<std::string> args = {"--door", "--spool=" + config.spool};
  if (!config.log.empty()) args.push_back("--log=" + config.log);
  for (const Key& k : kKeys) {
    if (k.number != nullptr && config.*(k.number) >= 0) {
      args.push_back(std::string(k.option) + "=" + std::to_string(config.*(k.number)));
    }
  }
  return args;
}

std::string RefusedCommand(const std::vector<std::string>& args, const char* ssh_original_command,
                           const std::vector<std::string>& self) {
  auto quoted = [](std::string_view s) { return "'" + EscapeArgument(s, 200) + "'"; };
  // The match is exact: "-c" with the door's name plus anything more is not the door itself and
  // gets reported as a command.
  const bool is_self = args.size() == 2 && args[0] == "-c" &&
                       std::find(self.begin(), self.end(), args[1]) != self.end();
  if (args.empty() || is_self) {
    // sshd's ForceCommand stands in for what the client asked: that is what was refused.
    if (ssh_original_command != nullptr && *ssh_original_command != '\0') {
      return "the command " + quoted(ssh_original_command) + " asked of ssh";
    }
    return {};
  }
  if (args.size() == 2 && args[0] == "-c") return "the command " + quoted(args[1]);
  std::string out = "the arguments";
  for (const std::string& a : args) out += " " + quoted(a);
  return out;
}

}  // namespace appform
