// SDL's keyboard as the PC keyboard BIOS reports it: key presses to PC key codes by table (the
// 0-then-scan-code keys with their Shift, Ctrl and Alt forms), typed text to CP437 characters.
#pragma once

#include <SDL_keyboard.h>

#include <cstdint>
#include <string>

#include "pc/text_model.h"

namespace appform {

struct SdlKeyAction {
  enum class Kind : uint8_t { kNone, kKey, kBreak };
  Kind kind = Kind::kNone;
  PcKey key{};  // for kKey
};

// What a key press of `sym` with the modifiers `mod` (SDL_Keymod bits) means to the PC. Keys that
// type a character on their own (letters, digits, punctuation, Space) give kNone without Ctrl or
// Alt: their character arrives as text. Ctrl-C and Ctrl-Break give kBreak.
//
// Alt is the left Alt key only: the right one is AltGr on most keyboards and types characters.
SdlKeyAction PcKeyForSdlKey(SDL_Keycode sym, uint16_t mod);

// Whether the text SDL sends after a key press with these modifiers is typed text. With Ctrl or
// Alt held the key press itself says it all (Ctrl-1, which the PC does not have, must not type 1).
bool KeyPressTypesText(uint16_t mod);

}  // namespace appform
