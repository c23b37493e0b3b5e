// The block synth device "vo-24": its assembly (frame, bar, stage, engine, processor node, visual
// mail, built-in sample and tray), the message path to the engine, the note path, the tempo
// timer, the built-in sounds and the saved settings over the flat keys. Main thread only; the
// engine is reached through the context's Send.
#include <algorithm>
#include <cmath>

#include "base/random.h"
#include "builtin/blocks/blocks.h"
#include "devices/devices.h"
#include "devices/made.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace blocks {

namespace {
// Joins the rack, the engine and the screen into one device instance. Played notes and rack edits
// become messages that all pass through post, which prepares them and hands them to the engine;
// the engine's visual values come back by mail to the rack. Settings are saved both as one text
// for the whole rack and as flat keys made of block id, dot and parameter. xw24Create sets up the
// engine and the callbacks before it sends the first graph. Without an audio context messages are
// still prepared, but none are sent.
const ui::Font titleFont{false, 14, 0, false};
const ui::Font smallFont{false, 11, 0.02, false};
const char* const slotTip = "drag a value from the stack up here to put it on this slot";

// One outline shared by all devices; the first one created with a sample fills it.
std::vector<float>& outline() {
  static std::vector<float> o;
  return o;
}
}  // namespace

const std::vector<float>& xwSampleOutline() { return outline(); }

// "split" has a place in the tray but is no catalogue type, so xw24Create makes no template for
// it.
const std::array<std::vector<const char*>, 5> xwTrayRows = {{
    {"wave", "noise", "partials", "sample"},
    {"string", "tube", "plate", "comb"},
    {"filter", "fold", "drive", "ring", "amp"},
    {"delay", "verb", "chorus", "width", "split"},
    {"env", "lfo", "random", "steps"},
}};

// The "tray-" prefix sets a template's id apart from those of rack blocks. "partials" and "steps"
// need their bars and steps as well, because these are not parameters.
xwNodeP xwTemplate(const std::string& t) {
  auto b = std::make_shared<xwNode>();
  b->ID = "tray-" + t;
  b->T = t;
  if (const xwDef* d = xwFind(t))
    for (auto& p : d->ps) b->put(p.k, p.d);
  if (t == "partials") b->Bars = xwDefaultBars();
  if (t == "steps") b->S = xwDefaultSteps();
  return b;
}

// ---- messages ----

void xwDev::post(xwMsg&& m) {
  // The tap sees each message as it was posted, including those that preparation then refuses.
  if (tap) tap(m);
  double rate = ac ? ac->SampleRate : rack.rate;
  // Runs before the test for an engine, so `shape` follows the graph even when nothing can be
  // sent.
  if (!xwPrepare(m, shape, rate)) return;
  if (!ac || !eng) return;
  // The closure owns the message; what the engine lets go of (a replaced program, an old table)
  // goes back into it and is freed with the closure, off the audio thread.
  auto held = std::make_shared<xwMsg>(std::move(m));
  xwEng* e = eng.get();
  wa::Context* c = ac.get();
  ac->Send([held, e, c] { e->send(*held, c->CurrentTime()); });
}

// ---- notes ----

void xwDev::noteOn(double n, double v) {
  // Written as !(v >= 0) so that NaN is refused as well; v < 0 would let it through.
  if (!notePlayable(n) || !(v >= 0)) return;
  // A note already held is not started again; it needs a noteOff first.
  if (std::find(notesOn.begin(), notesOn.end(), n) != notesOn.end()) return;
  notesOn.push_back(n);
  if (ac) ac->Resume();
  xwMsg m;
  m.t = "on";
  m.n = n;
  m.vel = std::min(v, 1.0);
  post(std::move(m));
}

void xwDev::noteOff(double n) {
  auto it = std::find(notesOn.begin(), notesOn.end(), n);
  // Only notes started by noteOn are released here, so a stray key-up sends nothing.
  if (it == notesOn.end()) return;
  notesOn.erase(it);
  xwMsg m;
  m.t = "off";
  m.n = n;
  post(std::move(m));
}

