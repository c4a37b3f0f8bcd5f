// The door's settings file: what it takes, what it refuses (naming the line and the key, never
// the value), who may own it; the program's arguments it becomes; and what of the door's own
// arguments is refused and logged.
#include "app/door_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace appform {
namespace {

namespace fs = std::filesystem;

// Writes settings files into a temporary folder, reads them with ReadDoorConfig, and checks the
// arguments DoorArguments makes of them or the exact error. The reader is told which user must own
// the file; passing the test's own effective user lets it run without root. RefusedCommand is
// tested by itself, with no file involved.
TEST(DoorConfigTest, TheShippedFileAndEveryKeyAreTaken) {
  TempDir dir;
  const fs::path shipped = fs::path(APPFORM_SOURCE_DIR) / "data/door/door.conf.in";
  std::string text = TempDir::Read(shipped);
  ASSERT_FALSE(text.empty());
  // The shipped file is a template, so the placeholder has to be filled in before it is read. If
  // it disappeared from the file, replace would throw std::out_of_range at the position find
  // returns.
  const std::string at = "@APPFORM_DOOR_SPOOL@";
  text.replace(text.find(at), at.size(), "/var/spool/appform");
  // The stream is a temporary: it is closed at the end of the statement, so the text is on disk
  // before the file is read.
  std::ofstream(dir.path() / "door.conf") << text;
  DoorConfig config;
  std::string error;
  ASSERT_TRUE(ReadDoorConfig(dir.path() / "door.conf", ::geteuid(), config, error)) << error;
  EXPECT_EQ(config.spool, "/var/spool/appform");
  EXPECT_EQ(config.log, "");  // syslog
  // A setting left out produces no argument, which leaves the defaults to the program.
  EXPECT_EQ(DoorArguments(config),
            (std::vector<std::string>{"--door", "--spool=/var/spool/appform"}));

  // Overwrites the first file and reuses the same config, so values of the first read must not
  // linger. The text mixes spaces around the equals sign, indentation, a blank line, a CRLF line
  // end and a last line without an end.
  std::ofstream(dir.path() / "door.conf") << "# all of them\n"
                                             "spool = /srv/apps\n"
                                             "  log=/var/log/appform/door.log  \n"
                                             "\n"
                                             "idle = 60\r\n"
                                             "max-seconds = 600\n"
                                             "max-sessions = 0\n"
                                             "max-per-address = 1\n"
                                             "min-free = 5";  // no line end at the end
  ASSERT_TRUE(ReadDoorConfig(dir.path() / "door.conf", ::geteuid(), config, error)) << error;
  // A zero is a value like any other and is passed on: "--max-sessions=0" is not dropped as if
  // unset.
  EXPECT_EQ(DoorArguments(config),
            (std::vector<std::string>{
                "--door", "--spool=/srv/apps", "--log=/var/log/appform/door.log", "--idle=60",
                "--max-seconds=600", "--max-sessions=0", "--max-per-address=1", "--min-free=5"}));
}

TEST(DoorConfigTest, ABadFileIsRefusedWithItsLineAndKeyButNotItsValue) {
  TempDir dir;
  const fs::path file = dir.path() / "door.conf";
  const std::string name = file.string();
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"spool = /s\nspoool = /t\n", name + " line 2: unknown key 'spoool'"},
      {"# no spool\nlog = syslog\n", name + ": no 'spool' is set"},
      {"", name + ": no 'spool' is set"},
      {"spool = /s\nspool = /t\n", name + " line 2: 'spool' is set again (first on line 1)"},
      {"spool = relative/secret\n", name + " line 1: 'spool' needs an absolute path"},
      {"spool =\n", name + " line 1: 'spool' needs an absolute path"},
      {"spool = /s\nlog = journal\n", name + " line 2: 'log' needs syslog or an absolute path"},
      {"spool = /s\n\n\nidle = 15m\n", name + " line 4: 'idle' needs a whole number of seconds"},
      {"spool = /s\nidle = -1\n", name + " line 2: 'idle' needs a whole number of seconds"},
      {"spool = /s\nmax-sessions = 1e3\n",
       name + " line 2: 'max-sessions' needs a whole number of sessions"},
      {"spool = /s\nmin-free = 99999999999999\n",
       name + " line 2: 'min-free' needs a whole number of megabytes"},
      {"spool = /s\nmusic\n", name + " line 2: 'music' is not a setting (key = value)"},
      {"spool = /s\n\x1b]0;owned\x07 = 1\n", name + " line 2: unknown key '\\x1B]0;owned\\x07'"},
      {"spool = /s\x1b[2J\n", name + " line 1: 'spool' needs an absolute path"},
      {"spool = /s\n" + std::string(70000, '#') + "\n", name + " is too long for a settings file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::ofstream(file, std::ios::trunc) << c.text;
    // A fresh config for each case; a spool left from an earlier one could hide the error about a
    // missing spool.
    DoorConfig config;
    std::string error;
    EXPECT_FALSE(ReadDoorConfig(file, ::geteuid(), config, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(DoorConfigTest, OnlyAFileOfTheOwnersThatNobodyElseMayChangeIsRead) {
  TempDir dir;
  const fs::path folder = dir.path() / "etc";
  // A folder of its own inside the temporary one, so that its mode can be changed separately. The
  // modes are then set with chmod because the umask would affect those given at creation.
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  const fs::path file = folder / "door.conf";
  std::ofstream(file) << "spool = /s\n";
  DoorConfig config;
  std::string error;
  auto refused = [&](const std::string& why) {
    SCOPED_TRACE(why);
    EXPECT_FALSE(ReadDoorConfig(file, ::geteuid(), config, error));
    EXPECT_EQ(error, why);
  };
  ::chmod(file.c_str(), 0664);
  // Write permission for the group is enough to be refused; the next case has it for others only.
  refused(file.string() + " may be changed by others (mode 0664)");
  ::chmod(file.c_str(), 0646);
  refused(file.string() + " may be changed by others (mode 0646)");
  ::chmod(file.c_str(), 0644);
  ::chmod(folder.c_str(), 0775);
  // The file is back at 0644 here, so only the folder is at fault. It matters because whoever may
  // write to a folder can replace the files in it.
  refused("the folder of " + file.string() + " may be changed by others (mode 0775)");
  ::chmod(folder.c_str(), 0755);
  // The same file is accepted once both modes are restored, which shows that the modes alone
  // caused the refusals above.
  EXPECT_TRUE(ReadDoorConfig(file, ::geteuid(), config, error)) << error;
  // Another owner than the one it trusts (root, for the door itself).
  EXPECT_FALSE(ReadDoorConfig(file, ::geteuid() + 1, config, error));
  // File and folder both have the wrong owner here, and the message names the folder, so the
  // folder is checked first.
  EXPECT_EQ(error, "the folder of " + file.string() + " does not belong to user " +
                       std::to_string(::geteuid() + 1));
  // A link, a folder, nothing at all.
  fs::rename(file, folder / "real.conf");
  // The link points to the very file that was accepted above, so being a link is the only reason
  // left to refuse it.
  fs::create_symlink(folder / "real.conf", file);
  refused(file.string() + " is a symbolic link");
  // Removes the link and not its target, which leaves nothing under the name for the next case.
  fs::remove(file);
  refused(file.string() + " cannot be read: No such file or directory");
  fs::create_directory(file);
  refused(file.string() + " is not a regular file");
}

TEST(DoorConfigTest, EverythingButTheDoorItselfIsRefused) {
  // The names by which a login shell's "-c" may ask for the door itself: its full path and its
  // bare name.
  const std::vector<std::string> self = {"/usr/games/appform-door", "appform-door"};
  const struct {
    std::vector<std::string> args;
    const char* ssh_original_command;
    // Empty means the call is let through; otherwise it is the text that describes what was
    // refused.
    std::string refused;
  } cases[] = {
      {{}, nullptr, ""},                                 // login, su
      {{"-c", "/usr/games/appform-door"}, nullptr, ""},  // sshd's ForceCommand
      {{"-c", "appform-door"}, nullptr, ""},
      {{"-c", "/usr/games/appform-door"}, "", ""},
      {{"-c", "/usr/games/appform-door"}, "id", "the command 'id' asked of ssh"},
      {{"-c", "/usr/games/appform-door"},
       "scp -f /etc/passwd",
       "the command 'scp -f /etc/passwd' asked of ssh"},
      {{}, "id", "the command 'id' asked of ssh"},
      {{"-c", "id"}, nullptr, "the command 'id'"},  // su apply -c id, or no ForceCommand
      {{"-c", "/usr/games/appform-door; sh"}, nullptr, "the command '/usr/games/appform-door; sh'"},
      {{"-c", "x\x1b]0;t\x07"}, nullptr, "the command 'x\\x1B]0;t\\x07'"},
      {{"-l"}, nullptr, "the arguments '-l'"},
      {{"--", "-c", "id"}, nullptr, "the arguments '--' '-c' 'id'"},
      {{"-c"}, nullptr, "the arguments '-c'"},
  };
  // The command has to equal one of the door's names as a whole, so "/usr/games/appform-door; sh"
  // is refused. A command asked of ssh is refused even when "-c" names the door, but an empty one
  // counts as none. Arguments other than "-c" with one command are listed, each in quotes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    EXPECT_EQ(RefusedCommand(c.args, c.ssh_original_command, self), c.refused);
  }
}

}  // namespace
}  // namespace appform
