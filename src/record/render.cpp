// The offline channel renderer: a copy of a channel's chain on an offline context, played by the
// same step scheduling as the live transport, rendered in slices.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "audio/mixer.h"
#include "devices/keys.h"
#include "record/auto.h"
#include "record/freeze.h"
#include "record/recording.h"
#include "song/arrange.h"
#include "song/bars.h"
#include "song/transport.h"
#include "ui/timers.h"

namespace record {

bool songPosAt(double& pos) {
  if (fz.posOverride) return fz.posOverride(pos);
  return song::songPosNow(pos);
}

namespace {

constexpr int Block = 1024;

double wallMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The application state a slice takes over, kept while it runs and put back on every way out.
struct slice {
  renderer& r;
  wa::ContextP live;
  double pinned;
  int sv;
  int64_t gv;
  double from;
  std::function<bool(double&)> over;
  explicit slice(renderer& x) : r(x) {
    live = song::ac;
    song::ac = r.off;
    std::swap(ui::timers, r.timers);
    ui::swapRafs(r.rafs);
    pinned = ui::fixedNow;
    sv = song::stepInBar;
    gv = song::globalStep;
    from = song::playFrom;
    song::playFrom = -1e18;
    over = std::move(fz.posOverride);
    renderer* rp = &r;
    fz.posOverride = [rp](double& p) {
      double q = beatAt(*rp, double(rp->pos) / rp->sr);
      if (rp->song) {
        p = song::qBar(song::barPosQ(rp->bar) + q);
      } else {
        double qpb = 4.0 * song::songNum / std::max(1, song::songDen);
        p = q / (qpb > 0 ? qpb : 4);
      }
      return true;
    };
    ui::fixedNow = double(r.pos) / r.sr * 1000;
  }
  ~slice() {
    std::swap(ui::timers, r.timers);
    ui::swapRafs(r.rafs);
    song::ac = live;
    song::stepInBar = sv;
    song::globalStep = gv;
    song::playFrom = from;
    // The clock pin an export had set stays; an unpinned clock stays unpinned.
    ui::fixedNow = pinned;
    fz.posOverride = std::move(over);
  }
};

void cloneParams(devices::Device& copy, devices::Device& live) {
  if (!copy.inst || !live.inst) return;
  if (live.inst->getParams && copy.inst->setParams) {
    base::ObjP p = live.inst->getParams();
    if (p) copy.inst->setParams(*p);
  }
  if (live.inst->getSample && copy.inst->setSample) {
    if (auto s = live.inst->getSample(); s && !s->data.empty()) copy.inst->setSample(*s);
  }
}

}  // namespace

base::ObjP macroObj(song::Track& t) {
  auto o = base::newObj();
  if (!t.masterDev || !t.masterDev->inst || !t.masterDev->inst->getParams) return o;
  base::ObjP p = t.masterDev->inst->getParams();
  if (!p) return o;
  for (auto& e : p->kv)
    if (e.K.rfind("macro", 0) == 0 || e.K == "bend range") o->kv.push_back(e);
  return o;
}

namespace {

bool rendered(const std::string& k, bool strip) {
  if (!strip) return true;
  return k.rfind("macro ", 0) == 0 || isExprKey(k);
}

void dispose(renderer& r) {
  // The map puts the copies' own callbacks back before they go.
  r.mods.reset();
  for (auto& d : r.devs) song::disposeDev(d);
  for (auto& v : r.keys)
    for (auto& d : v.devs) song::disposeDev(d);
  r.devs.clear();
  r.keys.clear();
  r.head = nullptr;
  r.binds.clear();
}

// A copy of a channel's chain on the render's context, in the channel's device order: the
// instrument into a gain that goes on to `dest`, every device of `fx` (the effects wired after the
// instrument when `wired`, else made and left unconnected) and the channel strip, which is never
// wired: its expression reaches the instrument copy and its macros stand as the channel's. Returns
// the front of the copy's note path. `key` names the failures of a key channel's copy.
devices::InstP cloneChain(song::Track& t, wa::NodeP dest, bool wired, std::vector<devices::DeviceP>& out,
                          bool key) {
  auto fail = [key](const char* what) { return std::runtime_error(key ? "a sidechain key could not be made offline" : what); };
  auto g = song::ac->CreateGain();
  devices::DeviceP inst;
  if (t.instDev) {
    inst = song::mkDev(t, t.dev, t.preset, g);
    if (!inst) throw fail("the instrument could not be made offline");
    cloneParams(*inst, *t.instDev);
    out.push_back(inst);
  }
  wa::NodeP prev = g;
  std::vector<devices::DeviceP> notes;
  for (auto& d : t.fx) {
    devices::DeviceP c = d ? song::mkDev(t, d->code, nullptr, nullptr) : nullptr;
    if (!c) throw fail("an effect could not be made offline");
    cloneParams(*c, *d);
    out.push_back(c);
    if (devices::isNote(*c)) {
      notes.push_back(c);
    } else if (wired && c->inst && c->inst->input && c->inst->output) {
      prev->Connect(c->inst->input);
      prev = c->inst->output;
    }
  }
  prev->Connect(dest);
  if (t.masterDev) {
    if (devices::DeviceP s = song::mkDev(t, t.masterDev->code, nullptr, nullptr)) {
      devices::InstP ii = inst ? inst->inst : nullptr;
      s->host.exprTo = [ii] { return ii; };
      base::ObjP m = macroObj(t);
      if (!m->kv.empty() && s->inst && s->inst->setParams) s->inst->setParams(*m);
      out.push_back(s);
    }
  }
  std::vector<devices::DeviceP> rest(out.begin() + (inst ? 1 : 0), out.end());
  devices::InstP head = song::listenTap(rest, inst ? inst->inst : nullptr);
  for (auto it = notes.rbegin(); it != notes.rend(); ++it) {
    if ((*it)->inst && (*it)->inst->setNext) (*it)->inst->setNext(head);
    head = (*it)->inst;
  }
  return head;
}

// The key channel's voice in this render, made the first time a device is keyed by it: the key
// channel's whole chain copied, its effects left unconnected, so the voice carries its instrument
// played by its own clips, as the live sidechain tap hears it (before the effects), while what
// the channel's other devices do to the instrument (their modulators, the strip's macros and
// expression) acts on the copy as it does live. Modulation targets name devices by their index
// in the channel's device list, which the copies keep.
keyVoice& keyOf(renderer& r, song::Track& k) {
  for (auto& v : r.keys)
    if (v.t.lock().get() == &k) return v;
  keyVoice v;
  v.t = k.shared_from_this();
  v.out = r.off->CreateGain();
  devices::InstP head = cloneChain(k, v.out, false, v.devs, true);
  r.keys.push_back(std::move(v));
  keyVoice& k2 = r.keys.back();
  auto devs = std::make_shared<std::vector<devices::DeviceP>>(k2.devs);
  k2.head = head ? mod::modTapFn(head, [devs](bool on, double time) { mod::modNoteDevs(*devs, on, time); }) : head;
  return k2;
}

// The copy's sidechain inputs hear the rendered voices of the channels keying the live device,
// delayed by what the chain before the device delays the channel's own sound.
void keyWire(renderer& r, song::Track& t, devices::Device& live, devices::Device& copy) {
  const size_t n = std::min(live.host.scs.size(), copy.host.scs.size());
  for (size_t i = 0; i < n; i++) {
    if (!live.host.scs[i] || !copy.host.scs[i]) continue;
    song::TrackP k = live.host.scs[i]->ref.lock();
    if (!k || k.get() == &t || !keyRendered(*k)) continue;
    wa::NodeP out = keyOf(r, *k).out;
    const int d = std::max(0, audio::upLat(t, &live) - audio::devLat(k->instDev.get()));
    wa::ContextP off = r.off;
    const double sr = r.sr;
    copy.host.sidechain.connect = [out, d, off, sr](song::Track&, wa::NodeP dest) -> std::function<void()> {
      if (!out || !dest) return [] {};
      if (d <= 0) {
        out->Connect(dest);
        return [out, dest] { out->Disconnect(dest); };
      }
      auto dl = off->CreateDelay(0.5);
      dl->DelayTime.SetValue(float(std::min(0.5, d / sr)));
      out->Connect(dl);
      dl->Connect(dest);
      return [out, dl, dest] {
        out->Disconnect(dl);
        dl->Disconnect(dest);
      };
    };
    copy.host.sidechain.alive = [](const song::Track&) { return true; };
    copy.host.scs[i]->set(k);
  }
}

// What a key voice plays at a step: for a block render the key channel's block at that song
// position, else its clip in the rendered clip's row. False when nothing sounds.
bool keyClip(const renderer& r, const song::Track& k, int64_t step, song::ClipP& clip, double& pos) {
  auto noteClip = [&](int row) -> song::ClipP {
    if (row < 0 || size_t(row) >= k.slots.size()) return nullptr;
    song::ClipP c = k.slots[size_t(row)];
    return c && !c->isAudio && c->q > 0 && std::isfinite(c->q) ? c : nullptr;
  };
  if (r.place) {
    int ki = -1;
    for (size_t i = 0; i < song::tracks.size(); i++)
      if (song::tracks[i].get() == &k) ki = int(i);
    const double qpos = song::barPosQ(r.bar) + double(step) / 4;
    song::PlacementP p = ki >= 0 ? song::placeAtQ(ki, qpos) : nullptr;
    if (!p) return false;
    clip = noteClip(p->slot);
    if (!clip) return false;
    const double x = (qpos + p->off) - (song::barQ(p->bar) + (std::isfinite(p->in) ? p->in : 0));
    if (x < 0) return false;
    pos = std::fmod(x, std::min(clip->q, MaxRenderQ));
    return true;
  }
  clip = noteClip(r.slot);
  if (!clip) return false;
  pos = std::fmod(double(step) / 4, std::min(clip->q, MaxRenderQ));
  return true;
}

void start(renderer& r, song::Track& t) {
  const auto& live = song::devsOf(t);
  devices::InstP head = cloneChain(t, r.off->Destination(), true, r.devs, false);
  const size_t fx0 = t.instDev ? 1 : 0;
  for (size_t i = 0; i < t.fx.size() && fx0 + i < r.devs.size(); i++)
    if (t.fx[i]) keyWire(r, t, *t.fx[i], *r.devs[fx0 + i]);
  // Envelopes and other gated sources of the copies hear the notes the render plays.
  renderer* rp = &r;
  r.head = head ? mod::modTapFn(head, [rp](bool on, double time) { mod::modNoteDevs(rp->devs, on, time); }) : head;
  r.mods = std::make_shared<mod::modMap>();
  // Bindings: the clip's automation, and the channel's lanes on the song timeline.
  auto bindOf = [&](size_t i, const std::string& k) -> autoBind* {
    if (i >= live.size() || i >= r.devs.size()) return nullptr;
    const bool strip = t.masterDev && live[i] == t.masterDev;
    if (!rendered(k, strip)) return nullptr;
    for (auto& b : r.binds)
      if (b.x == r.devs[i] && b.k == k) return &b;
    r.binds.push_back({r.devs[i], k, {}, {}, 0, false});
    return &r.binds.back();
  };
  for (auto& a : r.c->autos)
    if (a.d >= 0 && song::hasPts(a.pts))
      if (autoBind* b = bindOf(size_t(a.d), a.k)) b->clip = a.pts;
  if (r.song)
    for (auto& l : t.lanes)
      if (!l.over && l.d >= 0 && song::hasPts(l.pts))
        if (autoBind* b = bindOf(size_t(l.d), l.k)) b->lane = l.pts;
  for (auto& d : r.devs)
    if (d->inst && d->inst->settle) d->inst->settle();
  for (auto& v : r.keys)
    for (auto& d : v.devs)
      if (d->inst && d->inst->settle) d->inst->settle();
  r.out = wa::CreateBuffer(2, int(r.total), r.sr);
  r.lat = 0;
  for (auto& d : r.devs)
    if (!(t.masterDev && d->code == t.masterDev->code && d == r.devs.back())) r.lat += std::max(0, audio::devLat(d.get()));
  r.started = true;
}

// The units a modulation pass walks: the channel's copies, then each key voice whose channel is
// still there. Made for each pass, so a key channel deleted between slices is never reached.
std::vector<mod::modGroup> groupsOf(renderer& r, song::Track& t) {
  std::vector<mod::modGroup> g{{&t, &r.devs}};
  for (auto& v : r.keys)
    if (auto k = v.t.lock()) g.push_back({k.get(), &v.devs});
  return g;
}

// Whether a copied device's modulation source has somewhere to go.
bool modulated(const std::vector<mod::modGroup>& groups) {
  for (auto& g : groups)
    for (auto& d : *g.ds)
      if (d && d->inst)
        for (auto& s : mod::modSourcesOf(d->inst.get()))
          if (s && !s->tg.empty()) return true;
  return false;
}

// One modulation pass over the copies at the render time of the block.
void modStep(renderer& r, song::Track& t) {
  if (!r.mods) return;
  const std::vector<mod::modGroup> groups = groupsOf(r, t);
  if (r.modN == 0 && !modulated(groups)) return;
  const double now = double(r.pos) / r.sr;
  const double dt = std::clamp(now - r.modT, 0.0, 0.1);
  r.modT = now;
  r.modN++;
  mod::modRun(*r.mods, r.modN, groups, now, dt);
}

void applyAuto(renderer& r, double secs) {
  const double q = beatAt(r, secs);
  const double cl = r.c->q > 0 ? r.c->q : 4;
  double cq = std::fmod(r.from + q, cl);
  if (cq < 0) cq += cl;
  for (auto& b : r.binds) {
    double v;
    if (!b.clip.empty())
      v = song::valAt(b.clip, cq);
    else if (!b.lane.empty())
      v = song::valAt(b.lane, song::qBar(song::barPosQ(r.bar) + std::min(q, r.ln)));
    else
      continue;
    if (b.set && v == b.last) continue;
    devices::setK(*b.x, b.k, v);
    b.last = v;
    b.set = true;
  }
}

}  // namespace

namespace {

// `ln` below 0: `loops` passes of the clip.
rendererP makeRenderer(song::Track& t, song::ClipP c, int loops, std::optional<double> bar, double from, double ln) {
  auto r = std::make_shared<renderer>();
  r->t = t.shared_from_this();
  r->c = c;
  r->loops = std::max(1, loops);
  r->sr = song::ac ? song::ac->SampleRate : 48000;
  r->bpm = song::safeBpm();
  r->swing = std::isfinite(song::swing) ? std::clamp(song::swing, 0.0, 1.0) : 0;
  if (bar) {
    r->song = true;
    r->bar = std::isfinite(*bar) ? *bar : 0;
  }
  r->spb = 60 / r->bpm;
  r->sd = 0.25 * r->spb;
  // A clip of absurd length renders no more than the longest arrangement could play.
  const double q = c && std::isfinite(c->q) && c->q > 0 ? std::min(c->q, MaxRenderQ) : 4;
  r->ln = ln >= 0 ? (std::isfinite(ln) && ln > 0 ? std::min(ln, MaxRenderQ) : q) : r->loops * q;
  r->from = std::isfinite(from) ? from : 0;
  r->total = int64_t(std::ceil(r->sr * (r->ln * r->spb + 3)));
  // A block shorter than half a sixteenth still plays the step at its start.
  r->steps = ln >= 0 ? std::max<int64_t>(1, int64_t(std::round(4 * r->ln))) : r->loops * int64_t(std::round(4 * q));
  r->off = wa::NewOffline(2, r->total, r->sr);
  for (size_t i = 0; i < t.slots.size(); i++)
    if (t.slots[i] == c) {
      r->slot = int(i);
      break;
    }
  return r;
}

}  // namespace

rendererP newRenderer(song::Track& t, song::ClipP c, int loops, std::optional<double> bar) {
  return makeRenderer(t, c, loops, bar, 0, -1);
}

bool keyRendered(const song::Track& t) {
  bool in = false;
  for (auto& x : song::tracks)
    if (x.get() == &t) in = true;
  if (!in || !t.inst || !t.instDev || t.dev == "ru-1" || t.dev.empty() || t.audio || t.dev == "audio") return false;
  if (t.id != 0)
    for (auto& x : song::tracks)
      if (x && x->dev == "out" && x->outSrc == t.id) return false;
  return true;
}

rendererP newBlockRenderer(song::Track& t, song::ClipP c, double bar, double off, double ln) {
  rendererP r = makeRenderer(t, c, 1, bar, off, ln);
  r->place = true;
  if (!song::tempoLane()) return r;
  const double q0 = song::barPosQ(r->bar);
  double sum = 0;
  r->mapAt.reserve(size_t(r->steps) + 1);
  r->mapSpb.reserve(size_t(r->steps));
  for (int64_t j = 0; j < r->steps; j++) {
    double b = song::tempoAt(song::qBar(q0 + double(j) / 4));
    if (!std::isfinite(b) || b <= 0) b = r->bpm;
    r->mapAt.push_back(sum);
    r->mapSpb.push_back(60 / b);
    sum += 15 / b;
  }
  r->mapAt.push_back(sum);
  r->total = int64_t(std::ceil(r->sr * (sum + 3)));
  r->off = wa::NewOffline(2, r->total, r->sr);
  return r;
}

double beatAt(const renderer& r, double secs) {
  const auto& at = r.mapAt;
  if (at.size() < 2) return secs / r.spb;
  if (secs < at[0]) return 0;
  auto it = std::upper_bound(at.begin(), at.end(), secs);
  if (it == at.end()) return 0.25 * double(at.size() - 1) + (secs - at.back()) / r.spb;
  const size_t i = size_t(it - at.begin()) - 1;
  return 0.25 * (double(i) + (secs - at[i]) / (at[i + 1] - at[i]));
}

bool stillOpening(const renderer& r) {
  if (!hooks.opening) return false;
  for (auto& d : r.devs)
    if (d && d->inst && hooks.opening(d->inst.get())) return true;
  for (auto& v : r.keys)
    for (auto& d : v.devs)
      if (d && d->inst && hooks.opening(d->inst.get())) return true;
  return false;
}

bool run(renderer& r, double budgetMs) {
  if (r.done) return true;
  auto tp = r.t.lock();
  if (!tp || !r.c) throw std::runtime_error("the channel is gone");
  const double began = wallMs();
  slice s(r);
  if (!r.started) {
    start(r, *tp);
    r.opening = stillOpening(r);
  }
  if (r.opening) {
    if (stillOpening(r)) return false;
    dispose(r);
    r.opening = false;
    start(r, *tp);
  }
  const double q = r.c->q > 0 ? std::min(r.c->q, MaxRenderQ) : 4;
  const double qpb = 4.0 * song::songNum / std::max(1, song::songDen);
  const int spBar = std::max(1, int(std::floor(16.0 * song::songNum / std::max(1, song::songDen))));
  (void)qpb;
  // Modulated copies are written every 256 frames, as the live pass follows them.
  const int block = modulated(groupsOf(r, *tp)) ? 256 : Block;
  while (r.pos < r.total) {
    const int64_t to = std::min(r.total, r.pos + block);
    ui::fixedNow = double(r.pos) / r.sr * 1000;
    applyAuto(r, double(r.pos) / r.sr);
    modStep(r, *tp);
    for (auto& d : r.devs)
      if (d->inst && d->inst->settle) d->inst->settle();
    for (auto& v : r.keys)
      for (auto& d : v.devs)
        if (d->inst && d->inst->settle) d->inst->settle();
    ui::runTimers();
    std::vector<std::function<void()>> due;
    ui::swapRafs(due);
    for (auto& fn : due) ui::safely(fn);
    while (r.si < r.steps) {
      const bool mapped = size_t(r.si) < r.mapSpb.size();
      const double ts = mapped ? r.mapAt[size_t(r.si)] : r.sd * double(r.si);
      if (ts >= double(to) / r.sr + 0.1) break;
      double cp = std::fmod(r.from + double(r.si) / 4, q);
      song::stepInBar = int(r.si % spBar);
      song::globalStep = r.si;
      const double spq = mapped ? r.mapSpb[size_t(r.si)] : r.spb;
      const double swingSecs = spq * 0.33 * r.swing * 0.25;
      song::playStepNotes(r.head, *r.c, r.si % 2 == 1, cp, ts, spq, swingSecs);
      for (auto& v : r.keys) {
        auto k = v.t.lock();
        song::ClipP kc;
        double kp = 0;
        if (k && v.head && keyClip(r, *k, r.si, kc, kp))
          song::playStepNotes(v.head, *kc, r.si % 2 == 1, kp, ts, spq, swingSecs);
      }
      r.si++;
    }
    r.off->RenderRange(*r.out, r.pos, to);
    r.pos = to;
    if (r.pos < r.total && wallMs() - began > budgetMs) return false;
  }
  dispose(r);
  if (r.lat > 0)
    for (auto& ch : r.out->Ch) {
      const size_t n = ch.size(), L = size_t(r.lat);
      if (n <= L) {
        std::fill(ch.begin(), ch.end(), 0.0f);
        continue;
      }
      std::move(ch.begin() + long(L), ch.end(), ch.begin());
      std::fill(ch.end() - long(L), ch.end(), 0.0f);
    }
  r.done = true;
  return true;
}

void drop(renderer& r) {
  if (!r.started || r.done || r.devs.empty()) return;
  slice s(r);
  dispose(r);
  r.done = true;
}

}  // namespace record
