// The metronome and the count-in: one click a beat from the step scheduler, whole bars of clicks
// before the first step when the transport starts for recording, and the countdown text.
#include <algorithm>
#include <cmath>

#include "base/settings.h"
#include "media/export.h"
#include "record/recording.h"
#include "song/bars.h"
#include "song/hooks.h"

namespace record {

State st;

namespace {

bool exporting() { return media::exporting; }

// The nodes live on one context: a new song context (an offline render, a rate change) gets its
// own gain and buffers on the next click.
bool ready() {
  wa::Context* c = song::ac.get();
  if (!c) return false;
  if (metro.ctx.lock().get() == c && metro.out) return true;
  metro.hits.clear();
  metro.out = c->CreateGain();
  metro.out->Gain.SetValue(0.5);
  metro.out->Connect(c->Destination());
  metro.accent = metroBuf(1568, c->SampleRate);
  metro.plain = metroBuf(1046.5, c->SampleRate);
  metro.ctx = song::ac;
  return true;
}

}  // namespace

wa::BufferP metroBuf(double f, double rate) {
  const int n = int(std::trunc(0.06 * rate));
  wa::BufferP b = wa::CreateBuffer(1, n, rate);
  std::vector<float>& d = b->GetChannelData(0);
  const double w = 2 * M_PI * f;
  for (int i = 0; i < n; i++) {
    double t = i / rate;
    d[size_t(i)] = float(std::min(1.0, 2000 * t) * std::exp(-70 * t) * std::sin(w * t));
  }
  return b;
}

void metroClick(bool accent, double t) {
  if (!ready()) return;
  const double now = song::ac->CurrentTime();
  std::erase_if(metro.hits, [now](const metroHit& h) { return !(h.at > now - 0.1); });
  wa::BufferSourceP s = song::ac->CreateBufferSource();
  s->SetBuffer(accent ? metro.accent : metro.plain);
  s->Connect(metro.out);
  const double at = t + pdcSecs();
  s->Start(at);
  metro.hits.push_back({s, at});
}

void metroStep(double t) {
  if (!base::mirror.metro || exporting()) return;
  int den = song::songMode ? song::sigAt(song::arrBar).den : song::songDen;
  // A denominator above 16 (a damaged file) still clicks every sixteenth.
  int per = std::max(1, den > 0 ? 16 / den : 1);
  if (song::stepInBar % per == 0) metroClick(song::stepInBar == 0, t);
}

void metroStop() {
  const double now = song::ac ? song::ac->CurrentTime() : 0;
  for (metroHit& h : metro.hits)
    if (h.src && h.at >= now) h.src->Stop(now);
  metro.hits.clear();
  metro.end = 0;
}

void metroToggle() {
  base::metroToggle();
}

countSigT countSig() {
  countSigT s;
  if (song::songMode) {
    song::Sig g = song::sigAt(song::arrBar);
    s.num = g.num;
    s.den = g.den;
    bool lane = song::isPlaying && song::tempoLane() && !song::clockFollow;
    s.bpm = lane ? song::tempoAt(song::arrBar) : song::safeBpm();
  } else {
    s.num = song::songNum;
    s.den = song::songDen;
    s.bpm = song::safeBpm();
  }
  if (!(s.bpm > 0) || !std::isfinite(s.bpm)) s.bpm = song::safeBpm();
  if (s.num < 1) s.num = 4;
  if (s.den < 1) s.den = 4;
  return s;
}

int countBars() {
  double c = base::mirror.countIn;
  // Any whole number of bars the settings hold. The bound only keeps a corrupt settings file from
  // overflowing the beat count or scheduling millions of clicks.
  if (!std::isfinite(c)) return 0;
  return int(std::clamp(std::trunc(c), 0.0, 1000.0));
}

double countIn(double x) {
  countSigT s = countSig();
  int beats = metro.pend * s.num;
  metro.pend = 0;
  if (beats <= 0 || exporting()) return 0;
  const double b = 60 / s.bpm * 4 / s.den;
  for (int i = 0; i < beats; i++) metroClick(i % s.num == 0, x + i * b);
  metro.start = x;
  metro.end = x + beats * b;
  metro.beat = b;
  if (hooks.clockLead) hooks.clockLead(x, metro.end);
  return beats * b;
}

std::string countText() {
  if (metro.end == 0 || !song::ac) return "";
  const double now = song::ac->CurrentTime() - pdcSecs();
  if (metro.end <= now) {
    metro.end = 0;
    return "";
  }
  const double b = metro.beat > 0 ? metro.beat : 0.5;
  long n = std::lround((metro.end - metro.start) / b) - std::max(0L, long(std::floor((now - metro.start) / b + 1e-6)));
  return "in " + std::to_string(std::max(n, 1L));
}

}  // namespace record
