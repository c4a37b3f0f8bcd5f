// The module-player kit (not yet built: music stays off).
#include "shell/music.h"

namespace appform {

uint16_t MusicDevice() { return 0; }
void MusicInit(uint16_t, uint16_t, uint8_t, uint8_t) {}
int MusicLoad(std::string_view) { return 0; }
void MusicSetVolume(uint8_t) {}
void MusicPlay(uint16_t) {}
void MusicShutdown() {}

}  // namespace appform
