// What the devices of both synthesisers share: the effects after the processor (a ping-pong echo
// of three sixteenths and the reverb, bus compressor, output gain and analyser), the key lights
// of the one-octave key row, the note plumbing, the device record's common half with its
// assembly, and the processors' message queue and voice rounds. Main thread only, except the
// processor helpers at the end, which run where the processor does.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "builtin/synths/messages.h"
#include "base/random.h"
#include "devices/frames.h"
#include "devices/helpers.h"
#include "devices/made.h"
#include "ui/timers.h"
#include "ui/widgets.h"
#include "wa/wa.h"

namespace synths {

struct echoNodes {
  wa::DelayP l, r;
  wa::GainP ret;  // the echo level, which the device sets
};
// The ping-pong echo: from -> high-pass 150 Hz -> left delay -> right delay -> low-pass 3500 Hz ->
// back to the left, each pass at .45; both delays `secs` long, merged left and right into the
// level gain, which feeds `to`.
echoNodes pingPong(wa::Context& ac, const wa::NodeP& from, const wa::NodeP& to, double secs);

struct outNodes {
  wa::GainP bus;  // dry plus reverb
  wa::ConvolverP conv;
  wa::GainP rev;  // the reverb level, which the device sets
  wa::CompressorP comp;
  wa::GainP out;
  wa::AnalyserP an;
};
// in -> bus and in -> convolver (the generated 2.8 s impulse) -> reverb level -> bus; then the bus
// compressor (-10 dB, knee 8, ratio 4, 4 ms, 180 ms), a gain of .85 and the analyser (2048), which
// feeds dest when there is one.
outNodes verbOut(wa::Context& ac, const wa::NodeP& in, const wa::NodeP& dest);

// Counts a note's light up (on) or down, never below 0, and sets the pressed flag of its key when
// the note falls on the row starting at base.
void keyLight(std::map<double, int>& lights, devices::instShell* sh, double base, bool on, double n);
// After a panic: no note is held and no key is lit.
void keysForget(std::set<double>& held, std::map<double, int>& lights, devices::instShell* sh);
// Lights a note's key at audio time `at` for `len` seconds, while the device lives.
template <class D>
void lightLater(const std::weak_ptr<D>& w, double now, double n, double at, double len) {
  ui::kitAt(now, [w, n] { if (auto x = w.lock()) x->light(true, n); }, at);
  ui::kitAt(now, [w, n] { if (auto x = w.lock()) x->light(false, n); }, at + len);
}

// Whether a note can sound (the device framework's rule for every instrument).
using devices::notePlayable;

// The note plumbing of a synthesiser device D, which has `ac`, `self` (a weak pointer to itself),
// `msg` (hands a message M to its processor) and `light` (one key light up or down). Live notes
// are held until their note-off; timed ones light their keys on the audio clock.
template <class D, class M>
struct synthNotes {
  std::set<double> held;
  std::map<double, int> lights;

  void noteOn(double n, double v) {
    // A note that cannot sound is not held either: NaN would break the held set's order, and a
    // held note that never played would swallow the next real press of its key.
    if (!notePlayable(n, v) || held.count(n)) return;
    held.insert(n);
    if (me().ac) me().ac->Resume();
    M m;
    m.t = msgT::on, m.n = n, m.v = v;
    me().msg(m);
    me().light(true, n);
  }
  void noteOff(double n) {
    if (!std::isfinite(n) || !held.count(n)) return;
    held.erase(n);
    M m;
    m.t = msgT::off, m.n = n;
    me().msg(m);
    me().light(false, n);
  }
  void panic() {
    M m;
    m.t = msgT::panic;
    me().msg(m);
    // A panic is what a lost note-off is answered with: the notes it silenced are no longer held,
    // so their next press plays, and no key stays lit.
    keysForget(held, lights, me().sh.get());
  }
  // A note on at `on` and off len later, its key lit from lightAt for len.
  void timed(double n, double v, double on, double len, double lightAt) {
    M a;
    a.t = msgT::on, a.at = on, a.n = n, a.v = v;
    me().msg(a);
    M b;
    b.t = msgT::off, b.at = on + len, b.n = n;
    me().msg(b);
    lightLater(me().self, me().ac ? me().ac->CurrentTime() : 0, n, lightAt, len);
  }
  void trigger(double p, double v, double t, double d) {
    if (!notePlayable(p, v) || !std::isfinite(t) || !std::isfinite(d)) return;
    // A start already past plays now with its full length; the key lights keep the times given.
    double now = me().ac ? me().ac->CurrentTime() : 0;
    timed(p, v, std::max(t, now), d, t);
  }

