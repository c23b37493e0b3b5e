// The effect and instrument frames, the drawing kit and the room response.
#include "devices/frames.h"

#include <cmath>
#include <numbers>
#include "base/random.h"

#include "ui/kit.h"
#include "ui/timers.h"
#include "wa/analyser.h"

namespace devices {

// Builds the title bar, stage and key row shared by the device panels, along with the helpers
// those panels draw and sound with. newFxShell and newInstShell make the device element, fill its
// bar through codeAndLabel, barBtn and addStage, and return a shell on which the device hangs its
// own behaviour. inst() then wraps the shell for the host, whose layout callback leads back to
// layout() and placeBody. Items join the bar in call order, and the callbacks hold plain shell
// pointers, so a shell must live as long as its panel.
const ui::Font labelFont{false, 11, 0.02, false};
const ui::Font valueFont{true, 11, 0.02, false};
const ui::Font codeFont{false, 14, 0, false};

namespace {

const std::string& slot(size_t i) { return ui::pal[i]; }

ui::BtnP barBtn(ui::Dev& d, const std::string& text, ui::GlyphFn glyph, const std::string& tip,
                bool accent) {
  auto b = ui::tb(d.bar, text, labelFont);
  b->Glyph = std::move(glyph);
  b->HoverLine = true;
  b->Title = tip;
  if (accent) {
    // The colours are functions, not strings, so the palette is read afresh each time they are
    // asked for.
    b->Col = [] { return slot(3); };
    b->Border = [] { return slot(3); };
  }
  ui::devAdd(d, b);
  return b;
}

// The four accents repeat: i = 5 gives fns[1], the second accent.
ui::ColorFn accentOf(size_t i) {
  static const ui::ColorFn fns[4] = {[] { return ui::cA1(); }, [] { return ui::cA2(); },
                                     [] { return ui::cA3(); }, [] { return ui::cA4(); }};
  return fns[i % 4];
}

// Must run before other items are added, because the label is expected second in the bar's items.
// The text made here replaces whatever `out` held.
void codeAndLabel(ui::Dev& d, const std::string& code, const std::string& label, ui::TxtP& out) {
  auto c = ui::span(d.bar, code, codeFont);
  d.items.push_back(c);
  out = ui::span(d.bar, label, labelFont, [] { return ui::cLine(); });
  d.items.push_back(out);
  d.items.push_back(ui::spacer(d.bar));
}

void addStage(ui::Dev& d, ui::ElP& stage, ui::ElP& cv, ui::Surface& hero) {
  stage = ui::mkBox(d.body, "stage");
  stage->Tab = true;
  cv = ui::mkCanvas(stage);
  cv->None = true;
  // The drawing surface and cv share one canvas element, so placing cv also places what is
  // painted.
  hero.el = cv;
}

// The bar row, then the stage under it (its height the body's less `less`) and the canvas inset by 1.
void placeBody(ui::Dev& d, ui::El& stage, ui::El& cv, double less) {
  ui::flexRow(d.items, 16, 0, 866, 39, 16);
  // Fixed numbers for a body 400 high: less = 32 leaves a stage 368 high with 16 free above and
  // below.
  stage.R = {16, 16, 866, d.body->R.H - less};
  cv.R = {1, 1, stage.R.W - 2, stage.R.H - 2};
}

// The members both frames fill; the device adds the rest.
InstP frameInst(const ui::DevP& d, const ui::TxtP& label, std::function<void()> layout) {
  auto i = std::make_shared<Inst>();
  i->el = d->el;
  i->label = label;
  // A do-nothing default keeps resize callable for devices that don't set their own.
  i->bar = d;
  i->resize = [] {};
  i->layout = std::move(layout);
  return i;
}

}  // namespace

double rand01() { return base::rnd(); }

fxShellP newFxShell(const Host& h, fxShellCfg cfg) {
  auto s = std::make_shared<fxShell>();
  // From here on the parameters are read from s->params, since cfg.params has been moved from.
  s->params = std::move(cfg.params);
  s->fmt = std::move(cfg.fmt);
  applyPreset(h, s->params);
  s->d = ui::newDev(cfg.code, true);
  ui::Dev& d = *s->d;
  codeAndLabel(d, cfg.code, cfg.label, s->label);
  s->rnd = barBtn(d, "randomize", ui::gShuffle,
                  cfg.rndTip.empty() ? "randomize: new values for every setting" : cfg.rndTip, true);
  s->back = barBtn(d, "back", ui::gUndo, "back: the settings before this one", false);
  for (size_t i = 0; i < s->params.size(); i++) {
    // Width and tip lists may be shorter than the parameter list: widths {60} with three
    // parameters gives 60, 80 and 80.
    double w = i < cfg.widths.size() ? cfg.widths[i] : 80;
    auto v = ui::dragVal(d.bar, accentOf(i), i < cfg.tips.size() ? cfg.tips[i] : "", w);
    v->F = valueFont;
    // vals[i] belongs to params[i], so both lists must keep the same order; the bar's items hold
    // the same text for layout.
    s->vals.push_back(v);
    d.items.push_back(v);
  }
  for (auto& x : cfg.extra) s->extra.push_back(barBtn(d, x, {}, "", false));
  s->byp = barBtn(d, "bypass", ui::gPower,
                  cfg.bypTip.empty() ? "bypass: hear the sound without the effect" : cfg.bypTip, false);
  d.items.push_back(ui::spacer(d.bar));
  addStage(d, s->stage, s->cv, s->hero);
  return s;
}

ui::DevP kitFrame(const std::string& code, const std::string& label) {
  auto d = ui::newDev(code, true);
  ui::TxtP l;
  codeAndLabel(*d, code, label, l);
  return d;
}

ui::BtnP kitButton(ui::Dev& d, const std::string& text, ui::GlyphFn glyph, const std::string& tip,
                   std::function<void()> click) {
  auto b = barBtn(d, text, std::move(glyph), tip, false);
  // With no click function there is no listener, since calling an empty std::function would throw.
  if (click) b->Listen("click", [click = std::move(click)](ui::Ev&) { click(); });
  return b;
}

void fxShell::layout() { placeBody(*d, *stage, *cv, 32); }

InstP fxShell::inst(wa::NodeP in, wa::NodeP out) {
  fxShell* me = this;
  // The callback holds a plain pointer, so whoever keeps the Inst must keep the shell alive too.
  InstP i = frameInst(d, label, [me] { me->layout(); });
  i->input = std::move(in);
  i->output = std::move(out);
  return i;
}

instShellP newInstShell(const Host& h, const std::string& code, const std::vector<std::string>& tips,
                        const std::vector<double>& widths, const colorFns& colors,
                        const std::vector<std::string>& extra) {
  auto s = std::make_shared<instShell>();
  s->d = ui::newDev(code, false);
  ui::Dev& d = *s->d;
  codeAndLabel(d, code, h.name, s->label);
  s->rnd = barBtn(d, "randomize", ui::gShuffle, "randomize", true);
  for (size_t i = 0; i < tips.size(); i++) {
    // A short colour list repeats, so with two colours the third text takes colors[0]. The test
    // for an empty list also avoids a modulo by zero.
    ui::ColorFn col = colors.empty() ? accentOf(i) : ui::ColorFn(colors[i % colors.size()]);
    auto v = ui::dragVal(d.bar, col, tips[i], i < widths.size() ? widths[i] : 80);
    v->F = valueFont;
    s->vals.push_back(v);
    d.items.push_back(v);
  }
  for (auto& x : extra) s->extra.push_back(barBtn(d, x, {}, "", false));
  d.items.push_back(ui::spacer(d.bar));
  addStage(d, s->stage, s->cv, s->hero);
  s->keys = ui::mkKeys(d.body);
  instShell* me = s.get();
  for (size_t i = 0; i < s->keys->keys.size(); i++) {
    auto& k = s->keys->keys[i];
    ui::El* ke = k.get();
    // Shared by the press and release handlers of one key; -1 means nothing is held. Release sends
    // the stored note, so changing oct or base while a key is down still ends the note that was
    // started.
    auto held = std::make_shared<double>(-1);
    k->Listen("pointerdown", [me, ke, held, i](ui::Ev& e) {
      if (e.Button != 0 || !me->press) return;
      // Capture keeps the pointer's events coming to this key, so the release still arrives after
      // the pointer has slid off it.
      ke->SetCapture();
      *held = me->base + 12 * me->oct + double(i);
      me->press(*held);
    });
    auto up = [me, held](ui::Ev&) {
      if (*held >= 0 && me->release) me->release(*held);
      *held = -1;
    };
    k->Listen("pointerup", up);
    k->Listen("pointercancel", up);
  }
  return s;
}

void instShell::layout() {
  // The 112 is 16 above the stage, 16 between stage and keys, and the 80 the keys take from the
  // bottom. In a body 400 high the stage ends at 304 and the keys span 320 to 384.
  placeBody(*d, *stage, *cv, 112);
  keys->layout(16, d->body->R.H - 80, 866, 64);
}

InstP instShell::inst() {
  instShell* me = this;
  return frameInst(d, label, [me] { me->layout(); });
}

void instShell::light(double note, double ms) {
  double x = note - base - 12 * oct;
  // Rounds to the nearest key, halves away from zero: with base 60 and oct 0, note 64.6 lights key
  // 5, 59.6 lights key 0, and 59.5 becomes -1 and is dropped below.
  double k = x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5);
  if (k < 0 || k > 12) return;
  size_t i = size_t(k);
  keys->dn[i] = true;
  // The row is held by the panel; a plain pointer keeps nothing alive, and a weak one tells
  // whether the panel is still there when the timer runs.
  std::weak_ptr<ui::El> w = keys;
  ui::KeyRow* row = keys.get();
  ui::setTimeout([w, row, i] {
    if (!w.expired()) row->dn[i] = false;
  }, ms);
}

