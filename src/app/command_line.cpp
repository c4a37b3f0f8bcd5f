// The command line's tables (options, keys, files, environment, exit codes), the help built
// from them, and the refusal of anything else.
#include "app/command_line.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "pc/cp437.h"
#include "pc/fd_io.h"

// The build's settings (CMakeLists.txt, cmake/install.cmake).
#ifndef APPFORM_VERSION
#define APPFORM_VERSION "unknown"
#endif

namespace appform {
namespace {

// AppendWrapped keeps help lines within this many columns, which leaves the last column of an
// 80-column terminal free; only a single word longer than the room it has may pass it.
constexpr size_t kHelpWidth = 79;

// The longest limit a run takes: a year.
constexpr long kMaxLimitSeconds = 366L * 24 * 3600;

// Sets what an option with a value stands for; false when the value is not one it takes.
using SetValue = bool (*)(CommandLine&, std::string_view);

// Takes plain decimal digits only: a sign, a space or a unit refuses the value. `out` is written
// only on success, so a refused value leaves the field as it was. "0" is accepted and is distinct
// from the -1 of an option not given.
bool SetSeconds(long& out, std::string_view v) {
  // The length is checked before the sum is built, so n stays below 100,000,000 and cannot
  // overflow. Leading zeros count towards the eight characters.
  if (v.empty() || v.size() > 8) return false;
  long n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  // The limit itself is accepted: 366 * 24 * 3600 is 31622400, so 31622400 passes and 31622401
  // does not.
  if (n > kMaxLimitSeconds) return false;
  out = n;
  return true;
}

// The most sessions a count takes: far more than one host serves.
constexpr long kMaxCount = 100000;
// The most free space --min-free asks for, in megabytes: a petabyte.
constexpr long kMaxFreeMb = 1000L * 1000 * 1000;

// The same digit-by-digit reading as SetSeconds, with the upper bound given by the caller because
// sessions and megabytes have different ones.
bool SetCount(long& out, std::string_view v, long max) {
  // Ten characters, because kMaxFreeMb (1000000000) has ten digits and must be accepted; the
  // comparison with `max` below does the finer refusal.
  if (v.empty() || v.size() > 10) return false;
  long n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > max) return false;
  out = n;
  return true;
}

// A row has one of two shapes. With `value` set, `set` and `wants` must be set too, since the
// parser calls the one and prints the other without a null check. With `value` null, the row acts
// through `action` and, for a Run option, through `flag`.
struct Option {
  const char* name;
  const char* short_name;   // or nullptr
  CommandAction action;     // Help, Version, or Run for an option that shapes the run
  bool CommandLine::*flag;  // what a Run option without a value sets; nullptr for the others
  const char* value;        // the value's name in the help, for an option that takes one
  // A plain function pointer, so the rows' lambdas may not capture; they reach the run's settings
  // only through the CommandLine they are given.
  SetValue set;             // what an option with a value sets
  const char* wants;        // what the value must be, for the refusal of a bad one
  const char* help;
};

// One row per option. An option that shapes the run is a row with CommandAction::Run and the
// field of CommandLine it sets; its line in the help follows from the row.
constexpr Option kOptions[] = {
    {"--help", "-h", CommandAction::Help, nullptr, nullptr, nullptr, nullptr,
     "print this help and exit"},
    {"--version", nullptr, CommandAction::Version, nullptr, nullptr, nullptr, nullptr,
     "print the name and version and exit"},
    {"--window", nullptr, CommandAction::Run, &CommandLine::window, nullptr, nullptr, nullptr,
     "draw the screen in a window of its own, with the VGA font"},
    {"--door", nullptr, CommandAction::Run, &CommandLine::door, nullptr, nullptr, nullptr,
     "serve an applicant who connects over the network (as an ssh ForceCommand): the terminal "
     "only, no music unless --music, the limits below on by default, and the operator's lines "
     "to the system log"},
    {"--spool", nullptr, CommandAction::Run, nullptr, "DIR",
     [](CommandLine& l, std::string_view v) {
       // The view is copied into the string, so the setting does not depend on the argument's
       // storage. The field is assigned even when the value is empty; the false returned below is
       // what makes the parser refuse `--spool=`.
       l.spool = v;
       return !v.empty();
     },
     "a directory",
     "write the application file into a directory of the run's own inside DIR (named by the "
     "time, the host and a random suffix), not into the current directory"},
    {"--idle", nullptr, CommandAction::Run, nullptr, "SECONDS",
     [](CommandLine& l, std::string_view v) { return SetSeconds(l.idle_seconds, v); },
     "a whole number of seconds",
     "end the run when no key comes for SECONDS (exit status 124; 0 once the file is written); "
     "900 with --door, else none; 0 is none"},
    {"--max-seconds", nullptr, CommandAction::Run, nullptr, "SECONDS",
     [](CommandLine& l, std::string_view v) { return SetSeconds(l.max_seconds, v); },
     "a whole number of seconds",
     "end the run after SECONDS in all, as --idle does; 3600 with --door, else none"},
    {"--max-sessions", nullptr, CommandAction::Run, nullptr, "N",
     [](CommandLine& l, std::string_view v) { return SetCount(l.max_sessions, v, kMaxCount); },
     "a whole number of sessions",
     "refuse a session while N are running on the spool (exit status 75, one line); 100 with "
     "--door, else none; 0 is none"},
    {"--max-per-address", nullptr, CommandAction::Run, nullptr, "N",
     [](CommandLine& l, std::string_view v) { return SetCount(l.max_per_address, v, kMaxCount); },
     "a whole number of sessions",
     "refuse a session while N from the same client address (SSH_CONNECTION) are running on "
     "the spool, as --max-sessions does; 3 with --door, else none"},
    {"--min-free", nullptr, CommandAction::Run, nullptr, "MB",
     [](CommandLine& l, std::string_view v) { return SetCount(l.min_free_mb, v, kMaxFreeMb); },
     "a whole number of megabytes",
     "refuse a session while the file system of the spool (or of the current directory) has "
     "less than MB megabytes or fewer than 1000 inodes free, as --max-sessions does; 64 with "
     "--door, else none"},
    {"--music", nullptr, CommandAction::Run, &CommandLine::music, nullptr, nullptr, nullptr,
     "play the music even with --door or over ssh"},
    {"--log", nullptr, CommandAction::Run, nullptr, "FILE",
     [](CommandLine& l, std::string_view v) {
       // As with --spool, only emptiness is checked here; whether the file can be opened is not
       // known at parse time.
       l.log = v;
       return !v.empty();
     },
     "a file name",
     "append the operator's lines (each application written, each notice) to FILE instead of "
     "the system log"},
};

// One line of a help section: `left` is padded to the section's widest entry, and `text` is
// wrapped in the column beside it.
struct Row {
  const char* left;
  const char* text;
};

constexpr Row kKeys[] = {
    {"Up, Down, Enter", "choose a role on the title screen, or Quit"},
    {"Enter, Up, Down", "move through the form's fields and to the Done button"},
    {"Backspace", "correct the answer being typed"},
    {"Escape", "back: from the form to the title, from the file-name prompt to the form"},
    {"Ctrl-C", "end at once (exit status 255); Ctrl-Z suspends in a terminal"},
};

constexpr Row kFiles[] = {
    {"Music.ZAV",
     "the module played in the background (ProTracker MOD), from the first place that holds "
     "it as a regular file: the current directory, in any case of its letters; share/appform "
     "beside the program's directory (/usr/share/appform for /usr/games/appform or "
     "/usr/bin/appform); the checkout's "
     "assets/ when run from its build folder. Without it the program runs silently."},
    {"NAME.app",
     "the application file, written in the current directory (with --spool, in the run's own "
     "directory inside the spool): every prompt with its answer, CP437 text with CR LF line "
     "ends. An existing file of that name is left as it was (error 5) when the user may not "
     "write it; otherwise it gets the new content and keeps its owner, group, mode and links "
     "(replaced whole where a rename keeps them, else written in place)."},
};

// One row per environment variable the program itself reads or hands on to its libraries.
constexpr Row kEnvironment[] = {
    {"TERM", "the terminal's type (terminfo): its keys and colours"},
    {"COLORTERM", "truecolor or 24bit: the terminal shows 24-bit colour"},
    {"DISPLAY",
     "the X display: where set, the screen is drawn in a window there when no terminal can "
     "show it (or the terminal fails to open)"},
    {"WAYLAND_DISPLAY", "the Wayland display, as DISPLAY"},
    {"SDL_AUDIODRIVER", "SDL's sound output, for example pulseaudio, alsa or dummy"},
    {"APPFORM_COLOURS",
     "palette, truecolor, 256 or 16: how colours are sent, instead of what the terminal is "
     "found to have"},
    {"APPFORM_DISPLAY", "terminal or window: where the screen is drawn"},
    {"APPFORM_SCALE", "1 to 8: the window's whole-number scale"},
    {"APPFORM_ASPECT", "4:3: the window shows the picture at 4:3, as a VGA monitor did"},
    {"APPFORM_DEBUG",
     "when set (and not 0), what libraries wrote to standard error is shown after the end"},
    {"APPFORM_MUSIC", "on or off: whether the music plays (--door plays none unless --music)"},
    {"SSH_CONNECTION",
     "set by ssh: the music is off unless APPFORM_MUSIC=on or --music; its first field is the "
     "client address that --max-per-address counts"},
};

constexpr Row kExitCodes[] = {
    {"0", "the run ended normally, or the help or the version was printed"},
    {"1",
     "neither a terminal nor a window could show the screen, or the help or the version could "
     "not be written"},
    {"2",
     "a bad command line, a spool or log that cannot be used, or (with --door) no log to "
     "write to"},
    {"3",
     "the application file's path was not found (the directory is gone, or the file "
     "system refuses the name)"},
    {"4", "too many open files"},
    {"5", "access to the file denied (no permission, or something not a file of that name)"},
    {"101", "the disk is full, or the file size limit was reached"},
    {"150", "the file system is read-only"},
    {"152", "the drive is not ready (the device is gone)"},
    {"160", "a write fault (an input/output error)"},
    {"162", "any other failure of the file"},
    {"75",
     "the form is busy: --max-sessions or --max-per-address sessions are running, or the "
     "disk is short of --min-free; nothing was started"},
    {"124",
     "no key came for the --idle time, or the --max-seconds time ran out, before the file was "
     "written"},
    {"255", "Ctrl-C"},
    {"128+N",
     "ended by signal N, the terminal handed back first; 129 (as SIGHUP) also when the "
     "window's close button ends the program"},
};

// Appends `text` wrapped at kHelpWidth, every line but the first indented by `indent`;
// `column` is where the text starts on the current line.
void AppendWrapped(std::string& out, std::string_view text, size_t column, size_t indent) {
  // Each pass writes one output line with its line end, so the result finishes with a newline; an
  // empty text writes nothing at all, not even that.
  while (!text.empty()) {
    // The sizes are unsigned: without the comparison, a column past 79 would wrap round to a huge
    // room and nothing would be broken.
    const size_t room = kHelpWidth > column ? kHelpWidth - column : 1;
    size_t cut = text.size();
    if (cut > room) {
      // The search includes index `room` itself, so a line may fill the room exactly when the
      // space comes right after it. With column 29 the room is 50, and a space at index 50 gives a
      // line of 50 characters ending in column 79.
      cut = text.rfind(' ', room);
      // When the first word alone is longer than the room, it is not split: the line runs over to
      // the next space, or to the end of the text if there is none.
      if (cut == std::string_view::npos || cut == 0) cut = text.find(' ');
      if (cut == std::string_view::npos) cut = text.size();
    }
    out.append(text.substr(0, cut));
    // The spaces at the break are dropped along with the line just written, so that the next line
    // starts exactly at the indent.
    text.remove_prefix(cut);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    out += '\n';
    // The indent is written only when more text follows, which keeps stray blanks from the start
    // of whatever is appended next.
    if (!text.empty()) out.append(indent, ' ');
    // `column` describes only the first line, where the caller has already written something; from
    // here on lines start at the indent.
    column = indent;
  }
}

// N is deduced from the table, so a row added to a table needs no count changed here.
template <size_t N>
void AppendSection(std::string& out, const char* title, const Row (&rows)[N]) {
  size_t width = 0;
  // The widest left entry must be known before any row is written, hence two passes. For the exit
  // codes it is "128+N", 5 characters, so the text starts after 2 + 5 + 2 = 9 columns.
  for (const Row& r : rows) width = std::max(width, std::string_view(r.left).size());
  out += '\n';
  out += title;
  out += ":\n";
  const size_t indent = 2 + width + 2;
  for (const Row& r : rows) {
    const std::string_view left = r.left;
    out += "  ";
    out += left;
    // Since width is the maximum over these same rows, the unsigned subtraction cannot go below
    // zero. The row "0" gets 5 - 1 + 2 = 6 blanks and ends at the same column 9.
    out.append(width - left.size() + 2, ' ');
    AppendWrapped(out, r.text, indent, indent);
  }
}

// An option without a short name gets four blanks, the width of "-h, ", so the long names line up.
// HelpText uses this both to measure and to print, so the two cannot disagree.
std::string OptionLeft(const Option& o) {
  return std::string(o.short_name != nullptr ? o.short_name : "  ") +
         (o.short_name != nullptr ? ", " : "  ") + o.name +
         (o.value != nullptr ? std::string(" ") + o.value : "");
}

// Characters a terminal does not show as themselves: C1 controls, and the invisible ones that
// can hide or reorder what follows (soft hyphen, zero widths, direction marks and overrides,
// separators, the byte-order mark, tags).
bool Invisible(char32_t c) {
  // The controls below 0x20 and 0x7F are not listed because EscapeArgument deals with them in
  // branches before it asks here.
  return (c >= 0x80 && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
         (c >= 0xE0000 && c <= 0xE007F);
}

// Only `arg` is escaped; `what` is inserted as it is, so it must be text of the program's own.
// Escaping the line ends in `arg` is what keeps the refusal to one line.
std::string Refusal(const char* what, std::string_view arg) {
  return std::string("appform: ") + what + " '" + EscapeArgument(arg) +
         "'; try 'appform --help' for more information\n";
}

}  // namespace

// Turns one character at a time into a unit, either the character itself or its escape, and
// appends the unit whole or not at all, so the cut never falls inside an escape or a UTF-8
// sequence.
std::string EscapeArgument(std::string_view arg, size_t max_columns) {
  std::string out;
  size_t columns = 0;
  size_t i = 0;
  while (i < arg.size()) {
    char32_t cp = 0;
    size_t n = DecodeUtf8(arg, i, cp);
    char buf[16];
    std::string_view unit;  // in buf, a literal or arg itself
    size_t shown = 0;       // columns the unit takes
    if (n == 0) {
      // A byte that does not decode is shown alone and steps the loop by one, so decoding resumes
      // at the next byte. The cast to unsigned char keeps a byte such as 0xFF from being
      // sign-extended into \xFFFFFFFF.
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(arg[i]));
      unit = buf;
      n = 1;
    } else if (cp == '\n' || cp == '\t' || cp == '\r') {
      unit = cp == '\n' ? "\\n" : cp == '\t' ? "\\t" : "\\r";
    } else if (cp < 0x20 || cp == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(cp));
      unit = buf;
    } else if (cp == '\'' || cp == '\\') {
      // The quote is escaped because Refusal puts the argument in single quotes, and the backslash
      // so that a typed backslash and n (shown as \\n) differs from a real line end (shown as \n).
      std::snprintf(buf, sizeof buf, "\\%c", static_cast<char>(cp));
      unit = buf;
    } else if (Invisible(cp)) {
      std::snprintf(buf, sizeof buf, "\\u{%04X}", static_cast<unsigned>(cp));
      unit = buf;
    } else {
      unit = arg.substr(i, n);
      // A printable character counts as one column however many bytes it has; double-width
      // characters are not told apart, so the limit is approximate.
      shown = 1;
    }
    // Units still at 0 are escapes, which are pure ASCII, so their byte count is their column
    // count.
    if (shown == 0) shown = unit.size();
    // Tested before appending, so an argument of exactly max_columns is shown whole. With the
    // default of 40, 41 letters give 40 and "...", while 39 letters and a tab stop after 39, as \t
    // needs two columns.
    if (columns + shown > max_columns) {
      out += "...";
      break;
    }
    out += unit;
    columns += shown;
    i += n;
  }
  return out;
}

