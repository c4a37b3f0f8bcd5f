// The operator's log in a file: whole lines, each with its time and process, nothing in them
// that could drive the terminal the operator reads them in.
#include "platform/files/operator_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace appform {
namespace {

TEST(OperatorLogTest, ALineKeepsItsTextAndShowsEveryControlAsAQuestionMark) {
  TempDir dir;
  const std::filesystem::path path = dir.path() / "door.log";
  std::string error;
  auto log = OperatorLog::Open(path, error);
  ASSERT_NE(log, nullptr) << error;
  const struct {
    std::string text, shown;
  } cases[] = {
      {"application /s/20261224T193000Z-h-x/NAME.app role 1 42 bytes",
       "application /s/20261224T193000Z-h-x/NAME.app role 1 42 bytes"},
      {"Çüé ¢ ░▒▓ ☺", "Çüé ¢ ░▒▓ ☺"},          // UTF-8 letters and glyphs stay
      {"a\x1b[2Jb\nc\rd\x7f", "a?[2Jb?c?d?"},  // C0 and DEL
      {"csi \xc2\x9b"
       "31m, nel \xc2\x85",
       "csi ?31m, nel ?"},  // C1 in UTF-8
      {"bare \x9b"
       "31m \x85 \xff",
       "bare ?31m ? ?"},  // bytes that are not UTF-8
  };
  for (const auto& c : cases) log->Line(c.text);
  const std::string written = TempDir::Read(path);
  size_t at = 0;
  const std::string tag = " appform[" + std::to_string(::getpid()) + "]: ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const size_t end = written.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = written.substr(at, end - at);
    ASSERT_GT(line.size(), 20u);
    EXPECT_EQ(line[4], '-') << line;  // 2026-12-24T19:30:00Z
    EXPECT_EQ(line.substr(19, tag.size() + 1), "Z" + tag);
    EXPECT_EQ(line.substr(20 + tag.size()), c.shown);
    at = end + 1;
  }
  EXPECT_EQ(at, written.size());
}

TEST(OperatorLogTest, AFileThatCannotBeOpenedSaysWhy) {
  TempDir dir;
  std::filesystem::create_symlink(dir.path() / "elsewhere", dir.path() / "link.log");
  std::string error;
  EXPECT_EQ(OperatorLog::Open(dir.path() / "link.log", error), nullptr);
  EXPECT_EQ(error, "Too many levels of symbolic links");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere"));
  EXPECT_EQ(OperatorLog::Open(dir.path(), error), nullptr);
  EXPECT_EQ(error, "Is a directory");
}

}  // namespace
}  // namespace appform