// ---- the drawing kit ----

void fxD::stroke(const std::vector<ui::pt>& p, const std::string& col, double lw) {
  c.StrokeStyle = col;
  c.LineWidth = lw;
  c.LineCap = "square";
  c.LineJoin = "miter";
  c.strokePoly(p, false, col);
}

void fxD::line(double x1, double y1, double x2, double y2, const std::string& col, double lw) {
  stroke({{x1, y1}, {x2, y2}}, col, lw);
}

void fxD::poly(const std::vector<double>& xy, const std::string& col, double lw) {
  // Two points need four numbers. An odd number left at the end is ignored by the loop, so five
  // values still give two points.
  if (xy.size() < 4) return;
  std::vector<ui::pt> p;
  for (size_t i = 0; i + 1 < xy.size(); i += 2) p.push_back({xy[i], xy[i + 1]});
  stroke(p, col, lw);
}

void fxD::pts(const std::vector<ui::pt>& p, const std::string& col, double lw) {
  if (p.size() < 2) return;
  stroke(p, col, lw);
}

void fxD::circ(double cx, double cy, double r, const std::string& col, double lw) {
  c.StrokeStyle = col;
  c.LineWidth = lw;
  c.LineCap = "square";
  c.LineJoin = "miter";
  // The floor of 0.1 turns a zero or negative radius into a speck.
  c.circleStroke(col, cx, cy, std::max(0.1, r), lw);
}

