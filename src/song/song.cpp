// The channel list and the real-time audio context.
#include "song/song.h"

#include "screens/settings.h"

namespace song {

std::vector<TrackP> tracks;
wa::ContextP ac;

void initAudio() {
  double rate = 0;
  if (screens::settings) rate = screens::settings->Num("sampleRate").first;
  if (!(rate > 0)) rate = 48000;
  ac = wa::NewContext(rate);
}

void buildTrack(Track&) {}
void nilSrc() {}
void updateGains() {}

}  // namespace song
