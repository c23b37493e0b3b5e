// Audio clips: their resolved edit values, the scheduler's per-step decision, starting, cutting and
// fading their buffer sources, the waveform overview, loading files and the synthesised riser.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>

#include "base/jobs.h"
#include "base/platform.h"
#include "base/toast.h"
#include "devices/devices.h"
#include "media/codec.h"
#include "song/bars.h"
#include "song/channels.h"
#include "song/hooks.h"
#include "song/project.h"
#include "song/transport.h"

namespace song {

std::unordered_map<const Track*, std::vector<audioCurP>> audTails;

std::function<double()> riserRandom;

std::function<std::string(double, const byteList&, wa::BufferP&)> audDecode;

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
  if (audDecode) return audDecode(rate, data, out);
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

// The end of the arrangement block that plays at the song position, in quarters; -1 when the
// block does not end before the clip does.
double blockEnd(Track& t, const Clip& c, double pos, double beat) {
  int row = indexOf(&t);
  if (row < 0 || size_t(row) >= places.size()) return -1;
  for (auto& p : places[size_t(row)]) {
    if (!p || slotClip(t, p->slot).get() != &c) continue;
    double a = barQ(p->bar) + p->in, e = a + plen(row, *p);
    if (beat >= a - Eps && beat < e - Eps) return e < beat + (c.q - pos) - Eps ? e : -1;
  }
  return -1;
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
  if (songMode && cur && cur->x && cur->x->sb >= 0 && cur->x->eb >= 0 && beat >= cur->x->eb - 1e-6) {
    // The block ran to its end: its source ends by itself (its own fade past the block's end).
    t.cur.reset();
    stopAudio(t, time);
    if (cur->x->stop > time) audTails[&t].push_back(cur);
    return;
  }
  stopAudio(t, time);
}

void audStart(Track& t, const ClipP& c, double pos, double time, double beat) {
  if (!ac || !c || !c->audio || !t.in) return;
  aInfo a = aGet(*c);
  wa::BufferP buf = a.rev ? revOf(*c) : c->audio;
  if (!buf) return;
  // The plan: the trimmed region of the played buffer (the reversed one runs from dur - o).
  double off = a.rev ? a.dur - a.o : a.i;
  double spq = secsPerQ() * a.rate;  // buffer seconds per quarter
  double planEnd = spq > 0 ? (a.o - a.i) / spq : 0;
  if (!std::isfinite(pos) || pos < 0) pos = 0;
  if (pos >= planEnd - Eps || pos >= c->q - Eps) return;
  double at = off + spq * pos;
  double left = std::min(a.o - a.i - spq * pos, (c->q - pos) * spq);  // buffer seconds
  if (!(left > 0)) return;
  double end = time + left / a.rate;

  auto cur = t.cur && t.cur->clip == c ? t.cur : std::make_shared<audioCur>();
  cur->clip = c;
  auto src = ac->CreateBufferSource();
  src->SetBuffer(buf);
  src->PlaybackRate.SetValue(a.rate);
  auto env = ac->CreateGain();
  // Fades of the clip's edit, measured on the played region.
  double played = spq * pos / a.rate;  // seconds of the region already behind
  double len = a.ln;
  if (a.fi > 0 && played < a.fi) {
    env->Gain.SetValueAtTime(played / a.fi, time);
    env->Gain.LinearRampToValueAtTime(1, time + (a.fi - played));
  }
  if (a.fo > 0) {
    double foAt = std::max(time, time + (len - a.fo - played));
    double v0 = std::clamp((len - std::max(played, len - a.fo)) / a.fo, 0.0, 1.0);
    env->Gain.SetValueAtTime(v0, foAt);
    env->Gain.LinearRampToValueAtTime(0, time + (len - played));
  }
  auto x = std::make_shared<audX>();
  x->k = ac->CreateGain();
  x->sb = songMode ? beat : -1;
  x->eb = songMode ? blockEnd(t, *c, pos, beat) : -1;
  src->Connect(env);
  env->Connect(x->k);
  x->k->Connect(t.in);
  double stopAt = end;
  if (x->eb >= 0) {
    // The block ends before the clip: the source fades out over the block's crossfade past its end.
    double ebAt = time + qSecs(beat, x->eb);
    stopAt = std::min(end, ebAt + 0.01);
    x->k->Gain.SetValueAtTime(1, ebAt);
    x->k->Gain.LinearRampToValueAtTime(0, stopAt);
  }
  src->Start(time, at, left);
  src->Stop(stopAt);
  x->stop = stopAt;
  cur->src = src;
  cur->end = stopAt;
  cur->rate = a.rate;
  cur->x = x;
  cur->sf = 0;
  cur->pk = "raw";
  cur->spb = a.st ? secsPerQ() : 0;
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
  if (hooks.dropInstLanes) {
    hooks.dropInstLanes(t);
  } else if (old) {
    std::erase_if(t.lanes, [](const Lane& l) { return l.d == 0; });
    for (auto& c : t.slots)
      if (c) std::erase_if(c->autos, [](const ClipAuto& a) { return a.d == 0; });
  }
  setSource(t, code);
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
  if (hooks.setView) hooks.setView("clip");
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
  std::function<std::string(double, const byteList&, wa::BufferP&)> decode = audDecode;
  if (!decode)
    decode = [](double r, const byteList& b, wa::BufferP& out) {
      return media::decodeAudioData(r, media::byteView(b.data(), b.size()), out);
    };
  auto colors = hooks.waveColors;
  // The task touches no song state: what it decodes reaches the song as posts, one per file.
  std::thread([drops = std::move(drops), rows = std::move(rows), w, rate, decode, colors] {
    for (size_t k = 0; k < drops.size(); k++) {
      const audDrop& d = drops[k];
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
      if (colors) colors(buf);
      int r = rows[k];
      base::postMain([w, d, buf, r] {
        auto tp = w.lock();
        int i = tp ? indexOf(tp.get()) : -1;
        if (i >= 0) putAudio(d.Name, d.Data, buf, i, r);
        if (hooks.anaDone) hooks.anaDone();
      });
    }
    base::postMain([] {
      int top = -1;
      for (auto& x : tracks)
        for (size_t s = 0; s < x->slots.size(); s++)
          if (x->slots[s]) top = std::max(top, int(s));
      gridRows = std::max(gridRows, top + 1 + 8);
      for (auto& x : tracks)
        if (int(x->slots.size()) < gridRows) x->slots.resize(size_t(gridRows));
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
  std::mt19937_64 gen(std::random_device{}());
  std::uniform_real_distribution<double> uni(0, 1);
  for (auto& s : p->noise) s = float(2 * (riserRandom ? riserRandom() : uni(gen)) - 1);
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
