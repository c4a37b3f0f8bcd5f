// The program served over a real OpenSSH server on loopback, configured from the shipped
// example: an applicant's typical run lands in the spool (Ctrl-Z on the way an ordinary key),
// and a client killed mid-form leaves neither a process nor a file. Skipped where sshd cannot
// start.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "applicant.h"
#include "loopback_sshd.h"
#include "pty_session.h"
#include "support/temp_dir.h"

namespace appform::e2e {
namespace {

namespace fs = std::filesystem;
using namespace applicant;

class OverSsh : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work_ = new TempDir;
    sshd_ = new LoopbackSshd;
    if (!sshd_->Start(work_->path(),
                      fs::path(APPFORM_BUILD_DIR) / "door/sshd_config.d/appform-door.conf",
                      BinaryPath("appform"), why_)) {
      delete sshd_;
      sshd_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete sshd_;
    delete work_;
    sshd_ = nullptr;
    work_ = nullptr;
  }
  void SetUp() override {
    if (sshd_ == nullptr) GTEST_SKIP() << "no sshd on loopback here: " << why_;
    fs::remove_all(sshd_->spool());
    fs::create_directory(sshd_->spool());
  }

  std::unique_ptr<PtySession> Connect() {
    PtySession::Options o;
    o.argv = sshd_->ClientArgv();
    auto s = std::make_unique<PtySession>(o);
    std::string error;
    EXPECT_TRUE(s->Start(error)) << error;
    return s;
  }
  std::vector<fs::path> RunDirs() const {
    std::vector<fs::path> dirs;
    // The runs' directories; the sessions' state folder is not one.
    for (const auto& e : fs::directory_iterator(sshd_->spool())) {
      if (e.path().filename() != ".state") dirs.push_back(e.path());
    }
    return dirs;
  }
  // Until the server's copies of the program have all ended (a generous bound against a hang).
  bool NoProgramLeft() const {
    for (int i = 0; i < 400; ++i) {
      if (sshd_->ProgramPids().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  static TempDir* work_;
  static LoopbackSshd* sshd_;
  static std::string why_;
};

TempDir* OverSsh::work_ = nullptr;
LoopbackSshd* OverSsh::sshd_ = nullptr;
std::string OverSsh::why_;

TEST_F(OverSsh, TheTypicalRunLandsInTheSpool) {
  auto s = Connect();
  ASSERT_TRUE(s->WaitFor([&] { return ShowsMenu(*s); })) << s->RowText(1);
  // The program leads the session sshd made for it, so nothing could continue it: Ctrl-Z is an
  // ordinary key, and the marquee goes on.
  s->Send("\x1a");
  ASSERT_TRUE(s->WaitFrames(5));
  std::string failed;
  ASSERT_TRUE(Walk(*s, SiteOpWalk("remote", "remote"), &failed)) << failed;
  s->Send(kEnter);  // the closing screen's key
  ASSERT_TRUE(s->WaitExit());
  EXPECT_EQ(s->exit_code(), 0);
  ASSERT_TRUE(NoProgramLeft());
  const std::vector<fs::path> dirs = RunDirs();
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(TempDir::Read(dirs[0] / "remote.app"), SiteOpFile("remote"));
  EXPECT_NE(TempDir::Read(sshd_->log()).find((dirs[0] / "remote.app").string() + " role 1 "),
            std::string::npos);
}

TEST_F(OverSsh, AClientKilledMidFormLeavesNoProcessAndNoFile) {
  auto s = Connect();
  ASSERT_TRUE(s->WaitFor([&] { return ShowsMenu(*s); }));
  s->Send(kEnter);
  ASSERT_TRUE(s->WaitFor([&] { return ShowsForm(*s, 1); }));
  s->Send("half");
  ASSERT_TRUE(s->WaitFor([&] { return ShowsNick(*s, "half"); }));
  ASSERT_FALSE(sshd_->ProgramPids().empty());
  s->Signal(SIGKILL);
  ASSERT_TRUE(s->WaitExit());
  EXPECT_TRUE(NoProgramLeft());
  EXPECT_TRUE(RunDirs().empty());
}

}  // namespace
}  // namespace appform::e2e
