// The real program's command line without a terminal: standard input from /dev/null, output to
// pipes, the pty only as the controlling terminal. The texts and exit codes, nothing written to
// the terminal and none of its settings touched; and with a terminal, a lone "--" runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "pty_session.h"

namespace appform::e2e {
namespace {

struct Ran {
  int code = -1;
  int signal = 0;
  std::string out, err;
};

// Runs the program with `args`, no terminal on its standard streams; checks that the terminal
// saw nothing and kept its settings.
Ran RunWithoutTerminal(const std::vector<std::string>& args) {
  PtySession::Options o;
  o.argv = {BinaryPath("appform")};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.stdin_devnull = o.stdout_pipe = o.stderr_pipe = true;
  PtySession s(o);
  std::string error;
  Ran ran;
  EXPECT_TRUE(s.Start(error)) << error;
  EXPECT_TRUE(s.WaitExit());
  ran.code = s.exit_code();
  ran.signal = s.term_signal();
  ran.out = s.stdout_text();
  ran.err = s.stderr_text();
  EXPECT_EQ(s.output(), "") << "written to the terminal";
  EXPECT_TRUE(SameTermios(s.SlaveTermios(), s.initial_termios()));
  return ran;
}

const std::string kTryHelp = "; try 'appform --help' for more information\n";

TEST(CommandLineRun, HelpAndVersionWithoutATerminal) {
  for (const char* option : {"--help", "-h"}) {
    const Ran r = RunWithoutTerminal({option});
    EXPECT_EQ(r.code, 0) << option;
    EXPECT_EQ(r.out, HelpText()) << option;
    EXPECT_EQ(r.err, "") << option;
  }
  const Ran v = RunWithoutTerminal({"--version"});
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out, std::string("appform ") + APPFORM_PROJECT_VERSION + "\n");
  EXPECT_EQ(v.err, "");
}

TEST(CommandLineRun, AnythingElseIsOneLineAndExitCodeTwo) {
  std::string every_byte;
  for (int b = 1; b < 256; ++b) every_byte += static_cast<char>(b);
  struct Case {
    std::vector<std::string> args;
    std::string line;  // empty: checked by its form alone
  };
  const Case cases[] = {
      {{"--bogus"}, "appform: unknown option '--bogus'"},
      {{"--help", "--bogus"}, "appform: unknown option '--bogus'"},
      {{""}, "appform: unexpected argument ''"},
      {{"-"}, "appform: unexpected argument '-'"},
      {{"--", "--"}, "appform: unexpected argument '--'"},
      {{"--", "--help"}, "appform: unexpected argument '--help'"},
      {{"\xff\xfe\xc3"}, "appform: unexpected argument '\\xFF\\xFE\\xC3'"},
      {{"--\x1b[2J\x1b]0;t\x07"}, "appform: unknown option '--\\x1B[2J\\x1B]0;t\\x07'"},
      {{std::string(100 * 1024, 'x')},
       "appform: unexpected argument '" + std::string(40, 'x') + "...'"},
      {{"-" + std::string(100 * 1024, '\x80')}, ""},
      {{every_byte}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EscapeArgument(c.args.back(), 60));
    const Ran r = RunWithoutTerminal(c.args);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    if (!c.line.empty()) {
      EXPECT_EQ(r.err, c.line + kTryHelp);
    } else {
      ASSERT_GT(r.err.size(), kTryHelp.size());
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
      EXPECT_EQ(r.err.substr(r.err.size() - kTryHelp.size()), kTryHelp);
      EXPECT_LT(r.err.size(), 200u);
    }
  }
}

TEST(CommandLineRun, ALoneDoubleDashRunsTheProgram) {
  // Without a terminal it says so, as without arguments.
  const Ran r = RunWithoutTerminal({"--"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("appform: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;

  PtySession::Options o;
  o.argv = {BinaryPath("appform"), "--"};
  o.env.push_back("SDL_AUDIODRIVER=none-here");
  PtySession s(o);
  std::string error;
  ASSERT_TRUE(s.Start(error)) << error;
  ASSERT_TRUE(s.WaitRaw());
  ASSERT_TRUE(s.WaitFor([&] { return s.ScreenContains("Quit"); }));
  s.Send("\x03");
  ASSERT_TRUE(s.WaitExit());
  EXPECT_EQ(s.exit_code(), 255);
}

}  // namespace
}  // namespace appform::e2e
