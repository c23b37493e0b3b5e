// The three-curtain synth device: the painted and shown curtains, the four controls, the panel's
// frame step (its clock and the shown morph), randomize, notes and saved settings.
// Main thread only; the processor is reached through the context's Send.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/random.h"
#include "builtin/additive/curtain_synth.h"
#include "devices/helpers.h"
#include "devices/made.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace additive {

namespace {


curtain randomCurtain(int k) {
  const double lo[4] = {2, 12, 24, 0}, hi[4] = {16, 30, 46, 47};
  int n = int(std::floor(3 * base::rnd())) + 1;
  std::vector<std::array<double, 3>> b;
  for (int i = 0; i < n; i++) {
    double c = lo[k] + base::rnd() * (hi[k] - lo[k]);
    double s = 1.5 + 4.5 * base::rnd();
    double h = 0.5 + 0.5 * base::rnd();
    b.push_back({c, h, s});
  }
  return xoBumps(b);
}

bool finiteNum(const base::Value& v, double& out) {
  if (auto* d = v.num()) out = *d;
  else if (auto* i = v.integer()) out = double(*i);
  else return false;
  return std::isfinite(out);
}

}  // namespace

curtain xoBumps(const std::vector<std::array<double, 3>>& bumps) {
  curtain c{};
  for (int j = 0; j < 48; j++) {
    double s = 0.04;
    for (auto& b : bumps) {
      double d = std::fabs(j - b[0]);
      d = std::min(d, 48 - d);
      s += b[1] * std::exp(-d * d / (2 * b[2] * b[2]));
    }
    c[size_t(j)] = float(std::clamp(s, 0.0, 1.0));
  }
  return c;
}

std::string xoCtlText(int i, double v) {
  std::string pct = std::to_string(int64_t(std::floor(100 * v + 0.5))) + "%";
  if (i == 0) return "drift " + pct;
  if (i == 1) return "shimmer " + pct;
  if (i == 2) return "swell " + devices::secsText(0.02 * std::pow(100.0, v));
  return "space " + pct;
}

std::shared_ptr<xo3Dev> xo3Of(const devices::Inst& in) {
  return devices::madeOf<xo3Dev>().of(in);
}

void xo3Dev::msg(const xoMsg& m) {
  if (tap) tap(m);
  if (!ac || !proc) return;
  wa::Context* c = ac.get();
  std::shared_ptr<xoProc> pr = proc;
  auto box = std::make_shared<xoMsg>(m);
  ac->Send([c, pr, box] { pr->send(c->CurrentTime(), *box); });
}

void xo3Dev::sendP() {
  xoMsg m;
  m.t = xoKind::p;
  m.ta = 0.02 * std::pow(100.0, ctl[2]);
  m.tr = 0.4 + 2 * m.ta;
  m.space = ctl[3];
  msg(m);
}

void xo3Dev::sendEnv(bool glide) {
  xoMsg m;
  m.t = xoKind::src;
  m.e = src;
  m.ratio = {1, 1, farRatio};
  m.lvl = {1, 0.8, ctl[1]};
  m.drift = ctl[0];
  m.glide = glide;
  msg(m);
}

void xo3Dev::computeShown() { xoDrifted(seen, q, sClk, shown); }

void xo3Dev::setCtl(int i, double v) {
  if (!std::isfinite(v)) return;
  ctl[size_t(i)] = std::clamp(std::floor(100 * v + 0.5) / 100, 0.0, 1.0);
  if (size_t(i) < labels.size()) labels[size_t(i)]->S = xoCtlText(i, ctl[size_t(i)]);
  sendP();
  // The drift and the shimmer travel with the curtains.
  if (i <= 1) sendEnv();
}

// The panel's frame step: its own clock (stars, the bands' waver), the smoothed activity, the
// shown morph and the drift. What sounds moves in the processor, which mails its drift and clock
// back; nothing here is sent. Over silence the stage lives on as well (a fault mended: a silent
// synth's stage stood still, its stars and bands frozen): once the processor's mail has stopped,
// as it does when the output rests after a silence, the drift and the ripple run on the panel's
// clock at the processor's rate, and the next mail sets them back on the processor's.
void xo3Dev::step(double nowMs) {
  double dt = std::min(0.05, (nowMs - lastFrame) / 1000);
  if (!(dt >= 0)) dt = 0;
  lastFrame = nowMs;
  if (mailed) {
    q = mq, sClk = mClk;
    mailed = false;
    unmailed = 0;
  } else if ((unmailed += dt) > 0.1) {
    sClk += dt;
    for (size_t i = 0; i < 3; i++) q[i] += 3 * xoSpeeds[i] * ctl[0] * ctl[0] * dt;
  }
  clock += dt;
  smooth += (activity - smooth) * std::min(1.0, 6 * dt);
  if (morphing) {
    double mu = std::clamp((clock - morph.t) / 0.8, 0.0, 1.0), s = (3 - 2 * mu) * mu * mu;
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 48; j++) {
        float a = morph.from[size_t(i)][size_t(j)], b = morph.to[size_t(i)][size_t(j)];
        seen[size_t(i)][size_t(j)] = a + float(s) * (b - a);
      }
    if (mu >= 1) morphing = false;
  }
  if (!morphing) seen = src;
  computeShown();
}

