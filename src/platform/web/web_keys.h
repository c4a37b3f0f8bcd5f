// The browser's keyboard as the PC keyboard BIOS reports it: a key press, as the page's keydown
// event names it, to a PC key code by the one key-form table (the 0-then-scan-code keys with
// their Shift, Ctrl and Alt forms), typed characters to CP437.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/text_model.h"

namespace appform {

// The modifier state of a key press, as the event's flags give it.
enum WebMod : unsigned {
  kWebShift = 1,
  kWebCtrl = 2,
  kWebAlt = 4,
  kWebMeta = 8,
  kWebAltGraph = 16,  // getModifierState("AltGraph"): the key types a character of its own
  kWebNumLock = 32,
};

struct WebKeyAction {
  enum class Kind : uint8_t { kNone, kKey, kBreak };
  Kind kind = Kind::kNone;
  PcKey key{};  // for kKey
};

// What a key press means to the PC: `key` is the event's key (the character typed, or the key's
// name: "ArrowUp", "F5", "Enter"), `code` its place on the keyboard ("KeyQ", "Numpad8"), `mods`
// WebMod bits. kNone for a key the program leaves to the browser: one that types no character
// code page 437 has, a dead key or a composition under way, anything with the Meta key, and the
// keys browsers keep for their own (Ctrl-W, Ctrl-T, Ctrl-N) or that paste (Ctrl-V,
// Shift-Insert). Alt with a letter or digit is the PC's Alt form of the key in that place on the
// keyboard (event.code), whatever the layout types there. Ctrl-C and Ctrl-Break give kBreak.
WebKeyAction PcKeyForWebKey(std::string_view key, std::string_view code, unsigned mods);

}  // namespace appform
