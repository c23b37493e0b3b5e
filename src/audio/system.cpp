// Which back-end opens an output, the endpoint list and the driver choices.
#include <set>

#include "audio/backend.h"

namespace audio {

std::vector<outDev> outDevices() {
  std::vector<outDev> l;
  std::vector<paDev> sinks;
  std::set<std::string> covered;
  if (paList(0, sinks))
    for (auto& s : sinks) {
      l.push_back({s.name, s.desc.empty() ? "output device" : s.desc, s.name, s.hw});
      if (!s.hw.empty()) covered.insert(s.hw);
    }
  for (auto& d : alsaDevices())
    if (!covered.count(d.hw)) l.push_back(d);
  return l;
}

std::vector<std::string> outModes() {
  std::vector<std::string> m{"low", "exclusive"};
  for (auto& d : asioDrivers()) m.push_back("jack:" + d.clsid);
  return m;
}

namespace {

// The alsa device that plays the system's default output: the hardware behind the sound server's
// default sink, else the first hardware device.
std::string defaultHw(const std::vector<outDev>& l) {
  std::vector<paDev> sinks;
  std::string def;
  if (paList(0, sinks, &def))
    for (auto& s : sinks)
      if (s.name == def && !s.hw.empty()) return s.hw;
  for (auto& d : l)
    if (!d.hw.empty()) return d.hw;
  return "";
}

}  // namespace

std::pair<outStreamP, std::string> outOpen(const std::string& dev, const std::string& drv,
                                           int frames) {
  if (drv.size() > 5 && drv.rfind("jack:", 0) == 0) return asioOpen(drv.substr(5), frames);
  if (dev == "default" && drv == "shared") return {nullptr, ""};
  const double rate = ctxRate();
  const bool low = drv == "low", excl = drv == "exclusive";
  std::vector<outDev> l = outDevices();
  const outDev* e = nullptr;
  for (auto& d : l)
    if (d.id == dev) e = &d;
  if (low || excl) {
    std::string pcm;
    if (dev == "default") {
      // Low latency on the default output goes through alsa's own default device, which reaches
      // the sound server or the mixing plug-in; exclusive use needs the hardware itself.
      pcm = low ? "default" : defaultHw(l);
      if (pcm.empty()) return {nullptr, "device not found"};
    } else if (e) {
      if (e->hw.empty())
        return {nullptr, low ? "low latency mode not available" : "exclusive mode not available"};
      // dmix shares the hardware with other alsa programs at its own fixed rate; plug converts
      // the format and channels but is kept from resampling.
      pcm = excl ? e->hw : "plug:'dmix:" + e->hw.substr(3) + "'";
    } else {
      // An endpoint id that is not listed may still name an alsa device of the user's own.
      pcm = dev;
    }
    return alsaOpen(pcm, excl, frames, rate);
  }
  std::string sink = dev;
  if (e && e->pa.empty()) return {nullptr, "device not found"};
  if (e) sink = e->pa;
  return paOpenOut(dev == "default" ? "" : sink, frames, rate);
}

}  // namespace audio
