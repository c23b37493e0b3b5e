// The channel strip device "master": level, pan and send values, its scope and peak readout.
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "audio/mixer.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace audio {

// Runs the "master" device: a gain, a panner and an output gain in a row, analysers listening
// after the panner, and the panel that edits and shows them. masterCreate builds the shared record
// and returns an instance whose callbacks reach it through a weak pointer. Values live in ps:
// volume and pan changes go through apply(), which eases the audio nodes to them, while the sends
// are just stored and handed out by aux. Each draw calls read(), which refreshes the scope ring,
// meters and peak that the paint functions show.
stripSeams seams;

namespace {

// Strip records by device instance, for the mixer and tests; entries go with the device.
std::unordered_map<const devices::Inst*, std::weak_ptr<stripT>>& strips() {
  // Built on the first call, so it is ready whatever order the program's globals are initialised
  // in.
  static std::unordered_map<const devices::Inst*, std::weak_ptr<stripT>> m;
  return m;
}

const ui::Font small{false, 11, 0, false};
const ui::Font mono{true, 11, 0, false};

double nowMs() { return ui::now(); }

}  // namespace

double masterGainOf(double v) {
  // The negated test also catches NaN, which gives silence like zero does, and not the -60 dB the
  // curve starts from.
  if (!(v > 0)) return 0;
  // The fader is linear in decibels from -60 to +6: 60/66 gives 0 dB and a gain of 1, 0.5 gives
  // -27 dB and about 0.045, and values over 1 stay at +6 dB.
  return std::pow(10.0, (66 * std::min(v, 1.0) - 60) / 20);
}

std::string masterDbText(double db) {
  if (std::isinf(db) && db < 0) return "-inf db";
  if (std::isnan(db)) return "-inf db";
  // A level a hair under unity (a saved 0.909) reads as the 0.0 it rounds to, not "-0.0"; one a
  // hair over keeps its "+", which tells a peak that went over.
  if (db <= 0 && db > -0.05) db = 0;  // -0.0 too
  char b[48];
  // The format signs negatives itself but not positives, so the plus is added by hand: 6 reads
  // "+6.0 db", -12.34 reads "-12.3 db".
  std::snprintf(b, sizeof b, "%s%.1f db", db > 0 ? "+" : "", db);
  return b;
}

std::string panText(double pan) {
  // Maps 0..1 to whole percent from -100 to 100: 0.25 gives -50 and reads "l50", 0.5 gives 0 and
  // reads "c", 1 reads "r100".
  int d = int(std::floor((2 * pan - 1) * 100 + 0.5));
  if (d < 0) return "l" + std::to_string(-d);
  if (d > 0) return "r" + std::to_string(d);
  return "c";
}

std::string sendText(char letter, double v) {
  return std::string("send ") + letter + " " + std::to_string(int(std::floor(100 * v + 0.5))) + "%";
}

// ---- the strip record ----

void stripT::apply() {
  // Without an audio context masterCreate makes no nodes, so there is nothing to set.
  if (!ac) return;
  double now = double(ac->CurrentTime());
  // The 0.02 s time constant eases the gain about 63% of the way in 20 ms, where a sudden step
  // could click.
  vol->Gain.SetTargetAtTime(masterGainOf(ps[0].V), now, 0.02);
  pan->Pan.SetTargetAtTime(2 * ps[1].V - 1, now, 0.02);
}

void stripT::read(double now) {
  scope->GetFloatTimeDomainData(scopeBuf);
  // Both start at 0, so lo <= 0 <= hi holds for each stored column and silence gives a flat one.
  float mn = 0, mx = 0;
  for (float x : scopeBuf) mn = std::min(mn, x), mx = std::max(mx, x);
  lo[size_t(pos)] = mn;
  hi[size_t(pos)] = mx;
  // A ring of 600 columns: pos is the next to be written, hence the oldest, and paintScope relies
  // on that.
  pos = (pos + 1) % 600;
  for (int j = 0; j < 2; j++) {
    std::span<float> b(sideBuf.data() + 1024 * j, 1024);
    an[j]->GetFloatTimeDomainData(b);
    const double h = peakOf(b);
    // The meter jumps up at once and falls by a tenth per read: after a peak of 1.0, silence shows
    // 0.9, then 0.81.
    side[j] = std::max(h, 0.9 * side[j]);
    // Latched: it stays set when the level drops, until clearPeak().
    if (h >= 1) over = true;
    // The tiny offset keeps log10 away from zero; digital silence comes out as -240 dB.
    double l = 20 * std::log10(h + 1e-12);
    // A louder level replaces the held peak at once, a quieter one after 1500 ms. Both channels
    // share the hold, so once the first has renewed it, the second takes over only if louder.
    if (l > peak || now - peakAt > 1500) peak = l, peakAt = now;
  }
  peakText = peak < -90 ? "peak -inf db" : "peak " + masterDbText(peak);
}

