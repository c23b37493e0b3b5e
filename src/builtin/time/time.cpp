// Registration of the time-based effects and the pieces two of them share.
#include "builtin/time/time.h"

#include <algorithm>
#include <cmath>

#include "devices/devices.h"
#include "song/project.h"
#include "wa/analyser.h"

namespace timefx {

devices::InstP xe1Create(devices::Host& h);
devices::InstP xt4Create(devices::Host& h);
devices::InstP xv1Create(devices::Host& h);
devices::InstP xs1Create(devices::Host& h);
devices::InstP xp24Create(devices::Host& h);

void registerTime() {
  devices::registerKind({"xe-1", "effect", "echo", 900, 300, false, xe1Create});
  devices::registerKind({"xv-1", "effect", "reverb", 900, 300, false, xv1Create});
  devices::registerKind({"xt-4", "effect", "delay", 900, 300, false, xt4Create});
  devices::registerKind({"xs-1", "effect", "shimmer", 900, 300, false, xs1Create});
  devices::registerKind({"xp-24", "effect", "stairs", 900, 300, false, xp24Create});
  // The reverb's impulse files travel in the project: the reader's entries feed the impulse store,
  // and a cleared project empties it.
  projectMedia = [](const std::string& k) -> const media::bytes* {
    auto it = song::entries.find(k);
    // An entry can be present and still hold no data, so both cases give null. The pointer refers
    // to bytes the entry owns and must not outlive them.
    return it != song::entries.end() && it->second ? it->second.get() : nullptr;
  };
  song::projHooks.clearOthers.add("impulses", clearImpulses);
}

double tempoOf(double bpm) {
  // Written as a negation so NaN fails it too: NaN or -5 becomes 120, while a real 3 passes here
  // and is raised to 20 below.
  if (!(bpm > 0) || !std::isfinite(bpm)) bpm = 120;
  return std::max(20.0, bpm);
}

void transient::detectWindow(std::span<const float> x, double now, double rate) {
  double peak = 0;
  int64_t first = -1;
  for (size_t i = 0; i < x.size(); i++) {
    double a = std::fabs(x[i]);
    if (!(a == a)) continue;
    peak = std::max(peak, a);
    if (first < 0 && a > 0.08) first = int64_t(i);
  }
  if (armed && peak > 0.08 && peak > 1.8 * slow) {
    // Dates the onset back to the first sample above 0.08. With 2048 samples at 48000 and first =
    // 1024, hit is 1024/48000 s, about 21 ms, before now.
    hit = now - double(int64_t(x.size()) - first) / rate;
    armed = false;
  }
  // One loud stretch counts once: the detector rearms only after a quiet window. The follower
  // moves last, so both tests compare with earlier windows.
  if (peak < 0.02 || peak < 0.5 * slow) armed = true;
  slow = 0.15 * peak + 0.85 * slow;
}

void transient::detect(wa::Context& ac, wa::AnalyserNode& an, std::vector<float>& buf) {
  an.GetFloatTimeDomainData(buf);
  detectWindow(buf, ac.CurrentTime(), ac.SampleRate);
}

}  // namespace timefx
