// Automation loading and freezing.
#include "record/record.h"

namespace record {

void freezeTrack(song::Track&) {}

}  // namespace record
