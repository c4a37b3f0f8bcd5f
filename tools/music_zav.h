// Our own background module, "open door": its samples are synthesized and its tune is written
// out here, note by note. The committed assets/Music.ZAV is exactly MusicZavBytes().
#pragma once

#include <cstdint>
#include <vector>

#include "mod_writer.h"

namespace appform::mod {

Module ComposeMusicZav();
std::vector<uint8_t> MusicZavBytes();

}  // namespace appform::mod
