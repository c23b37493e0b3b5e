// The lumen device "xm-2": the pass-through gain with its analyser, the panel (bar values, auto,
// stage gestures), saved settings, named looks, randomize, the auto cycle and the picture step.
#include "builtin/visual/lumen.h"

#include <algorithm>
#include <cmath>

#include "devices/devices.h"
#include "devices/frames.h"
#include "devices/keys.h"
#include "devices/made.h"
#include "devices/shell.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "wa/analyser.h"

namespace visual {

namespace {

const char* const kTips[4] = {"react: how hard the picture jumps to the music",
                              "motion: how fast everything moves",
                              "trail: how long old frames stay before they fade",
                              "warp: how strongly the picture bends and flows. drag the picture up or down too"};
const double kWidths[4] = {72, 80, 72, 64};
const char* const kNames[4] = {"react", "motion", "trail", "warp"};

}  // namespace

std::shared_ptr<xm2Dev> xm2Of(const devices::Inst& in) { return devices::madeOf<xm2Dev>().of(in); }

std::string xm2Dev::valText(const devices::Param& p) {
  double v = std::floor(100 * p.V + 0.5);
  if (!std::isfinite(v)) v = 0;
  // The clamp comes before the cast because converting a double outside int64's range is
  // undefined.
  return p.Name + " " + std::to_string(int64_t(std::clamp(v, -1e9, 1e9)));
}

void xm2Dev::labels() {
  // An empty slot is skipped, so the values can be changed before the panel's labels exist.
  for (size_t i = 0; i < 4; i++)
    if (vals[i]) vals[i]->S = valText(ps[i]);
}

void xm2Dev::setOne(size_t i, double v) {
  // NaN has to be refused here, since std::clamp would hand it through. Infinities are fine and
  // end at 0 or 1.
  if (i >= ps.size() || std::isnan(v)) return;
  ps[i].V = std::clamp(v, 0.0, 1.0);
  labels();
}

void xm2Dev::applyNamed(size_t i) {
  const auto& P = xm2Patches();
  // An index past the table changes nothing, so the values, look and name stay a matching set.
  if (i >= P.size()) return;
  for (size_t k = 0; k < 4; k++) ps[k].V = P[i].p[k];
  look = P[i].v;  // a copy into the device's own storage
  name = P[i].name;
  labels();
}

void xm2Dev::randomize() {
  // The draws run in a fixed order: the look, the four panel values, then the name. Reordering
  // them gives other results from the same number source.
  xm2GenomeInto(look, rnd);
  for (size_t k = 0; k < 4; k++) {
    double r = rnd.U();
    // Maps a draw onto the knob's own range: for react, 0.4 to 0.85, a draw of 0.5 gives 0.625.
    ps[k].V = xm2Ranges[k][0] + (xm2Ranges[k][1] - xm2Ranges[k][0]) * r;
  }
  // The 16 must equal the size of xm2Words. The number runs from 10 to 99, so it has two digits.
  name = xm2Words[size_t(rnd.below(16))] + " " + std::to_string(10 + rnd.below(90));
  labels();
}

void xm2Dev::autoBeat() {
  if (!autoOn) return;
  // The 32nd counted beat makes the change. Switching auto off doesn't clear the count: off after
  // 20 beats and on again, the next change comes 12 beats later.
  if (++autoN < 32) return;
  autoN = 0;
  if (rnd.U() < 0.5)
    applyNamed(size_t(rnd.below(int64_t(xm2Patches().size()))));
  else
    randomize();
}

void xm2Dev::setAuto(bool on) {
  // The flag and the button's lit state are set together here, so the click handler and set() both
  // go through this method.
  autoOn = on;
  if (autoB) autoB->On = on;
}

// Writes the same keys that set() reads back. A key added to one needs its partner in the other,
// and in defaults().
base::ObjP xm2Dev::params() const {
  auto o = base::newObj();
  for (const auto& p : ps) o->kv.push_back({p.Name, p.V});
  o->kv.push_back({"patch", name});
  o->kv.push_back({"look", look.obj()});
  o->kv.push_back({"auto", autoOn});
  return o;
}

base::ObjP xm2Dev::defaults() const {
  // The first named look is also where xm2Create takes each parameter's Def, so values, name and
  // look describe one and the same patch.
  const auto& first = xm2Patches()[0];
  auto o = base::newObj();
  for (const auto& p : ps) o->kv.push_back({p.Name, p.Def});
  o->kv.push_back({"patch", first.name});
  o->kv.push_back({"look", first.v.obj()});
  o->kv.push_back({"auto", false});
  return o;
}

// Every key is optional. A missing key, a value of the wrong type or a NaN leaves the current
// setting alone, so a partial object changes just what it names.
void xm2Dev::set(const base::Obj& s) {
  for (auto& p : ps)
    if (const auto* v = s.find(p.Name))
      if (const double* d = v->num())
        if (!std::isnan(*d)) p.V = std::clamp(*d, 0.0, 1.0);
  // The current look serves as the base, so fields the saved look lacks keep their present values.
  if (const auto* v = s.find("look"))
    if (const auto* o = v->obj()) look = xm2LookFrom(*o, look);
  if (const auto* v = s.find("patch"))
    if (const auto* t = v->str()) name = t->substr(0, 256);
  // Goes through setAuto so that the button follows the restored state.
  if (const auto* v = s.find("auto"))
    if (const bool* b = v->boolean()) setAuto(*b);
  labels();
}

void xm2Dev::layout() {
  ui::flexRow(dev->items, 16, 0, 866, 39, 16);
  const double bh = dev->body->R.H;
  stage->R = {16, 16, 866, bh - 32};
  // The canvas sits one unit inside the stage on every side. A body 200 high gives a stage of 168
  // and a canvas of 166, and the max keeps a very low body from giving a negative size.
  canvas->R = {1, 1, std::max(0.0, 866 - 2.0), std::max(0.0, bh - 32 - 2)};
}

// ---- the picture step ----

bool xm2Dev::frame(double now, int w, int h) {
  // Leaves before the clock or any buffer is touched, so a refused step has no effect on the next
  // one.
  if (!xm2Shaders() || w < 2 || h < 2) return false;
  const size_t bytes = size_t(w) * size_t(h) * 4;
  // A new size throws the feedback history away, because the old bytes are laid out for another
  // row length. Both frames become zero, so idx can stay as it is.
  if (w != pw || h != ph) {
    for (auto& b : fb) b.assign(bytes, 0);
    shown.assign(bytes, 0);
    pw = w, ph = h;
  }
  // A clock pinned back for offline work must not run the picture backwards.
  double dt = last != 0 ? std::clamp(now - last, 0.0, 0.1) : 0;
  if (!std::isfinite(dt)) dt = 0;
  last = now;
  if (an) {
    an->GetFloatFrequencyData(audio.spec);
    an->GetFloatTimeDomainData(audio.wave);
  }
  const double rate = ac ? ac->SampleRate : 48000;
  // autoBeat can replace the look and the panel values, so the speed and the uniforms are worked
  // out after this block and belong to the new look.
  if (xm2Analyze(audio, now, dt, react(), rate)) {
    flash = 1;
    hue += 0.06 * react();
    if (rnd.U() < 0.15) rsign = -rsign;
    autoBeat();
  }
  // Falls by 4 per second, so a beat's flash is gone after a quarter of a second.
  flash = std::max(0.0, flash - 4 * dt);
  // Ranges from 0.3 to 1.9, so the picture keeps moving with motion at 0; 0.5 gives 1.1.
  const double speed = 0.3 + 1.6 * motion();
  time += speed * dt;
  hue += speed * dt * look.hs;
  // The hue only matters modulo whole turns; keep it small so float uniforms keep their bits.
  if (std::fabs(hue) > 1e6) hue = std::fmod(hue, 1.0);

  xm2FbU u;
  u.resX = float(w), u.resY = float(h);
  u.time = float(time);
  u.asp = float(double(w) / h);
  // With a look zoom of 1.02, react 0.6, bass 0.8 and no flash this adds 0.6 * 0.02 * 0.5 = 0.006.
  // The clamp bounds looks whose saved zoom is extreme, but lets NaN through, hence the next line.
  u.zoom = float(std::clamp(look.zoom + react() * 0.02 * (audio.bass - 0.3) + react() * 0.025 * flash, 0.96, 1.09));
  if (std::isnan(u.zoom)) u.zoom = 1;
  u.rot = float((1 + 0.5 * std::sin(0.13 * time)) * look.rot * rsign * speed);
  u.warp = float(2.5 * warp() * (0.6 + 1.5 * audio.treb * react()));
  u.freq = float(look.freq);
  // Trail 0 to 1 becomes 0.9 to 0.995; the default look's 0.7 gives 0.9665.
  u.decay = float(0.9 + 0.095 * trail());
  u.blur = float(look.blur);
  u.hue = float(look.fh * speed);
  u.sym = float(look.sym);
  u.mir = float(look.mir);
  u.fa = float(look.fa), u.fb = float(look.fb);
  u.mixab = float(std::clamp(look.mix + 0.3 * std::sin(0.07 * time), 0.0, 1.0));
  u.inj = float(look.inj);
  u.bass = float(audio.bass), u.treb = float(audio.treb), u.beat = float(audio.beat), u.lvl = float(audio.lvl);
  u.hi = float(hue);
  lastFb = u;

  // src is the frame finished last time and dst the other one. The feedback pass writes dst from
  // src, the shapes go on top of it, and the display pass turns it into shown; the swap at the end
  // makes dst the next step's source.
  const uint8_t* src = fb[size_t(idx)].data();
  uint8_t* dst = fb[size_t(1 - idx)].data();
  xm2Feedback(src, dst, w, h, u);

  batch.target(dst, w, h);
  const double aspect = double(w) / h;
  // Each further seed is a quarter turn on in hue: three seeds use hue, hue + 0.25 and hue + 0.5.
  // Later ones are drawn after earlier ones.
  for (size_t i = 0; i < look.seeds.size(); i++)
    shapes.draw(batch, look.seeds[i], hue + 0.25 * double(i), time, dt, aspect, look, audio, react(), rnd);

  xm2DispU d;
  d.resX = float(w), d.resY = float(h);
  d.mode = float(look.show);
  d.ph = float(hue);
  d.beat = float(audio.beat);
  const xm2Pal* pal = xm2PalFind(look.pal);
  // "rain" is in the palette table, so the fallback can be dereferenced without a test.
  d.pal = pal ? *pal : *xm2PalFind("rain");
  lastDisp = d;
  xm2Display(dst, shown.data(), w, h, d);
  idx = 1 - idx;
  frames++;
  return true;
}

void xm2Dev::paint(ui::Ctx& c0) {
  ui::Ctx& c = surf.begin(c0);
  if (surf.w <= 0) return;
  const int w = int(std::round(surf.w * c.k)), h = int(std::round(surf.h * c.k));
  // One request buys one step. A repaint without a request skips this block, so extra paints don't
  // speed the picture up.
  if (due) {
    // moved is cleared before the step, so a step that frame() refuses counts as a still picture.
    due = false;
    moved = false;
    if (frame(ui::now() / 1000, w, h)) {
      const bool fresh = !img || img->width() != w || img->height() != h;
      // shown is compared byte for byte with what was last put on screen; a new image has no
      // pixels yet and must be filled whatever the comparison says.
      moved = fresh || shown != kept;
      if (moved) {
        c.flush();
        c.live = true;
        if (fresh) {
          img = std::make_unique<plat::Image>(w, h);
          // The display pass leaves every pixel opaque: the picture replaces the screen's pixels,
          // so the screen takes it as a copy of them and leaves out the page, the panel and the
          // stage box under it where it changed, instead of drawing them and blending it over.
          img->setKept(true);
        }
        img->writePixels(shown.data());
        kept = shown;
      }
    }
  }
  // Between steps (the page repainted for another reason) the last picture stays.
  if (img && img->width() == w && img->height() == h)
    c.drawImage(*img, std::round(c.tx), std::round(c.ty), {1, 1, 1, 1}, plat::Blend::Copy);
}

// ---- creation ----

devices::InstP xm2Create(devices::Host& h) {
  auto D = std::make_shared<xm2Dev>();
  // Handlers stored in the device's own widgets hold this weak pointer. A shared one would form a
  // cycle and the device would never be freed.
  std::weak_ptr<xm2Dev> W = D;
  xm2Dev* me = D.get();
  D->host = &h;
  D->ac = h.ac;
  D->scale = h.scale;
  const auto& first = xm2Patches()[0];
  const std::string* cols[4] = {&ui::pal[0], &ui::pal[1], &ui::pal[2], &ui::pal[3]};
  for (size_t i = 0; i < 4; i++) {
    devices::Param p;
    p.Name = kNames[i];
    p.Key = kNames[i];
    p.Color = cols[i];
    p.V = p.Def = first.p[i];
    D->ps.push_back(p);
  }
  D->look = first.v.clone();
  D->look.seeds.reserve(64);
  D->name.reserve(32);
  D->name = first.name;
  devices::applyPreset(h, D->ps);
  // Read over the first patch's look, so keys the preset lacks keep that patch's values.
  if (h.preset) {
    if (const auto* v = h.preset->find("look"))
      if (const auto* o = v->obj()) D->look = xm2LookFrom(*o, D->look);
    if (const auto* v = h.preset->find("patch"))
      if (const auto* t = v->str()) D->name = t->substr(0, 256);
  }

  auto& ac = *h.ac;
  D->gain = ac.CreateGain();
  D->an = ac.CreateAnalyser();
  // 2048 samples give 1024 bins, the counts xm2Analyze has built into its loops and its bin
  // formula. Another size here would shift its bands.
  D->an->SetFftSize(2048);
  D->an->SetSmoothing(0.6);
  // The analyser is a side branch: the same gain is the instance's input and output, so the sound
  // doesn't pass through the analysis.
  D->gain->Connect(D->an);

  D->dev = ui::newDev("xm-2", true);
  auto& dv = *D->dev;
  ui::devAdd(dv, ui::span(dv.bar, "xm-2", ui::Font{false, 14, 0, false}));
  auto label = ui::span(dv.bar, "lumen", ui::Font{false, 11, 0.02, false}, [] { return ui::cLine(); });
  ui::devAdd(dv, label);
  ui::devAdd(dv, ui::spacer(dv.bar));
  for (size_t i = 0; i < 4; i++) {
    auto v = ui::dragVal(dv.bar, [i] { return ui::pal[i]; }, kTips[i], kWidths[i]);
    v->F = devices::valueFont;
    ui::bindDrag(*v, h.scale, [me, i] { return me->ps[i].V; }, [me, i](double x) { me->setOne(i, x); },
                 D->ps[i].Def, 0.02);
    D->vals[i] = v;
    ui::devAdd(dv, v);
  }
  D->autoB = ui::tb(dv.bar, "auto", ui::Font{false, 11, 0.02, false}, [W](ui::Btn&) {
    if (auto d = W.lock()) d->setAuto(!d->autoOn);
  });
  D->autoB->HoverLine = true;
  D->autoB->Title = "auto: a new look every 32 beats, from the patches or random";
  ui::devAdd(dv, D->autoB);
  ui::devAdd(dv, ui::spacer(dv.bar));
  D->rndB = ui::tb(dv.bar, "randomize", ui::Font{false, 11, 0, false}, [W](ui::Btn&) {
    if (auto d = W.lock()) d->randomize();
  });
  D->rndB->Title = "randomize: a new random look";
  ui::devAdd(dv, D->rndB);

  D->stage = ui::mkBox(dv.body, "stage");
  D->stage->Tab = true;
  D->stage->Cursor = "ns-resize";
  D->stage->Title = "drag up or down to bend the picture more or less";
  D->canvas = ui::mkCanvas(D->stage);
  D->canvas->None = true;
  D->surf.el = D->canvas;
  D->canvas->Paint = [W](ui::Ctx& c, ui::El&) {
    if (auto d = W.lock()) d->paint(c);
  };
  ui::El* st = D->stage.get();
  // Turns the event's position into the stage's own units; a scale of 0 gives 0 instead of a
  // division by zero.
  auto yOf = [st](const ui::Ev& e) { return st->ak != 0 ? (e.Y - st->ay) / st->ak : 0.0; };
  st->Listen("pointerdown", [W, st, yOf](ui::Ev& e) {
    auto d = W.lock();
    if (!d || e.Button != 0) return;
    st->SetCapture();
    d->drag = true;
    d->y0 = yOf(e);
    d->v0 = d->warp();
  });
  st->Listen("pointermove", [W, yOf](ui::Ev& e) {
    auto d = W.lock();
    if (!d || !d->drag) return;
    double s = d->scale ? d->scale() : 1;
    if (!(s > 0) || !std::isfinite(s)) s = 1;
    // Measured from the press point, not from the last move, so rounding and clamping don't add
    // up. At scale 1, 80 units upward raise warp from 0.5 to 1.
    d->setOne(3, d->v0 + (d->y0 - yOf(e)) / 160 / s);
  });
  for (const char* off : {"pointerup", "pointercancel"})
    st->Listen(off, [W](ui::Ev&) {
      if (auto d = W.lock()) d->drag = false;
    });
  st->Listen("wheel", [W](ui::Ev& e) {
    // Comes before the tests, so the wheel's default action is suppressed even when the step is 0.
    e.Prevent();
    auto d = W.lock();
    if (!d || e.Step == 0 || !std::isfinite(e.Step)) return;
    // A positive step lowers warp: 3 steps from 0.5 give 0.44.
    d->setOne(3, d->warp() - 0.02 * e.Step);
  });
  st->Listen("dblclick", [W](ui::Ev&) {
    if (auto d = W.lock()) d->setOne(3, d->ps[3].Def);
  });
  devices::zoneAll(h, st, "warp");
  D->hue = D->rnd.U();
  D->labels();

  auto in = std::make_shared<devices::Inst>();
  in->el = dv.el;
  in->input = D->gain;
  in->output = D->gain;
  in->label = label;
  in->bar = D->dev;
  in->getParams = [W] {
    auto d = W.lock();
    return d ? d->params() : base::newObj();
  };
  in->setParams = [W](const base::Obj& s) {
    if (auto d = W.lock()) d->set(s);
  };
  in->defaults = [W] {
    auto d = W.lock();
    return d ? d->defaults() : base::newObj();
  };
  // The page painter calls this for a shown device; the stage's painter then runs one step.
  // The picture is painted on the stage's canvas, which the page painted before this call; a
  // step still waiting from the last call means the page came from its cache, so a frame is asked
  // for while the picture moves. A still one waits for the page's next signing paint.
  in->draw = [W] {
    if (auto d = W.lock()) {
      if (d->due && d->moved) ui::raf([] {});
      d->due = true;
    }
  };
  in->resize = [] {};
  // The instance owns the device; everything else holds it weakly.
  in->layout = [D] { D->layout(); };
  in->presets = [] {
    std::vector<std::string> n;
    n.reserve(xm2Patches().size());
    // The order of the names is the contract with preset below: the index it receives is a
    // position in xm2Patches.
    for (const auto& p : xm2Patches()) n.push_back(p.name);
    return n;
  };
  in->preset = [W](int i) {
    if (auto d = W.lock(); d && i >= 0) d->applyNamed(size_t(i));
  };
  // Ties the record to this instance so that xm2Of can find it.
  devices::madeOf<xm2Dev>().add(in.get(), D);
  return in;
}

}  // namespace visual
