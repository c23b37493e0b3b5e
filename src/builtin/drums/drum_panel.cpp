// The drum synth's panel: the frame and its bar (title, channel name, the four values of the
// selected voice, "clr row", the bar label), the layout, the value texts and dropped samples.
#include <cmath>
#include <cstdio>

#include "base/random.h"
#include "builtin/drums/drum_panel.h"
#include "devices/frames.h"
#include "media/codec.h"
#include "ui/kit.h"

namespace drums {

// Below 1000 the value is rounded to a whole number, so 54.6 reads "55 hz"; from 1000 up it is
// shown in thousands with one decimal, so 1530 reads "1.5 khz".
std::string fmtHz(double f) {
  if (f < 1000) return std::to_string(int64_t(std::floor(f + 0.5))) + " hz";
  char b[32];
  std::snprintf(b, sizeof b, "%.1f khz", f / 1000);
  return b;
}

// Follows the same split as fmtHz, but the unit is left out or cut to "k": 440 gives "440" and
// 2300 gives "2.3k".
std::string fmtHzShort(double f) {
  if (f < 1000) return std::to_string(int64_t(std::floor(f + 0.5)));
  char b[32];
  std::snprintf(b, sizeof b, "%.1fk", f / 1000);
  return b;
}

// Takes seconds. 0.35 reads "350 ms" and 1.5 reads "1.50 s".
std::string fmtTime(double t) {
  if (t < 1) return std::to_string(int64_t(std::floor(1000 * t + 0.5))) + " ms";
  char b[32];
  std::snprintf(b, sizeof b, "%.2f s", t);
  return b;
}

namespace {

// NaN fails the first test and comes out as 0, so a bad position cannot pass through.
double clamp01(double x) { return x > 0 ? (x < 1 ? x : 1) : 0; }

const ui::Font& uiFont11() {
  static ui::Font f{false, 11, 0, false};
  return f;
}
const ui::Font& monoFont11() {
  static ui::Font f{true, 11, 0, false};
  return f;
}

// The four bar values: 0 pitch, 1 morph, 2 noise, 3 length, as positions 0..1.
double readVal(xd8Dev& d, int k) {
  // The inverse of writeVal. Pitch spans 25 to 2000 Hz, noise 100 to 16000 Hz and length 0.02 to 2
  // s, all on log scales, so equal drags multiply the value by equal ratios.
  xd8V& e = d.editVoice();
  switch (k) {
    case 0: return std::log(e.F / 25) / std::log(80.0);
    case 1: return d.state.M;
    case 2: return std::log(e.Nf / 100) / std::log(160.0);
    default: return std::log(e.Len / 0.02) / std::log(100.0);
  }
}

// The glide is landed first, because the next morphTick would otherwise overwrite this edit with a
// blend of its own end states. At p = 0.5 the pitch becomes 25 * sqrt(80), about 224 Hz, and the
// length 0.2 s.
void writeVal(xd8Dev& d, int k, double p) {
  d.finishMorph();
  p = clamp01(p);
  xd8V& e = d.editVoice();
  switch (k) {
    case 0: e.F = 25 * std::pow(80.0, p); break;
    case 1: d.state.M = p; break;
    case 2: e.Nf = 100 * std::pow(160.0, p); break;
    default: e.Len = 0.02 * std::pow(100.0, p);
  }
  // Morph changes the blend of all voices, so every preview must be rendered again; the other
  // three touch the selected voice alone. A morph drag also strikes no preview hit.
  d.markDirty(k == 1);
  if (k != 1) d.previewEdit();
}

}  // namespace

void xd8Dev::refreshLabels() {
  if (!panel) return;
  panelT& p = *panel;
  xd8V& e = editVoice();
  // Model 4 plays a dropped sample, so its pitch is shown in semitones from smpBase: twice smpBase
  // reads "+12", half reads "-12". The sign is printed apart from the absolute value so that %02d
  // pads the digits, as in "-05".
  if (e.Model == 4) {
    double s = std::floor(12 * std::log2(e.F / smpBase) + 0.5);
    char b[32];
    std::snprintf(b, sizeof b, "pitch %s%02d st", s < 0 ? "-" : "+", int(std::fabs(s)));
    p.pitch->S = b;
  } else {
    p.pitch->S = "pitch " + fmtHz(e.F);
  }
  double m = state.M;
  // The letters stand for the exact ends; anything between shows a percentage, so 0.004 reads
  // "morph 0%" and not "morph a".
  p.morph->S = m <= 0 ? "morph a" : m >= 1 ? "morph b" : "morph " + std::to_string(int(std::floor(100 * m + 0.5))) + "%";
  p.noise->S = "noise " + fmtHz(e.Nf) + " " + modeNames[std::clamp(e.Nmode, 0, 2)];
  p.length->S = "length " + fmtTime(e.Len);
}

std::shared_ptr<panelT> buildPanel(const xd8DevP& d) {
  auto p = std::make_shared<panelT>();
  p->dev = d;
  // The device owns the panel and the panel owns these callbacks, so a strong pointer in them
  // would form a cycle and neither would be freed.
  std::weak_ptr<xd8Dev> w = d;
  p->frame = ui::newDev("di-8", false);
  ui::Dev& f = *p->frame;
  p->title = ui::span(f.bar, "di-8", ui::Font{false, 14, 0, false});
  p->name = ui::span(f.bar, d->host.name, uiFont11(), [] { return ui::cLine(); });
  p->spacer = ui::spacer(f.bar);
  p->rnd = ui::tb(f.bar, "randomize", uiFont11(), [w](ui::Btn&) {
    if (auto s = w.lock()) s->randomize();
  });
  p->rnd->Glyph = ui::gShuffle;
  p->rnd->Title = "randomize: a new kit. both kits, every voice and the morph. dropped samples stay on their pads";
  struct valRow {
    ui::TxtP* t;
    ui::ColorFn col;
    const char* tip;
    double w;
  };
  // The row index doubles as the k of readVal and writeVal, so the order must stay pitch, morph,
  // noise, length.
  valRow rows[4] = {
      {&p->pitch, [] { return ui::cA1(); }, "pitch: base pitch of the selected voice. it moves the blue line", 96},
      {&p->morph, [] { return ui::cA2(); }, "morph: blend every setting of kit a into kit b", 88},
      {&p->noise, [] { return ui::cA3(); }, "noise: filter frequency of the selected voice's noise. it moves the white dot", 128},
      {&p->length, [] { return ui::cA4(); }, "length: how long the selected hit lasts. it moves the orange end line", 104},
  };
  std::function<double()> scale = d->host.scale ? d->host.scale : std::function<double()>([] { return 1.0; });
  for (int k = 0; k < 4; k++) {
    *rows[k].t = ui::dragVal(f.bar, rows[k].col, rows[k].tip, rows[k].w);
    ui::Txt& t = **rows[k].t;
    t.F = monoFont11();
    // Read once, while the panel is built. xd8Create sets the default state before this and
    // applies a preset after it, so the default handed to bindDrag comes from the default kit.
    double def = readVal(*d, k);
    ui::bindDrag(t, scale, [w, k] {
      auto s = w.lock();
      return s ? readVal(*s, k) : 0.0;
    }, [w, k](double v) {
      if (auto s = w.lock()) writeVal(*s, k, v);
    }, def, 0.02);
  }
  p->clr = ui::tb(f.bar, "clr row", uiFont11(), [w](ui::Btn&) {
    auto s = w.lock();
    if (s && s->panel) clearRow(*s->panel, *s);
  });
  p->clr->Glyph = ui::gTrash;
  p->clr->HoverLine = true;
  p->clr->Title = "clr row";
  p->barLabel = ui::span(f.bar, "bar 1/1", monoFont11(), [] { return ui::cLine(); });
  // A raw pointer is enough, since the panel owns the label that holds this callback; a shared one
  // would make the panel keep itself alive.
  panelT* pp = p.get();
  p->barLabel->Fn = [pp] { return pp->strip.barText; };
  p->barLabel->W = 56;
  p->barLabel->Align = "right";
  for (ui::WdP wd : std::vector<ui::WdP>{p->title, p->name, p->spacer, p->rnd, p->pitch, p->morph, p->noise, p->length,
                                        p->clr, p->barLabel})
    ui::devAdd(f, wd);
  p->items = f.items;
  // layoutPanel dereferences strip.el, ed.box and ed.cv, so both parts have to be built before it
  // runs.
  buildStrip(*p, d);
  buildEditor(*p, d);
  d->panel = p;
  stripUpdate(*p, *d);
  layoutPanel(*p);
  return p;
}

void layoutPanel(panelT& p) {
  ui::Dev& f = *p.frame;
  ui::flexRow(f.items, 16, 0, 866, 39, 16);
  p.strip.el->R = {16, 16, 866, 239.4};
  p.strip.W = 866;
  double bodyH = f.body->R.H;
  // What is left under the strip: 16 above, 239.4 of strip, a gap of 12 and 16 below. A body 600
  // high leaves 316.6; one too short gives 0 and never a negative height.
  double eh = std::max(0.0, bodyH - 32 - 239.4 - 12);
  p.ed.box->R = {16, 267.4, 866, eh};
  p.ed.cv->R = {1, 1, std::max(0.0, 866 - 2.0), std::max(0.0, eh - 2)};
}

void panelInst(panelT& p, devices::Inst& in) {
  in.el = p.frame->el;
  in.bar = p.frame;
  in.label = p.name;
  panelT* pp = &p;
  in.layout = [pp] { layoutPanel(*pp); };
  std::weak_ptr<xd8Dev> w = p.dev;
  in.draw = [w] {
    auto s = w.lock();
    if (!s) return;
    // The tick comes before settle so that the glide step it marks dirty is blended and posted in
    // the same paint.
    s->morphTick();
    s->settle();
  };
}

// Decodes the file, mixes it to mono, levels it and puts it on voice i of both kits. All the
// refusals come before the first change, so a false return leaves the kit as it was.
bool xd8Dev::loadSample(int i, const std::string& name, const std::vector<uint8_t>& bytes) {
  if (i < 0 || i >= kVoices) return false;
  wa::BufferP buf;
  std::string err = media::decodeAudioData(*ac, media::byteView(bytes.data(), bytes.size()), buf);
  if (!err.empty() || !buf || buf->Ch.empty() || buf->Ch[0].empty()) return false;
  double rate = ac->SampleRate;
  // At most two seconds are kept: 96000 points at 48 kHz.
  size_t n = std::min(buf->Ch[0].size(), size_t(2 * rate));
  auto s = std::make_shared<xd8Smp>();
  s->sr = rate;
  s->x.assign(n, 0.0f);
  double chs = double(buf->Ch.size());
  for (size_t j = 0; j < n; j++) {
    double sum = 0;
    // A channel shorter than the first adds silence, while the divisor stays the full channel
    // count.
    for (auto& ch : buf->Ch) sum += j < ch.size() ? ch[j] : 0;
    s->x[j] = float(sum / chs);
  }
  double peak = 0;
  for (float x : s->x) peak = std::max(peak, double(std::fabs(x)));
  // Scales the loudest point to 0.9, so a peak of 0.3 is multiplied by 3. Silence is skipped, as
  // it would divide by zero.
  if (peak > 0)
    for (float& x : s->x) x = float(x * (0.9 / peak));
  sampleCount++;
  // setParams can add samples without raising the counter, so the random part makes a clash with a
  // loaded id unlikely.
  std::string id = "s" + std::to_string(sampleCount) + "_" + std::to_string(base::rndInt(1000000));
  std::string nm;
  for (char c : name) nm += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // A path from a dropped folder names the file last.
  if (size_t sl = nm.find_last_of('/'); sl != std::string::npos) nm = nm.substr(sl + 1);
  // The test for dot > 0 keeps a name such as ".wav" from becoming empty; "kick.01.wav" gives
  // "kick.01".
  if (size_t dot = nm.find_last_of('.'); dot != std::string::npos && dot > 0) nm = nm.substr(0, dot);
  nm = cutUtf8(nm, 12);
  double slen = double(n) / rate;
  addSample(id, nm, s);
  // A running glide would copy its target kits over the voices written below.
  finishMorph();
  // Both kits get the same voice, so the pad plays the sample at any morph position.
  for (xd8Kit* k : {&state.A, &state.B}) {
    xd8V& v = (*k)[size_t(i)];
    v.Model = 4;
    v.Smp = id;
    v.Name = nm;
    v.Slen = slen;
    v.F = smpBase;
    v.Len = std::clamp(slen, 0.02, 2.0);
    v.Pe.fill(0);
    v.Ne.fill(0);
    v.Ae.fill(1);
    v.Lvl = 0.9;
  }
  state.Sel = i;
  markDirty(true);
  // Settling posts the new kit ahead of the hit; the other way round the hit would be posted while
  // the old voice was still in place.
  settle();
  hitAt(i, 1, ac->CurrentTime());
  flash(i);
  return true;
}

}  // namespace drums
