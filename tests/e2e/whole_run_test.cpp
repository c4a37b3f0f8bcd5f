// Whole runs of the program in a pseudo-terminal: every way through the screens, the file it
// writes, its exit codes and the terminal it hands back, with the music on and off.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "expected_app_file.h"
#include "pty_session.h"
#include "pulse_server.h"
#include "state/form_tables.h"
#include "support/temp_dir.h"

namespace appform::e2e {
namespace {

namespace fs = std::filesystem;

// Keys as a terminal sends them.
const std::string kUp = "\x1b[A", kDown = "\x1b[B", kLeft = "\x1b[D", kRight = "\x1b[C";
const std::string kEnter = "\r", kBackspace = "\x7f", kCtrlC = "\x03";

enum class Screen { Title, Form, Prompt, Closing };

class WholeRun : public ::testing::TestWithParam<bool> {
 protected:
  bool music() const { return GetParam(); }

  void Start() {
    if (music()) {
      CopyModule();
      Start({"SDL_AUDIODRIVER=dummy"});
    } else {
      Start({"SDL_AUDIODRIVER=none-here"});
    }
  }
  void CopyModule() {
    fs::copy_file(fs::path(APPFORM_SOURCE_DIR) / "assets" / "Music.ZAV", dir.path() / "Music.ZAV",
                  fs::copy_options::overwrite_existing);
  }
  void Start(const std::vector<std::string>& env) {
    PtySession::Options o;
    o.argv = {program};
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.job_control = job_control;
    session = std::make_unique<PtySession>(o);
    std::string error;
    ASSERT_TRUE(session->Start(error)) << error;
    ASSERT_TRUE(session->WaitRaw());
    ASSERT_TRUE(WaitMenu(1));
  }

