// The frame's channel work (channel meters and group routing, levels and meters) over channel
// counts, as a share of a 60 Hz frame; once with settled groups and once with a membership change
// every frame.
#include <chrono>
#include <cstdio>

#include "devices/devices.h"
#include "song/channels.h"
#include "song/song.h"

using clk = std::chrono::steady_clock;

namespace {

void setUp(int channels, int perGroup) {
  using namespace song;
  tracks.clear();
  places.clear();
  liveGroups.clear();
  startAudio(wa::NewOffline(2, 48000, 48000));
  GroupP g;
  for (int c = 0; c < channels; c++) {
    auto t = std::make_shared<Track>();
    t->name = "c" + std::to_string(c);
    tracks.push_back(t);
    places.emplace_back();
    buildTrack(*t);
    if (c % perGroup == 0) {
      g = std::make_shared<Group>();
      g->db = -6;
    }
    t->grp = g;
  }
}

double frameMs(int frames, bool churn) {
  auto t0 = clk::now();
  for (int f = 0; f < frames; f++) {
    if (churn) {
      // One channel leaves and rejoins its group: one reroute each way.
      auto& t = *song::tracks[size_t(f % song::tracks.size())];
      static song::GroupP kept;
      if (f % 2 == 0) {
        kept = t.grp;
        t.grp = nullptr;
      } else {
        song::tracks[size_t((f - 1) % song::tracks.size())]->grp = kept;
      }
    }
    song::grpSync();
    song::readMeters();
  }
  return std::chrono::duration<double, std::milli>(clk::now() - t0).count() / frames;
}

}  // namespace

int main() {
  const double frame = 1000.0 / 60;
  std::printf("channel frame work: meters and group sync (target: 128 channels in 16 groups under 2 %%)\n");
  for (int channels : {16, 64, 128, 256}) {
    setUp(channels, 8);
    song::grpSync();
    double settled = frameMs(2000, false);
    double churn = frameMs(2000, true);
    std::printf("%4d channels, %3d groups: %.4f ms a frame (%.3f %%), with a change every frame %.4f ms (%.3f %%)\n",
                channels, channels / 8, settled, 100 * settled / frame, churn, 100 * churn / frame);
  }
  return 0;
}
