// appform-door: the door account's login shell. It reads the operator's settings, notes in the
// log any command it was handed (it runs none), and becomes the program in door mode, which
// stands beside it in the same folder.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/door_config.h"
#include "pc/fd_io.h"
#include "platform/files/operator_log.h"

#ifndef APPFORM_DOOR_CONFIG
#define APPFORM_DOOR_CONFIG "/etc/appform/door.conf"
#endif

namespace {

int Say(const std::string& line) {
  appform::WriteFully(STDERR_FILENO, "appform-door: " + line + "\n");
  return 1;
}

// The folder this program was started from, as the kernel knows it (never argv[0], which the
// caller chooses).
std::string OwnPath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  // Settings from the one file, never from the arguments or the environment: whoever reaches
  // this account chooses both (`su apply -- ...`, variables kept across su).
  appform::DoorConfig config;
  std::string error;
  if (!appform::ReadDoorConfig(APPFORM_DOOR_CONFIG, 0, config, error)) {
    Say(error);
    std::string why;
    if (auto log = appform::OperatorLog::Open({}, why)) log->Line("the door is shut: " + error);
    return 2;
  }
  const std::string self = OwnPath();
  if (self.empty()) return Say("cannot find where it is installed (is /proc mounted?)");
  const std::string dir = self.substr(0, self.rfind('/'));

  std::vector<std::string> args;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
  const std::string refused = appform::RefusedCommand(args, std::getenv("SSH_ORIGINAL_COMMAND"),
                                                      {self, APPFORM_DOOR_SELF, "appform-door"});
  if (!refused.empty()) {
    std::string why;
    if (auto log = appform::OperatorLog::Open(config.log, why)) {
      log->Line("the door refused " + refused + "; the form runs instead");
    }
  }

  const std::string program = dir + "/appform";
  std::vector<std::string> program_args = {"appform"};
  for (std::string& a : appform::DoorArguments(config)) program_args.push_back(std::move(a));
  std::vector<char*> exec_argv;
  for (std::string& a : program_args) exec_argv.push_back(a.data());
  exec_argv.push_back(nullptr);
  ::execv(program.c_str(), exec_argv.data());
  return Say("the form cannot start: " + std::string(std::strerror(errno)));
}
