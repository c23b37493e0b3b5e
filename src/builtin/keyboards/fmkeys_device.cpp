// The lo-fi FM keys' device: the output graph, notes, the tape settle, saved settings, the voice
// button, randomize and the preview pattern.
#include <algorithm>
#include <cmath>
#include <random>

#include "base/random.h"
#include "devices/helpers.h"
#include "devices/made.h"
#include "keys_bind.h"
#include "fmkeys.h"
#include "ui/timers.h"
#include "ui/widgets.h"
#include "wa/compressor.h"
#include "wa/convolver.h"

namespace keyboards {

double xjDev::now() const { return ac ? ac->CurrentTime() : 0; }

namespace {
// The hand-over of one message: the voice belongs to the closure until the processor takes it.
struct xjHand {
  xjMsg m;
  ~xjHand() { delete m.v; }
};
}  // namespace

// Takes ownership of m.v on every path: it is freed here without a context or processor, freed by
// xjHand when the closure finds the processor gone, and otherwise passed on.
void xjDev::sendMsg(const xjMsg& m) {
  if (!ac || !proc) {
    delete m.v;
    return;
  }
  auto h = std::make_shared<xjHand>();
  h->m = m;
  std::weak_ptr<xjProc> P = proc;
  wa::Context* c = ac.get();
  ac->Send([h, P, c] {
    auto p = P.lock();
    if (!p) return;
    xjMsg x = h->m;
    // Cleared before send, or ~xjHand would delete a voice the processor now holds.
    h->m.v = nullptr;
    p->send(c->CurrentTime(), x);
  });
}

void xjDev::playNote(double n, double vel, double at, double dur) {
  if (gone || !proc || !devices::notePlayable(n, vel) || !std::isfinite(at)) return;
  if (!std::isfinite(dur)) dur = 0;
  vel = std::clamp(vel, 0.0, 1.0);
  proc->reap();
  // Checked after reap and before xjBuild, so a refused note builds no voice and only raises lost.
  if (!proc->back.room()) {
    lost++;
    return;
  }
  ac->Resume();
  xjMsg m;
  m.t = xjT::on;
  m.at = at;
  m.v = xjBuild(st.Patch, st.Slow, n, vel, dur, ac->SampleRate).release();
  proc->back.built();
  sendMsg(m);
  std::weak_ptr<xjDev> W = self;
  // The picture is scheduled for the note's own start, so pattern notes queued ahead light up one
  // by one. The device may be gone by then, hence the weak pointer.
  ui::kitAt(now(), [W, n, vel] {
    if (auto d = W.lock()) d->showNote(n, vel);
  }, at);
}

void xjDev::holdNote(double n, double vel) {
  if (!devices::notePlayable(n, vel)) return;
  // A repeated note-on for a held key is ignored. The note is entered before playNote runs, so it
  // counts as held even if there was no room for its voice, and its release still sends an off.
  if (std::find(held.begin(), held.end(), n) != held.end()) return;
  held.push_back(n);
  playNote(n, vel, now(), 0);
}

void xjDev::releaseNote(double n) {
  auto it = std::find(held.begin(), held.end(), n);
  if (it == held.end()) return;
  held.erase(it);
  xjMsg m;
  m.t = xjT::off;
  m.n = n;
  sendMsg(m);
}

void xjDev::panic() {
  // A lost note-off would otherwise leave its key dead: panic forgets the held notes too.
  held.clear();
  xjMsg m;
  m.t = xjT::panic;
  sendMsg(m);
}

void xjDev::nextVoice() {
  int64_t v = (st.Voice + 1) % 3;
  // Randomize leaves Voice at -1, which steps to 0. Only a lower value needs this line: -5 gives
  // -4 % 3 = -1, raised to 0 to stay a valid index.
  if (v < 0) v = 0;
  st.Voice = v;
  const auto pre = xjPresets();
  st.Patch = xjClonePatch(pre[size_t(v)]);
  st.Name = pre[size_t(v)].Name;
  // The scene draws on the patch, but paintStage compares only seed and size; -1 forces the
  // rebuild.
  sceneSeed = -1;
  dirty = true;
  if (!(playing && playing())) playNote(60, 0.6, now(), 1.2);
}

void xjDev::randomizeState() {
  std::array<double, 4> to;
  to[0] = 0.35 + 0.35 * base::rnd();
  to[1] = 0.3 + 0.3 * base::rnd();
  to[2] = 0.35 + 0.25 * base::rnd();
  to[3] = 0.45 + 0.25 * base::rnd();
  morph.on = true;
  // Same order as the field pointers in morphStep. The four tape values glide to their targets,
  // while patch, name and pattern change at once.
  morph.from = {st.Slow, st.Wow, st.Haze, st.Wash};
  morph.to = to;
  morph.t0 = ui::now();
  st.Patch = xjRandomPatch([] { return base::rnd(); });
  const auto& H = xjNameHeads();
  const auto& T = xjNameTails();
  st.Name = H[size_t(base::rndInt(int64_t(H.size())))] + " " + T[size_t(base::rndInt(int64_t(T.size())))];
  st.Voice = -1;
  st.Prog = base::rndInt(int64_t(xjProgs().size()));
  st.Key = -2 + base::rndInt(6);
  st.Seed = base::rndInt(xjSeedMax);
  sceneSeed = -1;
  dirty = true;
  if (!(playing && playing())) playPattern(2);
}

void xjDev::playPattern(int bars) {
  xjMsg m;
  m.t = xjT::panic;
  sendMsg(m);
  const double start = now() + 0.1;
  for (const xjPlayed& p : xjPattern(st, bars, bpm ? bpm() : 0)) playNote(p.n, p.vel, start + p.t, p.dur);
}

void xjDev::morphStep() {
  if (!morph.on) return;
  // The glide lasts 180 ms: from 0.2 to 0.6, 90 ms in, e is 0.5 and the value 0.4. A late call is
  // clamped to the target.
  const double e = std::clamp((ui::now() - morph.t0) / 180, 0.0, 1.0);
  double* f[4] = {&st.Slow, &st.Wow, &st.Haze, &st.Wash};
  for (size_t i = 0; i < 4; i++) *f[i] = morph.from[i] + e * (morph.to[i] - morph.from[i]);
  dirty = true;
  if (e >= 1) morph.on = false;
}

// Sends one message for however many changes were marked dirty since the last one. reap comes
// before the test because it runs even when nothing changed.
void xjDev::settle() {
  if (proc) proc->reap();
  if (!dirty || gone) return;
  dirty = false;
  xjMsg m;
  m.t = xjT::p;
  m.cut = xjHazeCut(st.Haze);
  m.wd = xjWowDepth(st.Wow);
  m.wr = xjWowRate(st.Wow);
  m.fd = xjFlutter(st.Wow);
  m.hiss = xjHiss(st.Haze);
  sendMsg(m);
  pSent++;
  if (washG) washG->Gain.SetTargetAtTime(1.1 * st.Wash, now(), 0.1);
  static const char* const keys[4] = {"slow", "wow", "haze", "wash"};
  for (size_t i = 0; i < 4; i++)
    if (vals[i]) vals[i]->S = xjText(keys[i], st);
  if (voiceB) voiceB->S = xjVoiceText(st);
}

devices::flatT xjDev::flat() {
  devices::flatT f;
  f.keys = devices::fixedKeys({"slow", "wow", "haze", "wash"});
  std::weak_ptr<xjDev> W = self;
  devices::flatPtr(f, [W](const std::string& k) -> double* {
    auto d = W.lock();
    return d ? xjFieldOf(d->st, k) : nullptr;
  });
  return f;
}

void xjDev::setParams(const base::Obj& o) {
  if (o.kv.empty()) return;
  devices::flatT f = flat();
  if (const base::Value* s = o.find("state"))
    if (const std::string* text = s->str()) {
      // Read into a separate state, so text that fails to parse leaves st as it was.
      xjS r = xjReading();
      if (xjStateRead(*text, r)) {
        // Must be taken while st still holds the old values; it is run once the new state is in.
        auto keep = f.keep(o);
        st = std::move(r);
        keep();
        // A glide still running would overwrite the loaded tape values on its next step.
        morph.on = false;
        sceneSeed = -1;
        dirty = true;
      }
    }
  // Applied after the state text, so a value named on its own in o has the last word.
  if (f.apply(o)) dirty = true;
  settle();
}

void xjDev::dispose() {
  if (gone) return;
  gone = true;
  pops.clear();
  hits.clear();
  regs.clear();
  held.clear();
  for (wa::NodeP n : std::initializer_list<wa::NodeP>{node, dry, washG, outG, pre, conv, comp})
    if (n) n->Disconnect();
}

xjDevP xjOf(const devices::Inst& in) { return devices::madeOf<xjDev>().of(in); }

devices::InstP xj8Create(devices::Host& h) {
  auto D = std::make_shared<xjDev>();
  // Set before buildPanel and flat, whose closures copy it.
  D->self = D;
  D->ac = h.ac;
  D->bpm = h.bpm;
  D->playing = h.playing;
  D->scale = h.scale;
  D->st = xjDefault();
  if (!h.ac) return nullptr;
  wa::Context& c = *h.ac;
  const double sr = c.SampleRate;
  D->proc = std::make_shared<xjProc>(sr, uint64_t(base::rndInt(int64_t(1) << 62)));
  // Two stereo outputs: output 0 feeds the dry gain and the reverb, output 1 goes straight to the
  // compressor.
  D->node = c.CreateProcessor(D->proc, 0, {2, 2});
  D->comp = c.CreateDynamicsCompressor();
  D->comp->Threshold.SetValue(-16);
  D->comp->Ratio.SetValue(3);
  D->comp->Knee.SetValue(10);
  D->outG = c.CreateGain();
  D->outG->Gain.SetValue(0.9);
  D->dry = c.CreateGain();
  D->dry->Gain.SetValue(0.8);
  D->pre = c.CreateDelay(0.2);
  D->pre->DelayTime.SetValue(0.06);
  D->conv = c.CreateConvolver();
  D->washG = c.CreateGain();
  D->washG->Gain.SetValue(0);
  {
    const int L = int(std::trunc(5.5 * sr));
    auto b = wa::CreateBuffer(2, std::max(L, 1), sr);
    // From a fixed seed: the same wash in every run, so that a song exports the same bytes.
    std::mt19937_64 g(0xf3a5);
    std::uniform_real_distribution<double> u(0, 1);
    for (auto& ch : b->Ch) {
      double m = 0;
      for (int j = 0; j < int(ch.size()); j++) {
        const double r = u(g), x = double(j) / double(L);
        // One-pole low-pass over white noise. Its coefficient falls from 0.5 to 0.05, so the tail
        // grows duller as it fades. Both channels draw from one generator in turn and so differ,
        // which gives the stereo width.
        m += (2 * r - 1 - m) * (0.5 - 0.45 * x);
        // Fades in over 30 ms and out as (1 - x)^2.2: half-way the gain is about 0.22.
        ch[size_t(j)] = float(std::pow(1 - x, 2.2) * m * std::min(1.0, double(j) / (0.03 * sr)));
      }
    }
    D->conv->SetBuffer(b);
  }
  D->node->Connect(D->dry, 0, 0);
  D->dry->Connect(D->comp);
  D->node->Connect(D->pre, 0, 0);
  D->pre->Connect(D->conv);
  D->conv->Connect(D->washG);
  D->washG->Connect(D->comp);
  D->node->Connect(D->comp, 1, 0);
  D->comp->Connect(D->outG);
  if (h.out) D->outG->Connect(h.out);
  D->buildPanel(h);

  std::weak_ptr<xjDev> W = D;
  auto in = std::make_shared<devices::Inst>();
  bindStaged(*in, D);
  in->trigger = [W](double n, double vel, double at, double dur) {
    // A start already past is moved to now. The 0.6 puts a full-velocity note at the level of a
    // click on the panel.
    if (auto d = W.lock()) d->playNote(n, 0.6 * vel, std::max(at, d->now()), dur);
  };
  in->noteOn = [W](double n, double vel) {
    if (auto d = W.lock()) d->holdNote(n, 0.6 * vel);
  };
  in->noteOff = [W](double n) {
    if (auto d = W.lock()) d->releaseNote(n);
  };
  in->bend = [W](double x) {
    auto d = W.lock();
    if (!d || !std::isfinite(x)) return;
    xjMsg m;
    m.t = xjT::b;
    m.n = x;
    d->sendMsg(m);
  };
  in->panic = [W] {
    if (auto d = W.lock()) d->panic();
  };
  D->flat().bind(*in, [W] {
    auto d = W.lock();
    return d ? xjStateText(d->st) : std::string("{}");
  });
  in->defaults = [] {
    auto o = base::newObj();
    o->kv.push_back({"state", xjStateText(xjDefault())});
    return o;
  };
  if (h.preset) D->setParams(*h.preset);
  // setParams returns early on an empty preset and is not called without one; this call covers
  // both cases.
  D->settle();
  devices::madeOf<xjDev>().add(in.get(), D);
  return in;
}

void registerFmKeys() {
  devices::registerInstrument("xj-8", xj8Create, true);
}

}  // namespace keyboards
