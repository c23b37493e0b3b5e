// Shared pieces of the time-based effects.
#include "devices/time/fx.h"

#include <algorithm>

#include "wa/analyser.h"

namespace timefx::fx {

// Builds the common parts of the effect devices: parameters, bar controls, layout, tile pictures,
// settings records and level metering. params comes first, since its list gives names, values and
// defaults to the labels, tiles and records. Parameters, tiles, tips and widths are matched by
// index across these helpers, so their order must agree. The frame's items list sets the order of
// the bar row: frame, button and valueLabels append to it, and layoutSide or layoutStage places
// it.
std::vector<ui::Param> params(const devices::Host& h, std::initializer_list<ParamDef> defs) {
  std::vector<devices::Param> dp;
  std::vector<ui::Param> ps;
  for (const auto& d : defs) {
    devices::Param p;
    p.Name = d.name;
    p.V = p.Def = d.def;
    dp.push_back(p);
    ui::Param u;
    u.Name = d.name;
    u.Color = &ui::pal[size_t(d.slot)];
    ps.push_back(u);
  }
  devices::applyPreset(h, dp);
  // Copied back by index, so this relies on applyPreset leaving dp's order and length alone.
  for (size_t i = 0; i < ps.size(); i++) {
    ps[i].V = dp[i].V;
    ps[i].Def = dp[i].Def;
  }
  return ps;
}

// The result points into o or, for an integer, at tmp, so it holds while both live and until tmp
// is reused.
const double* num(const base::Obj& o, const char* k, double& tmp) {
  const base::Value* v = o.find(k);
  if (!v) return nullptr;
  if (const double* d = v->num()) return d;
  if (const int64_t* i = v->integer()) {
    tmp = double(*i);
    return &tmp;
  }
  return nullptr;
}

const bool* flag(const base::Obj& o, const char* k) {
  const base::Value* v = o.find(k);
  return v ? v->boolean() : nullptr;
}

const std::string* text(const base::Obj& o, const char* k) {
  const base::Value* v = o.find(k);
  return v ? v->str() : nullptr;
}

// v == v fails only for NaN, which std::clamp would pass through.
double clamp01(double v) { return v == v ? std::clamp(v, 0.0, 1.0) : 0; }

// Rounds half up: 0.375 gives 38%. v must be finite, as the integer conversion has no defined
// result for NaN.
std::string pct(double v) { return std::to_string(int64_t(std::floor(100 * v + 0.5))) + "%"; }

Frame frame(const std::string& code, const std::string& label) {
  Frame f;
  f.d = ui::newDev(code, true);
  auto c = ui::span(f.d->bar, code, ui::defaultFont);
  f.d->items.push_back(c);
  f.label = ui::span(f.d->bar, label, ui::defaultFont, [] { return ui::cLine(); });
  f.d->items.push_back(f.label);
  // Items added after this land behind the spacer.
  f.d->items.push_back(ui::spacer(f.d->bar));
  return f;
}

ui::BtnP button(Frame& f, const std::string& text, const std::string& tip, std::function<void()> click) {
  auto b = ui::tb(f.d->bar, text, ui::defaultFont, [click = std::move(click)](ui::Btn&) {
    if (click) click();
  });
  b->Title = tip.empty() ? text : tip;
  f.d->items.push_back(b);
  return b;
}

void layoutSide(Frame& f, const ui::ElP& stage, const ui::ElP& canvas, const ui::ElP& tilesEl,
                std::vector<ui::Tile>& tiles) {
  ui::flexRow(f.d->items, 16, 0, 866, 39, 16);
  double bh = f.d->body->R.H;
  double h = bh - 32;
  if (stage) stage->R = {16, 16, 514, h};
  if (canvas) canvas->R = {1, 1, 512, h - 2};
  if (tilesEl) tilesEl->R = {546, 16, 336, h};
  // For a body 400 high, h is 368 and th 176, so the second row starts at 192 and ends at 368.
  double th = (h - 16) / 2;
  for (size_t i = 0; i < tiles.size(); i++)
    tiles[i].box->R = {double(i % 2) * 176, (i / 2) ? 16 + th : 0, 160, th};
}

void pushTiles(const base::Obj& s, const std::vector<ui::Param>& ps, const std::vector<ui::Tile>& tiles) {
  std::vector<std::function<void(double)>> setters;
  for (const auto& t : tiles) setters.push_back(t.set);
  std::vector<devices::Param> names(ps.size());
  for (size_t i = 0; i < ps.size(); i++) names[i].Name = ps[i].Name;
  devices::setTiles(s, names, setters);
}

void layoutStage(Frame& f, const ui::ElP& stage, const ui::ElP& canvas) {
  ui::flexRow(f.d->items, 16, 0, 866, 39, 16);
  double bh = f.d->body->R.H;
  stage->R = {16, 16, 866, bh - 32};
  canvas->R = {1, 1, 864, bh - 34};
}

base::ObjP saved(const std::vector<ui::Param>& ps, bool defaults) {
  auto o = base::newObj();
  for (const auto& p : ps) o->kv.push_back({p.Name, defaults ? p.Def : p.V});
  return o;
}

}  // namespace timefx::fx

