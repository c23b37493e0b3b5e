// The values the user set for automated parameters. While automation holds a key of a device at
// its own value, the device shows and sounds that value; what the user set before stays here, so
// that a save writes the song and not the moment the playhead last left the automation at.
// Main thread.
#pragma once
#include <optional>
#include <string>

#include "base/json.h"

namespace devices {
struct Device;
}

namespace song {

struct Track;

// Automation is about to move the key: v (normalised) is the user's value, unless one is kept.
void userKeep(const devices::Device& d, const std::string& k, double v);
// The user set the key (or its automation went): the device's own value is the user's again.
void userForget(const devices::Device& d, const std::string& k);
// The kept value of the key, normalised; none while the device holds the user's value itself.
std::optional<double> userValue(const devices::Device& d, const std::string& k);
// The device's saved settings `o` with every key that automation holds of it at the user's value.
void userValues(Track& t, const devices::Device& d, base::Obj& o);

}  // namespace song
