// Whole runs over a slow or far link: the relay between the program's pty and the test terminal
// passes a few bytes a second and delays each of them. The run still reaches its end with the
// right file, answers that come late are never typed, and Ctrl-C while the link is full of the
// program's output leaves nothing at the prompt. The writer's decisions themselves are the
// pacer's scripts (tests/unit/frame_pacer_test.cpp); these few whole runs show them holding
// through a real relay, each on the links where it is most at risk. Timeouts only guard hangs.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>

#include "expected_app_file.h"
#include "pty_session.h"
#include "state/form_tables.h"
#include "support/temp_dir.h"

namespace appform::e2e {
namespace {

const std::string kUp = "\x1b[A", kEnter = "\r", kCtrlC = "\x03";

struct Link {
  const char* name;
  int bytes_per_s;
  int delay_ms;
  friend void PrintTo(const Link& l, std::ostream* os) {
    *os << l.bytes_per_s << " B/s, " << l.delay_ms << " ms each way";
  }
};

// A 9600-baud serial line and a 115200-baud one, near and far.
constexpr Link kSerial9600{"Serial9600", 960, 0};
constexpr Link kSerial9600Far{"Serial9600Far", 960, 100};
constexpr Link kSerial115200Far{"Serial115200Far", 11520, 100};

// Slow links take long: waits are generous.
constexpr int kSlowTimeoutMs = 120000;

class SlowLink : public ::testing::TestWithParam<Link> {
 protected:
  void Start(std::vector<std::string> env = {"TERM=xterm-256color", "COLORTERM=truecolor"},
             bool hold_answers = false, bool wait_menu = true) {
    PtySession::Options o;
    o.argv = {BinaryPath("appform")};
    o.env = std::move(env);
    o.env.push_back("SDL_AUDIODRIVER=none-here");
    o.link.bytes_per_s = GetParam().bytes_per_s;
    o.link.delay_ms = GetParam().delay_ms;
    o.terminal.hold_answers = hold_answers;
    session = std::make_unique<PtySession>(o);
    std::string error;
    ASSERT_TRUE(session->Start(error)) << error;
    ASSERT_TRUE(session->WaitRaw());
    if (wait_menu) {
      ASSERT_TRUE(Wait([&] { return MenuShows(); }));
    }
  }
  bool Wait(const std::function<bool()>& pred) { return session->WaitFor(pred, kSlowTimeoutMs); }
  std::string Row(int row) const { return session->RowText(row); }
  bool RowHas(int row, const std::string& text) const {
    return Row(row).find(text) != std::string::npos;
  }
  std::string Span(int row, int col, int n) const {
    std::string out;
    for (int c = col; c < col + n; ++c) out += static_cast<char>(session->Cell(c, row).ch);
    return out;
  }
  bool MenuShows() const { return session->Cell(31, 18).ch == 175 && RowHas(23, "Quit"); }
  bool FormShows() const {
    return RowHas(14, std::string(RoleTitles[3])) && RowHas(25, "Done") &&
           session->Cell(1, 3).fg.r > 16;
  }
  void ToForm() {
    session->Send("\x1b[B\x1b[B");
    ASSERT_TRUE(Wait([&] { return session->Cell(31, 20).ch == 175; }));
    session->Send(kEnter);
    ASSERT_TRUE(Wait([&] { return FormShows(); }));
  }
  void Type(int k, const std::string& text, size_t shown_before = 0) {
    session->Send(text);
    const int col = AnswerColumn(3, k);
    const std::string whole = Span(FieldRows[k], col, static_cast<int>(shown_before)) + text;
    ASSERT_TRUE(Wait([&] {
      return Span(FieldRows[k], col, static_cast<int>(whole.size())) == whole;
    })) << Row(FieldRows[k]);
  }
  bool PromptShows(const std::string& name) const {
    return RowHas(1, "Type in an EIGHT LETTERS filename for your app: [" + name);
  }
  bool ClosingShows() const {
    return RowHas(22, "We are here to provide you the best appz/gamez.");
  }
  // Up from the first field to the Done button, selected once its label blinks.
  void UpToDone() {
    session->Send(kUp);
    ASSERT_TRUE(Wait([&] { return !session->cursor_visible() && RowHas(25, "Done"); }));
  }
  // The held answers reach the program now, through the link.
  void ReleaseAnswers() {
    ASSERT_TRUE(session->answers_held());
    session->ReleaseAnswers();
    ASSERT_TRUE(session->WaitLinkDrained(kSlowTimeoutMs));
  }
  void EndAtClosing() {
    session->Send("x");
    ASSERT_TRUE(session->WaitFor([&] { return !session->running(); }, kSlowTimeoutMs));
    EXPECT_EQ(session->exit_code(), 0);
    ASSERT_TRUE(session->WaitLinkDrained(kSlowTimeoutMs));
    ExpectHandedBack();
  }
  void ExpectHandedBack(bool echo_after = false) {
    EXPECT_TRUE(SameTermios(session->SlaveTermios(), session->initial_termios()));
    EXPECT_TRUE(session->cursor_visible());
    const std::string& out = session->output();
    // The hand-back's last step, in every colour mode: autowrap on.
    const std::string last = "\x1b[?7h";
    const size_t back = out.rfind(last);
    ASSERT_NE(back, std::string::npos);
    const std::string after = out.substr(back + last.size());
    if (echo_after) {
      EXPECT_EQ(after.find('\x1b'), std::string::npos) << "a sequence after the hand-back";
    } else {
      EXPECT_EQ(after, "");
    }
  }