double stripT::bendRange() const { return expr && expr->range ? expr->range() : range; }

void stripT::setBend(double x) {
  // The 0..1 drag position becomes a whole number of semitones up to 48: 0.05 gives 2.4, stored as
  // 2.
  double r = std::round(ui::clampF(x, 0, 1) * 48);
  if (expr && expr->setRange)
    expr->setRange(r);
  else
    range = r;
}

void stripT::clearPeak() {
  over = false;
  // Minus infinity lies below even the -240 dB of silence, so the next read() takes its level at
  // once without waiting for the hold time.
  peak = -INFINITY;
  peakText = "peak -inf db";
}

base::ObjP stripT::get() const {
  auto o = base::newObj();
  for (auto& p : ps) o->Set(p.Name, p.V);
  for (auto* part : {&macros, &tee, &expr})
    if (*part && (*part)->keys) (*part)->keys(*o);
  return o;
}

void stripT::set(const base::Obj& s) {
  if (expr && expr->load) expr->load(s);
  if (tee && tee->load) tee->load(s);
  // A value that is not a number would silence the channel: it is ignored, infinities clamp.
  auto num = [&](const std::string& k) -> std::optional<double> {
    // A key that is absent or not numeric yields nothing, and the present value then stays.
    if (const base::Value* v = s.find(k))
      if (auto n = song::numOf(*v); n && !std::isnan(*n)) return n;
    return std::nullopt;
  };
  for (int i = 0; i < 2; i++)
    if (auto v = num(ps[size_t(i)].Name)) tile[i].set ? tile[i].set(*v) : void(ps[size_t(i)].V = ui::clampF(*v, 0, 1));
  if (macros && macros->load) macros->load(s);
  for (int i = 2; i < 4; i++)
    if (auto v = num(ps[size_t(i)].Name)) ps[size_t(i)].V = ui::clampF(*v, 0, 1);
  // One call at the end brings the nodes in line with volume and pan, including values written
  // straight into ps above.
  apply();
}

stripT* stripOf(const devices::Device* d) {
  if (!d || !d->inst) return nullptr;
  auto it = strips().find(d->inst.get());
  if (it == strips().end()) return nullptr;
  // The temporary shared pointer ends with this statement, so the result is borrowed: it is valid
  // just while the instance lives and must not be kept beyond that.
  return it->second.lock().get();
}

// ---- painting ----

