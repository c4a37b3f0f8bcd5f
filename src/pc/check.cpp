// The always-on check's failure: one line, then abort.
#include "pc/check.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace appform {
namespace {

CheckFailureHandler g_handler = nullptr;

}  // namespace

CheckFailureHandler SetCheckFailureHandler(CheckFailureHandler handler) {
  const CheckFailureHandler old = g_handler;
  g_handler = handler;
  return old;
}

void CheckFailed(const char* what) {
  if (g_handler != nullptr) {
    char message[512];
    constexpr char kInternal[] = "internal error: ";
    const size_t head = sizeof kInternal - 1;
    std::memcpy(message, kInternal, head);
    const size_t n = std::min(std::strlen(what), sizeof message - head - 1);
    std::memcpy(message + head, what, n);
    message[head + n] = 0;
    g_handler(message);
  }
  // write(2) rather than stdio: the failure may come from anywhere, a signal path included.
  constexpr char kHead[] = "appform: internal error: ";
  [[maybe_unused]] ssize_t r = ::write(STDERR_FILENO, kHead, sizeof kHead - 1);
  r = ::write(STDERR_FILENO, what, std::strlen(what));
  r = ::write(STDERR_FILENO, "\n", 1);
  std::abort();
}

}  // namespace appform
