// The song model and transport.
//
// Design note. The song is a list of channels (`Track`), each with its column of clip slots and its
// chain of devices; the transport turns launched clips and the arrangement into timed notes. This
// first version holds the channel list and the real-time audio context that start-up builds.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "wa/context.h"

namespace song {

struct Track {
  std::string name;
  int64_t id = 0;
  std::string color;
  std::string dev;
  bool mute = false, solo = false;
  // The mute and solo states read from a project, applied by the finishing start step.
  bool loadMute = false, loadSolo = false;
  // Set by a project that saved the channel frozen; the finishing start step freezes it again.
  bool wantFreeze = false;
};
using TrackP = std::shared_ptr<Track>;

extern std::vector<TrackP> tracks;
// The real-time audio context.
extern wa::ContextP ac;

// Creates the real-time audio context at the "sampleRate" setting and the master bus.
void initAudio();
// Builds a channel's nodes, devices and panels.
void buildTrack(Track& t);
// One empty playback source per channel.
void nilSrc();
// Applies mute and solo to the channel gains.
void updateGains();

}  // namespace song