namespace {

void paintScope(stripT& s, ui::Ctx& c, double w, double h) {
  const auto& pal = ui::pal;
  ui::kitText(c, "out", pal[2], 12, 16);
  if (s.over) ui::kitText(c, "over", pal[3], w - 12, 16, "right");
  // d is the bottom of the wave area, e the pixels per unit of amplitude, f the centre line.
  // Heights of ±1.25 fit: with h = 74, d is 60, e is 15.2 and f is 41.
  double d = h - 14, e = 0.5 * (d - 22) / 1.25, f = 0.5 * (22 + d), g = w - 24;
  for (double a : {1.0, 0.5}) {
    c.FillStyle = a == 1 ? pal[5] : pal[4];
    c.FillRect(12, std::floor(f - e * a + 0.5), g, 1);
    c.FillRect(12, std::floor(f + e * a + 0.5), g, 1);
  }
  ui::kitText(c, "0", pal[5], w - 12, std::floor(f - e + 0.5) - 4, "right");
  ui::kitText(c, "-6", pal[4], w - 12, std::floor(f - 0.5 * e + 0.5) - 4, "right");
  int n = std::min(600, int(std::floor(std::max(0.0, g))));
  for (int i = 0; i < n; i++) {
    // Puts the newest column at the right edge; adding 1200 keeps the sum positive before the
    // modulo. With pos = 0 and n = 488, the last i, 487, gives 1199 % 600 = 599, the column
    // written last.
    size_t k = size_t((i + s.pos - n + 1200) % 600);
    double lo = std::max(-1.25, double(s.lo[k])), hi = std::min(1.25, double(s.hi[k]));
    if (hi - lo < 0.002) continue;
    // Tests the stored values, not the clamped ones, so a column touching full scale on either
    // side takes the warning colour.
    c.FillStyle = s.hi[k] >= 1 || s.lo[k] <= -1 ? pal[3] : pal[2];
    c.FillRect(12 + i, std::floor(f - e * hi + 0.5), 1, std::max(1.0, (hi - lo) * e));
  }
  c.FillStyle = pal[4];
  c.FillRect(12, h - 7, g, 2);
  c.FillStyle = pal[2];
  c.FillRect(12, h - 7, std::min(g, std::max(s.side[0], s.side[1]) * g), 2);
}

void paintVolume(stripT& s, ui::Ctx& c) {
  auto& p = s.ps[0];
  double db = p.V > 0 ? 66 * p.V - 60 : -INFINITY;
  auto a = ui::tileFrame(c, s.tile[0], "volume", *p.Color, masterDbText(db), p.V, 30, 20);
  const auto& pal = ui::pal;
  double W = a.w, H = a.h;
  // Two bars and a gap of 4 share the height, and a bar never gets thinner than 2 pixels.
  double t = std::max(2.0, std::floor(0.5 * (H - 4)));
  for (int i = 0; i < 2; i++) {
    c.FillStyle = pal[4];
    c.FillRect(16, 30 + i * (4 + t), W, t);
    double d = 20 * std::log10(s.side[i] + 1e-12);
    if (d > -60) {
      c.FillStyle = d < 0 ? pal[2] : pal[3];
      // Meter and fader share one scale, -60 to +6 dB over the full width, so a level can be read
      // against the marker: 0 dB lands at 60/66 of W, -27 dB at half.
      c.FillRect(16, 30 + i * (4 + t), W * (60 + ui::clampF(d, -60, 6)) / 66, t);
    }
  }
  c.FillStyle = pal[5];
  c.FillRect(std::floor(16 + W * 60 / 66 + 0.5), 27, 1, 2 * t + 10);
  if (p.V > 0) {
    c.FillStyle = *p.Color;
    c.FillRect(std::floor(16 + W * (ui::clampF(66 * p.V - 60, -60, 6) + 60) / 66 + 0.5), 27, 2, 2 * t + 10);
  }
}

void paintPan(stripT& s, ui::Ctx& c) {
  auto& p = s.ps[1];
  auto a = ui::tileFrame(c, s.tile[1], "pan", *p.Color, panText(p.V), p.V, 30, 20);
  const auto& pal = ui::pal;
  c.FillStyle = pal[4];
  c.FillRect(a.l, a.t + a.h / 2, a.w, 1);
  c.FillRect(a.l + a.w / 2, a.t + a.h / 2 - 8, 1, 16);
  c.FillStyle = *p.Color;
  c.FillRect(std::floor(a.l + a.w * p.V + 0.5) - 4, a.t + a.h / 2 - 4, 8, 8);
}

void layoutStrip(stripT& s) {
  auto& d = *s.dev;
  // Without a sends callback both send controls stay hidden. The flags are updated before flexRow
  // runs, so the row is laid out with current ones.
  std::array<bool, 2> has = s.sends ? s.sends() : std::array<bool, 2>{false, false};
  for (int i = 0; i < 2; i++) {
    s.sendShown[i] = has[size_t(i)];
    s.sendV[i]->Hidden = !has[size_t(i)];
  }
  if (s.tee)
    for (auto& w : s.tee->bar) w->el().Hidden = !(s.tee->has && s.tee->has());
  d.el->R.H = 150;
  d.body->R.H = 108;
  ui::flexRow(d.items, 16, 0, 866, 39, 16);
  // Leaves 16 pixels above and below, 76 in all. Across, 514 for the scope, a gap of 16 and 336
  // for the tiles fill the same 866 that the macros may take.
  double bh = d.body->R.H - 32;
  s.box->R = {16, 16, 514, bh};
  s.scopeEl->R = {1, 1, 512, bh - 2};
  s.tiles->R = {546, 16, 336, bh};
  s.tile[0].box->R = {0, 0, 160, bh};
  s.tile[1].box->R = {176, 0, 160, bh};
  // When the macros report that they are open, they take the whole area and the scope and tiles
  // are hidden.
  bool open = s.macros && s.macros->layout && s.macros->layout(16, 16, 866, bh);
  s.box->Hidden = open;
  s.tiles->Hidden = open;
}

}  // namespace