void xo3Dev::randomize() {
  static const int rows[7][3] = {{0, 1, 2}, {0, 0, 1}, {1, 2, 2}, {3, 1, 2}, {0, 2, 3}, {2, 2, 2}, {0, 0, 0}};
  const int* row = rows[std::min(6, int(std::floor(7 * base::rnd())))];
  curtains to{};
  for (int i = 0; i < 3; i++) to[size_t(i)] = randomCurtain(row[i]);
  morph.from = seen;
  morph.to = to;
  morph.t = clock;
  morphing = true;
  const double ratios[5] = {2, 2, 3, 4, 1.5};
  farRatio = ratios[std::min(4, int(std::floor(5 * base::rnd())))];
  // The processor morphs over 0.8 s of what it renders, the panel over 0.8 s of its own frames.
  src = to;
  sendEnv(true);
}

void xo3Dev::light(double n, bool on) {
  double i = n - 48;
  if (keys && i >= 0 && i <= 12 && i == std::floor(i)) keys->dn[size_t(i)] = on;
}

void xo3Dev::noteOn(double n, double v) {
  if (!std::isfinite(n) || std::fabs(n) >= 1000 || !std::isfinite(v) || v < 0 || live.count(n)) return;
  live.insert(n);
  if (ac) ac->Resume();
  xoMsg m;
  m.t = xoKind::on;
  m.n = n;
  m.v = std::min(v, 1.0);
  msg(m);
  light(n, true);
}

void xo3Dev::noteOff(double n) {
  if (!std::isfinite(n) || !live.count(n)) return;
  live.erase(n);
  xoMsg m;
  m.t = xoKind::off;
  m.n = n;
  msg(m);
  light(n, false);
}

void xo3Dev::trigger(double n, double v, double t, double d) {
  if (!std::isfinite(n) || std::fabs(n) >= 1000 || !std::isfinite(v) || v < 0 || !std::isfinite(t) ||
      !std::isfinite(d))
    return;
  double now = ac ? ac->CurrentTime() : 0;
  double at = std::max(t, now);
  int64_t id = ++ids;
  xoMsg a;
  a.t = xoKind::on;
  a.at = at;
  a.n = n;
  a.v = std::min(v, 1.0);
  a.id = id;
  msg(a);
  xoMsg b;
  b.t = xoKind::off;
  b.at = at + d;
  b.n = n;
  b.id = id;
  msg(b);
  std::weak_ptr<xo3Dev> w = self;
  ui::kitAt(now, [w, n] {
    if (auto x = w.lock()) {
      x->lit.insert(n);
      x->light(n, true);
    }
  }, t);
  ui::kitAt(now, [w, n] {
    if (auto x = w.lock()) {
      x->lit.erase(n);
      if (!x->live.count(n)) x->light(n, false);
    }
  }, t + d);
}

base::ObjP xo3Dev::getParams() const {
  auto o = base::newObj();
  auto c = base::newList();
  for (auto& cu : src) {
    auto l = base::newList();
    for (float v : cu) l->push_back(base::Value(double(v)));
    c->push_back(base::Value(l));
  }
  o->Set("c", base::Value(c));
  o->Set("farRatio", farRatio);
  auto p = base::newList();
  for (double v : ctl) p->push_back(base::Value(v));
  o->Set("p", base::Value(p));
  return o;
}

base::ObjP xo3Dev::defaults() const {
  auto o = base::newObj();
  auto c = base::newList();
  for (auto& cu : defs) {
    auto l = base::newList();
    for (float v : cu) l->push_back(base::Value(double(v)));
    c->push_back(base::Value(l));
  }
  o->Set("c", base::Value(c));
  o->Set("farRatio", 2.0);
  auto p = base::newList();
  for (double v : {0.5, 0.5, 0.55, 0.5}) p->push_back(base::Value(v));
  o->Set("p", base::Value(p));
  return o;
}

