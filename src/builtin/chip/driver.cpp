// The frame-table driver: the processor's messages, voices, frames, output stage and snapshot.
#include <algorithm>
#include <cmath>

#include "builtin/chip/chip.h"
#include "song/transport.h"

namespace chip {

// ---- output stage ----

xnStage::xnStage(double sr_, const xnOutSpec& d_) : sr(sr_), d(&d_) {
  // The caps follow the state layout in side: each channel has 16 slots, two per high-pass in
  // 0..9, the capacitor in 10 and the low-passes in 12..15.
  nh = int(std::min<size_t>(d->hp.size(), 5));
  nl = int(std::min<size_t>(d->lp.size(), 4));
}

// o fades the stage from transparent at 0 to the full output specification at 1; a non-finite o
// counts as 1.
void xnStage::amt(double o) {
  if (!std::isfinite(o)) o = 1;
  o = std::clamp(o, 0.0, 1.0);
  for (int j = 0; j < nh; j++) hc[size_t(j)] = std::exp(-2 * M_PI * o * d->hp[size_t(j)] / sr);
  for (int j = 0; j < nl; j++) {
    double f = d->lp[size_t(j)];
    // Moves the corner geometrically between 0.45 of the sample rate and f. At 48000 Hz with f =
    // 5400 and o = 0.5 it is 5400 * sqrt(21600 / 5400) = 10800.
    double fc = std::min(0.45 * sr, f * std::pow(0.45 * sr / f, 1 - o));
    lc[size_t(j)] = 1 - std::exp(-2 * M_PI * fc / sr);
  }
  // A factor of 1 makes side skip the capacitor, which is the case for a specification without one
  // and for o = 0.
  cap = d->cap > 0 ? std::pow(d->cap, (4194304 / sr) * o) : 1;
}

// Filters in place, each section feeding the next. State persists between blocks, so consecutive
// blocks join without a step.
void xnStage::side(double* x, int n, int base) {
  double* st = s.data() + base;
  for (int i = 0; i < n; i++) {
    double a = x[i];
    for (int j = 0; j < nh; j++) {
      double y = hc[size_t(j)] * (a + st[2 * j + 1] - st[2 * j]);
      st[2 * j] = a;
      st[2 * j + 1] = y;
      a = y;
    }
    if (cap < 1) {
      double out = a - st[10];
      // The stored charge moves toward the input by the share 1 - cap of the difference, so a
      // constant input fades to zero.
      st[10] = a - cap * out;
      a = out;
    }
    for (int j = 0; j < nl; j++) {
      st[12 + j] += lc[size_t(j)] * (a - st[12 + j]);
      a = st[12 + j];
    }
    x[i] = a;
  }
}

void xnStage::run(double* L, double* R, int n, bool stereo) {
  side(L, n, 0);
  // A mono chip is filtered once and copied; the right channel's state is then not advanced.
  if (stereo)
    side(R, n, 16);
  else
    std::copy(L, L + n, R);
}

// ---- snapshot ----

xnSnap::xnSnap() {
  // Process fills these only up to their capacity, so taking a snapshot does not allocate on the
  // audio thread.
  key.reserve(8);
  chs.reserve(kMaxVoices);
  regs.reserve(72);
  act.reserve(kMaxVoices + 1);
}

// ---- processor ----

xn2Proc::xn2Proc(double sr_) : L(4096), R(4096), sr(sr_ > 0 && std::isfinite(sr_) ? sr_ : 48000) {
  q.reserve(kQueueCap);
  key.reserve(8);
  viewBuf.reserve(kMaxVoices);
}

// The usable channels are the first n of the kind's list. Voices above the list's size is cut to
// it, and zero or less counts as 1. The kind is null before the first patch or for an unknown
// chip.
std::pair<const xnKind*, int> xn2Proc::allowed() const {
  const xnMeta* m = metaOf(key);
  if (!m || !hasP) return {nullptr, 0};
  const xnKind& k = kindOf(*m, p.Kind);
  int n = p.Voices > 0 ? int(std::min<int64_t>(p.Voices, int64_t(k.ch.size()))) : 1;
  n = std::min(n, int(k.ch.size()));
  return {&k, n};
}

// Shifts instead of swapping, to keep voices in order of age: on steals the first and the snapshot
// shows the last. It does not mute the channel; callers do that when it falls silent.
void xn2Proc::dropVoice(int i) {
  for (int j = i; j + 1 < nv; j++) vs[size_t(j)] = vs[size_t(j + 1)];
  nv--;
}

void xn2Proc::muteAll() {
  if (!chip) return;
  const xnMeta* m = metaOf(key);
  int n = m ? int(m->chans.size()) : 0;
  for (int c = 0; c < n; c++) chip->mute(c);
}

void xn2Proc::send(const xnMsg& m, double now) {
  // Negated so that a NaN time is acted on at once rather than queued.
  if (m.t == "p" || m.t == "fresh" || !(m.at > now)) {
    // A patch change never waits: the device stamps it now.
    handle(m);
    return;
  }
  auto at = [](const xnMsg& x) { return x.at; };
  if (song::qPushRT(q, m, at)) return;
  // With the queue full a new note-on is given up first: that costs one note, while a lost
  // note-off would leave one sounding.
  if (m.t == "on") {
    dropped++;
    return;
  }
  // Full: make room by dropping the latest note-on; with none, act on the message now.
  for (size_t i = q.size(); i-- > 0;)
    if (q[i].t == "on") {
      q.erase(q.begin() + ptrdiff_t(i));
      dropped++;
      song::qPushRT(q, m, at);
      return;
    }
  handle(m);
}

void xn2Proc::handle(const xnMsg& m) {
  if (m.t == "on") {
    on(m.n, m.v);
  } else if (m.t == "off") {
    // Only releases the voice; tick then fades it and frame removes it.
    for (int i = 0; i < nv; i++)
      if (vs[size_t(i)].n == m.n) vs[size_t(i)].held = false;
  } else if (m.t == "bend") {
    bend = std::isfinite(m.v) ? std::clamp(m.v, -96.0, 96.0) : 0;
  } else if (m.t == "panic") {
    q.clear();
    muteAll();
    nv = 0;
  } else if (m.t == "p" || m.t == "fresh") {
    if (!m.p) return;
    // A fresh start takes the prepared chip even when it is the same model: the one playing
    // keeps its registers, envelopes and clock from before.
    if (m.c && m.c->chip && m.c->key == m.p->Chip.sv() && (m.c->key != key || m.t == "fresh")) {
      // The old chip and stage go back in the prepared processor, which its sender frees.
      std::swap(chip, m.c->chip);
      std::swap(stage, m.c->stage);
      key.assign(m.c->key);
      m.c->key.clear();
      // The next frame time is in the chip's own clock, so it has to move with the chip.
      nf = m.c->nf;
      nv = 0;
    }
    // After a swap the key matches and this only updates settings. Without a matching chip it goes
    // silent and raises the request that settle answers.
    setPatch(*m.p, false);
  }
}

// With build set it may create and warm up a chip, so only the main thread passes true.
void xn2Proc::setPatch(const xnPatch& patch, bool build) {
  bool hadOld = hasP;
  xnPatch old = p;
  p = patch;
  hasP = true;
  // The negated test also turns NaN into 12.
  if (!(p.Rate >= 12)) p.Rate = 12;
  if (p.Rate > 240) p.Rate = 240;
  std::string_view want = p.Chip.sv();
  if (chip && key == want) {
    waiting = false;
    // Another kind may use other channels, so voices playing on the old ones are ended.
    if (hadOld && old.Kind != p.Kind) {
      for (int i = 0; i < nv; i++) chip->mute(vs[size_t(i)].ch);
      nv = 0;
    }
  } else if (!build) {
    // Building a chip here would allocate and run a long pre-roll on the audio thread: drop the
    // voices, stay silent and ask the main thread for a prepared processor.
    muteAll();
    nv = 0;
    waiting = true;
    lacking.store(true, std::memory_order_release);
    if (lack) lack(want);
    return;
  } else {
    key.assign(want);
    waiting = false;
    chip = xnMakeChip(want, sr);
    const xnMeta* m = metaOf(key);
    // Static because the stage keeps a pointer to its specification.
    static const xnOutSpec none{"raw", {}, {}, 0};
    stage = std::make_unique<xnStage>(sr, m ? m->out : none);
    stage->amt(1);
    nv = 0;
    nf = chip->curT();
    chip->setWaveDirty();
    if (auto* a = chip->adsr()) *a = xnFitADSR(p.T, p.Rate);
    // Runs about 0.3 s and discards the sound, so the chip and the output filters settle before
    // they are heard. At 48000 Hz this is ceil(112.5) = 113 blocks.
    int blocks = int(std::ceil(0.3 * sr / 128));
    for (int b = 0; b < blocks; b++) render(128);
  }
  if (hadOld && old.Wave != p.Wave) chip->setWaveDirty();
  stage->amt(p.Out);
  if (auto* a = chip->adsr()) *a = xnFitADSR(p.T, p.Rate);
}

void xn2Proc::on(double note, double vel) {
  if (!hasP || !chip || waiting) return;
  if (!std::isfinite(note) || !std::isfinite(vel) || vel < 0) return;
  auto al = allowed();
  const xnKind* kind = al.first;
  int n = al.second;
  if (!kind) return;
  auto isAllowed = [&](int ch) {
    for (int i = 0; i < n; i++)
      if (kind->ch[size_t(i)] == ch) return true;
    return false;
  };
  // Ends an earlier voice of the same note, and voices whose channel is no longer allowed. The
  // index stays put after a drop, since the next voice has moved into that place.
  for (int i = 0; i < nv;) {
    xnVoice& v = vs[size_t(i)];
    if (v.n == note || !isAllowed(v.ch)) {
      chip->mute(v.ch);
      dropVoice(i);
    } else {
      i++;
    }
  }
  if (n <= 0) return;
  int ch = -1;
  for (int i = 0; i < n && ch < 0; i++) {
    int c = kind->ch[size_t(i)];
    bool used = false;
    for (int j = 0; j < nv; j++) used |= vs[size_t(j)].ch == c;
    if (!used) ch = c;
  }
  // All channels are busy, so the oldest voice gives up its channel. No mute is needed because the
  // new note takes it over immediately.
  if (ch < 0) {
    if (nv == 0) return;
    ch = vs[0].ch;
    dropVoice(0);
  }
  if (nv >= kMaxVoices) return;
  xnVoice& v = vs[size_t(nv++)];
  v = xnVoice{};
  v.n = note;
  v.vel = std::min(vel, 1e6);
  v.ch = ch;
  v.m = note;
  // Plays the first table cells now instead of waiting for the next frame, which then reads the
  // second ones.
  tick(v);
}

void xn2Proc::tick(xnVoice& v) {
  const xnMeta* meta = metaOf(key);
  if (!meta || !chip) return;
  const xnKind& kind = kindOf(*meta, p.Kind);
  for (int t = 0; t < 4; t++) {
    const xnTable& tb = p.T.at(t);
    int64_t len = std::clamp<int64_t>(tb.Len, 1, 32);
    int64_t lp = std::clamp<int64_t>(tb.Loop, 0, len - 1);
    int64_t pos = v.fp[size_t(t)];
    // A table shortened while the voice plays can leave the position past its end; it then resumes
    // at the loop start.
    if (pos >= len || pos < 0) pos = lp;
    v.val[size_t(t)] = tb.D[size_t(pos)];
    v.cur[size_t(t)] = pos;
    int64_t next = pos + 1;
    if (next >= len) next = lp;
    v.fp[size_t(t)] = next;
  }
  if (!v.held) v.rel -= 1;
  int64_t hi = kind.l2 ? kind.l2->hi : 0;
  int64_t l2 = std::clamp<int64_t>(v.val[1], 0, hi);
  double fade = v.held ? 1 : std::max(0, v.rel) / 6.0;
  // After release the volume falls with rel: at velocity 1, cell 15 and rel 3 it is floor(15 * 0.5
  // + 0.5) = 8. Velocities above 1 can lift low cells, but the result stops at 15.
  double vd = std::floor(v.vel * double(v.val[0]) * fade + 0.5);
  int64_t vol = std::isfinite(vd) ? int64_t(std::clamp(vd, 0.0, 15.0)) : 0;
  double arp = std::clamp(double(v.val[2]), -1e4, 1e4);
  double m = bend + arp + v.n;
  xnSt st;
  st.m = m;
  st.pit = std::clamp<int64_t>(v.val[3], -(int64_t(1) << 20), int64_t(1) << 20);
  st.l2 = l2;
  st.vol = vol;
  st.gate = v.held;
  xnTune tune = chip->drive(v.ch, kind.id, st, v.first, p);
  v.first = false;
  v.m = m;
  v.P = tune.P;
  v.hz = tune.hz;
  // The exact equal-tempered pitch, kept beside hz, the frequency the chip reports.
  v.fi = 440 * std::pow(2.0, (m - 69) / 12);
  v.vol = vol;
}

// Shared registers are written first, then each voice advances one table step. A voice whose
// release has run out is muted and removed after its last tick.
void xn2Proc::frame() {
  auto al = allowed();
  const xnKind* kind = al.first;
  int n = al.second;
  if (!kind) return;
  chip->global(p, kind->id);
  auto isAllowed = [&](int ch) {
    for (int i = 0; i < n; i++)
      if (kind->ch[size_t(i)] == ch) return true;
    return false;
  };
  for (int i = 0; i < nv;) {
    xnVoice& v = vs[size_t(i)];
    if (!isAllowed(v.ch)) {
      chip->mute(v.ch);
      dropVoice(i);
      continue;
    }
    tick(v);
    if (v.held || v.rel > 0) {
      i++;
    } else {
      chip->mute(v.ch);
      dropVoice(i);
    }
  }
  if (onFrame) onFrame(*this);
}

void xn2Proc::render(int n) {
  n = std::clamp(n, 0, 4096);
  chip->begin();
  double clk = chip->clockHz();
  // Time here counts chip clock cycles, not samples. At 48000 Hz and Rate 60 a frame falls every
  // 800 samples, so many blocks of 128 contain none.
  double end = chip->curT() + n * clk / sr;
  if (chip->curT() > nf) nf = chip->curT();
  double step = clk / std::clamp(p.Rate, 12.0, 240.0);
  while (end >= nf) {
    // The chip runs exactly up to the frame before registers change, so frames keep their place
    // inside a block.
    chip->run(nf);
    frame();
    nf += step;
  }
  chip->run(end);
  chip->read(L.data(), R.data(), n);
  for (int i = 0; i < n; i++) {
    // Taken before the output stage, as a mono mix; the mask wraps the index at 1024.
    pre[size_t(pp)] = float(0.5 * (L[size_t(i)] + R[size_t(i)]));
    pp = (pp + 1) & 1023;
  }
  stage->run(L.data(), R.data(), n, chip->isStereo());
}

void xn2Proc::Process(std::span<const wa::Port>, std::span<const wa::Port> outputs, double t) {
  if (outputs.empty() || outputs[0].n < 1) return;
  const wa::Port& o = outputs[0];
  int n = 128;
  // Up to the next quantum's first frame, half a frame's margin: a message stamped for that frame
  // falls in this quantum wherever the clock stands, however its sum rounds.
  while (!q.empty() && q.front().at <= t + (n + 0.5) / sr) {
    // Copied out and removed first, because a panic clears the queue while it is handled.
    xnMsg m = q.front();
    q.erase(q.begin());
    handle(m);
  }
  if (!chip || !hasP || waiting) return;
  render(n);
  const xnMeta* meta = metaOf(key);
  double g = meta ? meta->gain : 1;
  float* l = o.ch[0];
  float* r = o.n > 1 ? o.ch[1] : nullptr;
  for (int i = 0; i < n; i++) {
    double a = std::clamp(L[size_t(i)] * g, -1.0, 1.0);
    double b = std::clamp(R[size_t(i)] * g, -1.0, 1.0);
    // Clamping lets NaN through, so it is replaced by silence afterwards.
    if (!std::isfinite(a)) a = 0;
    if (!std::isfinite(b)) b = 0;
    l[i] = float(a);
    if (r) r[i] = float(b);
    post[size_t(qp)] = float(a);
    qp = (qp + 1) & 1023;
  }
  cnt++;
  // A snapshot every sixth block, 768 samples or 16 ms at 48000 Hz, is enough for drawing.
  if (cnt % 6 != 0) return;
  // Never waits: if copySnap holds the lock, this snapshot is skipped and the previous one stays.
  std::unique_lock<std::mutex> g2(mu, std::try_to_lock);
  if (!g2.owns_lock()) return;
  snap.key.assign(key);
  snap.has = nv > 0;
  if (nv > 0) {
    const xnVoice& v = vs[size_t(nv - 1)];
    snap.n = v.n, snap.m = v.m, snap.cur = v.cur, snap.val = v.val;
    snap.ch = v.ch, snap.P = v.P, snap.hz = v.hz, snap.fi = v.fi, snap.vol = v.vol, snap.held = v.held;
  }
  // The latest 512 samples, oldest first. They are scaled by the gain here because post was stored
  // with it already applied.
  for (int i = 0; i < 512; i++) snap.pre[size_t(i)] = float(pre[size_t((pp - 512 + i) & 1023)] * g);
  // qp is the next slot to be written and so the oldest sample, which puts the whole ring in time
  // order.
  for (int i = 0; i < 1024; i++) snap.post[size_t(i)] = post[size_t((qp + i) & 1023)];
  snap.x = chip->extra();
  auto views = chip->view(viewBuf);
  snap.chs.clear();
  for (size_t i = 0; i < views.size() && i < snap.chs.capacity(); i++) snap.chs.push_back(views[i]);
  auto regs = chip->regList();
  snap.regs.clear();
  for (size_t i = 0; i < regs.size() && i < snap.regs.capacity(); i++) snap.regs.push_back(regs[i]);
  snap.act.clear();
  for (int i = 0; i < nv; i++) snap.act.push_back(vs[size_t(i)].ch);
}

// The reader's side may block briefly, since the audio thread only tries the lock.
void xn2Proc::copySnap(xnSnap& out) {
  std::lock_guard<std::mutex> g(mu);
  out = snap;
}

}  // namespace chip
