// SDL is shared by the window (video) and the music (audio) in one process, each set up on a
// thread of its own. SDL keeps no lock over its own set-up (the subsystems' counts, the hints,
// the log's output): each user holds SdlSetUpLock around every such call. The window's thread
// never waits for it, since a sound output's thread stuck in a sound server's library can hold
// it for good.
#pragma once

#include <SDL.h>

#include <mutex>

namespace appform {

inline std::mutex& SdlSetUpLock() {
  static std::mutex mu;
  return mu;
}

// SDL_Quit would close every subsystem, the other one's among them: only when none is left.
// Under SdlSetUpLock.
inline void QuitSdlIfUnused() {
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

}  // namespace appform
