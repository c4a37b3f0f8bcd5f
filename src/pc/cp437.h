// Code page 437: the glyph of every byte as a Unicode character (the graphic forms of the
// control codes included), and the way back.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace appform {

// The character a cell holding byte b shows. Byte 0 shows as a blank.
extern const std::array<char32_t, 256> kCp437ToUnicode;

// The CP437 byte for a Unicode character, or -1 when code page 437 has none. Printable
// characters only: the glyphs of the control codes (☺, ♥, ...) map back to bytes 1-31 and 127.
int UnicodeToCp437(char32_t u);

// Decodes the UTF-8 sequence at s[i] into `cp`; its length, or 0 when it is not valid UTF-8
// (a stray byte, a cut sequence, an overlong form, a surrogate, beyond U+10FFFF).
size_t DecodeUtf8(std::string_view s, size_t i, char32_t& cp);

// Appends the UTF-8 form of `u`.
void AppendUtf8(std::string& out, char32_t u);
std::string Cp437ToUtf8(std::string_view bytes);
// Typed text (UTF-8) as the PC's keys: each printable character that CP437 has, as its byte;
// the rest, and stray bytes, dropped.
std::string TypedTextToCp437(std::string_view utf8);

}  // namespace appform
