// The command line: what each argument list does, the one-line refusal whatever the bytes, the
// escapes it shows, and the help against the manual page and the usage document.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace appform {
namespace {

// Drives ParseCommandLine through tables of argument lists and compares the action, text, exit
// code and settings it returns. Parse builds the array main would receive: a program name in
// front, a null pointer behind, and a count that leaves the null out. Its pointers borrow from
// args, which has to live until the call returns. Later tests run EscapeArgument directly, check
// refusals for UTF-8 form and length, and hold the rows of the help text against the documents in
// the source tree.
CommandLine Parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"appform"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data());
}

// Builds the trace label for a failing case. The arguments go through EscapeArgument so that
// control bytes don't reach the test log raw, and the brackets keep an empty argument visible as
// "[]". An empty list gives an empty label.
std::string Shown(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += "[" + EscapeArgument(a, 60) + "] ";
  return out;
}

// The tail that refusals share, line end included. The tables below hold only the part in front of
// it, so a change of this wording is made in one place.
const char* const kTryHelp = "; try 'appform --help' for more information\n";

// The refusal names the first offending argument from the left: for "--version", "x", "--y" it is
// 'x', although "--y" is wrong too. A first "--" ends the options, so "--help" behind it is an
// unexpected argument, and so is a second "--".
TEST(CommandLineTest, EachArgumentListDoesOneThing) {
  struct Case {
    std::vector<std::string> args;
    CommandAction action;
    std::string refusal;  // the line, less the pointer to --help
  };
  const auto R = CommandAction::Refuse;
  const Case cases[] = {
      {{}, CommandAction::Run, ""},
      {{"--"}, CommandAction::Run, ""},
      {{"--help"}, CommandAction::Help, ""},
      {{"-h"}, CommandAction::Help, ""},
      {{"--", "--help"}, R, "appform: unexpected argument '--help'"},
      {{"--help", "--"}, CommandAction::Help, ""},
      {{"--version"}, CommandAction::Version, ""},
      {{"--version", "--help"}, CommandAction::Help, ""},  // the help says more
      {{"--help", "--help"}, CommandAction::Help, ""},
      // Anything else refuses the whole line, wherever it stands.
      {{"--help", "--bogus"}, R, "appform: unknown option '--bogus'"},
      {{"--bogus", "--version"}, R, "appform: unknown option '--bogus'"},
      {{"--version", "x", "--y"}, R, "appform: unexpected argument 'x'"},
      {{""}, R, "appform: unexpected argument ''"},
      {{"-"}, R, "appform: unexpected argument '-'"},
      {{"--", "--"}, R, "appform: unexpected argument '--'"},
      {{"---"}, R, "appform: unknown option '---'"},
      {{"--HELP"}, R, "appform: unknown option '--HELP'"},
      {{"--hel"}, R, "appform: unknown option '--hel'"},  // no abbreviations
      {{"--help=yes"}, R, "appform: unknown option '--help=yes'"},
      {{"-help"}, R, "appform: unknown option '-help'"},
      {{"-hh"}, R, "appform: unknown option '-hh'"},
      {{"-V"}, R, "appform: unknown option '-V'"},
      {{"Music.ZAV"}, R, "appform: unexpected argument 'Music.ZAV'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    const CommandLine line = Parse(c.args);
    EXPECT_EQ(line.action, c.action);
    // The text is compared in full for each action. A run has nothing to print, so its text has to
    // be empty, while help and version exit with 0 and a refusal with 2.
    switch (c.action) {
      case CommandAction::Run:
        EXPECT_EQ(line.text, "");
        break;
      case CommandAction::Help:
        EXPECT_EQ(line.text, HelpText());
        EXPECT_EQ(line.exit_code, 0);
        break;
      case CommandAction::Version:
        EXPECT_EQ(line.text, VersionText());
        EXPECT_EQ(line.exit_code, 0);
        break;
      case CommandAction::Refuse:
        EXPECT_EQ(line.text, c.refusal + kTryHelp);
        EXPECT_EQ(line.exit_code, 2);
        break;
    }
  }
}

// An option takes its value from the next argument or from behind an equals sign. A missing value
// and an empty one are told apart: "--spool" alone needs a directory, "--spool=" needs one "not
// ''".
TEST(CommandLineTest, OptionsWithValuesTakeTheNextArgumentOrAfterTheEqualsSign) {
  struct Case {
    std::vector<std::string> args;
    std::string refusal;  // empty: it runs
    std::string spool, log;
    // -1 stands for an option that was not given, which keeps it apart from an explicit 0.
    long idle = -1, whole = -1;
    // What LimitsOf makes of the line, where 0 replaces the -1 of an option not given outside door
    // mode.
    RunLimits limits;
  };
  // "--door" brings limits of 900 and 3600 seconds, and an explicit option replaces only its own:
  // "--door --idle 0" gives {0, 3600}. Without "--door", "--idle 7" leaves the other limit at 0.
  const Case cases[] = {
      {{"--spool", "/var/spool/appform"}, "", "/var/spool/appform", "", -1, -1, {0, 0}},
      {{"--spool=/s", "--log=l.txt"}, "", "/s", "l.txt", -1, -1, {0, 0}},
      {{"--door"}, "", "", "", -1, -1, {900, 3600}},
      {{"--door", "--idle", "5", "--max-seconds=60"}, "", "", "", 5, 60, {5, 60}},
      {{"--door", "--idle", "0"}, "", "", "", 0, -1, {0, 3600}},
      {{"--idle", "7"}, "", "", "", 7, -1, {7, 0}},
      {{"--log", "--door"}, "", "", "--door", -1, -1, {0, 0}},  // a value, whatever it looks like
      {{"--spool"}, "appform: option '--spool' needs a directory", "", "", -1, -1, {}},
      {{"--spool="}, "appform: option '--spool' needs a directory, not ''", "", "", -1, -1, {}},
      {{"--idle", "x"},
       "appform: option '--idle' needs a whole number of seconds, not 'x'",
       "",
       "",
       -1,
       -1,
       {}},
      {{"--idle", "-1"},
       "appform: option '--idle' needs a whole number of seconds, not '-1'",
       "",
       "",
       -1,
       -1,
       {}},
      {{"--max-seconds", "99999999"},
       "appform: option '--max-seconds' needs a whole number of seconds, not '99999999'",
       "",
       "",
       -1,
       -1,
       {}},
      {{"--door=1"}, "appform: unknown option '--door=1'", "", "", -1, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    const CommandLine line = Parse(c.args);
    // A refused row compares only the action, the text and the exit code; its remaining columns
    // are fillers and are skipped.
    if (!c.refusal.empty()) {
      EXPECT_EQ(line.action, CommandAction::Refuse);
      EXPECT_EQ(line.text, c.refusal + kTryHelp);
      EXPECT_EQ(line.exit_code, 2);
      continue;
    }
    // An assertion that ends the test, since the settings below mean nothing for a refused line;
    // the refusal is printed to show why.
    ASSERT_EQ(line.action, CommandAction::Run) << line.text;
    EXPECT_EQ(line.spool, c.spool);
    EXPECT_EQ(line.log, c.log);
    EXPECT_EQ(line.idle_seconds, c.idle);
    EXPECT_EQ(line.max_seconds, c.whole);
    // The raw fields keep what was typed and LimitsOf applies the defaults: for "--door" alone
    // idle_seconds stays -1 while the idle limit is 900.
    EXPECT_EQ(LimitsOf(line).idle, c.limits.idle);
    EXPECT_EQ(LimitsOf(line).whole, c.limits.whole);
  }
}

// The rows fix an order of precedence. "--music" beats "off", door mode and ssh; next, door mode
// silences even "on"; then "on" beats ssh and "off" silences a local run; with neither, ssh
// decides. Another word such as "yes" does not count as "on".
TEST(CommandLineTest, TheMusicIsOffInDoorModeAndOverSshUnlessAskedFor) {
  struct Case {
    std::vector<std::string> args;
    const char* appform_music;
    const char* ssh_connection;
    bool plays;
  };
  // Has the shape of SSH_CONNECTION: client address and port, then server address and port.
  const char* ssh = "10.0.0.2 50000 10.0.0.1 22";
  const Case cases[] = {
      {{}, nullptr, nullptr, true},    {{}, nullptr, ssh, false},
      {{}, "on", ssh, true},           {{}, "off", nullptr, false},
      {{}, "yes", ssh, false},         {{"--door"}, nullptr, nullptr, false},
      {{"--door"}, "on", ssh, false},  {{"--door", "--music"}, nullptr, ssh, true},
      {{"--music"}, "off", ssh, true},
  };
  for (const Case& c : cases) {
    // An unset variable is a null pointer, which must not be appended to a std::string, so the
    // label shows "-" for it.
    SCOPED_TRACE(Shown(c.args) + (c.appform_music ? c.appform_music : "-") +
                 (c.ssh_connection ? " ssh" : ""));
    EXPECT_EQ(MusicWanted(Parse(c.args), c.appform_music, c.ssh_connection), c.plays);
  }
}

TEST(CommandLineTest, AnArgumentListCutShortOrNullEndedRuns) {
  // The null stands at index 1 although the first call passes a count of 3. A parser that went by
  // the count alone would read past it and refuse "--bogus". The count of 0 comes with no array at
  // all, so not even the program name may be read.
  const char* argv[] = {"appform", nullptr, "--bogus"};
  EXPECT_EQ(ParseCommandLine(3, argv).action, CommandAction::Run);  // stops at the null
  EXPECT_EQ(ParseCommandLine(0, nullptr).action, CommandAction::Run);
  EXPECT_EQ(ParseCommandLine(1, argv).action, CommandAction::Run);
}

// Decodes `s` as UTF-8; false at the first byte that is not.
bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length of the sequence: 0xE6 starts three bytes. A
    // continuation byte in first place, such as 0x80, matches no pattern and gives 0.
    const size_t n = c < 0x80             ? 1
                     : (c & 0xE0) == 0xC0 ? 2
                     : (c & 0xF0) == 0xE0 ? 3
                     : (c & 0xF8) == 0xF0 ? 4
                                          : 0;
    // Has to come before the loop below, which reads s[i + 1] to s[i + n - 1]. A lone 0xC3 at the
    // end asks for two bytes where one is left and is rejected here.
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte letter adds 1,
// not 2. The count is right only for well-formed text, which is why the caller checks ValidUtf8
// first.
size_t Characters(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Feeds hostile and malformed arguments through the parser and checks properties of the refusal
// instead of its exact wording: one line, printable, well-formed UTF-8 and short even for an
// argument of 100 KiB.
TEST(CommandLineTest, AnyBadArgumentGivesOneShortPrintableLine) {
  std::string every_byte;
  // Starts at 1 because arguments are C strings: a zero byte would end this one at once and leave
  // the other bytes untested.
  for (int b = 1; b < 256; ++b) every_byte += static_cast<char>(b);
  const std::vector<std::string> bad = {
      "",
      std::string(100 * 1024, 'x'),
      "-" + std::string(100 * 1024, 'y'),
      std::string(100 * 1024, '\xff'),
      std::string(50 * 1024, '\n'),
      every_byte,
      "\xc3",                       // a cut sequence
      "\xc0\xaf\xe0\x80\xaf",       // overlong forms
      "\xed\xa0\x80",               // a surrogate
      "\xf4\x90\x80\x80",           // beyond U+10FFFF
      "--\x1b]0;pwned\x07\x1b[2J",  // a title change and a screen clear
      "\xc2\x9b"
      "31m",  // CSI as a C1 control
      "safe\xe2\x80\xae"
      "txt.exe",                                   // a right-to-left override
      "\xe2\x80\x8b\xef\xbb\xbf\xf3\xa0\x80\x81",  // zero width, BOM, a tag
      std::string(30, 'a') + "\xe6\x97\xa5\xe6\x9c\xac" + std::string(30, 'b'),
      std::string(100, '\''),
  };
  for (const std::string& arg : bad) {
    SCOPED_TRACE(EscapeArgument(arg, 60) + " (" + std::to_string(arg.size()) + " bytes)");
    // Each argument stands alone, behind a valid "--help", and behind "--". The second shows that
    // help does not win over a bad argument; the third takes the path where a leading dash no
    // longer marks an option.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{arg}, std::vector<std::string>{"--help", arg},
          std::vector<std::string>{"--", arg}}) {
      const CommandLine line = Parse(args);
      ASSERT_EQ(line.action, CommandAction::Refuse);
      EXPECT_EQ(line.exit_code, 2);
      const std::string& t = line.text;
      ASSERT_FALSE(t.empty());
      // The first line end being the last character proves two things at once: there is exactly
      // one, and nothing follows it.
      EXPECT_EQ(t.find('\n'), t.size() - 1) << "one line";
      for (char c : t.substr(0, t.size() - 1)) {
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) << int(c);
      }
      EXPECT_TRUE(ValidUtf8(t));
      // The byte check above cannot see these two. They are well-formed UTF-8 and all their bytes
      // are above 0x7F, yet the first is a control code and the second reverses the direction of
      // the text.
      EXPECT_EQ(t.find("\xc2\x9b"), std::string::npos);
      EXPECT_EQ(t.find("\xe2\x80\xae"), std::string::npos);
      // The name: quoted, about 40 characters at most.
      const size_t open = t.find('\''), close = t.rfind("'; try");
      // Searching the closing quote from the right, together with the text behind it, finds the
      // real end even when the argument is itself made of quotes. If either were missing, the
      // substr below would get bounds that mean nothing.
      ASSERT_NE(open, std::string::npos);
      ASSERT_NE(close, std::string::npos);
      // 43 is the limit of 40 columns plus the three dots of a cut name.
      EXPECT_LE(Characters(t.substr(open + 1, close - open - 1)), 43u);
    }
  }
}