// Posts both ends of the note at once and leaves notesOn alone. A start in the past moves to now
// and the length counts from there: at 1.0, now 1.5 and dur 0.5 end the note at 2.0.
void xwDev::trigger(double n, double v, double at, double dur) {
  if (!notePlayable(n) || !(v >= 0) || !std::isfinite(at) || !std::isfinite(dur)) return;
  double now = ac ? ac->CurrentTime() : 0;
  double t = std::max(at, now);
  xwMsg on;
  on.t = "on";
  on.at = t;
  on.n = n;
  on.vel = std::min(v, 1.0);
  post(std::move(on));
  xwMsg off;
  off.t = "off";
  off.at = t + std::max(0.0, dur);
  off.n = n;
  post(std::move(off));
}

void xwDev::panic() {
  // The list is cleared too, or noteOn would take the silenced notes as still held and ignore
  // them.
  notesOn.clear();
  xwMsg m;
  m.t = "panic";
  post(std::move(m));
}

// In seconds, with the same limit as the "off" text of the parameter: 0.4 gives 0.2 s, while a
// missing keys block, an unset value or one below 0.01 gives 0.
double xwDev::glide() const {
  bool f = false;
  double g = rack.st.Keys ? rack.st.Keys->get("glide", f) : 0;
  return f && g >= 0.01 ? 0.5 * g : 0;
}

// Called by a timer, so it sends only when the tempo has changed. A tempo that is zero, negative
// or not finite counts as 120.
void xwDev::tempoTick() {
  double b = bpmF ? bpmF() : 120;
  if (!(b > 0) || !std::isfinite(b)) b = 120;
  if (b == lastBpm) return;
  lastBpm = b;
  xwMsg m;
  m.t = "bpm";
  m.bpm = b;
  post(std::move(m));
}

// ---- built-in sounds and saved settings ----

void xwDev::preset(int i) {
  if (i < 0 || i >= int(xwSounds.size())) return;
  soundIndex = i;
  rack.st = xwSounds[size_t(i)].make(rack);
  // The new rack glides back to its top.
  view.scrollGoal = 0;
  rack.sendGraph();
  // A new rack can bring other block ids, and the flat keys are made from those.
  keysMoved();
}

std::vector<std::string> xwDev::flatKeys() const {
  std::vector<std::string> k;
  for (auto& b : rack.allBlocks()) {
    const xwDef* d = xwFind(b->T);
    if (!d) continue;
    for (auto& p : d->ps) {
      bool f = false;
      b->get(p.k, f);
      // Only parameters the block holds a value for become keys.
      if (f) k.push_back(b->ID + "." + p.k);
    }
  }
  return k;
}

namespace {
// The block and parameter a flat key names in the rack, or nothing.
std::pair<xwNodeP, double*> findKey(const xwRack& r, const std::string& key) {
  // The split is at the first dot, so a block id must not contain one.
  size_t dot = key.find('.');
  if (dot == std::string::npos) return {nullptr, nullptr};
  std::string id = key.substr(0, dot), pk = key.substr(dot + 1);
  for (auto& b : r.allBlocks()) {
    if (b->ID != id) continue;
    const xwDef* d = xwFind(b->T);
    if (!d || d->pm(pk) < 0) return {nullptr, nullptr};
    // The block is returned with the pointer so that it stays alive while the caller uses the
    // value.
    return {b, b->val(pk)};
  }
  return {nullptr, nullptr};
}
}  // namespace

// The sound is saved by name, and setParams looks it up by name, so a new order in xwSounds does
// no harm to saved settings.
base::ObjP xwDev::getParams() const {
  base::Obj extra;
  extra.Set("sound", xwSounds[size_t(soundIndex)].name);
  return flat.obj([this] { return rack.stateText(); }, {}, &extra);
}

base::ObjP xwDev::defaults() {
  auto o = base::newObj();
  xwState s = xwSounds[0].make(rack);
  o->Set("state", xwRackText(s));
  o->Set("sound", xwSounds[0].name);
  return o;
}

// The sound name sets only the index and loads nothing. The rack text is applied next and the flat
// keys last, so a key wins over the same value in the text. Text that can't be read leaves the
// rack as it was.
void xwDev::setParams(const base::Obj& s) {
  if (auto [name, ok] = s.Str("sound"); ok)
    for (size_t i = 0; i < xwSounds.size(); i++)
      if (name == xwSounds[i].name) soundIndex = int(i);
  if (auto [text, ok] = s.Str("state"); ok) {
    if (auto st = xwReadRack(text)) {
      auto back = flat.keep(s);
      rack.st = std::move(*st);
      rack.repairRack();
      back();
      rack.sendGraph();
    }
  }
  if (flat.apply(s)) rack.sendGraph();
  keysMoved();
}

