// The modal mallets' device: the output chain, notes, settle, saved settings, randomize and the
// audition phrase.
#include <algorithm>
#include <cmath>
#include <random>

#include "base/random.h"
#include "devices/helpers.h"
#include "devices/made.h"
#include "keys_bind.h"
#include "mallets.h"
#include "song/transport.h"
#include "ui/timers.h"
#include "ui/widgets.h"
#include "wa/compressor.h"
#include "wa/convolver.h"

namespace keyboards {

namespace {

const char* const flatKeys[5] = {"mal", "ring", "sun", "wind", "spread"};

// Returns a pointer into the record passed in, so a write through it changes that record directly.
// An unknown name gives nullptr, which the caller has to test.
double* fieldOf(xiS& s, const std::string& k) {
  if (k == "mal") return &s.Mal;
  if (k == "ring") return &s.Ring;
  if (k == "sun") return &s.Sun;
  if (k == "wind") return &s.Wind;
  if (k == "spread") return &s.Spread;
  return nullptr;
}

}  // namespace

double xiDev::now() const { return ac ? ac->CurrentTime() : 0; }

// Falls back to 100 when there is no bpm function or when it gives zero, a negative number, NaN or
// infinity. riff() divides by this value, so it has to stay positive and finite.
double xiDev::tempo() const {
  const double b = bpm ? bpm() : 0;
  return b > 0 && std::isfinite(b) ? b : 100;
}

// An Inst outside the table selects entry 0, so a loaded index cannot read past the end.
const xiModel& xiDev::model() const {
  const auto& m = xiModels();
  return m[st.Inst >= 0 && st.Inst < int64_t(m.size()) ? size_t(st.Inst) : 0];
}

namespace {
// The hand-over of one message: the voice belongs to the closure until the processor takes it,
// so a closure the context drops unrun frees its voice on the main thread.
struct xiHand {
  xiMsg m;
  ~xiHand() { delete m.v; }
};
}  // namespace

// Takes ownership of m.v on every path: it is deleted here when there is no context or processor,
// and otherwise moves into the closure. Callers must not touch the voice afterwards.
void xiDev::sendMsg(const xiMsg& m) {
  if (!ac || !proc) {
    delete m.v;
    return;
  }
  auto h = std::make_shared<xiHand>();
  h->m = m;
  std::weak_ptr<xiProc> P = proc;
  wa::Context* c = ac.get();
  ac->Send([h, P, c] {
    auto p = P.lock();
    if (!p) return;
    xiMsg x = h->m;
    // The holder lets go before the processor is given the voice. Otherwise ~xiHand would delete a
    // voice that is already in use.
    h->m.v = nullptr;
    p->send(c->CurrentTime(), x);
  });
}

// Builds the whole voice on the calling thread and sends it as one message. With no room for
// another voice the note is dropped and counted in lost. The time at is on the context's clock, in
// seconds.
void xiDev::strike(double note, double vel, double at) {
  if (gone || !proc || !devices::notePlayable(note, vel) || !std::isfinite(at)) return;
  vel = std::clamp(vel, 0.0, 1.0);
  // Reaping comes before the room check, so that check sees the count as it stands afterwards.
  proc->reap();
  if (!proc->back.room()) {
    lost++;
    return;
  }
  xiMsg m;
  m.t = xiT::on;
  m.at = at;
  m.v = xiBuild(st, note, vel, ac->SampleRate).release();
  proc->back.built();
  ac->Resume();
  sendMsg(m);
  std::weak_ptr<xiDev> W = self;
  // The flash gets the note's own time, so a note dated ahead does not light its bar when it is
  // queued. The weak pointer skips a device that has gone by then.
  ui::kitAt(now(), [W, note, vel] {
    if (auto d = W.lock()) d->showHit(note, vel);
  }, at);
}

// Sends a panic first, then queues seven strikes on a grid of sixteenths. At tempo 120 a step is
// 60 / 120 * 0.25 = 0.125 s, so the last strike, on step 14, falls 1.75 s after t0.
void xiDev::riff() {
  xiMsg p;
  p.t = xiT::panic;
  sendMsg(p);
  const double s = 60 / tempo() * 0.25, t0 = now() + 0.08;
  static const int steps[7][3] = {{0, 0, 0}, {3, 2, 0}, {6, 1, 12}, {8, 2, 0}, {10, 0, 12}, {11, 1, 0}, {14, 2, 0}};
  static const int tones[3] = {0, 4, 7};
  const int base = model().base;
  for (auto& e : steps)
    strike(base + tones[e[1]] + e[2], e[0] % 8 == 0 ? 0.95 : 0.7, t0 + e[0] * s);
}

void xiDev::randomize() {
  xiS r = st;
  r.Inst = base::rndInt(12);
  r.Mal = base::rnd();
  r.Ring = 0.15 + 0.85 * base::rnd();
  r.Sun = 0.2 + 0.8 * base::rnd();
  r.Wind = base::rnd();
  r.Spread = base::rnd();
  r.Trees = 1 + base::rndInt(5);
  r.Chicks = base::rndInt(7);
  // The five continuous fields travel from the old record to the new one in morphStep(). The model
  // and the two counts cannot be blended, so they are switched at once below.
  morph.on = true;
  morph.from = st;
  morph.to = r;
  morph.t0 = ui::now();
  st.Inst = r.Inst;
  st.Trees = r.Trees;
  st.Chicks = r.Chicks;
  dirty = true;
  if (!(playing && playing())) riff();
}

// Blends over 180 ms. Halfway, e is 0.5, so a Wind going from 0.2 to 0.8 stands at 0.5. Each step
// sets dirty, and settle() passes the values on.
void xiDev::morphStep() {
  if (!morph.on) return;
  const double e = std::clamp((ui::now() - morph.t0) / 180, 0.0, 1.0);
  auto mix = [e](double a, double b) { return a + e * (b - a); };
  st.Mal = mix(morph.from.Mal, morph.to.Mal);
  st.Ring = mix(morph.from.Ring, morph.to.Ring);
  st.Sun = mix(morph.from.Sun, morph.to.Sun);
  st.Wind = mix(morph.from.Wind, morph.to.Wind);
  st.Spread = mix(morph.from.Spread, morph.to.Spread);
  dirty = true;
  if (e >= 1) morph.on = false;
}

// Collects edits: however many fields changed since the last call, one message goes out. Code that
// changes st therefore only has to set dirty.
void xiDev::settle() {
  if (proc) proc->reap();
  if (!dirty || gone) return;
  dirty = false;
  xiMsg m;
  m.t = xiT::p;
  m.cut = xiCut(st);
  m.tr = {xiTremRate(st), xiTremDepth(st)};
  sendMsg(m);
  if (ac && fb) {
    const double t = now();
    fb->Gain.SetTargetAtTime(xiFeedback(st), t, 0.03);
    echoOut->Gain.SetTargetAtTime(xiEchoOut(st), t, 0.03);
    delay->DelayTime.SetTargetAtTime(xiEchoTime(tempo()), t, 0.05);
  }
  static const char* const keys[7] = {"ring", "wind", "sun", "mal", "trees", "spread", "chicks"};
  // The order of keys has to match the panel's label table, because vals is filled by index there.
  // Before the panel is built the entries are null and are skipped.
  for (size_t i = 0; i < 7; i++)
    if (vals[i]) vals[i]->S = xiText(keys[i], st);
}

// Polled by the timer, so a tempo change moves the echo time without any edit to the settings.
void xiDev::tempoTick() {
  const double b = tempo();
  if (b == lastTempo) return;
  lastTempo = b;
  if (delay) delay->DelayTime.SetTargetAtTime(xiEchoTime(b), now(), 0.05);
}

devices::flatT xiDev::flat() {
  devices::flatT f;
  f.keys = devices::fixedKeys({"mal", "ring", "sun", "wind", "spread"});
  std::weak_ptr<xiDev> W = self;
  devices::flatPtr(f, [W](const std::string& k) -> double* {
    auto d = W.lock();
    return d ? fieldOf(d->st, k) : nullptr;
  });
  return f;
}

void xiDev::setParams(const base::Obj& o) {
  if (o.kv.empty()) return;
  devices::flatT f = flat();
  if (const base::Value* s = o.find("state"))
    if (const std::string* text = s->str()) {
      xiS r;
      if (xiStateRead(*text, r)) {
        // keep is taken before st is replaced and run after it, so it has to stay on both sides of
        // the assignment.
        auto keep = f.keep(o);
        st = r;
        keep();
        // A morph still running would write its own values over the loaded ones at the next step.
        morph.on = false;
        dirty = true;
      }
    }
  // The flat keys go in after the state text, so a flat value wins over the same field in the
  // text.
  if (f.apply(o)) dirty = true;
  settle();
}

void xiDev::dispose() {
  if (gone) return;
  // Set before the teardown: strike(), settle() and showHit() test it and return early from here
  // on.
  gone = true;
  if (tempoTimer) ui::clearInterval(tempoTimer);
  tempoTimer = 0;
  ripples.clear();
  regs.clear();
  if (node) node->Disconnect();
  for (wa::NodeP n : std::initializer_list<wa::NodeP>{dry, wet, fb, echoOut, outG, conv, delay, lp, comp})
    if (n) n->Disconnect();
}

xiDevP xiOf(const devices::Inst& in) { return devices::madeOf<xiDev>().of(in); }

devices::InstP xi6Create(devices::Host& h) {
  auto D = std::make_shared<xiDev>();
  D->self = D;
  D->ac = h.ac;
  D->bpm = h.bpm;
  D->playing = h.playing;
  D->scale = h.scale;
  if (!h.ac) return nullptr;
  wa::Context& c = *h.ac;
  const double sr = c.SampleRate;
  // Taken before the delay is set, so the first tick finds no change unless the tempo really
  // moved.
  D->lastTempo = D->tempo();
  for (size_t j = 0; j < D->chicks.size(); j++) {
    xiChick& k = D->chicks[j];
    // Spreads the walkers out: the first starts at 0.12, the second at 0.27 and the sixth at 0.87
    // of the path.
    k.u = 0.12 + 0.15 * double(j);
    k.dir = j % 2 ? -1 : 1;
    k.tm = 2 * base::rnd();
    k.ph = 6 * base::rnd();
  }
  D->proc = std::make_shared<xiProc>(sr, uint64_t(base::rndInt(int64_t(1) << 62)));
  D->node = c.CreateProcessor(D->proc, 0, {2});
  D->dry = c.CreateGain();
  D->conv = c.CreateConvolver();
  D->wet = c.CreateGain();
  D->wet->Gain.SetValue(0.25);
  D->delay = c.CreateDelay(2);
  D->delay->DelayTime.SetValue(xiEchoTime(D->lastTempo));
  D->lp = c.CreateBiquadFilter();
  D->lp->SetType("lowpass");
  D->lp->Frequency.SetValue(4500);
  D->fb = c.CreateGain();
  // Feedback and echo level start at zero and are brought to their values by settle().
  D->fb->Gain.SetValue(0);
  D->echoOut = c.CreateGain();
  D->echoOut->Gain.SetValue(0);
  D->comp = c.CreateDynamicsCompressor();
  D->comp->Threshold.SetValue(-12);
  D->comp->Ratio.SetValue(3);
  D->comp->Knee.SetValue(8);
  D->outG = c.CreateGain();
  D->outG->Gain.SetValue(0.9);
  // The room: two channels of decaying, smoothed noise, 2.2 s long.
  {
    const int L = int(std::floor(2.2 * sr));
    auto b = wa::CreateBuffer(2, std::max(L, 1), sr);
    // From a fixed seed: the same room in every run, so that a song exports the same bytes.
    std::mt19937_64 g(0x3a11e75);
    std::uniform_real_distribution<double> u(0, 1);
    for (auto& ch : b->Ch) {
      double hh = 0;
      for (int j = 0; j < int(ch.size()); j++) {
        const double r = u(g), x = double(j) / double(L);
        // A one-pole low-pass whose coefficient falls from 0.8 to 0.1, so the tail grows darker as
        // it fades. Halfway through, the coefficient is 0.45 and the cubic envelope 0.125.
        hh += (2 * r - 1 - hh) * (0.8 - 0.7 * x);
        ch[size_t(j)] = float(std::pow(1 - x, 3) * hh);
      }
    }
    D->conv->SetBuffer(b);
  }
  D->node->Connect(D->dry);
  D->dry->Connect(D->comp);
  D->node->Connect(D->conv);
  D->conv->Connect(D->wet);
  D->wet->Connect(D->comp);
  D->node->Connect(D->delay);
  D->delay->Connect(D->lp);
  D->lp->Connect(D->fb);
  // Closes the echo loop. The output is tapped straight after the delay, so the first echo is
  // unfiltered and each later one has passed the low-pass once more.
  D->fb->Connect(D->delay);
  D->delay->Connect(D->echoOut);
  D->echoOut->Connect(D->comp);
  D->comp->Connect(D->outG);
  if (h.out) D->outG->Connect(h.out);

  std::weak_ptr<xiDev> W = D;
  D->tempoTimer = ui::setIntervalQuiet([W] {
    if (auto d = W.lock()) d->tempoTick();
  }, 50);
  h.timers.push_back(D->tempoTimer);
  D->buildPanel(h);

  auto in = std::make_shared<devices::Inst>();
  bindStaged(*in, D);
  in->trigger = [W](double n, double vel, double at, double) {
    // A time already past is raised to the present, so a late event still sounds.
    if (auto d = W.lock()) d->strike(n, vel, std::max(at, d->now()));
  };
  in->noteOn = [W](double n, double vel) {
    if (auto d = W.lock()) d->strikeNow(n, vel);
  };
  // Releasing a key does nothing: a struck note rings out by its own decay.
  in->noteOff = [](double) {};
  in->panic = [W] {
    if (auto d = W.lock()) {
      xiMsg m;
      m.t = xiT::panic;
      d->sendMsg(m);
    }
  };
  in->bend = [W](double x) {
    auto d = W.lock();
    if (!d || !std::isfinite(x)) return;
    xiMsg m;
    m.t = xiT::bend;
    m.bend = x;
    d->sendMsg(m);
  };
  D->flat().bind(*in, [W] {
    auto d = W.lock();
    return d ? xiStateText(d->st) : std::string("{}");
  });
  in->defaults = [] {
    auto o = base::newObj();
    o->kv.push_back({"state", xiStateText(xiS{})});
    return o;
  };
  if (h.preset) D->setParams(*h.preset);
  // Covers a missing or empty preset, for which setParams() has not settled anything.
  D->settle();
  devices::madeOf<xiDev>().add(in.get(), D);
  return in;
}

void registerMallets() {
  devices::registerInstrument("xi-6", xi6Create, true);
}

}  // namespace keyboards