// The limit counts columns as shown, and an escape is never split. After 37 letters "\x1B" would
// end at column 41, so dots replace all of it; after 36 it ends at 40 and stays. The dots come on
// top of the 40.
TEST(CommandLineTest, EscapesShowTheBytesAndCutAtFortyColumns) {
  struct Case {
    std::string arg, shown;
  };
  const Case cases[] = {
      {"--colour", "--colour"},
      {"a\tb\nc\r", "a\\tb\\nc\\r"},
      {"\x1b[31m\x7f\x01", "\\x1B[31m\\x7F\\x01"},
      {"it's a\\b", "it\\'s a\\\\b"},
      {"caf\xc3\xa9 \xe6\x97\xa5", "caf\xc3\xa9 \xe6\x97\xa5"},  // UTF-8 shows as itself
      {"\xc3", "\\xC3"},
      {"\xc3(", "\\xC3("},
      {"\xc0\xaf", "\\xC0\\xAF"},
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"},  // U+1F3B5, four bytes
      {"\xc2\x9b", "\\u{009B}"},
      {"\xc2\xad", "\\u{00AD}"},
      {"\xe2\x80\xae", "\\u{202E}"},
      {"\xef\xbb\xbf", "\\u{FEFF}"},
      {"\xf3\xa0\x80\x81", "\\u{E0001}"},
      {std::string(40, 'x'), std::string(40, 'x')},
      {std::string(41, 'x'), std::string(40, 'x') + "..."},
      {std::string(39, 'x') + "y", std::string(39, 'x') + "y"},
      {std::string(37, 'x') + "\x1b", std::string(37, 'x') + "..."},  // \x1B takes four
      {std::string(36, 'x') + "\x1b", std::string(36, 'x') + "\\x1B"},
      {std::string(39, 'x') + "\xc3\xa9\xc3\xa9", std::string(39, 'x') + "\xc3\xa9..."},
  };
  for (const Case& c : cases) {
    // On failure the argument is printed with a limit of 100, so the part that the default limit
    // cuts off can be read too.
    EXPECT_EQ(EscapeArgument(c.arg), c.shown) << EscapeArgument(c.arg, 100);
  }
}

