// Export of the song and of single channels to audio files.
#pragma once

namespace media {

// What the media library keeps on the main thread, as one record with its defaults: a test starts
// from a started program's in one assignment. The names below are its fields under the names the
// program uses. The video frame counts and the decoder's wake (video_player.h, video_decode.h)
// stay outside: the decoding threads read and write them.
struct State {
  // Set while an export (or its preparation) runs.
  bool exporting = false;
};
extern State st;
inline bool& exporting = st.exporting;

}  // namespace media