// The revision rises only when the list of keys differs, not when a value changes.
void xwDev::keysMoved() {
  auto k = flatKeys();
  if (k != lastKeys) {
    lastKeys = std::move(k);
    keyRev++;
  }
}

// ---- the bar slots ----

namespace {
// The block and key a bar slot is bound to, among the blocks of the last graph.
std::pair<xwNodeP, std::string> slotTarget(const xwRack& r, int i) {
  // The range test must come first, since i indexes Bar. A bound slot can still give a null block
  // if its id is no longer found, so callers test for that.
  if (i < 0 || i > 3 || !r.st.Bar[size_t(i)]) return {nullptr, ""};
  auto& b = *r.st.Bar[size_t(i)];
  return {r.blockByID(b.ID), b.K};
}
}  // namespace

int xwDev::barSlotAt(const ui::Ev& e) const {
  for (int i = 0; i < 4; i++) {
    const ui::Txt& t = *slots[size_t(i)];
    // A slot at scale 0 (not laid out) takes no event.
    if (!(t.ak > 0)) continue;
    double x = (e.X - t.ax) / t.ak, y = (e.Y - t.ay) / t.ak;
    // Works in the slot's own units, with 4 units to spare above and below. With ay = 10, ak = 2
    // and a height of 20, it accepts Y from 2 to 58.
    if (x >= 0 && x <= t.R.W && y >= -4 && y <= t.R.H + 4) return i;
  }
  return -1;
}

void xwDev::slotDown(int i, ui::Ev& e) {
  if (e.Button != 0) return;
  auto [b, k] = slotTarget(rack, i);
  if (!b) return;
  slots[size_t(i)]->SetCapture();
  bool f = false;
  double v = b->get(k, f);
  // The rack's text from before the drag is kept for the commit in slotUp. A text that isn't empty
  // also marks the press as active, which slotMove and slotUp test.
  slotPress[size_t(i)] = {rack.stateText(), e.X, v};
}

void xwDev::slotMove(int i, ui::Ev& e) {
  auto& p = slotPress[size_t(i)];
  if (p.text.empty()) return;
  auto [b, k] = slotTarget(rack, i);
  double* v = b ? b->val(k) : nullptr;
  if (!v) return;
  double sc = scaleF ? scaleF() : 1;
  if (!(sc > 0) || !std::isfinite(sc)) return;
  // Measured from the press, not from the last move, so errors don't add up. The full range takes
  // 200 units at scale 1 and 400 at scale 2: from 0.3, a move of 50 at scale 1 gives 0.55.
  double x = p.v + (e.X - p.x) / 200 / sc;
  if (!std::isfinite(x)) return;
  *v = std::clamp(x, 0.0, 1.0);
  rack.sendParams(*b);
}

// The text is cleared before the commit, so a second end event does nothing and a whole drag makes
// one edit.
void xwDev::slotUp(int i) {
  auto& p = slotPress[size_t(i)];
  if (p.text.empty()) return;
  std::string t = std::move(p.text);
  p.text.clear();
  rack.commitEdit(t, edited);
}

void xwDev::slotReset(int i) {
  auto [b, k] = slotTarget(rack, i);
  if (!b) return;
  const xwDef* d = xwFind(b->T);
  int pi = d ? d->pm(k) : -1;
  if (pi < 0) return;
  // Must be read before the value changes, because commitEdit takes the state from before the
  // edit.
  std::string t = rack.stateText();
  b->put(k, d->ps[size_t(pi)].d);
  rack.sendParams(*b);
  rack.commitEdit(t, edited);
}

// ---- creation ----