TEST(CommandLineTest, VersionIsTheProjectsAndTheHelpFitsEightyColumns) {
  EXPECT_EQ(VersionText(), std::string("appform ") + APPFORM_PROJECT_VERSION + "\n");
  const std::string help = HelpText();
  // rfind with position 0 looks only at the start, so this tests that the help begins with the
  // usage line.
  EXPECT_EQ(help.rfind("Usage: appform [OPTION]\n", 0), 0u);
  std::istringstream lines(help);
  std::string line;
  while (std::getline(lines, line)) {
    // 79 leaves the last of the eighty columns free. The size is in bytes, which equals columns as
    // long as the help is plain ASCII.
    EXPECT_LE(line.size(), 79u) << line;
    // The test for an empty line has to come first, because back() must not be called on an empty
    // string.
    EXPECT_TRUE(line.empty() || line.back() != ' ') << "[" << line << "]";
  }
  // The line ends around a heading make it match as a whole line, and the spaces around a name
  // keep it from matching inside a longer word.
  for (const char* text :
       {"\nOptions:\n", "\nKeys:\n", "\nFiles:\n", "\nEnvironment:\n", "\nExit status:\n",
        "  Music.ZAV ", "  NAME.app ", "  TERM ", "  COLORTERM ", "  DISPLAY ",
        "  WAYLAND_DISPLAY ", "  SDL_AUDIODRIVER ", "  APPFORM_COLOURS ", "  APPFORM_DISPLAY ",
        "  APPFORM_DEBUG ", " on Efnet #ZAV"}) {
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
}

// The path starts from the source folder set by the build, so the working directory of the test
// does not matter. A file that cannot be opened gives an empty string and no error; callers have
// to check for that.
std::string ReadSource(const std::string& name) {
  std::ifstream in(std::string(APPFORM_SOURCE_DIR) + "/" + name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names a section of the help lists, each at the start of an indented row.
std::vector<std::string> HelpNames(const std::string& section) {
  // A section runs from its heading to the next blank line, or to the end of the help if none
  // follows. A heading that does not exist makes substr throw std::out_of_range, so a renamed
  // section fails the test loudly.
  const std::string help = HelpText();
  const size_t from = help.find("\n" + section + ":\n");
  const size_t to = help.find("\n\n", from + 1);
  std::istringstream rows(help.substr(from, to - from));
  std::vector<std::string> names;
  std::string row;
  while (std::getline(rows, row)) {
    // A row's first line: "  NAME  text", "  -h, --help  text" or "      --version  text";
    // the lines it wraps onto are indented further.
    if (row.rfind("  ", 0) != 0) continue;
    std::string rest = row.substr(2);
    // "-h, --help  text" yields two names: "-h" is stored here, and cutting four characters leaves
    // "--help  text" for the common end of the loop.
    if (rest.size() > 4 && rest[0] == '-' && rest[2] == ',' && rest[3] == ' ') {
      names.push_back(rest.substr(0, 2));
      rest = rest.substr(4);
    } else if (rest.rfind("    -", 0) == 0) {
      // Has to be tried before the check for a leading space below, which would otherwise drop a
      // row with only a long option as if it were a wrapped line.
      rest = rest.substr(4);
    }
    if (rest.empty() || rest[0] == ' ') continue;
    // The name ends at the first space, so a placeholder for a value behind an option is not part
    // of it.
    names.push_back(rest.substr(0, rest.find(' ')));
  }
  return names;
}

// The help is the reference: names are taken from it and looked up in both documents. A name that
// only a document has goes unnoticed here.
TEST(CommandLineTest, TheManualPageAndTheUsageDocumentNameWhatTheHelpNames) {
  std::string man = ReadSource("docs/appform.6");
  ASSERT_FALSE(man.empty());
  for (size_t at; (at = man.find("\\-")) != std::string::npos;) man.erase(at, 1);  // roff's minus
  const std::string usage = ReadSource("docs/usage.md");
  ASSERT_FALSE(usage.empty());

  for (const char* section : {"Options", "Environment"}) {
    const std::vector<std::string> names = HelpNames(section);
    // Guards against an empty list, with which the loop below would pass without checking
    // anything.
    EXPECT_GE(names.size(), 3u) << section;
    for (const std::string& n : names) {
      EXPECT_NE(man.find(n), std::string::npos) << n << " is not in docs/appform.6";
      // Only the opening backtick is part of the search, so an option written with its value
      // inside the same code span is found as well.
      EXPECT_NE(usage.find("`" + n), std::string::npos) << n << " is not in docs/usage.md";
    }
  }
  // Every exit status of the help has its own paragraph in the manual page.
  for (std::string code : HelpNames("Exit status")) {
    // The help writes this status without spaces, because HelpNames ends a name at the first one;
    // the manual page has them.
    if (code == "128+N") code = "128 + N";
    // Matches whole lines, so that a status of 1 is not found inside "128 + N".
    EXPECT_NE(man.find("\n.TP\n.B " + code + "\n"), std::string::npos) << code;
  }
}

}  // namespace
}  // namespace appform
