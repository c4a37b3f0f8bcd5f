// The one clock the program keeps its own time by: milliseconds of the monotonic clock, which
// no change of the wall clock moves.
#pragma once

#include <chrono>
#include <cstdint>

namespace appform {

inline uint64_t SteadyMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace appform
