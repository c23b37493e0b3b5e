// "xw-1" (limiter): a push gain into a ceiling, with a look-ahead gain ring so the gain ramps
// down before each peak instead of clipping it.
#include <algorithm>
#include <numeric>

#include "builtin/dynamics/dynamics.h"

namespace dyn {

// The rings start as silence at full gain: gb holds LA ones and sum holds their total, LA. Process
// relies on sum staying the total of gb, so code that changes one must change the other.
xwProc::xwProc(double rate) : LA(xwLA(rate)), sr(rate) {
  dl[0].assign(LA, 0.f);
  dl[1].assign(LA, 0.f);
  gb.assign(LA, 1.f);
  sum = LA;
}

// The held gain g follows the wanted gain d, and the mean of the last LA values of g is applied to
// the sample that entered LA frames ago. With LA at 4 and a peak at twice the ceiling, g falls to
// 0.5 and k runs 0.875, 0.75, 0.625, 0.5; on the next frame the peak leaves, at 0.5.
void xwProc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  // A silent input still moves the delay line: a peak that entered it must come out on time,
  // not when the next sound arrives.
  static const float zeros[wa::Quantum] = {};
  const wa::Port* ip = in.empty() ? nullptr : &in[0];
  const wa::Port& o = out[0];
  const float* L = ip && ip->n > 0 ? (*ip)[0] : zeros;
  const float* R = ip && ip->n > 1 ? (*ip)[1] : L;
  // One-pole release with an 80 ms time constant: after 80 ms the gain has come about 63% of the
  // way back.
  double r = 1 - std::exp(-1 / (0.08 * sr));
  double pg = on ? push : 1;
  for (int i = 0; i < wa::Quantum; i++) {
    double a = pg * L[i], b = pg * R[i];
    double m = std::max(std::abs(a), std::abs(b));
    // Both channels share one gain, set by the louder, so the stereo balance holds under limiting.
    // With on false d is 1, and a reduction still in g fades through the hold and release instead
    // of jumping.
    double d = (on && m > ceil) ? ceil / m : 1;
    // The hold keeps g down for LA frames, until the peak that set it has left the delay line. A
    // release that began sooner would lift the mean while the peak is still inside. An equal peak
    // renews the hold too.
    if (d <= g) {
      g = d;
      hold = LA;
    } else if (hold > 0) {
      hold--;
    } else {
      g += r * (d - g);
    }
    // The old gain leaves the total as the new one enters, so the mean costs one step a frame
    // whatever LA is.
    sum += g - gb[w];
    gb[w] = float(g);
    double k = std::min(1.0, sum / LA);
    // Slot w still holds the frame written LA frames ago. It must be read before the new frame
    // overwrites it, or the delay would be lost.
    double dlL = dl[0][w], dlR = dl[1][w];
    dl[0][w] = float(a);
    dl[1][w] = float(b);
    w = (w + 1) % LA;
    double lo = dlL * k, ro = dlR * k;
    // The mean already brings peaks to the ceiling; the clamp catches what rounding leaves over.
    // It is skipped when off, so bypassed sound above the ceiling passes whole.
    if (on) {
      lo = std::clamp(lo, -ceil, ceil);
      ro = std::clamp(ro, -ceil, ceil);
    }
    if (o.n > 0) o[0][i] = float(lo);
    if (o.n > 1) o[1][i] = float(ro);
    pin = std::max(pin, m);
    pout = std::max(pout, std::max(std::abs(lo), std::abs(ro)));
    gr = std::min(gr, k);
  }
  n += wa::Quantum;
  // Peaks and the lowest gain gather over at least 1024 frames before they are posted. The total
  // is counted afresh at the same time, because gb stores floats while sum adds doubles and the
  // difference would pile up.
  if (n >= 1024) {
    n = 0;
    mail.Put({pin, pout, gr});
    pin = pout = 0;
    gr = 1;
    sum = std::accumulate(gb.begin(), gb.end(), 0.0);
  }
}

}  // namespace dyn

