// How a sound enters the slicing sampler (the loading path, files, the built-in sounds, grabs of
// what just played or of a linked channel, microphone takes) and what leaves it (the groove into
// the song's pool, the pattern as a clip), with the background retune. Main thread only, except
// the retune's own step.
#include <algorithm>
#include <cmath>
#include <thread>

#include "audio/audio.h"
#include "audio/mixer.h"
#include "base/jobs.h"
#include "builtin/samplers/slicer.h"
#include "media/codec.h"
#include "song/groove.h"
#include "song/song.h"

namespace samplers {

namespace {

inline double round4(double x) { return std::floor(x * 10000 + 0.5) / 10000; }

// The file name without folders and extension. The folders go too: the name becomes the sound's
// entry name in a saved project, where a "/" or ".." of a dropped name would point elsewhere.
std::string baseName(const std::string& n) {
  // The folders are cut before the dot is sought, or "a.b/kick" would lose its name to the dot in
  // the folder.
  size_t cut = n.find_last_of("/\\");
  std::string b = cut == std::string::npos ? n : n.substr(cut + 1);
  size_t dot = b.rfind('.');
  if (dot != std::string::npos) b.resize(dot);
  return b;
}

}  // namespace

// The common path for every new sound. The samples, their rate and the analysis must be in place
// before loaded() runs, because slicing, groove, playback buffer and retune all derive from them.
void xsDev::load(std::vector<float> S, bool norm, const std::string& mode, double r) {
  if (!(r > 0) || !std::isfinite(r)) r = 44100;
  size_t cap = size_t(std::floor(20 * r));
  if (S.size() > cap) S.resize(cap);
  for (auto& v : S)
    if (!std::isfinite(v)) v = 0;
  if (norm) {
    double e = 0, p = 0;
    for (float v : S) e += double(v) * v;
    double rms = std::sqrt(e / double(std::max<size_t>(1, S.size())));
    // Aims at an RMS of 0.16, then lowers the gain if the peak would pass 0.9. An RMS of 0.04 asks
    // for a gain of 4; with a peak of 0.3 that reaches 1.2, so k becomes 3.
    double g = std::clamp(0.16 / (1e-9 + rms), 0.1, 20.0);
    for (float v : S) p = std::max(p, double(std::fabs(v)));
    p *= g;
    double k = p > 0.9 ? g * 0.9 / p : g;
    for (auto& v : S) v = float(v * k);
  }
  snd = std::move(S);
  sndRate = r;
  an = xsAnalyse(snd, r);
  // Lowest and highest sample for each of 860 equal columns. Both start from 0, so a column always
  // includes the zero line, and one without samples, in a sound shorter than 860, stays flat.
  double c = double(snd.size()) / 860;
  for (size_t i = 0; i < 860; i++) {
    float lo = 0, hi = 0;
    size_t a = size_t(std::floor(double(i) * c)), b = std::min(snd.size(), size_t(std::floor(double(i + 1) * c)));
    for (size_t j = a; j < b; j++) lo = std::min(lo, snd[j]), hi = std::max(hi, snd[j]);
    peaks[2 * i] = lo;
    peaks[2 * i + 1] = hi;
  }
  loaded(mode);
}

void xsDev::loaded(const std::string& mode) {
  double r = sndRate;
  // An empty mode leaves pads and pattern as they are, which pickBuiltin relies on. The groove is
  // therefore computed here too and not only in slice().
  if (!mode.empty()) slice(mode);
  groove = xsGroove(an);
  // The posted buffer is at the context's rate, while snd stays at its own rate for analysis and
  // later slicing.
  double R = ac ? ac->SampleRate : r;
  xsMsg m;
  m.t = xsKind::buf;
  m.buf = std::make_shared<const std::vector<float>>(xsResample(snd, r, R));
  post(std::move(m));
  retune();
}

void xsDev::slice(const std::string& mode) {
  if (snd.empty()) return;
  // The pattern reads the new pads, so they come first. With no sound loaded, the present pads,
  // pattern and groove are kept.
  pads = xsSlice(snd, sndRate, an, mode);
  pat = xsPatternOf(pads, an);
  groove = xsGroove(an);
}

void xsDev::pickBuiltin(const std::string& name) {
  builtin = name;
  user = false;
  sndName.clear();
  // The built-in sounds are the same every time: each is made, normalised and analysed once a
  // process and copied into every sampler that picks it.
  struct made {
    std::vector<float> snd, peaks;
    xsAn an;
  };
  static std::map<std::string, made> cache;
  // An unknown name shares the "break" entry, though builtin keeps the name as given.
  const std::string key = name == "stabs" || name == "classic" || name == "grid" ? name : "break";
  auto hit = cache.find(key);
  if (hit != cache.end()) {
    snd = hit->second.snd;
    sndRate = 44100;
    an = hit->second.an;
    peaks = hit->second.peaks;
    loaded("");
    return;
  }
  std::vector<float> s;
  if (key == "stabs") s = xsStabs(4, 84, 44100);
  else if (key == "classic") s = xs12DefaultSample(44100);
  else if (key == "grid") s = xsBreak(2, 104, 0.5, 44100);
  else s = xsBreak(2, 96, 0.58, 44100);
  load(std::move(s), true, "", 44100);
  // Filled after load(), when the members hold the normalised samples with their analysis and
  // peaks. A later pick copies these and goes straight to loaded().
  cache[key] = made{snd, peaks, an};
}

void xsDev::loadFile(const std::string& name, const std::string& bytes) {
  wa::BufferP b;
  std::string err = ac ? media::decodeAudioData(*ac, media::byteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), b)
                       : media::decodeAudioData(44100, media::byteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), b);
  // A failed decode returns before anything is changed, so the previous sound stays in use.
  if (!err.empty() || !b || b->NumberOfChannels() == 0 || b->Length() == 0) {
    say("cannot read that sound");
    return;
  }
  int nc = b->NumberOfChannels();
  std::vector<float> mix(b->GetChannelData(0).size(), 0.f);
  for (int c = 0; c < nc; c++) {
    const auto& ch = b->GetChannelData(c);
    // Channels are averaged, not summed, so identical channels cannot exceed their original level.
    for (size_t j = 0; j < mix.size() && j < ch.size(); j++) mix[j] += ch[j] / float(nc);
  }
  load(std::move(mix), true, "transient", b->SampleRate);
  sndName = baseName(name);
  user = true;
  builtin.clear();
  sel = 0;
  commit();
}