void fxD::dot(double cx, double cy, double r, const std::string& col) { c.circleFill(col, cx, cy, std::max(0.1, r)); }

void fxD::tag(double x, double y, const std::string& text, const std::string& col) {
  double tw = ui::textW(text, ui::Font{false, ui::uiKit.fontSize, 0, false});
  // Keeps the box 2 inside the right edge: in a view 200 wide, a text 50 wide starts at 140 at
  // most and its box ends at 198. If the view is too narrow, the left limit wins.
  x = std::max(2.0, std::min(w - tw - 10, x));
  c.box(ui::pal[7], col, x, y - 8, tw + 8, 16, 2);
  ui::kitText(c, text, col, x + 4, y + 4);
}

void fxD::ell(double cx, double cy, double rx, double ry, const std::string& col, double lw) {
  // Forty segments need 41 points: the last repeats the first, which closes the ring although
  // stroke draws an open line.
  std::vector<ui::pt> p(41);
  for (int i = 0; i <= 40; i++) {
    double a = i / 40.0 * 2 * std::numbers::pi;
    p[size_t(i)] = {cx + rx * std::cos(a), cy + ry * std::sin(a)};
  }
  stroke(p, col, lw);
}

void fxD::ellArc(double cx, double cy, double rx, double ry, double a0, double a1, const std::string& col,
                 double lw) {
  std::vector<ui::pt> p(25);
  for (int i = 0; i <= 24; i++) {
    // Both ends are included and the span is always cut into 24 steps; a1 below a0 runs the arc
    // the other way.
    double a = a0 + i * (a1 - a0) / 24;
    p[size_t(i)] = {cx + rx * std::cos(a), cy + ry * std::sin(a)};
  }
  stroke(p, col, lw);
}