// ---- the device ----

#include "builtin/dynamics/fx.h"
#include "builtin/dynamics/kinds.h"
#include "ui/kit.h"
#include "ui/widgets.h"

namespace dyn {

namespace {

struct xw1Dev {
  wa::ContextP ac;
  std::vector<devices::Param> ps;  // push, ceiling
  bool bypass = false;
  wa::GainP in, out;
  wa::ProcessorP node;
  std::shared_ptr<xwProc> proc;
  std::array<double, 170> hist{};
  int hw = 0;
  double gr = 1, grShown = 1;
  std::function<double()> scale;
  // the panel
  ui::DevP dev;
  ui::BtnP byp;
  ui::ElP box, cv;
  ui::Surface sf;
  bool hover = false;
  struct {
    double y = 0, v = 0;
    bool line = false, on = false;
  } d0;

  // The tile's 0..1 covers -12 to 0 dB: 0.95 gives -0.6 dB, or about 0.933 linear.
  double ceilLin() const { return std::pow(10.0, (12 * ps[1].V - 12) / 20); }
  // The ceiling line's y on a canvas H tall, and whether a pointer at y grabs the plate.
  static double lineY(double H, double c) { return H - 14 - (H - 74) * c - 26; }
  // The plate is painted in the 6 pixels above the line, so its middle is at the line minus 3. The
  // "ceiling" zone in build spans the same 24 pixels and has to move with this test.
  bool onPlate(double y) const { return std::abs(y - lineY(sf.h, ceilLin()) + 3) < 12; }
  void setTile(size_t i, double v) {
    ps[i].V = clampUnit(v);
    handOver();
  }
  void down(ui::Ev& e) {
    if (e.Button != 0) return;
    e.Stop();
    box->SetCapture();
    ui::pt l = cv->Local(e);
    d0.y = e.Y, d0.v = ps[0].V, d0.line = onPlate(l.y), d0.on = true;
  }
  void move(ui::Ev& e) {
    ui::pt l = cv->Local(e);
    hover = onPlate(l.y);
    if (!d0.on) return;
    if (d0.line) {
      // This is lineY solved for the level, with the plate's middle under the pointer. The floor
      // of 0.01 keeps the logarithm defined when the pointer goes below the zero level; setTile
      // then clamps the tile to 0.
      double u = sf.h - 74;
      setTile(1, (12 + xwDbOf(std::max(0.01, (sf.h - 14 - 26 - l.y - 3) / u))) / 12);
    } else {
      // The drag is measured from the press, and 200 pixels at scale 1 cover the whole push range.
      // A scale of 0 or less counts as 1, so the division stays defined.
      double k = scale ? scale() : 1;
      setTile(0, d0.v - (e.Y - d0.y) / (200 * (k > 0 ? k : 1)));
    }
  }
  void key(ui::Ev& e) {
    double st = e.Shift ? 0.002 : 0.02;
    if (e.Key == "ArrowUp") setTile(0, ps[0].V + st);
    else if (e.Key == "ArrowDown") setTile(0, ps[0].V - st);
    else if (e.Key == "ArrowRight") setTile(1, ps[1].V + st);
    else if (e.Key == "ArrowLeft") setTile(1, ps[1].V - st);
    else return;
    e.Prevent();
  }
  void paint(ui::Ctx& c0) {
    ui::Ctx& c = sf.begin(c0);
    double W = sf.w, H = sf.h;
    if (W <= 0) return;
    const auto& pal = ui::pal;
    double cl = ceilLin(), y0 = H - 14, u = H - 74, cy = lineY(H, cl);
    c.FillStyle = bypass ? pal[9] : pal[1];
    c.FillRect(24, cy - 6, W - 48, hover || (d0.on && d0.line) ? 7 : 6);
    for (int i = 0; i < 34; i++) {
      // The slot hw is both the next to be written and the oldest, so the bars run from oldest at
      // the left to newest at the right: bar 0 reads hw and bar 33 reads hw + 169, wrapped.
      double v = hist[size_t((hw + int(std::floor(i / 33.0 * 169))) % 170)];
      double shown = std::min(v, bypass ? 1.15 : cl);
      double x = 46 + i * (W - 92) / 33, top = y0 - u * shown;
      c.FillStyle = bypass ? pal[9] : pal[6];
      c.FillRect(x - 6, top, 12, u * shown);
      if (top > cy + 2) {
        std::vector<ui::pt> sp{{x, cy}};
        for (int j = 1; j <= 9; j++) sp.push_back({x + (j % 2 ? 5 : -5), cy + j * (top - cy) / 10});
        sp.push_back({x, top});
        bool over = !bypass && v > cl;
        c.LineWidth = over ? 2 : 1;
        c.strokePoly(sp, false, over ? pal[3] : pal[5]);
      }
    }
    c.FillStyle = pal[8];
    c.FillRect(24, y0, W - 48, 1);
    // The readout drops fast and recovers slowly: from 1 towards 0.5 the first paint shows 0.7,
    // while the way back covers 8% of the gap a paint.
    grShown += (gr - grShown) * (gr < grShown ? 0.6 : 0.08);
    char t[64];
    std::snprintf(t, sizeof t, "push +%.1f db", 18 * ps[0].V);
    ui::kitText(c, t, pal[0], 12, 20);
    std::snprintf(t, sizeof t, "ceiling %.1f db", 12 * ps[1].V - 12);
    ui::kitText(c, t, pal[1], W - 12, 20, "right");
    if (!bypass && grShown < 0.995) {
      std::snprintf(t, sizeof t, "%.1f db", xwDbOf(grShown));
      ui::kitText(c, t, pal[3], W / 2, 20, "center");
    }
  }
  void layout() {
    ui::flexRow(dev->items, 16, 0, 866, 39, 16);
    double bh = dev->body->R.H - 32;
    box->R = {16, 16, 866, bh};
    cv->R = {1, 1, 864, bh - 2};
  }
  void build(devices::Host& h) {
    dev = ui::newDev("xw-1", true);
    ui::Font f{false, ui::uiKit.fontSize, 0, false};
    dev->items.push_back(ui::span(dev->bar, "xw-1", f));
    dev->items.push_back(ui::span(dev->bar, "limiter", f, [] { return ui::cLine(); }));
    dev->items.push_back(ui::spacer(dev->bar));
    // The widgets' callbacks hold the device weakly, since it owns those widgets and a shared
    // pointer would make a cycle. self must be set before build runs.
    std::weak_ptr<xw1Dev> w = std::static_pointer_cast<xw1Dev>(self.lock());
    byp = ui::tb(dev->bar, "bypass", f, [w](ui::Btn& b) {
      if (auto s = w.lock()) s->bypass = !s->bypass, b.On = s->bypass, s->handOver();
    });
    byp->Glyph = ui::gPower;
    byp->Title = "bypass";
    dev->items.push_back(byp);
    box = ui::mkBox(dev->body, "box sky");
    box->Cursor = "ns-resize";
    box->Tab = true;
    cv = ui::mkCanvas(box);
    cv->None = true;
    sf.el = cv;
    cv->Paint = [w](ui::Ctx& c, ui::El&) {
      if (auto s = w.lock()) s->paint(c);
    };
    auto on = [&](const char* name, std::function<void(xw1Dev&, ui::Ev&)> fn) {
      box->On.at(name).push_back([w, fn](ui::Ev& e) {
        if (auto s = w.lock()) fn(*s, e);
      });
    };
    on("pointerdown", [](xw1Dev& s, ui::Ev& e) { s.down(e); });
    on("pointermove", [](xw1Dev& s, ui::Ev& e) { s.move(e); });
    on("pointerup", [](xw1Dev& s, ui::Ev&) { s.d0.on = false; });
    on("pointercancel", [](xw1Dev& s, ui::Ev&) { s.d0.on = false; });
    on("pointerleave", [](xw1Dev& s, ui::Ev&) {
      if (!s.d0.on) s.hover = false;
    });
    on("wheel", [](xw1Dev& s, ui::Ev& e) {
      e.Prevent();
      s.setTile(0, s.ps[0].V - e.Fine);
    });
    on("dblclick", [](xw1Dev& s, ui::Ev&) {
      s.ps[0].V = s.ps[0].Def, s.ps[1].V = s.ps[1].Def;
      s.handOver();
    });
    on("keydown", [](xw1Dev& s, ui::Ev& e) { s.key(e); });
    ui::El* be = box.get();
    h.zones.push_back({be, "push", [be] { return ui::Rect{0, 0, be->R.W, be->R.H}; }});
    h.zones.push_back({be, "ceiling", [w, be] {
                         auto s = w.lock();
                         double H = s ? s->sf.h : be->R.H - 2;
                         double y = lineY(H, s ? s->ceilLin() : 1);
                         return ui::Rect{0, y - 15, be->R.W, 24};
                       }});
  }
  std::weak_ptr<xw1Dev> self;

