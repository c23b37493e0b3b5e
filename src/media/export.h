// Export of the song and of single channels to audio files.
#pragma once

namespace media {

// Set while an export (or its preparation) runs.
extern bool exporting;

}  // namespace media
