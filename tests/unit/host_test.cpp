// The process host's standard error and notices: what libraries write during the run stays out
// of sight, the program's own notices come after the end, in order, once.
#include "platform/process/host.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace appform {
namespace {

std::string ReadAll(int fd) {
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

TEST(ProcessHost, NoticesComeAtTheEndAndLibraryNoiseStaysOut) {
  ::unsetenv("APPFORM_DEBUG");
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const int err = p[1];  // standard error as the host finds it
  std::string error;
  ASSERT_TRUE(InstallHost(err, error)) << error;
  ASSERT_TRUE(InstallHost(err, error)) << error;  // a device's own install only counts
  AddNotice("the first notice");
  ASSERT_EQ(::write(err, "a library's line\n", 17), 17);
  RemoveHost();  // the device's: nothing is said yet
  AddNotice("the second notice");
  RemoveHost();   // main's: standard error back, then the notices
  AddNotice("");  // nothing to say: not even the name
  ::close(err);
  const std::string name = program_invocation_short_name;
  EXPECT_EQ(ReadAll(p[0]), name + ": the first notice\n" + name + ": the second notice\n");
  ::close(p[0]);
}

}  // namespace
}  // namespace appform