void xsDev::grabNow() {
  double T = songBpm();
  // Bars of four beats in seconds: 2 bars at 120 BPM are 4 s.
  double sec = 240.0 * grabBars / T;
  if (grabSrc == 2) {
    if (micStop) {
      // Stopping is the only way to get the take, so a new recording starts at once for the next
      // grab. Only the last sec seconds are kept. On the first call nothing has been recorded yet,
      // and the mic is merely started.
      audio::recTake t = micStop();
      micStop = nullptr;
      micBegin();
      std::vector<float> s = t.ch.empty() ? std::vector<float>{} : std::move(t.ch[0]);
      size_t keep = size_t(std::max(0.0, std::floor(t.rate * sec)));
      if (s.size() > keep) s.erase(s.begin(), s.end() - std::ptrdiff_t(keep));
      grabbed(std::move(s), "mic", t.rate);
    } else if (micBegin()) {
      say("the mic records from now. grab again later");
    }
    return;
  }
  xsMsg m;
  m.t = xsKind::grab;
  m.sec = sec;
  post(m);
}

void xsDev::onGrab(const xsGrabMsg& m) {
  if (!proc) return;
  std::vector<float> s;
  // The count is clamped to the buffer's size, and nothing is copied for zero or less; grabbed()
  // then reports that nothing played.
  if (m.k > 0) s.assign(proc->grabBuf.begin(), proc->grabBuf.begin() + std::ptrdiff_t(std::min<size_t>(size_t(m.k), proc->grabBuf.size())));
  // The copy is taken: the processor may answer the next grab (pairs with its acquire).
  proc->grabBusy.store(false, std::memory_order_release);
  std::string name = "grab";
  if (grabSrc == 1 && sc)
    if (auto t = sc->ref.lock()) name = t->name;
  grabbed(std::move(s), name, ac ? ac->SampleRate : 44100);
}

void xsDev::grabbed(std::vector<float> s, const std::string& name, double rate) {
  double p = 0;
  for (float v : s) p = std::max(p, double(std::fabs(v)));
  std::string b = std::to_string(grabBars);
  // Tested before load(), so a silent or empty grab does not replace the current sound.
  if (!(p >= 0.001)) {
    say("nothing played in the last " + b + " bars");
    return;
  }
  load(std::move(s), true, "transient", rate);
  sndName = name + " " + b + " bars";
  user = true;
  builtin.clear();
  sel = 0;
  commit();
  say("grabbed " + b + " bars and sliced them");
}

bool xsDev::micBegin() {
  auto [stop, err] = audio::micStart();
  if (!stop) {
    say("no mic");
    // Falls back to source 0, so the next grab does not try the mic again.
    grabSrc = 0;
    return false;
  }
  micStop = std::move(stop);
  return true;
}

