// The threads of the test's own process as the kernel lists them, and the signals each blocks.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace appform {

// The threads of this process. A sanitizer's run time may start one of its own along with the
// first thread (ThreadSanitizer does): one is started and ended first, so that it is counted
// before as well as after.
inline std::vector<int> ThreadIds() {
  static const bool started = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)started;
  std::vector<int> ids;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') ids.push_back(std::atoi(e->d_name));
    }
    ::closedir(d);
  }
  return ids;
}

// The signals a thread blocks, bit n - 1 for signal n, from /proc.
inline uint64_t BlockedSignals(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

}  // namespace appform