  base::ObjP params() const {
    auto o = base::newObj();
    for (auto& p : ps) o->Set(p.Name, p.V);
    o->Set("bypass", bypass);
    return o;
  }
  void set(const base::Obj& s) {
    for (auto& p : ps)
      if (unitAt(s, p.Name, p.V)) handOver();
    if (auto [b, ok] = s.Bool("bypass"); ok) bypass = byp->On = b, handOver();
  }

  // The message carries plain copies and its own reference to the processor, so it reads nothing
  // from the panel when it runs. A push tile of 0.25 becomes 4.5 dB, a gain of about 1.68.
  void handOver() {
    double push = std::pow(10.0, 18 * ps[0].V / 20), ceil = std::pow(10.0, (12 * ps[1].V - 12) / 20);
    bool on = !bypass;
    auto p = proc;
    ac->Send([p, push, ceil, on] {
      p->push = push;
      p->ceil = ceil;
      p->on = on;
    });
  }
};

}  // namespace

devices::InstP xw1Create(devices::Host& h) {
  // Order matters here: self before build, the parameters before handOver, and the node before the
  // mailbox that is tied to it.
  auto d = std::make_shared<xw1Dev>();
  d->self = d;
  d->ac = h.ac;
  d->scale = h.scale;
  d->ps = {mkParam("push", 0.25), mkParam("ceiling", 0.95)};
  loadParams(h, d->ps);
  auto& ac = *h.ac;
  d->in = ac.CreateGain();
  d->out = ac.CreateGain();
  d->proc = std::make_shared<xwProc>(ac.SampleRate);
  d->node = ac.CreateProcessor(d->proc, 1, {2});
  std::weak_ptr<xw1Dev> wd = d;
  d->proc->mail.Init(*d->node, [wd](const xwMeter& m) {
    auto s = wd.lock();
    if (!s) return;
    s->hist[size_t(s->hw)] = m[0];
    s->hw = (s->hw + 1) % 170;
    s->gr = m[2];
  });
  d->in->Connect(d->node);
  d->node->Connect(d->out);
  d->handOver();
  d->build(h);

  auto in = kitInst(d);
  in->defaults = [d] {
    auto o = base::newObj();
    for (auto& p : d->ps) o->Set(p.Name, p.Def);
    o->Set("bypass", false);
    return o;
  };
  int la = d->proc->LA;
  in->latency = [la] { return la; };
  in->fresh = [p = d->proc](uint64_t) { p->fresh(); };
  return in;
}

}  // namespace dyn
