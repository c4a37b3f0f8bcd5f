// Where the module is found: the current directory first, then the program's directories in
// order, only ever a regular file; and which directories the program itself searches.
#include "platform/sound/module_file.h"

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

class ModuleFileTest : public ::testing::Test {
 protected:
  ModuleFileTest() {
    fs::create_directory(first);
    fs::create_directory(second);
  }

  static void Put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // What ReadModuleFile("Music.ZAV") reads with the two directories after this one, or "(none)".
  std::string Read() const {
    std::vector<uint8_t> bytes;
    if (!ReadModuleFile("Music.ZAV", bytes, {first.string(), second.string()})) return "(none)";
    return std::string(bytes.begin(), bytes.end());
  }

  TempDir dir;  // the current directory
  const fs::path first = dir.path() / "first", second = dir.path() / "second";
};

TEST_F(ModuleFileTest, TheCurrentDirectoryComesFirstThenEachDirectoryInOrder) {
  EXPECT_EQ(Read(), "(none)");
  Put(second / "Music.ZAV", "second");
  EXPECT_EQ(Read(), "second");
  Put(first / "MUSIC.ZAV", "first");  // any case, in the program's directories too
  EXPECT_EQ(Read(), "first");
  Put(dir.path() / "music.zav", "here");
  EXPECT_EQ(Read(), "here");
  Put(dir.path() / "Music.ZAV", "exact");  // the exact name before a case variant
  EXPECT_EQ(Read(), "exact");
  fs::remove(dir.path() / "Music.ZAV");
  fs::remove(dir.path() / "music.zav");
  EXPECT_EQ(Read(), "first");

  // The first regular file ends the search, even when it cannot be a module.
  Put(dir.path() / "Music.ZAV", "");
  EXPECT_EQ(Read(), "(none)");
}

TEST_F(ModuleFileTest, OnlyARegularFileIsRead) {
  Put(second / "Music.ZAV", "installed");
  Put(dir.path() / "real.mod", "linked");
  struct Case {
    const char* what;
    void (*make)(const fs::path& at);
    const char* read;
  };
  const Case cases[] = {
      {"a directory", [](const fs::path& at) { fs::create_directory(at); }, "installed"},
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "installed"},
      {"a link to a directory", [](const fs::path& at) { fs::create_symlink(".", at); },
       "installed"},
      {"a dangling link", [](const fs::path& at) { fs::create_symlink("gone.mod", at); },
       "installed"},
      {"a link to a device", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); },
       "installed"},
      {"a link to a regular file",
       [](const fs::path& at) { fs::create_symlink(fs::current_path() / "real.mod", at); },
       "linked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& at : {dir.path() / "Music.ZAV", first / "music.zav"}) {
      SCOPED_TRACE(at.string());
      c.make(at);
      EXPECT_EQ(Read(), c.read);
      fs::remove(at);
    }
  }
  // Among case variants, the first regular one in byte order.
  fs::create_directory(dir.path() / "MUSIC.ZAV");
  Put(dir.path() / "Music.zav", "variant");
  EXPECT_EQ(Read(), "variant");
}

TEST_F(ModuleFileTest, ANameWithADirectoryIsLookedForThereAlone) {
  Put(first / "Music.ZAV", "first");
  fs::create_directory(dir.path() / "sub");
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(ReadModuleFile("sub/Music.ZAV", bytes));
  EXPECT_FALSE(ReadModuleFile("./Music.ZAV", bytes));
  EXPECT_TRUE(ReadModuleFile((first / "music.zav").string(), bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "first");
}

TEST(ModuleDirectoriesTest, FromTheExecutablesPlace) {
  struct Case {
    std::string exe, data, build_dir, assets;
    std::vector<std::string> dirs;
  };
  const Case cases[] = {
      {"/usr/bin/appform", "../share/appform", "", "", {"/usr/share/appform"}},
      {"/usr/games/appform", "../share/appform", "", "", {"/usr/share/appform"}},
      {"/tmp/d/usr/local/bin/appform",
       "../share/appform",
       "",
       "",
       {"/tmp/d/usr/local/share/appform"}},
      {"/appform", "../share/appform", "", "", {"/share/appform"}},
      {"/opt/x/bin/appform", "../../../usr/share/appform", "", "", {"/usr/share/appform"}},
      // Run from the build folder: the checkout's assets/ as well, after the data directory.
      {"/src/build/appform",
       "../share/appform",
       "/src/build",
       "/src/assets",
       {"/src/share/appform", "/src/assets"}},
      {"/src/build/appform",
       "../share/appform",
       "/src/build/",
       "/src/assets/",
       {"/src/share/appform", "/src/assets"}},
      {"/src/build/sub/appform",
       "../share/appform",
       "/src/build",
       "/src/assets",
       {"/src/build/share/appform"}},
      {"/src/build-asan/appform",
       "../share/appform",
       "/src/build",
       "/src/assets",
       {"/src/share/appform"}},
      {"/src/build/appform", "", "/src/build", "/src/assets", {"/src/assets"}},
      // No usable executable path: nothing beyond the current directory.
      {"", "../share/appform", "", "", {}},
      {"appform", "../share/appform", "", "", {}},
      {"bin/appform", "../share/appform", "", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ModuleDirectoriesFor(c.exe, c.data, c.build_dir, c.assets), c.dirs)
        << c.exe << " " << c.data << " " << c.build_dir;
  }
}

TEST(ModuleDirectoriesTest, TheProgramsOwnSettings) {
  // This test runs in the build folder, as the program does from it.
  const std::vector<std::string> dirs = ProgramModuleDirectories();
  ASSERT_EQ(dirs.size(), 2u);
  const std::string data = "/share/appform";
  EXPECT_EQ(dirs[0].substr(dirs[0].size() - data.size()), data);
  EXPECT_EQ(dirs[1], std::string(APPFORM_SOURCE_DIR) + "/assets");
}

}  // namespace
}  // namespace appform
