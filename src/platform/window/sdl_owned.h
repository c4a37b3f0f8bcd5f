// SDL's objects as the window holds them: each owned by one pointer that frees it on every way
// out, so that no early return leaks one and none is freed twice.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <memory>

namespace appform {

struct SdlDeleter {
  void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
  void operator()(TTF_Font* f) const { TTF_CloseFont(f); }
};

using SdlWindowPtr = std::unique_ptr<SDL_Window, SdlDeleter>;
using SdlSurfacePtr = std::unique_ptr<SDL_Surface, SdlDeleter>;
using TtfFontPtr = std::unique_ptr<TTF_Font, SdlDeleter>;

}  // namespace appform
