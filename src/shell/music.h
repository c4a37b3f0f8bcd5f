// The module-player kit: background music from a tracker module, silent when there is no sound
// output or no module. Nothing here ever writes to the screen.
#pragma once

#include <cstdint>
#include <string_view>

namespace appform {

// 0 none, 1 Sound Blaster, 2 Sound Blaster Pro, 3 Gravis Ultrasound.
uint16_t MusicDevice();

void MusicInit(uint16_t device, uint16_t port, uint8_t irq, uint8_t dma);
// Returns the module's channel count, 0 on any failure.
int MusicLoad(std::string_view name);
void MusicSetVolume(uint8_t volume);
void MusicPlay(uint16_t repeat);
void MusicShutdown();

}  // namespace appform
