// Delay compensation: the channels' input and output delays and the sidechain taps' delays.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "audio/mixer.h"
#include "ui/timers.h"

namespace audio {


namespace {

// Sums the latency reported by each channel's devices and turns the differences into delay-node
// times. pdcStart repeats pdcSync on a timer, which measures the channels first and then adjusts
// their delays and those of the sidechain taps. pdcSide adds a tap to the shared pdcSides list,
// where pdcSync keeps it current until the returned closure removes it.
int64_t pdcTimer = 0;

// In samples; half a second matches the length pdcSide gives CreateDelay.
int capOf() { return int(std::floor(0.5 * song::ac->SampleRate)); }

void setDelay(const wa::DelayP& d, int n) {
  if (!d) return;
  if (n > 0) d->Reserve();
  d->DelayTime.SetValue(double(n) / song::ac->SampleRate);
}

}  // namespace

int devLat(const devices::Device* d) {
  if (!d || !d->inst || !d->inst->latency || devices::isNote(*d)) return 0;
  int n = d->inst->latency();
  return n < 0 ? 0 : n;
}

int chainLat(const song::Track& t) {
  int64_t n = devLat(t.masterDev.get());
  // A frozen channel counts its master device alone.
  if (!t.frozen) {
    n += devLat(t.instDev.get());
    for (auto& d : t.fx) n += devLat(d.get());
  }
  return int(std::min<int64_t>(n, INT_MAX));
}

// Sums what lies ahead of d, excluding d itself; if d is not in fx, the whole list counts. d is
// only compared by address, never dereferenced.
int upLat(const song::Track& t, const devices::Device* d) {
  int64_t n = devLat(t.instDev.get());
  for (auto& x : t.fx) {
    if (x.get() == d) break;
    n += devLat(x.get());
  }
  return int(std::min<int64_t>(n, INT_MAX));
}

void pdcSync() {
  if (!song::ac) return;
  int64_t maxRet = 0, maxMain = 0;
  for (auto& t : song::tracks) {
    if (!t || !t->pdc) continue;
    t->pdc->lat = chainLat(*t);
    int64_t& m = t->ret.empty() ? maxMain : maxRet;
    m = std::max<int64_t>(m, t->pdc->lat);
  }
  // Both maxima must be final before any delay is derived. With main channels at 100 and 0 samples
  // and returns at 30 and 0, the mains get ni 0 and 100 and no 30, the returns get ni 0 and 30,
  // and the total is 130.
  const int64_t cap = capOf();
  for (auto& tp : song::tracks) {
    if (!tp || !tp->pdc) continue;
    auto& p = *tp->pdc;
    int ni, no;
    if (!tp->ret.empty()) {
      ni = int(std::min(maxRet - p.lat, cap));
      no = 0;
    } else {
      ni = int(std::min(maxMain - p.lat, cap));
      no = int(std::min(maxRet, cap));
    }
    if (ni != p.ni) p.ni = ni, setDelay(p.pdi, ni);
    if (no != p.no) p.no = no, setDelay(p.pdo, no);
    if (tp->masterDev && tp->masterDev->inst && tp->masterDev->inst->bar) {
      auto& bar = tp->masterDev->inst->bar->bar;
      if (bar && !bar->TitleFn) {
        // Held weakly, so the title closure does not keep the track alive.
        std::weak_ptr<song::Track> w = tp;
        bar->TitleFn = [w] {
          auto t = w.lock();
          return t ? pdcTip(*t) : std::string();
        };
      }
    }
  }
  song::pdcTotal = int(std::min<int64_t>(maxMain + maxRet, INT_MAX));
  for (auto& s : pdcSides) {
    auto t = s->t.lock();
    auto ref = s->ref.lock();
    if (!t || !ref) continue;
    int64_t n = std::min<int64_t>(int64_t(upLat(*t, s->d)) - devLat(ref->instDev.get()), cap);
    // A delay cannot move the tap earlier, so a source whose instrument is later than the path up
    // to the device gets zero.
    if (n < 0) n = 0;
    if (n != s->n) s->n = int(n), setDelay(s->dl, int(n));
  }
}

std::function<void()> pdcSide(song::Track& t, devices::Device& d, song::Track& src, wa::NodeP dst) {
  if (!song::ac || !src.in || !dst) return [] {};
  auto s = std::make_shared<pdcSideT>();
  s->t = t.weak_from_this();
  s->ref = src.weak_from_this();
  s->d = &d;
  s->dl = song::ac->CreateDelay(0.5);
  s->dl->KeepNoPastAtZero();
  src.in->Connect(s->dl);
  s->dl->Connect(dst);
  pdcSides.push_back(s);
  int64_t n = int64_t(upLat(t, &d)) - devLat(src.instDev.get());
  // Set at once rather than left for the next pdcSync.
  if (n >= 1) {
    s->n = int(std::min<int64_t>(n, capOf()));
    setDelay(s->dl, s->n);
  }
  std::weak_ptr<song::Track> ws = src.weak_from_this();
  // The source track may be gone by the time this runs, but the delay must still be disconnected
  // and its entry dropped.
  return [s, ws] {
    if (auto src = ws.lock())
      if (src->in) src->in->Disconnect(s->dl);
    s->dl->Disconnect();
    std::erase(pdcSides, s);
  };
}

void pdcStart() {
  if (!pdcTimer) pdcTimer = ui::setIntervalQuiet([] { pdcSync(); }, 100);
}

std::string msText(int n) {
  double sr = song::ac ? song::ac->SampleRate : 48000;
  char b[48];
  // 480 samples at 48000 give "10.0 ms".
  std::snprintf(b, sizeof b, "%.1f ms", double(n) / sr * 1000);
  return b;
}

std::string pdcTip(const song::Track& t) {
  if (song::pdcTotal == 0 || !t.pdc) return "";
  return "latency " + msText(t.pdc->lat) + " on this channel. every channel is delayed to " + msText(song::pdcTotal) +
         " so they line up";
}

}  // namespace audio