void xsDev::micEnd() {
  if (!micStop) return;
  // The member is cleared before the call, so micStop already reads as not recording while stop()
  // runs. The take it returns is dropped.
  auto stop = std::move(micStop);
  micStop = nullptr;
  stop();
}

void xsDev::grooveToPool() {
  if (!(an.bpm > 0)) return;
  double step = 60 / an.bpm / 4;
  song::grooveT g;
  for (int i = 0; i < 16; i++) {
    const xsGrv& x = groove[size_t(i)];
    // The pool takes timing in fractions of a step: 0.02 s late at 120 BPM is 0.16. Slots without
    // an onset are neutral, timing 0 and velocity 1.
    g.t.push_back(x.has ? round4(x.off / step) : 0);
    g.v.push_back(x.has ? round4(std::clamp(0.4 + 0.6 * x.vel, 0.1, 1.0)) : 1);
  }
  g.name = user && !sndName.empty() ? sndName : "xs-12 loop " + std::to_string(int64_t(std::floor(an.bpm + 0.5)));
  g.id = "xs-" + g.name;
  std::replace(g.id.begin(), g.id.end(), ' ', '-');
  g.user = true;
  bool put = false;
  for (auto& e : song::groovePool)
    if (e.id == g.id) e = g, put = true;
  if (!put) song::groovePool.push_back(g);
  song::grooveReindex();
  say("the groove is in the groove pool: " + g.name);
}

void xsDev::loopToClip() {
  if (!addClipF || pat.notes.empty()) return;
  auto c = std::make_shared<song::Clip>();
  c->name = "loop";
  // Four steps make one beat: 32 steps give a clip length of 8, and a note of 3 steps lasts 0.75.
  c->q = pat.steps / 4.0;
  for (auto& n : pat.notes) {
    song::Note x;
    x.t = round4(n.s / 4.0);
    x.d = round4(n.ln / 4.0);
    x.n = n.pad;
    x.v = n.vel;
    x.p = x.r = x.m = 0;
    c->notes.push_back(x);
  }
  if (addClipF(c)) say("the loop is a clip now, in the first empty slot");
  else say("no empty slot for the clip");
}

namespace {

// The copy of a sound retuned to an equal temperament, at the context's rate.
xsBufP tunedCopy(const std::vector<float>& src, double rate, double ctxRate, int edo) {
  return std::make_shared<const std::vector<float>>(xsResample(xsTuneTimbre(src, edo, rate), rate, ctxRate));
}

}  // namespace

void xsDev::retune() {
  bool any = false;
  for (auto& p : pads) any = any || p.tuned;
  if (!any || snd.empty()) return;
  // The number identifies this request. A result is accepted only while it is still the latest, so
  // a slow job cannot overwrite a newer tuning.
  int64_t gen = ++tuneGen;
  int e = edo();
  tuneEdo = e;
  tunedOnce = true;
  // The job gets its own copy of the samples and a weak reference, because snd may be replaced, or
  // the device destroyed, while it runs. The device is touched only back on the main thread.
  auto src = std::make_shared<const std::vector<float>>(snd);
  double r = sndRate, R = ac ? ac->SampleRate : sndRate;
  std::weak_ptr<xsDev> w = self;
  auto job = [w, src, r, R, e, gen] {
    auto out = tunedCopy(*src, r, R, e);
    base::postMainQuiet([w, out, gen] {
      auto d = w.lock();
      // A newer retune supersedes it; a fresh start may have made this one itself.
      if (!d || d->tuneGen != gen || d->tuneHave == gen) return;
      d->tuneHave = gen;
      xsMsg m;
      m.t = xsKind::buf2;
      m.buf = out;
      d->post(std::move(m));
    });
  };
  if (runBg) runBg(std::move(job));
  else std::thread(std::move(job)).detach();
}

// Makes a pending retune at once on the calling thread. Setting tuneHave to the current number
// makes the background result for the same request be ignored when it arrives.
void xsDev::tuneNow() {
  if (tuneHave == tuneGen || !proc || snd.empty()) return;
  tuneHave = tuneGen;
  xsBufP out = tunedCopy(snd, sndRate, ac ? ac->SampleRate : sndRate, tuneEdo);
  // Stored only if it is as long as the plain buffer the processor holds now.
  if (proc->buf && out->size() == proc->buf->size()) proc->buf2 = std::move(out);
}

void xsDev::edoWatch() {
  // Does nothing until a first retune has recorded its division in tuneEdo. If no pad is tuned any
  // more, retune() returns without updating it, so the difference is still seen on the next call.
  if (tunedOnce && edo() != tuneEdo) retune();
}

}  // namespace samplers
