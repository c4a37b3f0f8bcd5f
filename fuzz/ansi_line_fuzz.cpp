// Fuzz target: any line through the closing picture's ANSI line renderer. It must never read
// past the end of the line (the input is an exact-size copy, so ASan sees an over-read).
#include <cstdint>
#include <memory>

#include "closing/ansi.h"
#include "fuzz_console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace appform;
  FuzzConsole fc;
  auto copy = std::make_unique<char[]>(size);
  std::copy(data, data + size, copy.get());
  WriteAnsiLine(std::string_view(copy.get(), size));
  fc.CheckScreen();
  return 0;
}
