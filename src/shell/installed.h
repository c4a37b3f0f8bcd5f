// The one instance of a part of the PC (the run time, the console, the music kit) that start-up
// or a test installs, and that the free operations act on. Using one before it is installed is
// a fault of the program's wiring: an always-on check ends the program with a message naming it.
#pragma once

#include <utility>

#include "pc/check.h"

namespace appform {

template <typename T>
class Installed {
 public:
  // Returns the one installed before; nullptr uninstalls.
  static T* Install(T* instance) { return std::exchange(instance_, instance); }
  static T& Get() {
    Check(instance_ != nullptr, T::kUsedBeforeInstalled);
    return *instance_;
  }

 private:
  static inline T* instance_ = nullptr;
};

}  // namespace appform