devices::InstP xw24Create(devices::Host& h) {
  auto D = std::make_shared<xwDev>();
  xwDev* d = D.get();
  d->self = D;
  d->ac = h.ac;
  d->scaleF = h.scale;
  d->edited = h.edited;
  d->bpmF = h.bpm;
  // Without a context a fixed rate stands in, so the sample can still be made.
  d->rack.rate = h.ac ? h.ac->SampleRate : 48000;
  // The rack of the first sound comes first, so its ids run from n1.
  d->rack.st = xwSounds[0].make(d->rack);

  d->frame = ui::newDev("vo-24", false);
  ui::Dev& fr = *d->frame;
  auto title = ui::span(fr.bar, "vo-24", titleFont);
  ui::devAdd(fr, title);
  d->label = ui::span(fr.bar, h.name, smallFont, [] { return ui::cLine(); });
  ui::devAdd(fr, d->label);
  ui::devAdd(fr, ui::spacer(fr.bar));
  auto rnd = ui::tb(fr.bar, "randomize", smallFont);
  rnd->Glyph = ui::gShuffle;
  rnd->Title = "randomize: a new instrument. new parts, new order, new values";
  ui::devAdd(fr, rnd);
  rnd->Listen("click", [d](ui::Ev&) { ui::safely([d] { d->randomize(); }); });
  const ui::ColorFn cols[4] = {[] { return ui::cA1(); }, [] { return ui::cA2(); }, [] { return ui::cA3(); },
                               [] { return ui::cA4(); }};
  for (int i = 0; i < 4; i++) {
    d->slots[size_t(i)] = ui::dragVal(fr.bar, cols[i], slotTip, 96);
    ui::devAdd(fr, d->slots[size_t(i)]);
    d->slotColors[size_t(i)] = ui::pal[size_t(i)];
  }
  ui::devAdd(fr, ui::spacer(fr.bar));
  for (int i = 0; i < 4; i++) {
    ui::Txt& t = *d->slots[size_t(i)];
    t.Listen("pointerdown", [d, i](ui::Ev& e) { ui::safely([&] { d->slotDown(i, e); }); });
    t.Listen("pointermove", [d, i](ui::Ev& e) { ui::safely([&] { d->slotMove(i, e); }); });
    // A cancelled drag ends like a finished one: the value stays and is committed.
    auto up = [d, i](ui::Ev&) { ui::safely([&] { d->slotUp(i); }); };
    t.Listen("pointerup", up);
    t.Listen("pointercancel", up);
    t.Listen("dblclick", [d, i](ui::Ev&) { ui::safely([&] { d->slotReset(i); }); });
  }
  d->stage = std::make_shared<ui::El>();
  d->stage->Class = "stage";
  d->stage->Scale = 1;
  fr.body->Add(d->stage);
  d->canvas = ui::mkCanvas(d->stage);
  d->canvas->None = true;
  d->surf.el = d->canvas;
  d->canvas->Paint = [d](ui::Ctx& c, ui::El&) { ui::safely([&] { d->paintRack(d->surf.begin(c)); }); };
  ui::El& st = *d->stage;
  st.Listen("pointerdown", [d](ui::Ev& e) {
    ui::safely([&] {
      auto [x, y] = d->stageAt(e);
      d->press(x, y, e.Button);
    });
  });
  st.Listen("pointermove", [d](ui::Ev& e) {
    ui::safely([&] {
      auto [x, y] = d->stageAt(e);
      d->move(x, y, e.Shift);
    });
  });
  auto end = [d](ui::Ev& e) {
    ui::safely([&] {
      auto [x, y] = d->stageAt(e);
      d->release(x, y, &e);
    });
  };
  st.Listen("pointerup", end);
  st.Listen("pointercancel", end);
  st.Listen("pointerleave", [d](ui::Ev&) { ui::safely([&] { d->leave(); }); });
  st.Listen("dblclick", [d](ui::Ev& e) {
    ui::safely([&] {
      auto [x, y] = d->stageAt(e);
      d->dblclick(x, y);
    });
  });
  st.Listen("wheel", [d](ui::Ev& e) {
    ui::safely([&] {
      auto [x, y] = d->stageAt(e);
      d->wheel(x, y, e);
    });
  });

  if (d->ac) {
    wa::Context& ac = *d->ac;
    d->eng = std::make_shared<xwEng>(ac.SampleRate);
    // The lowest bit is set so that the seed can't be 0.
    d->eng->rng.s = uint32_t(base::rndInt(int64_t(1) << 31)) | 1u;
    d->node = ac.CreateProcessor(d->eng, 0, {2});
    if (h.out) d->node->Connect(h.out);
    // A weak pointer, so mail that arrives after the device is gone is dropped and the mail
    // doesn't keep it alive.
    std::weak_ptr<xwDev> W = D;
    d->eng->mail.Init(*d->node, [W](const xwVis& v) {
      if (auto x = W.lock()) x->rack.onVis(v);
    });
  }
  d->sample = std::make_shared<const std::vector<float>>(xwTine(d->rack.rate));
  d->rack.sample = d->sample;
  if (outline().empty() && !d->sample->empty()) {
    const auto& s = *d->sample;
    size_t L = s.size();
    outline().assign(112, 0.0f);
    for (size_t k = 0; k < 112; k++) {
      // Slice ends are computed from k, so the slices meet without gaps and cover the whole
      // sample: with L = 1000 the first two are 0 to 8 and 8 to 17. Each keeps its largest
      // absolute value.
      size_t a = k * L / 112, b = (k + 1) * L / 112;
      float m = 0;
      for (size_t i = a; i < b; i++) m = std::max(m, std::fabs(s[i]));
      outline()[k] = m;
    }
  }
  // Must be set before the sendGraph below, or the first graph would not reach post.
  d->rack.out = [d](xwMsg&& m) { d->post(std::move(m)); };
  for (auto& row : xwTrayRows)
    for (const char* t : row)
      if (std::string_view(t) != "split") d->tray[t] = xwTemplate(t);

  d->flat.keys = [d] { return d->flatKeys(); };
  // Looks the key up in the current rack on each call, so it stays right after a preset has
  // replaced the blocks.
  d->flat.get = [d](const std::string& k) -> std::pair<double, bool> {
    auto [b, v] = findKey(d->rack, k);
    return v ? std::pair{*v, true} : std::pair{0.0, false};
  };
  // Unknown keys and non-finite values are ignored; others are clamped, and only the block
  // concerned is sent.
  d->flat.set = [d](const std::string& k, double x) {
    auto [b, v] = findKey(d->rack, k);
    if (!v || !std::isfinite(x)) return;
    *v = std::clamp(x, 0.0, 1.0);
    d->rack.sendParams(*b);
  };

  auto in = std::make_shared<devices::Inst>();
  in->el = fr.el;
  in->trigger = [d](double n, double v, double t, double dur) { d->trigger(n, v, t, dur); };
  in->noteOn = [d](double n, double v) { d->noteOn(n, v); };
  in->noteOff = [d](double n) { d->noteOff(n); };
  in->notes = std::make_shared<devices::NoteRange>(devices::NoteRange{12, 108, {}});
  d->flat.bind(*in, [d] { return d->rack.stateText(); }, [d] {
    auto o = base::newObj();
    o->Set("sound", xwSounds[size_t(d->soundIndex)].name);
    return o;
  });
  in->setParams = [d](const base::Obj& s) { d->setParams(s); };
  in->defaults = [d] { return d->defaults(); };
  // Compares the keys on each request, so blocks added or removed since the last one are noticed
  // without a separate signal.
  in->keyRev = [d] {
    d->keysMoved();
    return d->keyRev;
  };
  in->layout = [d] {
    ui::flexRow(d->frame->items, 16, 0, 866, 39, 16);
    ui::El& body = *d->frame->body;
    d->stage->R = {0, 0, body.R.W, body.R.H};
    d->canvas->R = {0, 0, body.R.W, body.R.H};
  };
  in->draw = [] {};
  in->resize = [] {};
  in->label = d->label;
  in->bar = d->frame;
  in->presets = [] {
    std::vector<std::string> v;
    for (auto& s : xwSounds) v.push_back(s.name);
    return v;
  };
  in->preset = [d](int i) { d->preset(i); };
  in->glide = [d] { return d->glide(); };
  in->panic = [d] { d->panic(); };
  in->fresh = [d](uint64_t seed) {
    if (d->eng) d->eng->fresh(seed);
  };
  // The instance owns the device; listeners and timers reach it by plain or weak pointer.
  in->dispose = [D] { D->tap = nullptr; };

  std::weak_ptr<xwDev> W = D;
  // Asks for the tempo four times a second, so a change can reach the engine up to 250 ms late.
  int64_t timer = ui::setIntervalQuiet([W] {
    if (auto x = W.lock()) x->tempoTick();
  }, 250);
  h.timers.push_back(timer);
  // The first sound goes out before the host's settings are applied, so settings without rack text
  // build on it.
  d->rack.sendGraph();
  if (h.preset) d->setParams(*h.preset);
  d->keysMoved();
  // Files the device under its instance pointer, which is how xwOf finds it again.
  devices::madeOf<xwDev>().add(in.get(), D);
  return in;
}

xwDevP xwOf(const devices::Inst& in) { return devices::madeOf<xwDev>().of(in); }

void registerBlocks() {
  devices::registerInstrument("vo-24", xw24Create);
}

}  // namespace blocks
