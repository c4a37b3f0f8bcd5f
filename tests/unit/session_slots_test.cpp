// The sessions' slots in a spool's state folder: taken up to the limits, freed with their
// holder, counted per client address; a state folder or slot that is not the account's own
// refuses the session. flock conflicts between descriptors of one process as between processes,
// so the holders here are slot objects in this test.
#include "platform/files/session_slots.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "pc/unique_fd.h"
#include "support/temp_dir.h"

namespace appform {
namespace {

namespace fs = std::filesystem;
using Kind = SessionSlots::Outcome::Kind;

class Slots : public ::testing::Test {
 protected:
  std::unique_ptr<SessionSlots> Take(long max, long per_address, const std::string& address,
                                     Kind expect) {
    SessionSlots::Outcome outcome;
    auto slot = SessionSlots::Take(spool_.get(), max, per_address, address, outcome);
    EXPECT_EQ(outcome.kind, expect) << outcome.why;
    EXPECT_EQ(slot != nullptr, expect == Kind::kTaken);
    last_ = outcome;
    return slot;
  }
  fs::path state() const { return dir_.path() / SessionSlots::kStateFolder; }

  TempDir dir_;
  // As the door opens its spool: a path descriptor, no read access needed.
  UniqueFd spool_{::open(dir_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  SessionSlots::Outcome last_;
};

TEST_F(Slots, UpToTheLimitThenFullUntilOneIsGiven) {
  std::vector<std::unique_ptr<SessionSlots>> held;
  for (int i = 0; i < 3; ++i) held.push_back(Take(3, 0, "", Kind::kTaken));
  EXPECT_EQ(held[0]->slot(), 0);
  EXPECT_EQ(held[2]->slot(), 2);
  Take(3, 0, "", Kind::kFull);
  EXPECT_EQ(last_.running, 3);
  held[1].reset();  // the holder ends: its slot is free again, its file stays
  auto again = Take(3, 0, "", Kind::kTaken);
  EXPECT_EQ(again->slot(), 1);
  // The state folder is the account's alone.
  struct stat st {};
  ASSERT_EQ(::stat(state().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A lower limit counts only its own slots; a higher one finds room.
  Take(2, 0, "", Kind::kFull);
  Take(4, 0, "", Kind::kTaken);
}

TEST_F(Slots, EachAddressIsCountedOnItsOwn) {
  auto a1 = Take(0, 2, "192.0.2.7", Kind::kTaken);
  auto a2 = Take(0, 2, "192.0.2.7", Kind::kTaken);
  Take(0, 2, "192.0.2.7", Kind::kAddressFull);
  EXPECT_EQ(last_.from_address, 2);
  auto b = Take(0, 2, "192.0.2.8", Kind::kTaken);
  // No address (a local login): only the count at once holds.
  auto local1 = Take(0, 2, "", Kind::kTaken);
  auto local2 = Take(0, 2, "", Kind::kTaken);
  auto local3 = Take(0, 2, "", Kind::kTaken);
  a1.reset();
  auto a3 = Take(0, 2, "192.0.2.7", Kind::kTaken);
  // Both limits at once: the count at once is met first.
  Take(6, 2, "192.0.2.9", Kind::kFull);
}

// What someone who may write to the spool could plant where the slots are: every one refuses
// the session, and nothing planted is written through.
TEST_F(Slots, AnythingPlantedRefusesTheSession) {
  const fs::path victim = dir_.path() / "victim";
  std::ofstream(victim) << "untouched";
  struct Case {
    const char* label;
    std::function<void(const fs::path& state)> plant;
    const char* why;  // a part of the reason
  };
  const Case cases[] = {
      {"a link for the state folder",
       [&](const fs::path& s) { fs::create_directory_symlink(dir_.path(), s); },
       "state folder is not a folder"},
      {"a state folder others may write to",
       [](const fs::path& s) {
         fs::create_directory(s);
         ::chmod(s.c_str(), 0777);
       },
       "others may write to it"},
      {"a link for the admission lock",
       [&](const fs::path& s) {
         fs::create_directory(s);
         ::chmod(s.c_str(), 0700);
         fs::create_symlink(victim, s / "admission");
       },
       "'admission', which is not a lock file"},
      {"a link for a slot",
       [&](const fs::path& s) {
         fs::create_directory(s);
         ::chmod(s.c_str(), 0700);
         fs::create_symlink(victim, s / "slot-0");
       },
       "'slot-0', which is not a lock file"},
      {"a hard link for a slot",
       [&](const fs::path& s) {
         fs::create_directory(s);
         ::chmod(s.c_str(), 0700);
         fs::create_hard_link(victim, s / "slot-1");
       },
       "'slot-1', which is not a lock file of this account's"},
      {"a FIFO for a slot",
       [](const fs::path& s) {
         fs::create_directory(s);
         ::chmod(s.c_str(), 0700);
         ::mkfifo((s / "slot-0").c_str(), 0600);
       },
       "'slot-0', which is not a lock file of this account's"},
      {"a folder for a slot",
       [](const fs::path& s) {
         fs::create_directory(s);
         ::chmod(s.c_str(), 0700);
         fs::create_directory(s / "slot-2");
       },
       "'slot-2', which is not a lock file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(state());
    c.plant(state());
    Take(3, 3, "192.0.2.7", Kind::kFailed);
    EXPECT_NE(last_.why.find(c.why), std::string::npos) << last_.why;
    EXPECT_NE(last_.err, 0);
    EXPECT_EQ(TempDir::Read(victim), "untouched");
  }
}

TEST(SessionSlotsTest, TheClientAddressIsSshConnectionsFirstFieldInItsUsualForm) {
  const struct {
    const char* ssh_connection;
    const char* address;
  } cases[] = {
      {"192.0.2.7 50000 192.0.2.1 22", "192.0.2.7"},
      {"2001:0db8:0000:0000:0000:0000:0000:0009 50000 2001:db8::1 22", "2001:db8::9"},
      {"fe80::1%eth0 50000 fe80::2%eth0 22", "fe80::1"},
      {"::ffff:192.0.2.7 1 2 3", "::ffff:192.0.2.7"},
      {"192.0.2.7", "192.0.2.7"},
      {"", ""},
      {"not-an-address 1 2 3", ""},
      {"192.0.2.300 1 2 3", ""},
      {"192.0.2.7\n 1 2 3", ""},
      {" 192.0.2.7 1 2 3", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ssh_connection);
    EXPECT_EQ(SessionSlots::ClientAddress(c.ssh_connection), c.address);
  }
  EXPECT_EQ(SessionSlots::ClientAddress(nullptr), "");
  EXPECT_EQ(SessionSlots::ClientAddress(std::string(10000, '1').c_str()), "");
}

}  // namespace
}  // namespace appform