void xo3Dev::setParams(const base::Obj& s) {
  if (const base::Value* c = s.find("c"); c && c->list() && c->list()->size() == 3) {
    const base::List& l = *c->list();
    for (size_t i = 0; i < 3; i++) {
      curtain cu{};
      if (const base::List* e = l[i].list())
        for (size_t j = 0; j < 48 && j < e->size(); j++) {
          double x = 0;
          // Levels stay as saved: the table build normalises whatever it gets. Only a number past
          // a float's range is held at its edge, where converting it would be undefined.
          constexpr double big = std::numeric_limits<float>::max();
          if (finiteNum((*e)[j], x)) cu[j] = float(std::clamp(x, -big, big));
        }
      src[i] = cu;
    }
    morphing = false;
    seen = src;
  }
  if (const base::Value* f = s.find("farRatio")) {
    double x = 0;
    // Any ratio is taken: one at or below 0, or past the table's highest harmonic, makes a
    // silent layer, and the processor keeps its readers' phases within the table either way.
    if (finiteNum(*f, x)) farRatio = x;
  }
  if (const base::Value* p = s.find("p"); p && p->list()) {
    const base::List& l = *p->list();
    for (size_t i = 0; i < 4 && i < l.size(); i++) {
      double x = 0;
      if (finiteNum(l[i], x)) setCtl(int(i), x);
    }
  }
  computeShown();
  sendEnv();
}

devices::InstP xo3Create(devices::Host& h) {
  auto D = std::make_shared<xo3Dev>();
  xo3Dev* d = D.get();
  d->self = D;
  d->ac = h.ac;
  d->scaleF = h.scale;
  d->sh = devices::newInstShell(h, "xo-3", {"", "", "", ""}, {0, 0, 0, 0}, {}, {});
  d->sh->base = 48;
  d->sh->rnd->Title = "randomize: three new curtains";
  d->labels = d->sh->vals;
  for (auto& l : d->labels) l->Align = "left";
  d->keys = d->sh->keys;
  d->stage = d->sh->stage;
  d->cv = d->sh->cv;
  d->stage->Cursor = "crosshair";
  d->defs = {xoBumps({{9, 1, 6}, {27, 0.45, 3}}), xoBumps({{20, 0.8, 4}, {34, 0.6, 3}}), xoBumps({{37, 0.9, 5}})};
  d->src = d->seen = d->defs;
  d->lastFrame = ui::now();
  for (int i = 0; i < 3; i++) d->looks[size_t(i)].speed = xoSpeeds[size_t(i)];
  if (d->ac) {
    wa::Context& ac = *d->ac;
    d->proc = std::make_shared<xoProc>(ac.SampleRate, uint64_t(base::rndInt(int64_t(1) << 62)));
    d->node = ac.CreateProcessor(d->proc, 0, {2});
    std::weak_ptr<xo3Dev> W = D;
    d->proc->mail.Init(*d->node, [W](const xoSeen& v) {
      if (auto x = W.lock()) {
        x->activity = v.act;
        x->mClk = v.clk;
        x->mq = v.q;
        x->mailed = true;
      }
    });
    if (h.out) d->node->Connect(h.out);
  }
  const double defsP[4] = {0.5, 0.5, 0.55, 0.5};
  for (int i = 0; i < 4; i++) {
    ui::bindDrag(*d->labels[size_t(i)], d->scaleF, [d, i] { return d->ctl[size_t(i)]; },
                 [d, i](double v) { d->setCtl(i, v); }, defsP[i], 0.04);
    d->setCtl(i, defsP[i]);
  }
  d->computeShown();
  d->sendEnv();
  d->buildPanel(h);

  devices::InstP in = d->sh->inst();
  in->notes = std::make_shared<devices::NoteRange>(devices::NoteRange{24, 96, {}});
  in->trigger = [d](double n, double v, double t, double dur) { d->trigger(n, v, t, dur); };
  in->fresh = [d](uint64_t seed) {
    if (d->proc) d->proc->fresh(seed);
  };
  in->noteOn = [d](double n, double v) { d->noteOn(n, v); };
  in->noteOff = [d](double n) { d->noteOff(n); };
  in->panic = [d] {
    xoMsg m;
    m.t = xoKind::panic;
    d->msg(m);
    // A lost note-off is what a panic answers: the held keys are forgotten and go dark, so
    // their next press plays again.
    for (double n : d->live) d->light(n, false);
    d->live.clear();
  };
  in->bend = [d](double semi) {
    if (!std::isfinite(semi)) return;
    xoMsg m;
    m.t = xoKind::bend;
    m.n = semi;
    d->msg(m);
  };
  in->getParams = [d] { return d->getParams(); };
  in->setParams = [d](const base::Obj& s) { d->setParams(s); };
  in->defaults = [d] { return d->defaults(); };
  in->settle = [d] {
    d->computeShown();
    d->sendEnv();
  };
  in->draw = [] {};
  in->dispose = [D] { D->morphing = false; };
  devices::madeOf<xo3Dev>().add(in.get(), D);
  if (h.preset && !h.preset->kv.empty()) d->setParams(*h.preset);
  return in;
}

}  // namespace additive
