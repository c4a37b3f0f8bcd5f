// SDL is shared by the window (video) and the music (audio) in one process.
#pragma once

#include <SDL.h>

namespace appform {

// SDL_Quit would close every subsystem, the other one's among them: only when none is left.
inline void QuitSdlIfUnused() {
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

}  // namespace appform