std::string VersionText() {
  return std::string("appform ") + APPFORM_VERSION + "\n";
}

std::string HelpText() {
  std::string out = "Usage: appform [OPTION]\n\n";
  // The contact macros are joined to their neighbours by literal concatenation, so they must be
  // defined as string literals.
  AppendWrapped(out,
                "A membership application form in the full-screen colour text mode of a 1997 "
                "PC: choose a role on the title screen, fill in the form, name the application "
                "file, and send the file to " APPFORM_CONTACT_EMAIL " or to " APPFORM_CONTACT_NICK
                " on Efnet #ZAV. A tracker module plays in the background. Needs a terminal of "
                "at least 80 x 25 characters, or a display for a window of its own.",
                0, 0);
  out += "\nOptions:\n";
  size_t width = 0;
  // The longest entry is "--max-seconds SECONDS" with its four leading blanks, 25 characters, so
  // the descriptions start after 29 columns.
  for (const Option& o : kOptions) width = std::max(width, OptionLeft(o).size());
  const size_t indent = 2 + width + 2;
  for (const Option& o : kOptions) {
    const std::string left = OptionLeft(o);
    out += "  " + left + std::string(width - left.size() + 2, ' ');
    AppendWrapped(out, o.help, indent, indent);
  }
  // "--" has no row in the table because the parser handles it itself, so its help line is made by
  // hand. The blanks match those OptionLeft gives an option without a short name, and the entry
  // must stay no wider than `width` for the padding below.
  const std::string end = "    --";
  out += "  " + end + std::string(width - end.size() + 2, ' ');
  AppendWrapped(out, "end of the options; the program takes no other arguments", indent, indent);
  AppendSection(out, "Keys", kKeys);
  AppendSection(out, "Files", kFiles);
  AppendSection(out, "Environment", kEnvironment);
  AppendSection(out, "Exit status", kExitCodes);
  out += "\nSee appform(6) for more.\n";
  return out;
}

