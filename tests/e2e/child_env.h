// The environment the harnesses start the program with: their defaults, each replaced by an
// option of the same name (getenv finds the first entry, so a later duplicate would be ignored).
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace appform::e2e {

inline std::vector<std::string> ChildEnv(std::vector<std::string> env,
                                         const std::vector<std::string>& options) {
  // ThreadSanitizer's options (the suppressions, a report ends the run) reach the program too.
  if (const char* tsan = std::getenv("TSAN_OPTIONS")) {
    env.push_back(std::string("TSAN_OPTIONS=") + tsan);
  }
  for (const std::string& e : options) {
    const std::string key = e.substr(0, e.find('=')) + '=';
    std::erase_if(env, [&](const std::string& have) { return have.starts_with(key); });
    env.push_back(e);
  }
  return env;
}

}  // namespace appform::e2e
