// Export state.
#include "media/export.h"

namespace media {

bool exporting = false;

}  // namespace media