  TempDir dir;
  std::unique_ptr<PtySession> session;
};
using SlowTypicalRun = SlowLink;
using SlowLateAnswers = SlowLink;
using SlowCtrlC = SlowLink;

TEST_P(SlowTypicalRun, ReachesTheClosingScreenWithTheFile) {
  Start();
  ToForm();
  for (int k = 1; k <= FieldCount(3); ++k) {
    if (!kTypicalAnswers[k].empty()) Type(k, kTypicalAnswers[k]);
    session->Send(kEnter);
  }
  ASSERT_TRUE(Wait([&] { return !session->cursor_visible(); }));  // on the Done button
  session->Send(kEnter);
  ASSERT_TRUE(Wait([&] { return PromptShows(""); }));
  session->Send("nightowl");
  ASSERT_TRUE(Wait([&] { return PromptShows("nightowl]"); }));
  session->Send(kEnter);
  ASSERT_TRUE(Wait([&] { return ClosingShows(); }));
  EXPECT_EQ(TempDir::Read(dir.path() / "nightowl.app"), ExpectedFile(3, kTypicalAnswers));
  EndAtClosing();
}

// A terminal whose answers to the start-up queries (the palette's among them) come 10 s after
// the start, while the user types on the form: they change none of the answers. The keys go
// ahead of the screen (keys typed during the title wait for the menu), so that the program is
// on the form in its own time when the answers come, however far the screen lags behind.
constexpr int kAnswersLateMs = 10000;

TEST_P(SlowLateAnswers, OnTheFormAreNeverTyped) {
  Start({"TERM=xterm-256color"}, true, false);
  session->Send("\x1b[B\x1b[B" + kEnter + "Night");
  session->Idle(kAnswersLateMs);
  ReleaseAnswers();
  session->Send("owl");
  ASSERT_TRUE(Wait([&] {
    return FormShows() && Span(FieldRows[1], AnswerColumn(3, 1), 8) == "Nightowl";
  })) << Row(FieldRows[1]);
  UpToDone();
  session->Send(kEnter);
  ASSERT_TRUE(Wait([&] { return PromptShows(""); }));
  session->Send("late" + kEnter);
  ASSERT_TRUE(Wait([&] { return ClosingShows(); }));
  std::string answers[16];
  answers[1] = "Nightowl";
  EXPECT_EQ(TempDir::Read(dir.path() / "late.app"), ExpectedFile(3, answers));
  EndAtClosing();
}

const std::string kNoAnswers[16] = {};

// The same at the file-name prompt: the name holds exactly the keys typed.
TEST_P(SlowLateAnswers, AtThePromptAreNeverTyped) {
  Start({"TERM=xterm-256color"}, true, false);
  session->Send("\x1b[B\x1b[B" + kEnter + kUp + kEnter + "ab");
  session->Idle(kAnswersLateMs);
  ReleaseAnswers();
  session->Send("cd");
  ASSERT_TRUE(Wait([&] { return PromptShows("abcd"); })) << Row(1);
  session->Send(kEnter);
  ASSERT_TRUE(Wait([&] { return ClosingShows(); }));
  EXPECT_EQ(TempDir::Read(dir.path() / "abcd.app"), ExpectedFile(3, kNoAnswers));
  EndAtClosing();
}

// Ctrl-C in the flash between the menu and the form, while the link is full of its output: the
// program ends with 255 once the link has brought the answers back, writing little after the key
// (what the terminal still held is dropped, the last frame's blank rows erased), and nothing the
// terminal answers reaches the shell: after the hand-back it gets nothing more, not even an echo.
TEST_P(SlowCtrlC, DuringTheFlashLeavesNothingAtThePrompt) {
  Start();
  session->Send(kEnter);
  ASSERT_TRUE(Wait([&] { return !MenuShows(); }));  // the flash has begun
  const size_t on_the_line = session->output().size() + session->link_queued();
  session->Send(kCtrlC);
  ASSERT_TRUE(session->WaitFor([&] { return !session->running(); }, kSlowTimeoutMs));
  EXPECT_EQ(session->exit_code(), 255);
  ASSERT_TRUE(session->WaitLinkDrained(kSlowTimeoutMs));
  session->Idle(1000);  // an answer still on its way would be echoed at the shell meanwhile
  ExpectHandedBack();
  const size_t after = session->output().size() - on_the_line;
  std::cout << "bytes after Ctrl-C: " << after << "\n";
  EXPECT_LT(after, 512u) << "the cut wrote more than its hand-back";
}

// A slow link hands the test terminal a few bytes at a time: a character cut between two of
// them, after other text, still shows as itself, and so does the one after it.
TEST(TestTerminal, ShowsACharacterCutBetweenTwoReadsWhole) {
  PtySession::Options o;
  o.argv = {"/bin/sh", "-c", "printf 'x\\342'; sleep 0.3; printf '\\226\\240y'"};
  PtySession session(o);
  std::string error;
  ASSERT_TRUE(session.Start(error)) << error;
  ASSERT_TRUE(session.WaitExit());
  EXPECT_EQ(session.RowText(1).substr(0, 5), "x\u25A0y");
}

auto LinkName = [](const auto& info) { return std::string(info.param.name); };
// The whole run where the screen lags furthest behind, and where a far trip meets frames that
// fit in flight.
INSTANTIATE_TEST_SUITE_P(Links, SlowTypicalRun, ::testing::Values(kSerial9600, kSerial115200Far),
                         LinkName);
// Answers that come 10 s late, over a link whose trip holds several frames.
INSTANTIATE_TEST_SUITE_P(Links, SlowLateAnswers, ::testing::Values(kSerial115200Far), LinkName);
// Ctrl-C where the line holds seconds of output and the answers take a round trip to come back.
INSTANTIATE_TEST_SUITE_P(Links, SlowCtrlC, ::testing::Values(kSerial9600Far), LinkName);

}  // namespace
}  // namespace appform::e2e
