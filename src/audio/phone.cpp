// The phone-speaker check: the song output heard mono, without bass, lifted in the middle and a
// little saturated; the master bus's last processor.
#include <cmath>

#include "audio/mixer.h"
#include "song/song.h"

namespace audio {


namespace {
std::weak_ptr<phoneProc> livePhone;
}

biq newBiq(int kind, double f0, double q, double rate, double gainDb) {
  double w = 2 * M_PI * f0 / rate, al = std::sin(w) / (2 * q), c = std::cos(w);
  double b0, b1, b2, a0, a1, a2;
  if (kind == 0) {
    b0 = b2 = (1 - c) / 2, b1 = 1 - c, a0 = 1 + al, a1 = -2 * c, a2 = 1 - al;
  } else if (kind == 1) {
    b0 = b2 = (1 + c) / 2, b1 = -(1 + c), a0 = 1 + al, a1 = -2 * c, a2 = 1 - al;
  } else {
    double A = std::pow(10.0, gainDb / 40);
    b0 = 1 + al * A, b1 = -2 * c, b2 = 1 - al * A, a0 = 1 + al / A, a1 = -2 * c, a2 = 1 - al / A;
  }
  biq r;
  r.b0 = b0 / a0, r.b1 = b1 / a0, r.b2 = b2 / a0, r.a1 = a1 / a0, r.a2 = a2 / a0;
  return r;
}

// Audio thread. The sections are designed here on the first quantum, from the song's context
// rate, which is fixed for the process.
void phoneProc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  if (!init) {
    sr = song::ac ? song::ac->SampleRate : 48000;
    f = {newBiq(1, 280, 0.707, sr, 0), newBiq(1, 280, 0.707, sr, 0), newBiq(2, 1600, 1.2, sr, 5),
         newBiq(0, 8500, 0.707, sr, 0)};
    init = true;
  }
  const wa::Port& o = out[0];
  if (o.n < 2) return;
  const wa::Port* ip = in.empty() ? nullptr : &in[0];
  const float* L = ip && ip->n > 0 ? ip->ch[0] : nullptr;
  const float* R = ip && ip->n > 1 ? ip->ch[1] : L;
  const double target = on ? 1 : 0;
  for (int i = 0; i < wa::Quantum; i++) {
    double l = L ? L[i] : 0, r = R ? R[i] : 0;
    mix += (target - mix) * 0.002;
    if (mix < 1e-4) {
      o.ch[0][i] = float(l);
      o.ch[1][i] = float(r);
      continue;
    }
    double y = 0.5 * (l + r);
    for (auto& s : f) y = s.run(y);
    double sat = std::tanh(1.6 * y) / 1.6 * 1.4;
    o.ch[0][i] = float(l * (1 - mix) + mix * sat);
    o.ch[1][i] = float(r * (1 - mix) + mix * sat);
  }
}

wa::ProcessorP mkPhone(wa::Context& c) {
  auto p = std::make_shared<phoneProc>();
  p->on = phoneOn;
  auto n = c.CreateProcessor(p, 1, {2});
  n->KeepAlive();
  livePhone = p;
  return n;
}

void phoneSet(bool on) {
  phoneOn = on;
  auto p = livePhone.lock();
  if (!p || !song::ac) return;
  song::ac->Send([p, on] { p->on = on; });
}

}  // namespace audio
