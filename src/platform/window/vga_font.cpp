// The glyph atlas from the VGA font: one SDL2_ttf rendering per glyph, once, as bit masks.
#include "platform/window/vga_font.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include "pc/cp437.h"
#include "platform/window/sdl_owned.h"

namespace appform {
namespace {

void RenderGlyphs(TTF_Font* font, GlyphAtlas& atlas) {
  atlas = GlyphAtlas{};
  const SDL_Color white{255, 255, 255, 255};
  for (int code = 0; code < 256; ++code) {
    const char32_t cp = kCp437ToUnicode[code];
    if (code == 0 || TTF_GlyphIsProvided32(font, cp) == 0) continue;  // shown blank
    // Solid rendering: an 8-bit surface whose index 0 is background, no grey levels. It is as
    // wide as the glyph's advance and as high as the font, with the baseline in place.
    const SdlSurfacePtr s(TTF_RenderGlyph32_Solid(font, cp, white));
    if (s == nullptr || s->format->BytesPerPixel != 1 || SDL_LockSurface(s.get()) != 0) continue;
    const auto* pixels = static_cast<const uint8_t*>(s->pixels);
    for (int y = 0; y < kGlyphHeight && y < s->h; ++y) {
      uint16_t bits = 0;
      for (int x = 0; x < 8 && x < s->w; ++x) {
        if (pixels[y * s->pitch + x] != 0) bits |= static_cast<uint16_t>(1u << x);
      }
      if (RepeatsEighthColumn(static_cast<uint8_t>(code)) && (bits & 0x80) != 0) bits |= 0x100;
      atlas.rows[code][y] = bits;
    }
    SDL_UnlockSurface(s.get());
  }
}

}  // namespace

bool LoadVgaFont(const char* path, GlyphAtlas& atlas, std::string& error) {
  if (TTF_Init() != 0) {
    error = std::string("cannot start SDL2_ttf: ") + TTF_GetError();
    return false;
  }
  bool read = false;
  {  // the font closes before SDL2_ttf does
    const TtfFontPtr font(TTF_OpenFont(path, kGlyphHeight));
    if (font != nullptr) {
      read = true;
      RenderGlyphs(font.get(), atlas);
    }
  }
  TTF_Quit();
  if (!read) {
    error = std::string("cannot read the VGA font ") + path + " (install the package " +
            kVgaFontPackage + ")";
  }
  return read;
}

}  // namespace appform