  bool job_control = false;  // run as a job of a shell, which can stop and continue it
  std::string Row(int row) const { return session->RowText(row); }
  // `n` cells of a row from column `col`, as their CP437 bytes.
  std::string Span(int row, int col, int n) const {
    std::string out;
    for (int c = col; c < col + n && c <= session->cols(); ++c)
      out += static_cast<char>(session->Cell(c, row).ch);
    return out;
  }
  bool RowHas(int row, const std::string& text) const {
    return Row(row).find(text) != std::string::npos;
  }
  bool WaitRow(int row, const std::string& text) {
    return session->WaitFor([&] { return RowHas(row, text); });
  }
  // The menu with item `item` selected (» in column 31 of its row), the logo in place.
  bool MenuShows(int item) const {
    return session->Cell(31, 17 + item).ch == 175 && RowHas(23, "Quit") &&
           Row(3) != std::string(80, ' ') && RowHas(16, "I  n  t  e  r");
  }
  bool WaitMenu(int item) {
    return session->WaitFor([&] { return MenuShows(item); });
  }
  bool FormShows(int role) const {
    return RowHas(14, std::string(RoleTitles[role])) && RowHas(25, "Done") &&
           session->Cell(1, 3).fg.r > 16;  // the form palette is set
  }
  bool WaitForm(int role) {
    return session->WaitFor([&] { return FormShows(role); });
  }
  bool WaitPrompt() { return WaitRow(1, "Type in an EIGHT LETTERS filename for your app: ["); }
  bool WaitClosing() { return WaitRow(22, "We are here to provide you the best appz/gamez."); }
  bool WaitScreen(Screen s) {
    switch (s) {
      case Screen::Title:
        return WaitMenu(1);
      case Screen::Form:
        return WaitForm(3);
      case Screen::Prompt:
        return WaitPrompt();
      case Screen::Closing:
        return WaitClosing();
    }
    return false;
  }
  // Escape alone: the terminal's Escape is only known as such after a pause, so the next key is
  // sent only once Escape has visibly acted (`effect`). A key sent sooner could be read with it
  // as Alt and that key.
  void Escape(const std::function<bool()>& effect) {
    session->Send("\x1b");
    ASSERT_TRUE(session->WaitFor(effect));
  }
  // Escape where it changes nothing on the screen: what shows that it was taken is the program's
  // own time going on, a few of its frames (the marquee's ticks) after the timeout.
  void EscapeWithoutEffect() {
    session->Send("\x1b");
    ASSERT_TRUE(session->WaitFrames(5));
  }
  // The Done button selected: its label in blinking light blue, the cursor hidden.
  bool WaitDoneSelected() {
    return session->WaitFor([&] {
      const Rgb8 fg = session->Cell(39, 25).fg;
      return !session->cursor_visible() &&
             (fg == Rgb8{85, 85, 255} || fg == session->Cell(39, 25).bg);
    });
  }
  // From the first field up to the Done button.
  void UpToDone() {
    session->Send(kUp);
    ASSERT_TRUE(WaitDoneSelected());
  }
  void ChooseRole(int role) {
    for (int i = 1; i < role; ++i) {
      session->Send(kDown);
      ASSERT_TRUE(WaitMenu(i + 1));
    }
    session->Send(kEnter);
    ASSERT_TRUE(WaitForm(role));
  }
  // Types `text` into the field under edit and waits until it shows at the field's row.
  void Type(int role, int k, const std::string& text) {
    session->Send(text);
    const int col = AnswerColumn(role, k);
    ASSERT_TRUE(session->WaitFor([&] {
      return Span(FieldRows[k], col, static_cast<int>(text.size())) == text;
    })) << Row(FieldRows[k]);
  }
  // Walks from the form to the given screen of a Coder run.
  void GoTo(Screen s) {
    if (s == Screen::Title) return;
    ChooseRole(3);
    if (s == Screen::Form) return;
    UpToDone();
    session->Send(kEnter);
    ASSERT_TRUE(WaitPrompt());
    if (s == Screen::Prompt) return;
    session->Send("shot" + kEnter);
    ASSERT_TRUE(WaitClosing());
  }
  // The terminal as it was before the start, and nothing written after it was handed back.
  // With `typed_after`, keys were still arriving when the program ended: the terminal's own
  // echo of them (control characters shown as ^X) may follow, but nothing of the program's.
  void ExpectHandedBack(bool typed_after = false) {
    EXPECT_TRUE(SameTermios(session->SlaveTermios(), session->initial_termios()));
    EXPECT_TRUE(session->cursor_visible());
    const std::string& out = session->output();
    const size_t back = out.rfind(kHandBack);
    ASSERT_NE(back, std::string::npos);
    const std::string after = out.substr(back + kHandBack.size());
    if (typed_after) {
      EXPECT_EQ(after.find('\x1b'), std::string::npos) << "a sequence after the hand-back";
    } else {
      EXPECT_EQ(after, "");
    }
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename() != "Music.ZAV") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
  std::string program = BinaryPath("appform");
  std::unique_ptr<PtySession> session;
};

TEST_P(WholeRun, TypicalRunWritesTheApplicationFile) {
  Start();
  ChooseRole(3);
  const auto& answers = kTypicalAnswers;
  for (int k = 1; k <= FieldCount(3); ++k) {
    if (!answers[k].empty()) Type(3, k, answers[k]);
    session->Send(kEnter);
  }
  // Enter on the last field reached the Done button: light blue on white, blinking.
  ASSERT_TRUE(session->WaitFor([&] { return session->Cell(39, 25).fg == (Rgb8{85, 85, 255}); }));
  ASSERT_TRUE(session->WaitFor([&] { return session->Cell(39, 25).fg == (Rgb8{255, 255, 255}); }));
  EXPECT_FALSE(session->cursor_visible());
  session->Send(kEnter);
  ASSERT_TRUE(WaitPrompt());
  session->Send("nightowl");
  ASSERT_TRUE(WaitRow(1, "[nightowl]"));
  session->Send(kEnter);
  ASSERT_TRUE(WaitClosing());
  EXPECT_TRUE(RowHas(21, "ZAV Commission Statement:"));
  EXPECT_EQ(TempDir::Read(dir.path() / "nightowl.app"), ExpectedFile(3, answers));
  session->Send("x");
  ASSERT_TRUE(session->WaitExit());
  EXPECT_EQ(session->exit_code(), 0);
  ExpectHandedBack();
  EXPECT_TRUE(WaitRow(21, "ZAV Commission Statement:"));  // the last screen stays
}

TEST_P(WholeRun, TheTitleScreenAsTheTerminalShowsIt) {
  Start();
  const Rgb8 logo = ToRgb8({56, 0, 54}), marquee = ToRgb8({0, 20, 63});
  const Rgb8 menu = ToRgb8({33, 63, 0}), selected = ToRgb8({45, 0, 63}), black{0, 0, 0};
  for (int row : {1, 2, 15, 17, 24, 25}) EXPECT_EQ(Row(row), std::string(80, ' ')) << row;
  int logo_cells = 0;
  for (int row = 3; row <= 14; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const ShownCell c = session->Cell(col, row);
      EXPECT_EQ(c.bg, black);
      if (c.ch != ' ') {
        EXPECT_EQ(c.fg, logo) << col << "," << row;
        ++logo_cells;
      }
    }
  }
  EXPECT_GT(logo_cells, 200);
  for (int col = 1; col <= 80; ++col) {
    const ShownCell c = session->Cell(col, 16);
    if (col < 12 || col > 72) {
      EXPECT_EQ(c.ch, ' ') << col;
    } else if (c.ch != ' ') {
      EXPECT_TRUE(c.fg == marquee || c.fg == (Rgb8{255, 255, 255})) << col;
    }
  }
  EXPECT_EQ(session->Cell(12, 16).ch, 249);
  EXPECT_EQ(session->Cell(72, 16).ch, 249);
  for (int item = 1; item <= 6; ++item) {
    const int row = 17 + item;
    const std::string title(RoleTitles[item]);
    EXPECT_EQ(Span(row, 32, static_cast<int>(title.size())), title);
    EXPECT_EQ(session->Cell(33, row).fg, menu);
    EXPECT_EQ(session->Cell(32, row).bg, item == 1 ? selected : black) << item;
  }
  EXPECT_EQ(session->Cell(31, 18).ch, 175);  // »
  EXPECT_EQ(session->Cell(48, 18).ch, 174);  // «
  EXPECT_FALSE(session->cursor_visible());
  session->Send(kUp);  // from the first item to " Quit "
  ASSERT_TRUE(WaitMenu(6));
  EXPECT_EQ(session->Cell(32, 23).bg, selected);
  EXPECT_EQ(session->Cell(32, 18).bg, black);
  session->Send(kCtrlC);
  ASSERT_TRUE(session->WaitExit());
  ExpectHandedBack();
}

TEST_P(WholeRun, QuitGoesToTheClosingScreenAndWritesNothing) {
  Start();
  session->Send(kUp);
  ASSERT_TRUE(WaitMenu(6));
  session->Send(kEnter);
  ASSERT_TRUE(WaitClosing());
  session->Idle(300);
  EXPECT_TRUE(session->running());  // only a key ends it
  session->Send(kDown);             // an extended key ends it too
  ASSERT_TRUE(session->WaitExit());
  EXPECT_EQ(session->exit_code(), 0);
  EXPECT_TRUE(Files().empty());
  ExpectHandedBack();
}

TEST_P(WholeRun, OtherKeysOnTheMenuChangeNothing) {
  Start();
  session->Send("HPq");
  EscapeWithoutEffect();
  session->Send(kLeft + kRight + "\t");
  ASSERT_TRUE(session->WaitFrames(5));
  EXPECT_TRUE(WaitMenu(1));
  session->Send(kDown + kDown);
  EXPECT_TRUE(WaitMenu(3));
  session->Send(kCtrlC);
  ASSERT_TRUE(session->WaitExit());
  EXPECT_EQ(session->exit_code(), 255);
}

TEST_P(WholeRun, EscapeOnTheFormGoesBackToTheTitleAndTheAnswersStay) {
  Start();
  ChooseRole(2);
  Type(2, 1, "Ace");
  Escape([&] { return MenuShows(1); });  // the menu starts on item 1 again
  ChooseRole(1);                         // another role: its own, empty answers
  EXPECT_EQ(Span(3, 15, 3), "...");
  Escape([&] { return MenuShows(1); });
  ChooseRole(2);
  EXPECT_EQ(Span(3, 15, 3), "Ace");
  EXPECT_EQ(session->Cell(15, 3).fg, (Rgb8{85, 255, 85}));  // stored answers in colour 10
  EXPECT_EQ(session->cursor_row(), 3);
  EXPECT_EQ(session->cursor_col(), 18);  // behind "Ace"
  session->Send(kCtrlC);
  ASSERT_TRUE(session->WaitExit());
}

TEST_P(WholeRun, EscapeAtThePromptGoesBackToTheFormWithTheAnswers) {
  Start();
  ChooseRole(4);
  Type(4, 1, "Pixel");
  UpToDone();
  session->Send(kEnter);
  ASSERT_TRUE(WaitPrompt());
  session->Send("abc");
  ASSERT_TRUE(WaitRow(1, "[abc.....]"));
  Escape([&] { return FormShows(4); });
  EXPECT_EQ(Span(3, 15, 5), "Pixel");
  UpToDone();
  session->Send(kEnter);
  ASSERT_TRUE(WaitRow(1, "[........]"));  // the next prompt starts empty
  session->Send(kCtrlC);
  ASSERT_TRUE(session->WaitExit());
  EXPECT_TRUE(Files().empty());
}

TEST_P(WholeRun, AFileThatCannotBeCreatedEndsWithTheReport) {
  fs::create_directory(dir.path() / "taken.app");
  Start();
  GoTo(Screen::Prompt);
  session->Send("taken" + kEnter);
  ASSERT_TRUE(session->WaitExit());
  EXPECT_EQ(session->exit_code(), 5);
  const std::string& out = session->output();
  const size_t back = out.rfind(kHandBack);
  ASSERT_NE(back, std::string::npos);
  // The terminal's own output processing is back on: it turns the report's LF into CR LF.
  EXPECT_EQ(out.substr(back + kHandBack.size()), "Runtime error 005 at 0001:0010.\r\r\n");
  EXPECT_FALSE(RowHas(21, "ZAV Commission Statement:"));  // no closing screen
  EXPECT_TRUE(SameTermios(session->SlaveTermios(), session->initial_termios()));
}

INSTANTIATE_TEST_SUITE_P(Music, WholeRun, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MusicOn" : "MusicOff"; });

// What the program really played, through SDL's disk audio driver.
class MusicOutput : public WholeRun {
 protected:
  // Runs to the menu, lets it play, ends with Ctrl-C; returns the sound and the screen shown.
  std::string PlayOnTheMenu(std::vector<std::string>& screen) {
    const fs::path audio = dir.path() / "audio.raw";
    fs::remove(audio);
    Start({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio.string()});
    session->Idle(1500);
    screen.clear();
    for (int row = 1; row <= 25; ++row)
      if (row != 16) screen.push_back(Row(row));  // the marquee moves on its own
    session->Send(kCtrlC);
    EXPECT_TRUE(session->WaitExit());
    EXPECT_EQ(session->exit_code(), 255);
    ExpectHandedBack();  // nothing from SDL or the sound libraries on the terminal
    return TempDir::Read(audio);
  }
};

TEST_P(MusicOutput, PlaysTheModuleAndIsSilentWithoutIt) {
  std::vector<std::string> with_music, without;
  CopyModule();
  const std::string sound = PlayOnTheMenu(with_music);
  EXPECT_GT(sound.size(), 44100u);  // more than a quarter of a second of 16-bit stereo
  EXPECT_NE(sound.find_first_not_of('\0'), std::string::npos) << "silent";

  // Without it: a copy of the program outside its build folder, where it would find the
  // checkout's module.
  fs::remove(dir.path() / "Music.ZAV");
  std::string elsewhere = (fs::temp_directory_path() / "appform-bin-XXXXXX").string();
  ASSERT_NE(::mkdtemp(elsewhere.data()), nullptr);
  program = elsewhere + "/appform";
  fs::copy_file(BinaryPath("appform"), program);
  const std::string silence = PlayOnTheMenu(without);
  fs::remove_all(elsewhere);
  EXPECT_EQ(silence.find_first_not_of('\0'), std::string::npos) << "not silent";
  EXPECT_EQ(with_music, without);  // the screens are the same with and without music
}

TEST_P(MusicOutput, FromItsBuildFolderItPlaysTheCheckoutsModule) {
  std::vector<std::string> screen;
  const std::string sound = PlayOnTheMenu(screen);  // nothing in the current directory
  EXPECT_NE(sound.find_first_not_of('\0'), std::string::npos) << "silent";
  EXPECT_TRUE(Files() == std::vector<std::string>{"audio.raw"}) << dir.Listing();
}

INSTANTIATE_TEST_SUITE_P(Disk, MusicOutput, ::testing::Values(true),
                         [](const auto&) { return "DiskDriver"; });

// The robustness checks, each run on every screen in turn.
class OnEveryScreen : public WholeRun {
 protected:
  void SetUpOn(Screen s) {
    Start();
    GoTo(s);
  }
};

const Screen kScreens[] = {Screen::Title, Screen::Form, Screen::Prompt, Screen::Closing};

TEST_P(OnEveryScreen, CtrlCEndsWith255AndHandsTheTerminalBack) {
  for (Screen s : kScreens) {
    SCOPED_TRACE(static_cast<int>(s));
    SetUpOn(s);
    session->Send(kCtrlC);
    ASSERT_TRUE(session->WaitExit());
    EXPECT_EQ(session->exit_code(), 255);
    EXPECT_NE(session->output().find("^C"), std::string::npos);
    ExpectHandedBack();
  }
}

TEST_P(OnEveryScreen, TermAndHangUpHandTheTerminalBack) {
  for (int sig : {SIGTERM, SIGHUP}) {
    for (Screen s : kScreens) {
      SCOPED_TRACE(std::to_string(sig) + " on screen " + std::to_string(static_cast<int>(s)));
      SetUpOn(s);
      session->Signal(sig);
      ASSERT_TRUE(session->WaitExit());
      EXPECT_EQ(session->exit_code(), 128 + sig);
      EXPECT_TRUE(SameTermios(session->SlaveTermios(), session->initial_termios()));
    }
  }
}

TEST_P(OnEveryScreen, ResizeBelowTheScreenAndBackRepaintsIt) {
  for (Screen s : kScreens) {
    SCOPED_TRACE(static_cast<int>(s));
    SetUpOn(s);
    session->Idle(200);
    session->Resize(60, 20);
    ASSERT_TRUE(session->WaitFor([&] { return session->ScreenContains("too small"); }));
    session->Resize(80, 25);
    ASSERT_TRUE(WaitScreen(s));
    EXPECT_FALSE(session->ScreenContains("too small"));
    session->Send(kCtrlC);
    ASSERT_TRUE(session->WaitExit());
    EXPECT_EQ(session->exit_code(), 255);
  }
}

TEST_P(OnEveryScreen, SuspendAndResumeRepaintTheScreen) {
  job_control = true;
  bool typed = true;  // Ctrl-Z typed and a SIGTSTP from the shell, by turns
  for (Screen s : kScreens) {
    SCOPED_TRACE(static_cast<int>(s));
    SetUpOn(s);
    if (typed) {
      session->Send("\x1a");
    } else {
      session->Signal(SIGTSTP);
    }
    typed = !typed;
    ASSERT_TRUE(session->WaitStopped());
    EXPECT_TRUE(SameTermios(session->SlaveTermios(), session->initial_termios()));
    session->Scribble("\x1b[2J\x1b[Hshell output");
    session->Signal(SIGCONT);
    ASSERT_TRUE(WaitScreen(s));
    EXPECT_FALSE(RowHas(1, "shell output"));
    session->Send(kCtrlC);
    ASSERT_TRUE(session->WaitExit());
  }
}

TEST_P(OnEveryScreen, KeyStormsLeaveTheFlowLegal) {
  std::mt19937 rng(1997);
  for (Screen s : kScreens) {
    SCOPED_TRACE(static_cast<int>(s));
    SetUpOn(s);
    std::string storm;
    for (int i = 0; i < 4000; ++i) {
      char c = static_cast<char>(rng() & 0xFF);
      if (c == 3 || c == 26 || c == 28) c = 'x';  // no Ctrl-C, Ctrl-Z or Ctrl-\ in the storm
      storm += c;
    }
    session->Send(storm);
    session->Idle(1500);
    // Legal endings: still on a screen (Ctrl-C then ends it with 255), the closing screen's key
    // (0), or a name with "/" (3). A program already on its way out when Ctrl-C comes may have
    // handed the terminal back, whose own Ctrl-C then interrupts it.
    if (session->running()) session->Send(kCtrlC);
    ASSERT_TRUE(session->WaitExit());
    const int code = session->exit_code();
    EXPECT_TRUE(code == 255 || code == 0 || code == 3 || session->term_signal() == SIGINT)
        << "exit code " << code << ", signal " << session->term_signal();
    // The storm may end the program before all of it has arrived (the closing screen's key, a
    // name with "/"): the rest then meets the terminal's own echo.
    ExpectHandedBack(/*typed_after=*/true);
    for (const std::string& f : Files()) {
      // At most eight typed characters and ".app" (the name is listed in UTF-8).
      const auto chars =
          std::count_if(f.begin(), f.end(), [](char c) { return (c & 0xC0) != 0x80; });
      EXPECT_LE(chars, 12) << f;
      EXPECT_EQ(f.substr(f.size() - 4), ".app") << f;
    }
  }
}

TEST_P(OnEveryScreen, AHugePasteIntoAFieldKeepsItsLimit) {
  Start();
  ChooseRole(3);
  session->Send(std::string(1 << 20, 'x'));
  ASSERT_TRUE(session->WaitFor([&] { return Span(3, 15, 51) == std::string(50, 'x') + "]"; }));
  session->Idle(1000);
  EXPECT_EQ(Span(3, 15, 51), std::string(50, 'x') + "]");
  session->Send(kEnter + "y");
  ASSERT_TRUE(WaitRow(4, "[y"));  // still taking keys
  session->Send(kCtrlC);
  ASSERT_TRUE(session->WaitExit());
  EXPECT_EQ(session->exit_code(), 255);
}

INSTANTIATE_TEST_SUITE_P(Music, OnEveryScreen, ::testing::Values(false),
                         [](const auto&) { return "MusicOff"; });

// The music through a PulseAudio server of the test's own, frozen as a stalled server (or a
// network link that dropped) leaves it: the program never waits for it.
class FrozenSoundServer : public WholeRun {
 protected:
  void SetUp() override {
    std::string why;
    if (!server.Start(dir.path(), why)) GTEST_SKIP() << "no PulseAudio server of our own: " << why;
    CopyModule();
  }
  PulseServer server;
};

TEST_P(FrozenSoundServer, FrozenBeforeTheStartTheTitleComesWhileItIsStillFrozen) {
  server.Freeze();
  Start(server.ClientEnv());  // the menu, well before the server's own 30 s connect timeout
  EXPECT_TRUE(server.Frozen());
  session->Send(kCtrlC);
  ASSERT_TRUE(session->WaitExit());
  EXPECT_EQ(session->exit_code(), 255);
  EXPECT_TRUE(server.Frozen());
  ExpectHandedBack();
}

TEST_P(FrozenSoundServer, FrozenOnTheFormEveryWayOutEndsWhileItIsStillFrozen) {
  enum class Way { kNormalEnd, kCtrlC, kTerm };
  struct Case {
    const char* what;
    Way way;
    int code;
  } cases[] = {
      {"the normal end", Way::kNormalEnd, 0},
      {"Ctrl-C", Way::kCtrlC, 255},
      {"SIGTERM", Way::kTerm, 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(server.ClientEnv());
    GoTo(Screen::Form);
    server.Freeze();
    switch (c.way) {
      case Way::kNormalEnd:
        UpToDone();
        session->Send(kEnter);
        ASSERT_TRUE(WaitPrompt());
        session->Send("frozen" + kEnter);
        ASSERT_TRUE(WaitClosing());
        session->Send("x");
        break;
      case Way::kCtrlC:
        session->Send(kCtrlC);
        break;
      case Way::kTerm:
        session->Signal(SIGTERM);
        break;
    }
    ASSERT_TRUE(session->WaitExit());
    EXPECT_EQ(session->exit_code(), c.code) << "signal " << session->term_signal();
    EXPECT_TRUE(server.Frozen());
    ExpectHandedBack();
    server.Thaw();
  }
}

INSTANTIATE_TEST_SUITE_P(Music, FrozenSoundServer, ::testing::Values(true),
                         [](const auto&) { return "PulseAudio"; });

}  // namespace
}  // namespace appform::e2e
