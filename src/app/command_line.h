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
  // Options that shape the run get a flag here and a row in the option table.
  bool window = false;  // --window: the screen in a window of its own
};

// Reads argv[1..argc-1]. Any argument that is not an option of the table (after "--",
// every argument) refuses the whole line, whatever else it holds; else --help wins over
// --version. No argument: Run.
CommandLine ParseCommandLine(int argc, const char* const* argv);

// Prints what the parse asked for on its stream and returns the exit code: the parse's,
// or 1 when the text could not be written (a full disk, a closed pipe).
int AnswerCommandLine(const CommandLine& line);

std::string HelpText();
std::string VersionText();

// `arg` as the refusal shows it: control characters, invisible formatting characters,
// bytes that are not UTF-8, the quote and the backslash escaped (\n, \t, \r, \xHH, \u{HHHH},
// \', \\); cut after about `max_columns` shown characters, with "..." when cut.
std::string EscapeArgument(std::string_view arg, size_t max_columns = 40);

}  // namespace appform
