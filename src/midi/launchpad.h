// The Launchpad surface's palette, its nearest colour and its model from a port name.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace midi {

// The device's programmer-mode palette as 0xRRGGBB.
extern const std::array<uint32_t, 128> lpPalette;
// The palette index nearest an RGB colour (weighted 2, 4, 3; ties keep the lower index); the
// black and greys only for dark or grey colours.
int lpNearest(int r, int g, int b);
// The SysEx device id and whether the model is a Pro, from the output port's name.
std::pair<uint8_t, bool> lpModel(const std::string& port);

}  // namespace midi