void fxD::circF(double cx, double cy, double r, const std::string& line, const std::string& fill, double lw) {
  // An empty colour skips that part. The fill goes first so that the outline stays on top.
  if (!fill.empty()) c.circleFill(fill, cx, cy, r);
  if (!line.empty()) c.circleStroke(line, cx, cy, r, lw);
}

void fxD::rr(double x, double y, double w_, double h_, double r, const std::string& line,
             const std::string& fill, double) {
  // The half-pixel inset puts a one-pixel outline on whole pixels: x = 10 and w_ = 20 give a box
  // from 10.5 to 29.5.
  double W = std::max(1.0, w_ - 1), H = std::max(1.0, h_ - 1);
  if (!fill.empty()) c.box(fill, "", x + 0.5, y + 0.5, W, H, r);
  if (!line.empty()) c.box("", line, x + 0.5, y + 0.5, W, H, r);
}

wa::AudioBuffer makeRoomIR(double rate, double secs, double power) {
  wa::AudioBuffer b;
  b.SampleRate = rate;
  double nn = rate * secs;
  // A zero, negative or non-finite length gives two empty channels, and the loop that divides by n
  // doesn't run.
  int64_t n = std::isfinite(nn) && nn > 0 ? int64_t(nn) : 0;
  b.Ch.assign(2, std::vector<float>(size_t(n)));
  for (auto& ch : b.Ch) {
    double y = 0;
    for (int64_t j = 0; j < n; j++) {
      double r = rand01();
      double t = double(j) / double(n);
      // A one-pole low-pass over noise in -1..1. Its factor falls from 0.9 at the start towards
      // 0.1, so the tail gets darker as it fades.
      y += (2 * r - 1 - y) * (0.9 - 0.8 * t);
      // The fade reaches zero at the end; with power 2 the halfway point is at 0.25, and a higher
      // power dies away sooner.
      ch[size_t(j)] = float(std::pow(1 - t, power) * y);
    }
  }
  return b;
}

// Halves round up and nothing is clamped: 0.375 gives "38%" and 1.2 gives "120%".
std::string pctText(double v) { return std::to_string(int64_t(std::floor(100 * v + 0.5))) + "%"; }

void paintTile(ui::Tile& t, std::function<std::string()> value, std::function<void(ui::tileArea&)> picture) {
  // The painter keeps a plain pointer, so the tile must stay at this address while its box can be
  // painted. Name, colour and value are read at each paint.
  ui::Tile* tp = &t;
  t.box->Paint = [tp, value = std::move(value), picture = std::move(picture)](ui::Ctx& c, ui::El&) {
    const std::string& col = tp->p->Color ? *tp->p->Color : ui::cWhite();
    ui::tileArea a = ui::tileFrame(c, *tp, tp->p->Name, col, value ? value() : "", tp->p->V, 32, 20);
    if (a.w > 0 && picture) picture(a);
  };
}

wa::BiquadP flatFilter(wa::Context& ac, const char* type) {
  auto b = ac.CreateBiquadFilter();
  b->SetType(type);
  // For low-pass and high-pass types Q is in decibels: 10^(-3.01 / 20) is about 0.707.
  b->Q.SetValue(-3.01);
  return b;
}

void outputBar(ui::Ctx& c, double W, double H, double hold) {
  c.FillStyle = ui::pal[4];
  c.FillRect(12, H - 10, W - 24, 2);
  c.FillStyle = ui::pal[2];
  // A hold above 1 is cut to the full track; at W = 224 the track is 200 wide and a hold of 0.25
  // fills 50.
  c.FillRect(12, H - 10, std::min(W - 24, (W - 24) * hold), 2);
}

double peakHold(wa::AnalyserNode& a, double hold) {
  std::vector<float> o(1024);
  a.GetFloatTimeDomainData(o);
  double pk = 0;
  for (float v : o) pk = std::max(pk, double(std::fabs(v)));
  // The caller must pass the result back in as the next hold. After a peak of 1, silence gives
  // 0.92, then 0.8464, so the fall speed follows the call rate.
  return std::max(pk, 0.92 * hold);
}

}  // namespace devices
