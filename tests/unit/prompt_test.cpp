// The file-name prompt: its screen, and its key loop as a table of key runs and what they leave.
#include <optional>
#include <vector>

#include "appfile/appfile.h"
#include "headless_fixture.h"

namespace appform {
namespace {

// Waiting stands for a prompt that had not returned when its keys ran out; the other two stand for
// a prompt that did return.
enum class Ends { Waiting, Escape, Accepted };

// A run of key presses that can be joined with +, so a table row reads in the order of typing. A
// character has its code and scan 0; an extended key has code 0 and its scan code.
struct Keys {
  std::vector<PcKey> keys;
  Keys() = default;
  // The cast keeps bytes above 127 as they are: '\xdb' becomes 219, also where char is signed.
  Keys(std::string_view text) {  // NOLINT: a run of typed characters
    for (char c : text) keys.push_back({static_cast<uint8_t>(c), 0});
  }
  // Works on a copy, so shared runs such as kEnter stay one key long however often they are
  // joined.
  Keys operator+(const Keys& more) const {
    Keys k = *this;
    k.keys.insert(k.keys.end(), more.keys.begin(), more.keys.end());
    return k;
  }
};
Keys Code(uint8_t c) {
  Keys k;
  k.keys.push_back({c, 0});
  return k;
}
// Code 0 is what marks the key as extended: Scan(72) is the Up arrow, while Code(72) would be a
// typed 'H'.
Keys Scan(uint8_t s) {
  Keys k;
  k.keys.push_back({0, s});
  return k;
}
const Keys kEnter = Code(13), kEscape = Code(27), kBackspace = Code(8);

class PromptTest : public HeadlessTest {
 protected:
  // Queues the whole run at the present virtual time, then lets the prompt read it. The optional
  // is filled only when AskAppFileName returns, so an empty one means that it was still asking for
  // a key.
  Ends Run(const Keys& keys) {
    for (PcKey k : keys.keys) device.Key(device.now_ms(), k);
    std::optional<PromptOutcome> out;
    RunUntilIdle([&] { out = AskAppFileName(state); });
    if (!out) return Ends::Waiting;
    return *out == PromptOutcome::Escape ? Ends::Escape : Ends::Accepted;
  }
};

TEST_F(PromptTest, ScreenRowsColoursAndCursor) {
  // A name left from before, so that the last check shows the prompt clearing it and not merely
  // finding it empty.
  state.AppFileName = std::string_view("stale");
  ASSERT_EQ(Run({}), Ends::Waiting);
  // The text takes 58 columns, the field's brackets standing at 49 and 58; 22 blanks fill the row
  // to 80.
  EXPECT_EQ(Text(1),
            "Type in an EIGHT LETTERS filename for your app: [........]" + std::string(22, ' '));
  EXPECT_EQ(Text(2), std::string(80, ' '));
  const std::string instruction = "Please Email your app to <" + std::string(ContactEmail) +
                                  "> or send it to [" + std::string(ContactNick) +
                                  "] on Efnet #ZAV.";
  EXPECT_EQ(Text(3).substr(0, instruction.size()), instruction);
  for (int col = 1; col <= 58; ++col) ASSERT_EQ(cell(col, 1).attr, 0x0F) << col;
  for (int col = 1; col <= static_cast<int>(instruction.size()); ++col) {
    ASSERT_EQ(cell(col, 3).attr, 0x0F) << col;
  }
  EXPECT_EQ(cell(1, 25).attr, 0x07);  // cleared in the black background the form leaves
  // Column 50 is the first dot, just after the opening bracket.
  EXPECT_EQ(screen().col, 50);
  EXPECT_EQ(screen().row, 1);
  EXPECT_EQ(screen().cursor_shape, kCursorThin);
  EXPECT_TRUE(state.AppFileName.empty());
}

struct KeyCase {
  const char* what;
  Keys keys;
  const char* field;  // columns 49 to 58 afterwards
  int cursor;         // the cursor's column on row 1
  const char* name;   // AppFileName afterwards
  Ends ends;
};

TEST_F(PromptTest, KeyTable) {
  // The cursor stands at 50 plus the letters typed: 53 after three, and 58, on the closing
  // bracket, after eight. Arrows count as letters because their scan codes 72, 80, 75 and 77 are
  // H, P, K and M. Acceptance adds ".app" to the name but not to the field, so "a.app" leaves the
  // cursor at 51.
  const KeyCase cases[] = {
      {"nothing yet", {}, "[........]", 50, "", Ends::Waiting},
      {"Enter on an empty name", kEnter, "[........]", 50, "", Ends::Waiting},
      {"Backspace on an empty name", kBackspace, "[........]", 50, "", Ends::Waiting},
      {"three letters", Keys("abc"), "[abc.....]", 53, "abc", Ends::Waiting},
      {"a ninth character", Keys("ABCDEFGHI"), "[ABCDEFGH]", 58, "ABCDEFGH", Ends::Waiting},
      {"eight and Backspace", Keys("ABCDEFGH") + kBackspace, "[ABCDEFG.]", 57, "ABCDEFG",
       Ends::Waiting},
      {"Backspace twice in the middle", Keys("abcd") + kBackspace + kBackspace + Keys("x"),
       "[abx.....]", 53, "abx", Ends::Waiting},
      {"the arrows", Scan(72) + Scan(80) + Scan(75) + Scan(77), "[HPKM....]", 54, "HPKM",
       Ends::Waiting},
      {"control codes are left out", Keys("a\tb") + Code(1) + Code(31) + Code(7) + Keys("c"),
       "[abc.....]", 53, "abc", Ends::Waiting},
      {"digits, blanks, CP437 above 127", Keys("1 .\x7f\x81\xdb"), "[1 .⌂ü█..]", 56,
       "1 .\x7f\x81\xdb", Ends::Waiting},
      {"one character accepted", Keys("a") + kEnter, "[a.......]", 51, "a.app", Ends::Accepted},
      {"eight accepted", Keys("ABCDEFGH") + kEnter, "[ABCDEFGH]", 58, "ABCDEFGH.app",
       Ends::Accepted},
      {"Enter is no character", kEnter + Keys("ab") + kEnter + Keys("cd"), "[ab......]", 52,
       "ab.app", Ends::Accepted},
      {"Escape", Keys("ab") + kEscape + Keys("cd"), "[ab......]", 52, "ab", Ends::Escape},
      {"Escape on an empty name", kEscape, "[........]", 50, "", Ends::Escape},
  };
  // The rows share one console and one state. Keys left unread, such as the "cd" typed after
  // Enter, must be drained at the end of a row or they would be typed into the next one's field.
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run(c.keys), c.ends);
    EXPECT_EQ(Text(1, 49, 58), c.field);
    EXPECT_EQ(screen().col, c.cursor);
    EXPECT_EQ(screen().row, 1);
    EXPECT_EQ(state.AppFileName.view(), c.name);
    // Checked after the edits too, so a dot put back by Backspace must have the field's colour.
    for (int col = 49; col <= 58; ++col) ASSERT_EQ(cell(col, 1).attr, 0x0F) << col;
    // Whatever was not taken stays in the buffer for the next screen.
    while (console.keys_buffered() > 0) GetKey();
  }
}

TEST_F(PromptTest, EscapeThenTheNextPromptStartsEmptyWithTheAnswersKept) {
  // An answer from the form, set beforehand to show that neither prompt touches it.
  state.form.CurrentRole = 3;
  state.form.Answers[3][1] = std::string_view("Nick");
  ASSERT_EQ(Run(Keys("ab") + kEscape), Ends::Escape);
  EXPECT_EQ(state.LastKey.view(), "\x1b");
  // Escape left "ab" in the name, so this second prompt has something to clear.
  ASSERT_EQ(Run({}), Ends::Waiting);
  EXPECT_TRUE(state.AppFileName.empty());
  EXPECT_EQ(Text(1, 49, 58), "[........]");
  EXPECT_EQ(screen().col, 50);
  EXPECT_EQ(state.form.Answers[3][1].view(), "Nick");
}

TEST_F(PromptTest, TheLastKeyReadIsKept) {
  // The extended key comes last and is kept as the character of its scan code: 72 is 'H'.
  ASSERT_EQ(Run(Keys("q") + Scan(72)), Ends::Waiting);
  EXPECT_EQ(state.LastKey.view(), "H");
}

}  // namespace
}  // namespace appform