// Tries the value with the option's own setter, so this check and ParseCommandLine cannot differ
// on what is valid. `name` must be the full long name; short names are not compared.
const char* OptionValueRefusal(std::string_view name, std::string_view value) {
  for (const Option& o : kOptions) {
    if (o.value == nullptr || name != o.name) continue;
    // The setter has to write somewhere; a throwaway CommandLine takes the result.
    CommandLine scratch;
    return o.set(scratch, value) ? nullptr : o.wants;
  }
  return nullptr;
}

// Goes through the arguments once, storing option values in `line` as they come. A bad argument
// returns at once, while help and version are only noted until the end, so `--help nonsense` is
// still refused. Repeating an option with a value keeps the last one. After a refusal, `line` may
// hold settings from earlier arguments.
CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  bool help = false, version = false, options_ended = false;
  // The null checks let an argc of 0, a null argv or an early null entry end the loop as if there
  // were no more arguments.
  for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
    const std::string_view arg = argv[i];
    const Option* found = nullptr;
    std::string_view value;
    bool has_value = false;
    if (!options_ended) {
      if (arg == "--") {
        // Only the first "--" is swallowed. After it the table is no longer searched, so even a
        // second "--" ends as an unexpected argument.
        options_ended = true;
        continue;
      }
      for (const Option& o : kOptions) {
        if (arg == o.name || (o.short_name != nullptr && arg == o.short_name)) found = &o;
        const std::string_view name = o.name;
        // Matches the joined form: for `--idle=5` the name takes 6 characters, index 6 is '=' and
        // the value is "5". The size test comes first so that the index is in range. Options
        // without a value are left out, so `--window=1` is an unknown option.
        if (o.value != nullptr && arg.size() > name.size() && arg.substr(0, name.size()) == name &&
            arg[name.size()] == '=') {
          found = &o;
          value = arg.substr(name.size() + 1);
          // Kept apart from the value because `--idle=` gives an empty one: it must go to the
          // setter and be refused, not take the next argument instead.
          has_value = true;
        }
      }
    }
    if (found != nullptr && found->value != nullptr) {
      if (!has_value) {
        // Built here rather than by Refusal, since there is no offending value to quote.
        if (i + 1 >= argc || argv[i + 1] == nullptr) {
          line.action = CommandAction::Refuse;
          line.text = std::string("appform: option '") + found->name + "' needs " + found->wants +
                      "; try 'appform --help' for more information\n";
          line.exit_code = kExitBadCommandLine;
          return line;
        }
        // The next argument is the value whatever it looks like, so `--idle --door` hands "--door"
        // to SetSeconds, which refuses it. Advancing i keeps the value from being read again as an
        // option.
        value = argv[++i];
      }
      if (!found->set(line, value)) {
        line.action = CommandAction::Refuse;
        // The temporary string behind c_str() lives until the end of this full expression, so
        // Refusal can still read it. The outcome reads: option '--idle' needs a whole number of
        // seconds, not 'abc'.
        line.text = Refusal(
            (std::string("option '") + found->name + "' needs " + found->wants + ", not").c_str(),
            value);
        line.exit_code = kExitBadCommandLine;
        return line;
      }
      continue;
    }
    if (found == nullptr) {
      // A lone "-" counts as an unexpected argument, as does anything after "--". The size test
      // also keeps an empty argument from being indexed.
      const bool option_like = !options_ended && arg.size() > 1 && arg[0] == '-';
      line.action = CommandAction::Refuse;
      line.text = Refusal(option_like ? "unknown option" : "unexpected argument", arg);
      line.exit_code = kExitBadCommandLine;
      return line;
    }
    help |= found->action == CommandAction::Help;
    version |= found->action == CommandAction::Version;
    // Null for --help and --version, which act through their action alone.
    if (found->flag != nullptr) line.*(found->flag) = true;
  }
  if (help) {
    line.action = CommandAction::Help;
    line.text = HelpText();
  } else if (version) {
    line.action = CommandAction::Version;
    line.text = VersionText();
  }
  return line;
}