devices::InstP masterCreate(devices::Host& h) {
  auto s = std::make_shared<stripT>();
  s->ac = h.ac;
  s->sends = h.sends;
  auto param = [](const char* name, const std::string* col, double v) {
    devices::Param p;
    p.Name = name;
    p.Color = col;
    p.V = p.Def = v;
    return p;
  };
  // The order is fixed, as other code goes by index: 0 volume, 1 pan, 2 and 3 the sends. The
  // default volume of 60/66 is 0 dB.
  s->ps = {param("volume", &ui::pal[0], 60.0 / 66), param("pan", &ui::pal[1], 0.5), param("sendA", nullptr, 0),
           param("sendB", nullptr, 0)};
  {
    // The preset sees copies of volume and pan alone, so the sends start at zero. This comes
    // before the tiles are built and before the first apply().
    std::vector<devices::Param> vp(s->ps.begin(), s->ps.begin() + 2);
    devices::applyPreset(h, vp);
    s->ps[0] = vp[0];
    s->ps[1] = vp[1];
  }
  if (h.ac) {
    auto& c = *h.ac;
    s->in = c.CreateGain();
    s->vol = c.CreateGain();
    s->pan = c.CreateStereoPanner();
    s->out = c.CreateGain();
    s->in->Connect(s->vol);
    s->vol->Connect(s->pan);
    s->pan->Connect(s->out);
    s->scope = c.CreateAnalyser(2048);
    s->scope->SetFftSize(2048);
    // The analysers branch off after the panner, so scope and meters show the signal with volume
    // and pan applied.
    s->pan->Connect(s->scope);
    auto sp = c.CreateChannelSplitter(2);
    s->pan->Connect(sp);
    for (int j = 0; j < 2; j++) {
      // 1024 samples per side match the two halves of sideBuf that read() fills.
      s->an[j] = c.CreateAnalyser(1024);
      s->an[j]->SetFftSize(1024);
      sp->Connect(s->an[j], j, 0);
    }
  }

  // The panel.
  s->dev = ui::newDev("master", true);
  auto& d = *s->dev;
  // The record owns the panel and the panel owns these closures; a strong pointer in them would
  // form a cycle that never frees either.
  std::weak_ptr<stripT> w = s;
  s->title = ui::span(d.bar, "master", ui::Font{false, 14, 0, true});
  d.items.push_back(s->title);
  s->name = ui::span(d.bar, h.name, small, [] { return ui::cLine(); });
  d.items.push_back(s->name);
  if (seams.macros) s->macros = seams.macros(h, d);
  if (s->macros)
    for (auto& x : s->macros->bar) d.items.push_back(x);
  for (int i = 0; i < 2; i++) {
    char L = char('a' + i);
    std::string tip = std::string("send ") + L + ": how much of this channel goes to return " + L;
    auto v = ui::dragVal(d.bar, i == 0 ? ui::ColorFn([] { return ui::cA3(); }) : ui::ColorFn([] { return ui::cA4(); }),
                         tip, 88);
    v->Fn = [w, i, L] {
      auto p = w.lock();
      return p ? sendText(L, p->ps[size_t(2 + i)].V) : std::string();
    };
    ui::bindDrag(*v, h.scale, [w, i] {
      auto p = w.lock();
      return p ? p->ps[size_t(2 + i)].V : 0.0; },
      [w, i](double x) {
        if (auto p = w.lock()) p->ps[size_t(2 + i)].V = ui::clampF(x, 0, 1);
      }, 0, 0.02);
    // Hidden until layoutStrip learns which sends exist.
    v->Hidden = true;
    s->sendV[i] = v;
    d.items.push_back(v);
  }
  if (seams.expr) s->expr = seams.expr(h, d);
  s->bend = ui::dragVal(d.bar, [] { return ui::cWhite(); },
                        "bend range: how far the pitch wheel bends the notes of this channel, in semitones up and down", 64);
  s->bend->Fn = [w] {
    auto p = w.lock();
    return p ? "bend " + std::to_string(int(p->bendRange())) : std::string();
  };
  ui::bindDrag(*s->bend, h.scale, [w] {
    auto p = w.lock();
    return p ? p->bendRange() / 48 : 0.0; },
    [w](double x) {
      // The drag works in 0..1 over 48 semitones, so 1/24 below stands for 2 semitones and 1/48
      // for one.
      if (auto p = w.lock()) p->setBend(x);
    }, 1.0 / 24, 1.0 / 48);
  d.items.push_back(s->bend);
  if (seams.tee) s->tee = seams.tee(h, d);
  if (s->tee)
    for (auto& x : s->tee->bar) d.items.push_back(x);
  d.items.push_back(ui::spacer(d.bar));
  s->peakV = ui::span(d.bar, "", mono, [] { return ui::cLine(); });
  s->peakV->W = 96;
  s->peakV->Align = "right";
  s->peakV->Fn = [w] {
    auto p = w.lock();
    return p ? p->peakText : std::string();
  };
  d.items.push_back(s->peakV);
  s->clip = ui::tb(d.bar, "clip", small, [w](ui::Btn&) {
    if (auto p = w.lock()) p->clearPeak();
  });
  s->clip->Border = [w] {
    auto p = w.lock();
    return p && p->over ? ui::pal[3] : ui::pal[4];
  };
  s->clip->Col = [w] {
    auto p = w.lock();
    return p && p->over ? ui::pal[3] : ui::pal[6];
  };
  d.items.push_back(s->clip);

  s->box = ui::mkBox(d.body, "box");
  s->scopeEl = ui::mkCanvas(s->box);
  s->scopeEl->None = true;
  s->scopeEl->Paint = [w](ui::Ctx& c, ui::El& el) {
    if (auto p = w.lock()) paintScope(*p, c, el.R.W, el.R.H);
  };
  s->box->Listen("pointerdown", [w](ui::Ev&) {
    if (auto p = w.lock()) p->clearPeak();
  });
  s->tiles = ui::newEl("tiles");
  d.body->Add(s->tiles);
  for (int i = 0; i < 2; i++) {
    s->tile[i] = ui::kitTile(s->tiles, s->ps[size_t(i)], h.scale, [w](devices::Param&) {
      if (auto p = w.lock()) p->apply();
    });
    s->tile[i].box->Paint = [w, i](ui::Ctx& c, ui::El&) {
      auto p = w.lock();
      if (!p) return;
      i == 0 ? paintVolume(*p, c) : paintPan(*p, c);
    };
  }
  // Sends the starting values, preset included, to the nodes.
  s->apply();

  auto in = std::make_shared<devices::Inst>();
  in->el = d.el;
  in->input = s->in;
  in->output = s->out;
  in->label = s->name;
  in->bar = s->dev;
  in->layout = [w] {
    if (auto p = w.lock()) layoutStrip(*p);
  };
  in->draw = [w] {
    auto p = w.lock();
    if (!p) return;
    // Reading here advances the scope by one column per draw, so its speed follows the frame rate.
    p->read(nowMs());
    if (p->macros && p->macros->draw) p->macros->draw();
  };
  // The instance keeps the record alive; the panel's closures hold it weakly.
  in->resize = [s] {};
  in->getParams = [w]() -> base::ObjP {
    auto p = w.lock();
    return p ? p->get() : base::newObj();
  };
  in->defaults = [w]() -> base::ObjP {
    auto o = base::newObj();
    auto p = w.lock();
    if (!p) return o;
    o->Set("volume", p->ps[0].Def);
    o->Set("pan", p->ps[1].Def);
    o->Set("sendA", 0.0);
    o->Set("sendB", 0.0);
    if (p->macros && p->macros->defaults) p->macros->defaults(*o);
    if (p->expr)
      o->Set("bend range", 2.0);
    return o;
  };
  in->setParams = [w](const base::Obj& o) {
    if (auto p = w.lock()) p->set(o);
  };
  in->vals = [w]() -> base::ObjP {
    auto p = w.lock();
    if (!p) return base::newObj();
    auto o = p->get();
    if (p->expr && p->expr->vals) p->expr->vals(*o);
    return o;
  };
  // Index 0 is send a and 1 is send b; other indexes, or a record that is gone, give 0.
  in->aux = [w](int i) {
    auto p = w.lock();
    return p && (i == 0 || i == 1) ? p->ps[size_t(2 + i)].V : 0.0;
  };
  for (auto* part : {&s->macros, &s->tee, &s->expr})
    if (*part && (*part)->attach) (*part)->attach(in.get());
  const devices::Inst* key = in.get();
  // The raw pointer serves purely as a map key. Capturing the shared pointer would make the
  // instance keep itself alive.
  in->dispose = [key] { strips().erase(key); };
  strips()[key] = s;
  return in;
}

void registerMaster() {
  devices::registerKind(devices::DevDef{"master", "effect", "master", 900, 150, true, masterCreate});
}

}  // namespace audio