namespace timefx::fx {

void drawMix(ui::Ctx& c, const std::string& color, const ui::tileArea& a, double mix) {
  double bw = std::max(2.0, a.w / 2 - 4);
  // Cosine and sine keep the sum of the squared heights constant: at mix 0.5 both bars stand at
  // 0.707 of the area's height.
  double hd = std::cos(M_PI * mix / 2) * a.h, hw = std::sin(M_PI * mix / 2) * a.h;
  c.LineWidth = 1;
  c.StrokeStyle = ui::cLine();
  // Below one pixel the outline's height hd - 1 would turn negative.
  if (hd >= 1) c.StrokeRect(a.l + 0.5, a.b - hd + 0.5, bw - 1, hd - 1);
  c.FillStyle = color;
  c.FillRect(a.l + a.w / 2 + 4, a.b - hw, bw, hw);
}

void paintTile(ui::Tile& t, std::function<std::string()> value, std::function<void(ui::tileArea&)> picture) {
  // Paint keeps this raw pointer, so t must neither move nor die while the box can paint; a vector
  // of tiles must not reallocate afterwards.
  ui::Tile* tp = &t;
  t.box->Paint = [tp, value = std::move(value), picture = std::move(picture)](ui::Ctx& c, ui::El&) {
    const std::string& col = tp->p->Color ? *tp->p->Color : ui::cWhite();
    ui::tileArea a = ui::tileFrame(c, *tp, tp->p->Name, col, value ? value() : "", tp->p->V, 32, 20);
    if (a.w > 0 && picture) picture(a);
  };
}

}  // namespace timefx::fx

namespace timefx::fx {

wa::BiquadP flatFilter(wa::Context& ac, const char* type) {
  auto b = ac.CreateBiquadFilter();
  b->SetType(type);
  // For these two types Web Audio reads Q in decibels; 20 * log10(1 / sqrt(2)) is -3.01.
  b->Q.SetValue(-3.01);
  return b;
}

void randomBack(Frame& f, const std::string& rndTip, const std::string& backTip, std::function<void()> rnd,
                std::function<void()> back) {
  auto r = ui::tb(f.d->bar, "randomize", ui::defaultFont, [rnd](ui::Btn&) { if (rnd) rnd(); });
  r->Title = rndTip;
  r->Glyph = ui::gShuffle;
  r->Hidden = true;
  f.d->rnd = r;
  auto b = ui::tb(f.d->bar, "back", ui::defaultFont, [back](ui::Btn&) { if (back) back(); });
  b->Title = backTip;
  b->Glyph = ui::gUndo;
  b->Hidden = true;
}

devices::InstP inst(const Frame& f, const wa::NodeP& input, const wa::NodeP& output) {
  auto in = std::make_shared<devices::Inst>();
  in->el = f.d->el;
  in->bar = f.d;
  in->label = f.label;
  in->input = input;
  in->output = output;
  // An empty function, so that calling resize does nothing rather than throw; layout, draw and the
  // settings functions are left for the device to fill.
  in->resize = [] {};
  return in;
}

std::vector<ui::TxtP> valueLabels(Frame& f, const devices::Host& h, const std::vector<ui::Param>& ps,
                                  const char* const* tips, const double* widths, const double* steps,
                                  std::function<double(int)> get, std::function<void(int, double)> set,
                                  std::function<void()> pressed) {
  std::vector<ui::TxtP> out;
  // tips, widths and steps are plain arrays without a length and need an entry for each parameter.
  for (int i = 0; i < int(ps.size()); i++) {
    auto t = ui::dragVal(f.d->bar, [i] { return ui::pal[size_t(i)]; }, tips[i], widths[i]);
    if (pressed)
      t->Listen("pointerdown", [pressed](ui::Ev& e) {
        if (e.Button == 0) pressed();
      });
    ui::bindDrag(*t, h.scale, [get, i] { return get(i); }, [set, i](double v) { set(i, v); }, ps[size_t(i)].Def,
                 steps[i]);
    out.push_back(t);
    f.d->items.push_back(t);
  }
  return out;
}

void outputBar(ui::Ctx& c, double W, double H, double hold) {
  c.FillStyle = ui::pal[4];
  c.FillRect(12, H - 10, W - 24, 2);
  c.FillStyle = ui::pal[2];
  // The minimum stops a hold above 1 from drawing past the track.
  c.FillRect(12, H - 10, std::min(W - 24, (W - 24) * hold), 2);
}

double peakHold(wa::AnalyserNode& a, double hold) {
  std::vector<float> o(1024);
  a.GetFloatTimeDomainData(o);
  double pk = 0;
  for (float v : o) pk = std::max(pk, double(std::fabs(v)));
  // The caller passes the result back as the next hold: in silence 1 becomes 0.92, then 0.8464.
  return std::max(pk, 0.92 * hold);
}

}  // namespace timefx::fx