 private:
  D& me() { return static_cast<D&>(*this); }
};

using devices::madeOf;

// The common half of a synthesiser device D: the host services, the sound S with its built-in
// presets Pre (named records) and back list, the processor Pr with its messages M, the nodes both
// effects chains have, the frame, and the notes (synthNotes). The sound type comes with
// `keptCopy` (the copy a device keeps of a sound), `soundText` (its saved form) and `readSound`
// (a saved form read and repaired; false when it does not parse). D supplies `settle`, `flat`,
// `keyBase`, `synced` (whether a modulator follows the tempo) and `loaded` (a saved sound was
// just taken in).
template <class D, class S, class Pre, class M, class Pr>
struct synthDev : synthNotes<D, M> {
  std::weak_ptr<D> self;
  // host services, copied at creation
  wa::ContextP ac;
  std::function<double()> bpmF, scaleF;
  std::function<bool()> playingF;

  // the sound
  S cur, ref;
  std::vector<Pre> presets;
  int idx = 0;
  std::vector<S> back;
  bool changed = true;
  double lastBpm = 140;

  // audio: the processor, the echo's delays and the shared tail's nodes
  std::shared_ptr<Pr> proc;
  wa::ProcessorP node;
  wa::DelayP dL, dR;
  wa::ConvolverP conv;
  wa::CompressorP comp;
  wa::GainP outG;
  wa::AnalyserP an;

  // frame
  devices::instShellP sh;
  ui::BtnP backBtn;

  // Sees every message the sender hands to the processor (tests watch the order).
  std::function<void(const M&)> tap;

  // The host's tempo; none, 0 or less counts as 140.
  double tempo() const {
    double b = bpmF ? bpmF() : 0;
    return b > 0 && std::isfinite(b) ? b : 140;
  }
  void mark() { changed = true; }
  void msg(M m) {
    if (tap) tap(m);
    if (!ac || !proc) return;
    wa::Context* c = ac.get();
    std::shared_ptr<Pr> pr = proc;
    // On the audio thread the message acts at the start of the quantum it runs in; when the
    // context is not running it runs here at once, under the graph lock.
    ac->Send([c, pr, m]() mutable { pr->send(m, c->CurrentTime()); });
  }
  void light(bool on, double n) { keyLight(this->lights, sh.get(), sh ? sh->base : me().keyBase(), on, n); }
  // The echo from `from` into `into` (three sixteenths at the tempo), then the shared tail from
  // `into` to dest; the delays and the tail's own nodes are kept here, the rest is returned.
  std::pair<echoNodes, outNodes> effects(wa::Context& c, const wa::NodeP& from, const wa::NodeP& into,
                                         const wa::NodeP& dest) {
    echoNodes e = pingPong(c, from, into, 45 / lastBpm);
    dL = e.l, dR = e.r;
    outNodes o = verbOut(c, into, dest);
    conv = o.conv, comp = o.comp, outG = o.out, an = o.an;
    return {e, o};
  }
  // Keeps the sound as it is for "back" (the last 64).
  void pushBack() {
    back.push_back(keptCopy(cur));
    if (back.size() > 64) back.erase(back.begin());
  }
  // The preset position of any whole number, counted round the list.
  int presetAt(int i) const {
    int n = int(presets.size());
    return ((i % n) + n) % n;
  }
  // The echo follows the tempo, and so does a synced modulator (the sound settles again).
  void watchTempo() {
    double bpm = tempo();
    if (bpm == lastBpm) return;
    lastBpm = bpm;
    if (ac && dL) {
      double t = ac->CurrentTime();
      dL->DelayTime.SetTargetAtTime(45 / bpm, t, .05);
      dR->DelayTime.SetTargetAtTime(45 / bpm, t, .05);
    }
    if (me().synced()) {
      mark();
      me().settle();
    }
  }
  // The audition phrase for a sound of a kind ('b' bass, 'p' pad, else keys), a sixteenth a step;
  // the bass line is on `low`. It stops what sounds first.
  void phrase(char kind, int low) {
    if (!ac) return;
    ac->Resume();
    M pm;
    pm.t = msgT::panic;
    msg(pm);
    double d = (60 / tempo()) * .25, t0 = ac->CurrentTime() + .1;
    auto play = [&](double n, double v, double at, double len) { this->timed(n, v, at, len, at); };
    if (kind == 'b') {
      static const int rows[7][3] = {{0, 0, 3}, {3, 0, 1}, {4, 12, 2}, {6, 0, 2}, {8, 3, 4}, {12, -2, 2}, {14, 0, 2}};
      for (auto& r : rows) play(low + r[1], r[0] % 8 == 0 ? 1 : .8, t0 + r[0] * d, r[2] * d * .92);
    } else if (kind == 'p') {
      for (double n : {41, 53, 56, 60}) play(n, .75, t0, 15.5 * d);
    } else {
      static const double four[4] = {65, 68, 72, 77};
      static const int order[16] = {0, 1, 2, 3, 1, 2, 3, 1, 0, 1, 2, 3, 2, 1, 3, 2};
      for (int i = 0; i < 16; i++) play(four[order[i]], i % 4 == 0 ? .9 : .65, t0 + i * d, .6 * d);
    }
  }
  // Saved settings: the preset name ("sound"), the saved sound ("state", which changes nothing
  // when it does not parse; held keys keep their live values) and the loose values.
  void setParams(const base::Obj& e) {
    if (e.kv.empty()) return;
    if (auto [name, ok] = e.Str("sound"); ok)
      for (size_t i = 0; i < presets.size(); i++)
        if (presets[i].name == name) {
          idx = int(i);
          ref = keptCopy(presets[i].s);
        }
    devices::flatT f = me().flat();
    if (auto [text, ok] = e.Str("state"); ok) {
      S s;
      if (readSound(text, s)) {
        auto restore = f.keep(e);
        cur = std::move(s);
        me().loaded();
        restore();
        mark();
      }
    }
    if (f.apply(e)) mark();
    me().settle();
  }
  // The first preset's sound and the current preset's name.
  base::ObjP defaults() const {
    auto o = base::newObj();
    o->Set("state", soundText(presets[0].s));
    o->Set("sound", presets[size_t(idx)].name);
    return o;
  }

