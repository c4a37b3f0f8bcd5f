// The door: the login shell of the account applicants reach (`ssh apply@host`, and `su` or
// `login` too, since its password is empty). Its settings come from one file of the operator's;
// whatever command it is handed, it runs the form in door mode and nothing else.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace appform {

// The operator's settings, as the file gives them; -1 where it gives none (the program's door
// defaults hold).
struct DoorConfig {
  std::string spool;
  std::string log;  // empty: the system log
  long idle = -1;
  long max_seconds = -1;
  long max_sessions = -1;
  long max_per_address = -1;
  long min_free = -1;
};

// Reads `path`: one "key = value" a line, comments on lines of their own ("#"), blank lines.
// The file and its folder must belong to `owner` (root, for the door) and be writable by no one
// else, and the file must be a regular file; every key known, once; every value one the
// program takes; `spool` given. False with the one line to show (the file, the line and the key,
// never a value) in `error`.
bool ReadDoorConfig(const std::string& path, uid_t owner, DoorConfig& config, std::string& error);

// The program's arguments after its name: door mode with the settings given.
std::vector<std::string> DoorArguments(const DoorConfig& config);

// What of the door's arguments and ssh's original command was refused, for the log; empty when
// it was handed nothing but itself. `args` is argv after argv[0]: nothing (login, su), "-c" and
// the ForceCommand (sshd, whose ForceCommand is the door), "-c" and a command (`su apply -c id`,
// or sshd without the ForceCommand), or anything else. `self` is the names the door goes by
// (its path, its name).
std::string RefusedCommand(const std::vector<std::string>& args, const char* ssh_original_command,
                           const std::vector<std::string>& self);

}  // namespace appform
