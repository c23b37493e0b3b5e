// Recording modes, automation loading and freezing.
#include "record/record.h"

namespace record {

void freezeTrack(song::Track&) {}
void setRec(const std::string&) {}

}  // namespace record