// Fields still at -1 were not given and take the door default or 0; anything from 0 up is the
// user's own choice. So `--door --idle 0` has no idle limit but keeps the 3600 seconds in all.
RunLimits LimitsOf(const CommandLine& line) {
  RunLimits limits;
  limits.idle = line.idle_seconds >= 0 ? line.idle_seconds : line.door ? kDoorIdleSeconds : 0;
  limits.whole = line.max_seconds >= 0 ? line.max_seconds : line.door ? kDoorMaxSeconds : 0;
  auto pick = [&](long given, long door_default) {
    return given >= 0 ? given : line.door ? door_default : 0;
  };
  limits.sessions = pick(line.max_sessions, kDoorMaxSessions);
  limits.per_address = pick(line.max_per_address, kDoorMaxPerAddress);
  limits.min_free_mb = pick(line.min_free_mb, kDoorMinFreeMb);
  return limits;
}

// The first rule that applies decides, so --door without --music stays silent even with
// APPFORM_MUSIC=on.
bool MusicWanted(const CommandLine& line, const char* appform_music, const char* ssh_connection) {
  if (line.music) return true;
  if (line.door) return false;
  if (appform_music != nullptr && std::string_view(appform_music) == "on") return true;
  if (appform_music != nullptr && std::string_view(appform_music) == "off") return false;
  // Reached also when APPFORM_MUSIC holds anything but exactly "on" or "off". Only the presence of
  // SSH_CONNECTION counts, so an empty value still turns the music off.
  return ssh_connection == nullptr;
}

int AnswerCommandLine(const CommandLine& line) {
  const int fd = line.action == CommandAction::Refuse ? STDERR_FILENO : STDOUT_FILENO;
  if (!WriteFully(fd, line.text).ok()) {
    // A refusal keeps its own code even if its message could not be written, so the caller still
    // learns of the bad command line; for help and version the text is the whole result, so losing
    // it is a failure.
    return line.action == CommandAction::Refuse ? line.exit_code : 1;
  }
  return line.exit_code;
}

}  // namespace appform
