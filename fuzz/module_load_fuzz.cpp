// libFuzzer target for the music kit's load path: mutated module files go through libxmp's load
// from memory and the kit's own checks, and whatever loads plays for a moment. Nothing may
// crash, hang or print.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/sound/module_file.h"
#include "platform/sound/module_player.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static appform::ModulePlayer player;
  if (size > appform::kMaxModuleFileBytes) return 0;  // the kit never reads such a file
  if (player.Load(std::vector<uint8_t>(data, data + size)) > 0) {
    static int16_t out[2 * 2048];
    if (player.Start(44100, true)) {
      for (int i = 0; i < 4; ++i) player.Render(out, 2048);  // about 0.2 s
    }
    player.Unload();
  }
  return 0;
}
