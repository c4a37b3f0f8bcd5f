// The ANSI line renderer of the closing picture.
#include "closing/ansi.h"

#include <cstdint>
#include <optional>

#include "shell/console.h"

namespace appform {
namespace {

constexpr char kEsc = 27;

// ECMA-48's ranges: parameter and intermediate bytes, then one final byte.
constexpr bool IsParamByte(char c) {
  return c >= 0x20 && c <= 0x3F;
}
constexpr bool IsFinalByte(char c) {
  return c >= 0x40 && c <= 0x7E;
}

// One or more digits after any leading blanks, at most 255 (every number of the subset fits a
// byte).
std::optional<uint8_t> Number(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 255) return std::nullopt;
  }
  return static_cast<uint8_t>(v);
}

void Apply(std::string_view params, char final_byte) {
  if (final_byte == 'C') {
    if (auto n = Number(params)) {
      for (unsigned i = 0; i < *n; ++i) WriteChar(' ');
    }
    return;
  }
  if (final_byte != 'm') return;
  const size_t semi = params.find(';');
  if (semi == std::string_view::npos) {
    if (auto fg = Number(params)) SetTextColor(*fg);
    return;
  }
  auto bg = Number(params.substr(0, semi));
  auto fg = Number(params.substr(semi + 1));
  if (!bg || !fg) return;
  SetBackColor(*bg);  // the background first, always
  SetTextColor(*fg);
}

}  // namespace

void WriteAnsiLine(std::string_view line) {
  const size_t n = line.size();
  size_t i = 0;
  while (i < n) {
    if (line[i] != kEsc) {
      WriteChar(static_cast<uint8_t>(line[i++]));
      continue;
    }
    if (i + 1 == n || line[i + 1] != '[') {
      ++i;  // a lone ESC
      continue;
    }
    const size_t params = i + 2;
    size_t end = params;
    while (end < n && IsParamByte(line[end])) ++end;
    if (end == n || !IsFinalByte(line[end])) {
      i = end;  // cut short: dropped, and the byte that cut it is taken as it comes
      continue;
    }
    Apply(line.substr(params, end - params), line[end]);
    i = end + 1;
  }
  WriteLine();
}

}  // namespace appform
