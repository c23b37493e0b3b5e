// The channel's device list for the target list fuzzers: their sources belong to no channel, so
// the writer never asks; the symbol only has to exist.
#include "devices/contract.h"

namespace song {
const std::vector<devices::DeviceP>& devsOf(Track&) {
  static const std::vector<devices::DeviceP> none;
  return none;
}
}  // namespace song
