// The always-on check's failure: one line, then abort.
#include "pc/check.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace appform {

void CheckFailed(const char* what) {
  // write(2) rather than stdio: the failure may come from anywhere, a signal path included.
  constexpr char kHead[] = "appform: internal error: ";
  [[maybe_unused]] ssize_t r = ::write(STDERR_FILENO, kHead, sizeof kHead - 1);
  r = ::write(STDERR_FILENO, what, std::strlen(what));
  r = ::write(STDERR_FILENO, "\n", 1);
  std::abort();
}

}  // namespace appform
