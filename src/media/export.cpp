// Export state.
#include "media/export.h"

namespace media {

State st;

}  // namespace media