 private:
  D& me() { return static_cast<D&>(*this); }
  const D& me() const { return static_cast<const D&>(*this); }
};

// What tells one synthesiser's frame from the other's: its code, the bar values' tips, widths
// and colours, and the titles of the randomize and back buttons.
struct synthFace {
  std::string code;
  std::vector<std::string> tips;
  std::vector<double> widths;
  devices::colorFns colors;
  std::string rndTitle, backTitle;
};
// The frame's back button, after the bar values.
ui::BtnP backButton(devices::instShell& sh, const std::string& title);

// The first part of a device's assembly: the instance with the host's services and the first
// preset, its frame with the back button, and with a context the processor (seeded from the
// process's random source) on its node, whose visual records land in the device's `vis`.
template <class D>
std::shared_ptr<D> synthStart(devices::Host& h, decltype(D::presets) presets, const synthFace& face) {
  auto D_ = std::make_shared<D>();
  D* d = D_.get();
  d->self = D_;
  d->ac = h.ac;
  d->bpmF = h.bpm;
  d->scaleF = h.scale;
  d->playingF = h.playing;
  d->presets = std::move(presets);
  d->cur = keptCopy(d->presets[0].s);
  d->ref = keptCopy(d->presets[0].s);
  d->lastBpm = d->tempo();
  d->sh = devices::newInstShell(h, face.code, face.tips, face.widths, face.colors, {});
  d->sh->rnd->Title = face.rndTitle;
  d->backBtn = backButton(*d->sh, face.backTitle);
  d->sh->base = d->keyBase();
  if (d->ac) {
    wa::Context& ac = *d->ac;
    uint64_t seed = uint64_t(base::rndInt(int64_t(1) << 62));
    d->proc = std::make_shared<typename decltype(d->proc)::element_type>(ac.SampleRate, seed);
    d->node = ac.CreateProcessor(d->proc, 0, {2});
    std::weak_ptr<D> W = D_;
    d->proc->mail.Init(*d->node, [W](const auto& v) {
      if (auto x = W.lock()) x->vis = v;
    });
  }
  return D_;
}

// A bar value that drags a 0..1 field of the sound, clamped, with its double-click default.
template <class D, class S>
void unitDrag(D* d, ui::Txt& t, double S::*f, double def) {
  ui::bindDrag(t, d->scaleF, [d, f] { return d->cur.*f; },
               [d, f](double x) {
                 d->cur.*f = std::clamp(x, 0.0, 1.0);
                 d->mark();
               },
               def, .05);
}

// The frame's controls both devices have: the poly value (1..8 in seven steps), the key row
// (velocity .9), randomize and back.
template <class D>
void bindFrame(D* d, ui::Txt& poly) {
  ui::bindDrag(poly, d->scaleF, [d] { return (d->cur.Poly - 1) / 7.0; },
               [d](double x) {
                 d->cur.Poly = int(std::floor(7 * std::clamp(x, 0.0, 1.0) + .5)) + 1;
                 d->mark();
               },
               1, 1.0 / 7);
  d->sh->press = [d](double n) { d->noteOn(n, .9); };
  d->sh->release = [d](double n) { d->noteOff(n); };
  d->sh->rnd->Listen("click", [d](ui::Ev&) { ui::safely([d] { d->randomize(); }); });
  d->backBtn->Listen("click", [d](ui::Ev&) { ui::safely([d] { d->goBack(); }); });
}

// The Inst members both synthesisers fill alike: the note range 12..108, the built-in presets,
// notes and panic, settle, settings loads, the saved settings (the sound's saved form and the
// preset name) and the defaults.
template <class D>
void bindPlay(devices::Inst& in, D* d) {
  in.notes = std::make_shared<devices::NoteRange>(devices::NoteRange{12, 108, {}});
  in.presets = [d] {
    std::vector<std::string> n;
    for (auto& p : d->presets) n.push_back(p.name);
    return n;
  };
  in.preset = [d](int i) { d->loadPreset(i); };
  in.trigger = [d](double p, double v, double t, double dur) { d->trigger(p, v, t, dur); };
  in.noteOn = [d](double n, double v) { d->noteOn(n, v); };
  in.noteOff = [d](double n) { d->noteOff(n); };
  in.panic = [d] { d->panic(); };
  in.fresh = [d](uint64_t seed) {
    if (d->proc) d->proc->fresh(seed);
  };
  in.settle = [d] { d->settle(); };
  in.setParams = [d](const base::Obj& e) { d->setParams(e); };
  d->flat().bind(in, [d] { return soundText(d->cur); },
                 [d] {
                   auto o = base::newObj();
                   o->Set("sound", d->presets[size_t(d->idx)].name);
                   return o;
                 });
  in.defaults = [d] { return d->defaults(); };
}

// The last part of a device's assembly: the tempo watcher, the instance list, the saved
// settings the host hands over, and a first settle.
template <class D>
devices::InstP synthFinish(devices::Host& h, const std::shared_ptr<D>& D_, devices::InstP in) {
  std::weak_ptr<D> W = D_;
  h.timers.push_back(ui::setIntervalQuiet([W] {
    if (auto x = W.lock()) x->watchTempo();
  }, 250));
  madeOf<D>().add(in.get(), D_);
  if (h.preset && !h.preset->kv.empty()) D_->setParams(*h.preset);
  D_->settle();
  return in;
}

// ---- the processors' common rounds (where the processor runs) ----
// V is a voice with `n` (its note), `held()`, `fresh` (not rendered yet), `offDue` and `done`.

// n doubles set to 0 through the library's memset. A clear whose length the compiler knows
// becomes an inline `rep stos`, which some processors run several times slower than the library's
// vector stores; kept out of line with its length unknown for that reason.
[[gnu::noipa]] inline void clearDoubles(double* p, size_t n) { std::memset(p, 0, n * sizeof(double)); }

// Queues a message due after now, sorted by due time (equal times keep their arrival order);
// false when it is due already. The queue is reserved ahead, so it grows only past its reserve.
template <class M>
bool queueLater(std::vector<M>& q, M& m, double now) {
  if (!(m.at > now)) return false;
  auto at = std::upper_bound(q.begin(), q.end(), m.at, [](double t, const M& x) { return t < x.at; });
  q.insert(at, std::move(m));
  return true;
}

// Hands every queued message due by `until` to handle, in order.
template <class M, class F>
void drainDue(std::vector<M>& q, double until, F handle) {
  while (!q.empty() && q.front().at <= until) {
    M m = std::move(q.front());
    q.erase(q.begin());
    handle(m);
  }
}

// A note-off: every held voice of the note is released, except one not rendered yet, which
// takes it after its first quantum, so that a note shorter than a quantum still sounds.
template <class V, class R>
void noteOffVoices(const std::vector<V*>& vs, double n, R release) {
  for (auto* v : vs)
    if (v->n == n && v->held()) {
      if (v->fresh) v->offDue = true;
      else release(*v);
    }
}

// One quantum of the voices, newest first: each renders, then a note-off held back for it acts;
// the voices that ended go back to `free`.
template <class V, class F, class R>
void voiceRound(std::vector<V*>& vs, std::vector<V*>& free, F render, R release) {
  for (size_t i = vs.size(); i-- > 0;) {
    V& v = *vs[i];
    render(v);
    v.fresh = false;
    if (v.offDue && v.held()) release(v);
    v.offDue = false;
  }
  for (size_t i = 0; i < vs.size();) {
    if (vs[i]->done) {
      free.push_back(vs[i]);
      vs.erase(vs.begin() + long(i));
    } else {
      i++;
    }
  }
}

// The voice the visual record follows: the newest one held, else the newest; null when none.
template <class V>
const V* shownVoice(const std::vector<V*>& vs) {
  for (size_t i = vs.size(); i-- > 0;)
    if (vs[i]->held()) return vs[i];
  return vs.empty() ? nullptr : vs.back();
}

}  // namespace synths
