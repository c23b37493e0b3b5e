// Audio clips: their resolved edit values, the scheduler's per-step decision, starting, cutting and
// fading their buffer sources, the waveform overview, loading files and the synthesised riser.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>

#include "base/jobs.h"
#include "base/platform.h"
#include "base/toast.h"
#include "devices/devices.h"
#include "media/codec.h"
#include "song/arrange.h"
#include "song/bars.h"
#include "song/channels.h"
#include "song/hooks.h"
#include "song/project.h"
#include "song/transport.h"

namespace song {

namespace {

constexpr double Cut = 0.003;  // the fade of a stop, seconds

double secsPerQ() { return 60 / safeBpm(); }

// The audio pick of the file dialog: the channel itself, so that a move while the dialog is open
// cannot send the file to another channel.
struct pickT {
  std::weak_ptr<Track> t;
  int row = -1;
  bool set = false;
};
pickT audioPick;

std::string decodeWith(double rate, const byteList& data, wa::BufferP& out) {
  if (sng.audDecode) return sng.audDecode(rate, data, out);
  return media::decodeAudioData(rate, media::byteView(data.data(), data.size()), out);
}

// Whether the channel takes audio: an audio channel, or an empty one that becomes one.
bool takesAudio(Track& t) {
  if (t.audio) return true;
  bool notes = false;
  for (auto& c : t.slots) notes = notes || (c && !c->isAudio);
  if (!t.dev.empty() || !t.ret.empty() || notes) {
    base::notice(t.name + " plays midi clips. drop audio on an empty channel");
    return false;
  }
  bSwapSource(t, "audio");
  return true;
}

}  // namespace

aInfo aGet(const Clip& c) {
  static const AudioEdit none;
  const AudioEdit& e = c.a ? *c.a : none;
  aInfo r;
  r.dur = c.audio && c.audio->SampleRate > 0 ? double(c.audio->Length()) / c.audio->SampleRate : 0;
  auto fin = [](double x) { return std::isfinite(x) ? x : 0.0; };
  // A trim start below 0 counts as 0, so that no value read from a damaged clip goes negative.
  r.i = std::max(0.0, std::min(fin(e.in), std::max(0.0, r.dur - 0.01)));
  r.o = e.hasOut ? std::max(r.i + 0.01, std::min(r.dur, fin(e.out))) : r.dur;
  r.pitch = std::pow(2.0, fin(e.semi) / 12);
  bool stretch = e.st && e.wm != 4;
  bool noWarp = e.warp.size() < 2;
  r.rate = stretch && noWarp ? 1 : r.pitch;
  if (e.fit && noWarp) {
    // A clip of length 0 asks for the fastest rate; a damaged length for none at all.
    double want = (r.o - r.i) / (fin(c.q) * secsPerQ());
    r.rate = std::isnan(want) ? 1 : std::clamp(want, 0.05, 8.0);
    if (!stretch) r.pitch = r.rate;
  }
  r.rev = e.rev && noWarp;
  r.st = stretch && noWarp;
  r.fi = std::max(0.0, fin(e.fi));
  r.fo = std::max(0.0, fin(e.fo));
  r.ln = (r.o - r.i) / r.rate;
  return r;
}

wa::BufferP revOf(Clip& c) {
  if (c.rev && c.revOf == c.audio) return c.rev;
  if (!c.audio) return nullptr;
  const wa::AudioBuffer& a = *c.audio;
  int n = a.Length();
  auto r = wa::CreateBuffer(std::max(1, a.NumberOfChannels()), n, a.SampleRate);
  for (int ch = 0; ch < a.NumberOfChannels(); ch++) {
    const auto& s = a.Ch[size_t(ch)];
    auto& d = r->Ch[size_t(ch)];
    for (int j = 0; j < n && j < int(s.size()); j++) d[size_t(n - 1 - j)] = s[size_t(j)];
  }
  c.rev = r;
  c.revOf = c.audio;
  return r;
}

void audFade(audioCur& a, double time) {
  if (a.x && a.x->k) {
    if (a.x->stop <= time + 1e-6) return;
    auto& g = a.x->k->Gain;
    g.CancelScheduledValues(time);
    g.SetValueAtTime(1, time);
    g.LinearRampToValueAtTime(0, time + Cut);
    if (a.src) a.src->Stop(time + Cut);
    a.x->stop = time + Cut;
    return;
  }
  if (a.src) a.src->Stop(time);
}

void stopAudio(Track& t, double time) {
  if (ac) time = std::max(time, ac->CurrentTime());
  if (t.cur && t.cur->src) audFade(*t.cur, time);
  for (auto& s : t.ring)
    if (s) s->Stop(time);
  t.ring.clear();
  if (auto it = audTails.find(&t); it != audTails.end()) {
    for (auto& a : it->second)
      if (a) audFade(*a, time);
    audTails.erase(it);
  }
  t.cur.reset();
}

void audCut(Track& t, double time, double beat) {
  auto cur = t.cur;
  bool tail = songMode && cur && cur->src && cur->x && cur->x->sb >= 0 && cur->x->eb >= 0 && beat >= cur->x->eb - 1e-6 &&
              beat >= cur->x->sb - 1e-6;
  if (tail) t.cur.reset();  // the block reached its end: its own ramps finish the crossfade
  stopAudio(t, time);
  if (tail && cur->x->stop > time + 1e-6) audTails[&t].push_back(cur);
}

double fadeCurve(int shape, double x) {
  x = std::isnan(x) ? 0 : std::clamp(x, 0.0, 1.0);
  switch (shape) {
    case 1: return std::sin(M_PI * x / 2);
    case 2: return x * x;
    case 3: return 1 - (1 - x) * (1 - x);
    default: return x;
  }
}

double xfCurve(bool equalPower, double x) { return fadeCurve(equalPower ? 1 : 0, x); }

bool aPlanRaw(Clip& c, aPlanT& p) {
  p = aPlanT{};
  if (!c.audio || c.audio->Length() <= 0) return false;
  aInfo a = aGet(c);
  p.src = a.rev ? revOf(c) : c.audio;
  if (!p.src) return false;
  p.rate = p.src->SampleRate;
  p.key = "raw";
  const double bpm = safeBpm();
  p.m = 0;
  p.e = a.ln * bpm / 60;
  p.t0 = a.i;
  p.sspb = 60 / bpm * a.rate;
  p.fit = c.a && c.a->fit && c.a->warp.size() < 2;
  return true;
}

bool aPlan(Clip& c, aPlanT& p) { return hooks.aPlanOf ? hooks.aPlanOf(c, p) : aPlanRaw(c, p); }

namespace {

// The clip's block on the same channel that starts where this one ends (dir 1) or ends where it
// starts (dir -1), within 1e-6 quarter, and whose slot holds a clip.
PlacementP xfNeighbour(int row, const Placement& p, int dir) {
  if (row < 0 || size_t(row) >= places.size() || size_t(row) >= tracks.size()) return nullptr;
  const double s = posQ(p), e = s + plen(row, p);
  for (auto& o : places[size_t(row)]) {
    if (!o || o.get() == &p || !slotClip(*tracks[size_t(row)], o->slot)) continue;
    const double os = posQ(*o), oe = os + plen(row, *o);
    if (dir > 0 ? std::fabs(os - e) < 1e-6 : std::fabs(oe - s) < 1e-6) return o;
  }
  return nullptr;
}

double xfSecs(const Placement& p) { return p.xf > 0 && std::isfinite(p.xf) ? p.xf / 1000 : 0.01; }

// Whether the song's tempo lane sets the tempo now (it exists, has points, is not overridden and
// the incoming clock does not lead).
bool laneInForce() { return isPlaying && songMode && tempoLane() && !clockFollow; }

}  // namespace

PlacementP xfNext(int row, const Placement& p) { return xfNeighbour(row, p, 1); }
PlacementP xfPrev(int row, const Placement& p) { return xfNeighbour(row, p, -1); }

void audStart(Track& t, const ClipP& c, double a, double when, double at) {
  if (!ac || !c || !c->audio || !t.in) return;
  aPlanT P;
  if (!aPlan(*c, P) || !P.src) return;
  if (!std::isfinite(a) || !std::isfinite(when) || !std::isfinite(at)) return;
  const AudioEdit* rec = c->a.get();
  const aInfo info = aGet(*c);
  const int fic = rec ? rec->fic : 0, foc = rec ? rec->foc : 0;
  const double l = 60 / safeBpm(), q = c->q;
  auto timeOf = [&](double x) { return P.fit ? qSecs(at, at + x - a) + when : when + (x - a) * l; };
  double e = std::min(P.e, q);
  const double u = std::max(a, P.m);
  if (u >= e - 1e-9) return;
  const double t0 = timeOf(u);
  double tEnd = std::min(timeOf(P.e), qSecs(at, at + q - a) + when);
  const double fadeIn0 = timeOf(P.m), fadeOut1 = timeOf(P.e);

  auto x = std::make_shared<audX>();
  double fin = 0.003, fout = 0.003, d = 0, m = l;
  bool inEq = false, outEq = false;
  const int row = indexOf(&t);
  if (row >= 0 && !t.launched && songMode) {
    PlacementP bp = arrPlace(row);
    if (bp && slotClip(t, bp->slot) == c) {
      x->sb = at;
      const double G = barQ(bp->bar) + bp->in + plen(row, *bp);
      const double H = qSecs(at, G) + when;
      if (tEnd + 1e-6 >= H) {
        e = P.fit ? a + (G - at) : a + (H - when) / l;
        x->eb = G;
        if (PlacementP nx = xfNext(row, *bp)) {
          const double I = xfSecs(*nx);
          m = P.fit && laneInForce() ? spqAt(G) : l;
          if (e + I / m > P.e) {
            fout = I;
            d = 0;
          } else {
            d = I;
          }
          outEq = nx->slot != bp->slot;
        }
        tEnd = H;
      }
      if (std::fabs(at - (bp->in + barQ(bp->bar))) < 1e-6 && u == a) {
        if (PlacementP pv = xfPrev(row, *bp)) {
          fin = xfSecs(*bp);
          inEq = pv->slot != bp->slot;
        }
      }
    }
  }
  if (tEnd <= t0 + 1e-4) return;
  const double half = (tEnd - t0) / 2;
  fin = std::min(fin, half);
  if (d == 0) fout = std::min(fout, half);

  const double fi = info.fi, fo = info.fo;
  auto gain = [&](double tau) {
    double g = 1;
    if (fi > 0 && (tau - fadeIn0) / fi < 1) g *= fadeCurve(fic, (tau - fadeIn0) / fi);
    if (fo > 0 && (fadeOut1 - tau) / fo < 1) g *= fadeCurve(foc, (fadeOut1 - tau) / fo);
    if ((tau - t0) / fin < 1) g *= xfCurve(inEq, (tau - t0) / fin);
    if (d > 0) {
      if (tau > tEnd) g *= xfCurve(outEq, 1 - (tau - tEnd) / d);
    } else if ((tEnd - tau) / fout < 1) {
      g *= xfCurve(outEq, (tEnd - tau) / fout);
    }
    return g;
  };
  const double tStop = tEnd + d;
  // The breakpoints of every ramp: 12 pieces for a curve, 4 for a straight line.
  std::array<double, 2 + 4 * 13> pts{};
  size_t np = 0;
  pts[np++] = t0;
  pts[np++] = tStop;
  auto ramp = [&](double from, double len, bool curved) {
    const int n = curved ? 12 : 4;
    for (int j = 0; j <= n; j++) pts[np++] = from + len * j / n;
  };
  ramp(t0, fin, inEq);
  if (fi > 0) ramp(fadeIn0, fi, fic != 0);
  if (fo > 0) ramp(fadeOut1 - fo, fo, foc != 0);
  if (d > 0) ramp(tEnd, d, outEq);
  else ramp(tEnd - fout, fout, outEq);
  std::sort(pts.begin(), pts.begin() + np);

  auto src = ac->CreateBufferSource();
  src->SetBuffer(P.src);
  const double rate = P.sspb / l;
  src->PlaybackRate.SetValue(rate);
  auto env = ac->CreateGain();
  x->k = ac->CreateGain();
  src->Connect(env);
  env->Connect(x->k);
  x->k->Connect(t.in);
  double last = 0;
  bool first = true;
  for (size_t k = 0; k < np; k++) {
    const double tau = pts[k];
    if (tau < t0 || tau > tStop || !std::isfinite(tau)) continue;
    if (!first && tau - last < 1e-5) continue;
    if (first) {
      // Also the value before t0: the source's first frame may round to just before it.
      env->Gain.SetValue(float(gain(tau)));
      env->Gain.SetValueAtTime(float(gain(tau)), tau);
    }
    else env->Gain.LinearRampToValueAtTime(float(gain(tau)), tau);
    first = false;
    last = tau;
  }
  double dur = P.fit ? P.sspb * (e - u) + P.sspb * d / m : (tStop - t0) / l * P.sspb;
  dur = std::max(0.01, dur);
  src->Start(t0, P.t0 + P.sspb * (u - P.m), dur);
  x->stop = tStop;

  auto cur = t.cur && t.cur->clip == c ? t.cur : std::make_shared<audioCur>();
  cur->clip = c;
  cur->src = src;
  cur->end = tEnd;
  cur->rate = rate;
  cur->x = x;
  cur->pk = P.key;
  cur->sf = P.sf;
  cur->spb = P.fit ? P.sspb : 0;
  t.cur = cur;
}

void audioStep(Track& t, const srcT* src, double time) {
  double beat = barQ(arrBar) + 0.25 * stepInBar;
  if (!src) {
    audCut(t, time, beat);
    return;
  }
  if (src->d > 0) {
    time += qSecs(beat, beat + src->d);
    beat += src->d;
  }
  bool restart = src->d > 0 || src->pos < 0.249999 || !t.cur || t.cur->slot != src->slot || t.cur->clip != src->clip;
  if (!restart && songMode && t.cur->x && t.cur->x->sb >= 0) {
    const audX& x = *t.cur->x;
    restart = beat < x.sb - 1e-6 || (x.eb >= 0 && beat >= x.eb - 1e-6);
  }
  if (!restart) {
    if (hooks.fitFollow) hooks.fitFollow(t, time);
    return;
  }
  audCut(t, time, beat);
  auto cur = std::make_shared<audioCur>();
  cur->slot = src->slot;
  cur->clip = src->clip;
  t.cur = cur;
  if (src->clip && src->clip->audio) audStart(t, src->clip, src->pos, time, beat);
}

std::vector<float> peaksOf(const wa::AudioBuffer& b) {
  std::vector<float> out(512, 0.f);
  int64_t n = b.Length();
  if (b.Ch.empty()) return out;
  for (int64_t p = 0; p < 512; p++) {
    int64_t s = n * p / 512;
    int64_t e = std::max(s + 1, n * (p + 1) / 512);
    float m = 0;
    for (const auto& ch : b.Ch)
      for (int64_t i = s; i < e && i < int64_t(ch.size()); i += 4) m = std::max(m, std::fabs(ch[size_t(i)]));
    out[size_t(p)] = m;
  }
  return out;
}

std::string clipNameOf(const std::string& file) {
  size_t slash = file.find_last_of("/\\");
  size_t dot = file.rfind('.');
  std::string n = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? file.substr(0, dot) : file;
  for (auto& ch : n)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  // Cut by code points so that a name is never left with half a character.
  size_t k = 0, cps = 0;
  while (k < n.size() && cps < 12) {
    k++;
    while (k < n.size() && (uint8_t(n[k]) & 0xC0) == 0x80) k++;
    cps++;
  }
  return n.substr(0, k);
}

std::string cutName(const std::string& s) { return s.size() > 40 ? s.substr(0, 40) + "..." : s; }

void bSwapSource(Track& t, const std::string& code) {
  devices::DeviceP old = t.instDev;
  // Lanes and clip automation name their device by its place in the chain. The old instrument's
  // go with it; every other device keeps its own wherever the new source puts it. Mended: the
  // others were moved up one place while the new instrument took the first place again, so an
  // echo's lane drove the new instrument and the channel strip's the last effect.
  const std::vector<devices::DeviceP> before = devsOf(t);
  if (old && hooks.dropInstLanes) {
    hooks.dropInstLanes(t);
  } else if (old) {
    const int at = int(std::find(before.begin(), before.end(), old) - before.begin());
    std::erase_if(t.lanes, [at](const Lane& l) { return l.d == at; });
    for (auto& c : t.slots)
      if (c) std::erase_if(c->autos, [at](const ClipAuto& a) { return a.d == at; });
  }
  setSource(t, code);
  followDevs(t, before);
  if (old && old != t.instDev) {
    if (old->inst && old->inst->output) old->inst->output->Disconnect();
    disposeDev(old);
  }
}

void putAudio(const std::string& name, std::shared_ptr<const byteList> data, wa::BufferP buf, int ti, int row) {
  if (ti < 0 || ti >= int(tracks.size()) || row < 0 || !buf) return;
  Track& t = *tracks[size_t(ti)];
  double s = buf->SampleRate > 0 ? double(buf->Length()) / buf->SampleRate : 0;
  auto c = std::make_shared<Clip>();
  c->q = std::max(0.25, 0.25 * std::floor(4 * s / secsPerQ() + 0.5));
  c->name = clipNameOf(name);
  c->isAudio = true;
  c->audio = buf;
  c->peaks = peaksOf(*buf);
  if (data) c->raw = std::make_shared<std::vector<uint8_t>>(*data);
  c->rawName = name;
  if (int(t.slots.size()) <= row) t.slots.resize(size_t(row) + 1);
  t.slots[size_t(row)] = c;
  if (hooks.stretchWarm) hooks.stretchWarm(*c);
  selectTrack(ti);
  selSlot = row;
  if (hooks.setView) hooks.setView(View::clip);
  base::changeMark = true;
}

void loadAudio(const std::string& name, const byteList& data, int ti, int row) {
  if (data.empty() || ti < 0 || ti >= int(tracks.size())) return;
  Track& t = *tracks[size_t(ti)];
  if (!takesAudio(t)) return;
  if (row < 0) {
    base::notice("this channel has no empty slot for " + cutName(name));
    return;
  }
  wa::BufferP buf;
  std::string err = decodeWith(ac ? ac->SampleRate : 48000, data, buf);
  if (!err.empty() || !buf) {
    base::notice(cutName(name) + " cannot be read as audio");
    return;
  }
  putAudio(name, std::make_shared<const byteList>(data), buf, ti, row);
}

std::vector<int> dropRows(const Track& t, int row, size_t n) {
  std::vector<int> out;
  if (n == 0) return out;
  if (row < 0) row = int(t.slots.size());
  out.push_back(row);
  int r = row;
  while (out.size() < n) {
    r++;
    bool free = r >= int(t.slots.size()) || !t.slots[size_t(r)];
    if (free && std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
  }
  return out;
}

void loadAudios(std::vector<audDrop> drops, int ti, int row) {
  if (ti < 0 || ti >= int(tracks.size()) || drops.empty()) return;
  TrackP t = tracks[size_t(ti)];
  if (!takesAudio(*t)) return;
  std::vector<int> rows = dropRows(*t, row, drops.size());
  for (auto& d : drops)
    if (hooks.anaAdd) hooks.anaAdd(1, 2.0 * double(d.Data ? d.Data->size() : 0));
  double rate = ac ? ac->SampleRate : 48000;
  std::weak_ptr<Track> w = t;
  // The decoder is copied for the task, so that a later change of the seam cannot race it.
  std::function<std::string(double, const byteList&, wa::BufferP&)> decode = sng.audDecode;
  if (!decode)
    decode = [](double r, const byteList& b, wa::BufferP& out) {
      return media::decodeAudioData(r, media::byteView(b.data(), b.size()), out);
    };
  auto colors = hooks.waveColors;
  auto named = hooks.anaFile;
  // The task touches no song state: what it decodes reaches the song as posts, one per file.
  std::thread([drops = std::move(drops), rows = std::move(rows), w, rate, decode, colors, named] {
    for (size_t k = 0; k < drops.size(); k++) {
      const audDrop& d = drops[k];
      if (named) named(d.Name);
      wa::BufferP buf;
      static const byteList none;
      std::string err;
      // The decoders guard themselves; a seam filled by someone else might not, and this is a
      // thread body, which must not end the program.
      try {
        err = decode(rate, d.Data ? *d.Data : none, buf);
      } catch (...) {
        err = "failed";
      }
      if (!err.empty() || !buf) {
        std::string name = d.Name;
        base::postMain([name] {
          base::notice(cutName(name) + " cannot be read as audio");
          if (hooks.anaDone) hooks.anaDone();
        });
        continue;
      }
      if (colors) colors(buf, 2.0 * double(d.Data ? d.Data->size() : 0));
      int r = rows[k];
      base::postMain([w, d, buf, r] {
        auto tp = w.lock();
        int i = tp ? indexOf(tp.get()) : -1;
        if (i >= 0) putAudio(d.Name, d.Data, buf, i, r);
        if (hooks.anaDone) hooks.anaDone();
      });
    }
    base::postMain([] {
      padRows();
      base::changeMark = true;
    });
  }).detach();
}

void pickAudioFile(int ti, int row) {
  if (ti < 0 || ti >= int(tracks.size())) return;
  audioPick = {tracks[size_t(ti)], row, true};
  base::openFileDialog("audio", [](std::string name, std::string bytes) {
    if (!audioPick.set) return;
    auto t = audioPick.t.lock();
    int i = t ? indexOf(t.get()) : -1;
    // The channel was deleted while the dialog was open: the file goes nowhere.
    if (i < 0) return;
    loadAudio(name, byteList(bytes.begin(), bytes.end()), i, audioPick.row);
  });
}

// The riser: band-passed noise whose centre sweeps up per sample, a rising sine and an envelope,
// all in one processor (a biquad node would move its frequency only once per quantum).
namespace {

struct riserProc final : wa::Proc {
  std::vector<float> noise;
  double L = 0, sr = 44100;
  int64_t n = 0;     // frames rendered so far
  size_t ni = 0;     // read position in the noise loop
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0, ph = 0;

  void Process(std::span<const wa::Port>, std::span<const wa::Port> out, double) override {
    const double T = 0.95 * L;
    for (int i = 0; i < wa::Quantum; i++, n++) {
      double t = double(n) / sr;
      double u = T > 0 ? std::min(t / T, 1.0) : 1.0;
      double fb = 300 * std::pow(7000.0 / 300, u);
      double fo = 110 * std::pow(880.0 / 110, u);
      double w0 = 2 * M_PI * fb / sr;
      double alpha = std::sin(w0) / (2 * 3);
      double a0 = 1 + alpha, a1 = -2 * std::cos(w0), a2 = 1 - alpha;
      double x = noise.empty() ? 0 : noise[ni];
      ni = noise.empty() ? 0 : (ni + 1) % noise.size();
      double y = (alpha * x - alpha * x2 - a1 * y1 - a2 * y2) / a0;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      double s = y + 0.08 * std::sin(ph);
      ph += 2 * M_PI * fo / sr;
      if (ph > 2 * M_PI) ph -= 2 * M_PI;
      double env = t <= 0.9 * L ? 0.6 * t / (0.9 * L) : t <= L ? 0.6 * (L - t) / (0.1 * L) : 0;
      float v = float(s * env);
      for (int c = 0; c < out[0].n; c++) out[0][c][i] = v;
    }
  }
};

}  // namespace

void renderRiser(Clip& c) {
  // At most the whole arrangement: a damaged length cannot ask for more.
  double q = std::isfinite(c.q) ? std::clamp(c.q, 0.0, Bars * SIG().qpb) : 0;
  double L = q * secsPerQ();
  int64_t frames = int64_t(std::ceil(L * 44100));
  if (frames <= 0) return;
  auto p = std::make_shared<riserProc>();
  p->L = L;
  p->noise.resize(44100);
  // The same noise in every run of the program: seeded by the system, the riser and every export
  // of it came out a little different each time the program started.
  std::mt19937_64 gen(0x72153eull);
  std::uniform_real_distribution<double> uni(0, 1);
  for (auto& s : p->noise) s = float(2 * (sng.riserRandom ? sng.riserRandom() : uni(gen)) - 1);
  auto off = wa::NewOffline(2, frames, 44100);
  if (!off) return;
  auto node = off->CreateProcessor(p, 0, {2});
  node->Connect(off->Destination());
  wa::BufferP out = off->StartRendering();
  if (!out) return;
  c.audio = out;
  c.isAudio = true;
  c.peaks = peaksOf(*out);
}

void chanHooks() {
  hooks.audioStep = audioStep;
  hooks.stopAudio = stopAudio;
}

}  // namespace song
