// The command line: the options the program takes, the help and version texts, and the
// one-line refusal of anything else. Parsing is pure (it reads only its arguments), so it
// runs before anything touches the terminal.
#pragma once

#include <string>
#include <string_view>

namespace appform {

enum class CommandAction {
  Run,      // start the program (no options, or only options that shape the run)
  Help,     // print the help on standard output, exit 0
  Version,  // print the name and version on standard output, exit 0
  Refuse,   // print the one-line refusal on standard error, exit 2
};

inline constexpr int kExitBadCommandLine = 2;

struct CommandLine {
  CommandAction action = CommandAction::Run;
  std::string text;   // what Help, Version and Refuse print, line end included
  int exit_code = 0;  // for every action but Run
  // Options that shape the run get a field here and a row in the option table.
  bool window = false;        // --window: the screen in a window of its own
  bool door = false;          // --door: for applicants who connect over the network
  bool music = false;         // --music: the music plays even where it would not by default
  std::string spool;          // --spool DIR: each run's file in a directory of its own inside DIR
  std::string log;            // --log FILE: the operator's lines into FILE, not the system log
  long idle_seconds = -1;     // --idle SECONDS; -1 when not given
  long max_seconds = -1;      // --max-seconds SECONDS; -1 when not given
  long max_sessions = -1;     // --max-sessions N; -1 when not given
  long max_per_address = -1;  // --max-per-address N; -1 when not given
  long min_free_mb = -1;      // --min-free MB; -1 when not given
};

// The defaults of the limits in door mode; elsewhere a run has no limit unless it is given one.
inline constexpr long kDoorIdleSeconds = 900;
inline constexpr long kDoorMaxSeconds = 3600;
inline constexpr long kDoorMaxSessions = 100;
inline constexpr long kDoorMaxPerAddress = 3;
inline constexpr long kDoorMinFreeMb = 64;
// Below this many free inodes on the spool's file system a session is refused whenever
// --min-free is on (a file system that counts none is never refused for them).
inline constexpr long kMinFreeInodes = 1000;
// The exit code of a run ended by a limit before its file was written (as timeout(1) ends).
inline constexpr int kExitTimedOut = 124;
// The exit code of a session refused because the form is busy (sysexits' EX_TEMPFAIL: try
// again later).
inline constexpr int kExitBusy = 75;

// The limits a run keeps; 0 is none. The counts need a spool (their lock files live in it).
struct RunLimits {
  long idle = 0;         // seconds without a key
  long whole = 0;        // seconds in all
  long sessions = 0;     // sessions at once on the spool
  long per_address = 0;  // sessions at once from one client address
  long min_free_mb = 0;  // megabytes free on the spool's file system (and kMinFreeInodes)
};
RunLimits LimitsOf(const CommandLine& line);

// Whether the music plays: --music turns it on; else not in door mode; else APPFORM_MUSIC
// ("on" or "off") decides; else not when SSH_CONNECTION is set (the speakers are not the
// user's); else it plays. The variables' values, null when unset.
bool MusicWanted(const CommandLine& line, const char* appform_music, const char* ssh_connection);

// Reads argv[1..argc-1]. Any argument that is not an option of the table (after "--",
// every argument) refuses the whole line, whatever else it holds; else --help wins over
// --version. No argument: Run.
CommandLine ParseCommandLine(int argc, const char* const* argv);

// Prints what the parse asked for on its stream and returns the exit code: the parse's,
// or 1 when the text could not be written (a full disk, a closed pipe).
int AnswerCommandLine(const CommandLine& line);

// Whether `value` is one the option `name` (with its dashes) takes: nullptr when it is, else
// what the option's value must be ("a whole number of seconds"). nullptr, too, for a name that
// is no option with a value.
const char* OptionValueRefusal(std::string_view name, std::string_view value);

std::string HelpText();
std::string VersionText();

// `arg` as the refusal shows it: control characters, invisible formatting characters,
// bytes that are not UTF-8, the quote and the backslash escaped (\n, \t, \r, \xHH, \u{HHHH},
// \', \\); cut after about `max_columns` shown characters, with "..." when cut.
std::string EscapeArgument(std::string_view arg, size_t max_columns = 40);

}  // namespace appform
