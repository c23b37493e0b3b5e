// The FM synth device "xh-16": its audio wiring, the callback table, live and scheduled notes,
// previews of edits, the code actions (randomize, mutate, copy, paste), the per-note amount,
// saved settings and the stage's pointer and key editing. Main thread only; the processor is
// reached through the context's Send.
#include <algorithm>
#include <cmath>

#include "base/platform.h"
#include "base/random.h"
#include "base/settings.h"
#include "builtin/fm/fm.h"
#include "devices/devices.h"
#include "devices/made.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "wa/analyser.h"

namespace fm {

namespace {


// What a flashing button remembers in its `Data`: its own label, and the timer that will put the
// label back. A timer of 0 means no flash is running.
struct flashMem {
  std::string label;
  int64_t timer = 0;
};

// Accepts a number stored as either a double or an integer. An infinite or NaN double is still
// written to `out`, so a caller may read `out` only when the result is true.
bool finiteNum(const base::Value& v, double& out) {
  if (auto* d = v.num())
    out = *d;
  else if (auto* i = v.integer())
    out = double(*i);
  else
    return false;
  return std::isfinite(out);
}

// Previews count as on unless the setting exists, is a boolean and is false; missing settings or a
// value of another type leave them on.
bool previewsOn() {
  if (!base::settings) return true;
  const base::Value* v = base::settings->find("autoPreview");
  return !(v && v->boolean() && !*v->boolean());
}

}  // namespace

// Keeping NaN out matters twice over: `held` is an ordered set, whose ordering NaN would break,
// and the processor marks ended voices by giving them a NaN pitch.
bool notePlayable(double n) { return std::isfinite(n) && std::fabs(n) <= 1000; }

void flashText(const ui::BtnP& b, const std::string& text) {
  if (!b) return;
  // The label is stored on the first flash only. Storing it on each flash would take the flashed
  // text for the label when two flashes overlap.
  if (!std::any_cast<flashMem>(&b->Data)) b->Data = flashMem{b->S, 0};
  auto* m = std::any_cast<flashMem>(&b->Data);
  // A second flash restarts the 900 ms; otherwise the first timer would cut the new text short.
  if (m->timer) ui::clearTimeout(m->timer);
  b->S = text;
  std::weak_ptr<ui::Btn> w = b;
  m->timer = ui::setTimeout([w] {
    if (auto x = w.lock())
      if (auto* mm = std::any_cast<flashMem>(&x->Data)) {
        x->S = mm->label;
        mm->timer = 0;
      }
  }, 900);
}

// ---- notes ----

genes xhDev::genesFor(bool exact) {
  // Exact notes, and all notes at an amount of 0, use the stored genes and draw nothing from
  // `gen`, so they do not shift the random sequence of later notes.
  if (exact || !(per > 0)) return g;
  return xhMutated(g, per, [this] { return std::uniform_real_distribution<double>(0, 1)(gen); });
}

void xhDev::mark(const genes& ng, double vel) {
  // Only genes whose value in this note differs from the stored code flash, and each flash carries
  // the note's own value.
  for (size_t i = 0; i < 16; i++)
    if (ng[i] != g[i]) fl[i] = {clock, ng[i], true};
  if (pulses.size() < 256) pulses.push_back({clock, vel});
}

void xhDev::keyLit(bool on, double n) {
  // The panel's keys cover pitches 60 to 72. Pitch 64 lights key 4; 60.5 or 73 still sounds but
  // lights nothing.
  double k = n - 60;
  if (!sh || !sh->keys || k < 0 || k > 12 || k != std::floor(k)) return;
  sh->keys->dn[size_t(k)] = on;
}

void xhDev::startNote(bool exact, double n, double vel) {
  if (ac && ac->State() == "suspended") ac->Resume();
  genes ng = genesFor(exact);
  mark(ng, vel);
  // The tap comes before the audio check, so it sees each start even on a device without a
  // context.
  if (tap) tap(n, vel, ng);
  if (!ac || !proc) return;
  xhQ q = xhDecode(ng);
  xhProc* p = proc.get();
  // An infinite end time marks a live note: `xhProc::release` ends only voices with an infinite
  // end, so a key release leaves scheduled notes of the same pitch to their own durations.
  ac->Send([p, n, vel, q] { p->on(n, vel, std::numeric_limits<double>::infinity(), q); });
}

void xhDev::releaseNote(double n) {
  if (!ac || !proc) return;
  xhProc* p = proc.get();
  ac->Send([p, n] { p->release(n); });
}

void xhDev::preview() {
  if (!previewsOn()) return;
  double t = ui::now();
  // At most one preview starts per 140 ms, however fast a drag or wheel changes genes; a call
  // inside that time is dropped, not postponed.
  if (t - lastPreview < 140) return;
  lastPreview = t;
  // Starting a pitch releases the voices already playing it, so a preview here would cut off the
  // note the player is holding.
  if (held.count(lastPitch)) return;
  // An earlier preview still waiting for its release is ended now, since its timer is about to be
  // replaced and its pitch may differ from the new one. A pitch held by then belongs to the player
  // and is left sounding.
  if (previewId) {
    ui::clearTimeout(previewId);
    previewId = 0;
    if (!held.count(previewPitch)) releaseNote(previewPitch);
  }
  // The preview is exact so that the edit is heard as stored, without the per-note mutation.
  startNote(true, lastPitch, 0.8);
  previewPitch = lastPitch;
  double pitch = lastPitch;
  // The timer holds the device weakly: a device gone before it runs is left alone.
  std::weak_ptr<xhDev> w = self;
  previewId = ui::setTimeout([w, pitch] {
    auto d = w.lock();
    if (!d) return;
    d->previewId = 0;
    if (!d->held.count(pitch)) d->releaseNote(pitch);
  }, 380);
}

void xhDev::setGene(int i, double x) {
  if (i < 0 || i > 15) return;
  g[size_t(i)] = geneValue(x);
}

void xhDev::setPer(double x) {
  if (!std::isfinite(x)) return;
  // The amount is kept in whole hundredths within 0..1: 0.237 gives floor(24.2) / 100 = 0.24, and
  // the label reads 24%.
  per = std::clamp(std::floor(100 * x + 0.5) / 100, 0.0, 1.0);
  if (perLabel) perLabel->S = "per note " + std::to_string(int64_t(std::floor(100 * per + 0.5))) + "%";
}

void xhDev::noteOn(double n, double v) {
  if (!notePlayable(n) || !std::isfinite(v)) return;
  v = std::clamp(v, 0.0, 1.0);
  held.insert(n);
  lastPitch = n;
  startNote(false, n, v);
  keyLit(true, n);
}

void xhDev::noteOff(double n) {
  // An off for a pitch that is not held, such as a repeated one, does nothing.
  if (!held.count(n)) return;
  held.erase(n);
  releaseNote(n);
  keyLit(false, n);
}

void xhDev::trigger(double n, double v, double t, double dur) {
  if (!notePlayable(n) || !std::isfinite(v) || !std::isfinite(t) || !std::isfinite(dur)) return;
  v = std::clamp(v, 0.0, 1.0);
  dur = std::max(0.0, dur);
  // The mutation is drawn once, when the note is scheduled, and the same genes go to the processor
  // and to the view, so the flashes match what sounds.
  genes ng = genesFor(false);
  double now = ac ? ac->CurrentTime() : 0;
  // A note stamped in the past starts now and keeps its full duration, because the processor
  // counts the end from `at`.
  double at = std::max(t, now);
  if (tap) tap(n, v, ng);
  if (ac && proc) {
    xhPending p{n, v, at, dur, xhDecode(ng)};
    xhProc* pr = proc.get();
    ac->Send([pr, p] { pr->schedule(p); });
  }
  std::weak_ptr<xhDev> w = self;
  ui::kitAt(now, [w, ng, v, n] {
    if (auto d = w.lock()) {
      d->mark(ng, v);
      d->keyLit(true, n);
    }
  }, t);
  ui::kitAt(now, [w, n] {
    if (auto d = w.lock())
      if (!d->held.count(n)) d->keyLit(false, n);
  }, t + dur);
}

void xhDev::panic() {
  // The keys go dark before the set is cleared, as the loop needs the held pitches.
  for (double n : held) keyLit(false, n);
  held.clear();
  if (!ac || !proc) return;
  xhProc* p = proc.get();
  ac->Send([p] { p->panic(); });
}

void xhDev::bendTo(double semi) {
  // A bend past four octaves makes the ratio overflow the phases; non-finite ones are ignored.
  if (!std::isfinite(semi) || !ac || !proc) return;
  // The limits correspond to frequency ratios of 1/16 and 16, by 2^(semi / 12).
  semi = std::clamp(semi, -48.0, 48.0);
  xhProc* p = proc.get();
  ac->Send([p, semi] { p->setBend(semi); });
}

// ---- the code actions ----

void xhDev::randomize() {
  g = xhRandomized();
  // The genes are revealed from left to right: gene 0 after 0.25 on the view's clock, gene 15
  // after 0.25 + 0.675 = 0.925.
  for (int i = 0; i < 16; i++) reveal[size_t(i)] = clock + 0.25 + 0.045 * i;
  energy = 9;
  lastRnd = clock;
  preview();
}

void xhDev::mutate() {
  // The old genes are kept for comparison, so that only those the step really changed are revealed
  // anew.
  genes old = g;
  g = xhMutateStep(g);
  for (int i = 0; i < 16; i++)
    if (g[size_t(i)] != old[size_t(i)]) reveal[size_t(i)] = clock + 0.12 + 0.012 * i;
  energy = 3;
  preview();
}

bool xhDev::paste(const std::string& text) {
  // Text that does not parse leaves the genes and the view untouched. The result lets the button
  // show a message and the panel's paste listener leave the event alone.
  auto p = xhParseCode(text);
  if (!p) return false;
  g = *p;
  for (int i = 0; i < 16; i++) reveal[size_t(i)] = clock + 0.1 + 0.02 * i;
  energy = 5;
  lastRnd = clock;
  preview();
  return true;
}

void xhDev::copy() {
  base::clipboardWrite(xhCodeText(g));
  flashText(copyB, "done");
}

void xhDev::pasteClick() {
  auto [text, ok] = base::clipboardRead();
  // When the clipboard cannot be read directly, the button points to the keyboard paste, which
  // reaches the device through the panel's "paste" listener.
  if (!ok) {
    flashText(pasteB, "cmd v");
    return;
  }
  if (!paste(text)) flashText(pasteB, "no code");
}

// ---- saved settings ----

base::ObjP xhDev::getParams() const {
  auto o = base::newObj();
  o->Set("code", xhCodeText(g));
  o->Set("per", per);
  return o;
}

base::ObjP xhDev::defaults() const {
  auto o = base::newObj();
  o->Set("code", xhCodeText(start));
  o->Set("per", 0.15);
  return o;
}

// Each setting is taken by itself: a missing or unusable code or amount keeps the current one and
// does not stop the other from loading.
void xhDev::setParams(const base::Obj& s) {
  if (auto [t, isText] = s.Str("code"); isText)
    if (auto p = xhParseCode(t)) g = *p;
  if (const base::Value* v = s.find("per")) {
    double x = 0;
    if (finiteNum(*v, x)) setPer(x);
  }
}

// ---- the stage ----

int xhDev::geneAt(double x) const {
  if (!sh || !sh->stage || !sh->cv) return -1;
  const ui::El& st = *sh->stage;
  double k = st.ak != 0 ? st.ak : 1;
  // The 16 columns share the canvas width less a margin of 18 at each side. At a width of 356 a
  // column is 20 wide, so an unscaled offset of 100 falls in floor(82 / 20) = column 4.
  double cw = (sh->cv->R.W - 36) / 16;
  if (!(cw > 0)) return -1;
  double col = std::floor(((x - st.ax) / k - 18) / cw);
  // Written as a negated range so that a NaN column is refused before the conversion to int.
  if (!(col >= 0 && col <= 15)) return -1;
  return int(col);
}

void xhDev::stageDown(ui::Ev& e) {
  if (e.Button != 0) return;
  e.Stop();
  sel = geneAt(e.X);
  half = false;
  if (sel >= 0) {
    sh->stage->SetCapture();
    // The drag keeps the position and gene value of the press; each move is computed from these,
    // so rounding never builds up.
    dg = xhDrag{e.Y, g[size_t(sel)], false};
  }
}

void xhDev::stageMove(ui::Ev& e) {
  hover = dg ? sel : geneAt(e.X);
  if (!dg || sel < 0) return;
  double s = scaleF ? scaleF() : 1;
  if (!(s > 0)) s = 1;
  double d = e.Shift ? 4 : 1;
  // One step per unscaled pixel, or per four with Shift, upwards raising the value. At scale 1,
  // moving up 30 gives 30 steps, or floor(0.5 + 7.5) = 8 with Shift.
  double steps = std::floor(0.5 + (dg->y - e.Y) / s / d);
  // Once a whole step has been made the drag stays active, so returning to the press position
  // restores the starting value.
  if (steps != 0) dg->moved = true;
  if (!dg->moved) return;
  int v = int(std::clamp(dg->b + steps, 0.0, 255.0));
  if (v != g[size_t(sel)]) {
    setGene(sel, dg->b + steps);
    preview();
  }
}

void xhDev::stageWheel(ui::Ev& e) {
  int k = geneAt(e.X);
  if (k < 0) return;
  e.Prevent();
  if (k != sel) {
    sel = k;
    half = false;
    sh->stage->Focus();
  }
  if (e.Step == 0) return;
  setGene(sel, g[size_t(sel)] - (e.Shift ? 16 : 2) * e.Step);
  preview();
}

void xhDev::stageKey(ui::Ev& e) {
  // Combinations with Meta, Ctrl or Alt pass through untouched, which keeps shortcuts such as
  // paste working while a gene is selected. Shift is let through as the coarse step.
  if (sel < 0 || e.Meta || e.Ctrl || e.Alt) return;
  std::string k = e.Key;
  for (char& c : k) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  bool done = true;
  if (k == "escape") {
    sel = -1;
    half = false;
  } else if (k == "arrowleft" || k == "arrowright") {
    // Adding 15 modulo 16 is one step left without going negative: gene 0 wraps to 15.
    sel = (sel + (k == "arrowleft" ? 15 : 1)) % 16;
    half = false;
  } else if (k == "arrowup" || k == "arrowdown") {
    int d = (e.Shift ? 16 : 1) * (k == "arrowup" ? 1 : -1);
    setGene(sel, g[size_t(sel)] + d);
    preview();
  } else if (k.size() == 1 && ((k[0] >= '0' && k[0] <= '9') || (k[0] >= 'a' && k[0] <= 'f'))) {
    int v = k[0] <= '9' ? k[0] - '0' : k[0] - 'a' + 10;
    int& gv = g[size_t(sel)];
    // Two hex digits make one gene, high digit first. With a gene at 0x3c, typing "a" gives 0xac
    // and then "5" gives 0xa5; only the second digit previews and moves on to the next gene.
    if (!half) {
      gv = (v << 4) | (gv & 15);
      half = true;
    } else {
      gv = (gv & 0xf0) | v;
      half = false;
      preview();
      sel = (sel + 1) % 16;
    }
  } else {
    done = false;
  }
  if (done) {
    e.Prevent();
    e.Stop();
  }
}

// ---- creation ----

devices::InstP xh16Create(devices::Host& h) {
  auto D = std::make_shared<xhDev>();
  xhDev* d = D.get();
  // The device's pointer to itself is weak, so it does not keep itself alive; timers copy it to
  // find out whether the device still exists.
  d->self = D;
  d->ac = h.ac;
  d->scaleF = h.scale;
  d->start = defaultGenes();
  if (h.preset)
    if (auto [t, isText] = h.preset->Str("code"); isText)
      if (auto p = xhParseCode(t)) d->start = *p;
  d->g = d->start;
  d->reveal.fill(-9);
  d->lastFrame = 0;
  // The scope buffer has the same 2048 samples as the analyser's FFT size below.
  d->scope.assign(2048, 0.0f);

  d->sh = devices::newInstShell(h, "xh-16", {"per note: each note gets its own mutation. drag to set how much"},
                                {104}, {}, {"mutate", "copy", "paste"});
  devices::instShell& sh = *d->sh;
  sh.base = 60;
  sh.rnd->Title = "randomize: 16 new genes";
  d->perLabel = sh.vals[0];
  d->perLabel->Align = "center";
  d->perLabel->Cursor = "ew-resize";
  d->mutateB = sh.extra[0];
  d->copyB = sh.extra[1];
  d->pasteB = sh.extra[2];
  d->mutateB->Title = "mutate: a small change to each gene";
  d->copyB->Title = "copy the 16 genes as 32 hex digits";
  d->pasteB->Title = "paste 32 hex digits";
  {
    // The bar reads: title, name, spacer, "mutate", the per-note label, "copy", "paste", spacer.
    auto& it = sh.d->items;
    auto m = std::find(it.begin(), it.end(), ui::WdP(d->mutateB));
    auto p = std::find(it.begin(), it.end(), ui::WdP(d->perLabel));
    // Moves the one item at `m` into the label's place and shifts those between by one, leaving
    // their order unchanged.
    if (m != it.end() && p != it.end() && m > p) std::rotate(p, m, m + 1);
  }
  sh.stage->Cursor = "ns-resize";

  double per = 0.15;
  if (h.preset)
    if (const base::Value* v = h.preset->find("per")) {
      double x = 0;
      if (finiteNum(*v, x)) per = std::clamp(x, 0.0, 1.0);
    }
  // Called only after `perLabel` is set, so that the label shows the starting amount too.
  d->setPer(per);

  // Without an audio context the panel and the editing still work; the note methods then skip the
  // processor.
  if (d->ac) {
    wa::Context& ac = *d->ac;
    d->an = ac.CreateAnalyser();
    d->an->SetFftSize(2048);
    if (h.out) d->an->Connect(h.out);
    d->proc = std::make_shared<xhProc>(ac.SampleRate);
    d->gen.seed(uint64_t(base::rndInt(int64_t(1) << 62)));
    // The processor has no input and one output of two channels; `Process` renders nothing into an
    // output with fewer.
    d->node = ac.CreateProcessor(d->proc, 0, {2});
    d->node->Connect(d->an);
    std::weak_ptr<xhDev> W = D;
    d->proc->mail.Init(*d->node, [W](const double& v) {
      if (auto x = W.lock()) x->level = v;
    });
  }

  ui::bindDrag(*d->perLabel, d->scaleF, [d] { return d->per; }, [d](double v) { d->setPer(v); }, 0, 0.05);
  sh.rnd->Listen("click", [d](ui::Ev&) { ui::safely([d] { d->randomize(); }); });
  d->mutateB->Listen("click", [d](ui::Ev&) { ui::safely([d] { d->mutate(); }); });
  d->copyB->Listen("click", [d](ui::Ev&) { ui::safely([d] { d->copy(); }); });
  d->pasteB->Listen("click", [d](ui::Ev&) { ui::safely([d] { d->pasteClick(); }); });
  sh.d->el->Listen("paste", [d](ui::Ev& e) {
    ui::safely([&] {
      if (d->paste(e.Text)) e.Prevent();
    });
  });
  ui::El* st = sh.stage.get();
  st->Listen("pointerdown", [d](ui::Ev& e) { ui::safely([&] { d->stageDown(e); }); });
  st->Listen("pointermove", [d](ui::Ev& e) { ui::safely([&] { d->stageMove(e); }); });
  // Ending the drag keeps the selection, so digits can be typed into the gene just clicked.
  auto up = [d](ui::Ev&) { d->dg.reset(); };
  st->Listen("pointerup", up);
  st->Listen("pointercancel", up);
  st->Listen("pointerleave", [d](ui::Ev&) {
    if (!d->dg) d->hover = -1;
  });
  st->Listen("blur", [d](ui::Ev&) {
    d->sel = -1;
    d->half = false;
  });
  st->Listen("wheel", [d](ui::Ev& e) { ui::safely([&] { d->stageWheel(e); }); });
  st->Listen("keydown", [d](ui::Ev& e) { ui::safely([&] { d->stageKey(e); }); });
  st->Listen("keyup", [d](ui::Ev& e) {
    if (d->sel >= 0) e.Stop();
  });
  sh.press = [d](double n) { d->noteOn(n, 0.9); };
  sh.release = [d](double n) { d->noteOff(n); };
  sh.cv->Paint = [d](ui::Ctx& c, ui::El&) {
    ui::safely([&] {
      d->sh->hero.begin(c);
      d->paint(c);
    });
  };

  devices::InstP in = sh.inst();
  in->notes = std::make_shared<devices::NoteRange>(devices::NoteRange{24, 96, {}});
  in->trigger = [d](double n, double v, double t, double dur) { d->trigger(n, v, t, dur); };
  in->noteOn = [d](double n, double v) { d->noteOn(n, v); };
  in->noteOff = [d](double n) { d->noteOff(n); };
  in->getParams = [d] { return d->getParams(); };
  in->setParams = [d](const base::Obj& s) { d->setParams(s); };
  in->defaults = [d] { return d->defaults(); };
  in->draw = [d] { d->frame(ui::now()); };
  in->panic = [d] { d->panic(); };
  // Reseeding makes the same seed and notes give the same mutations. The processor is reset by a
  // direct call instead of through `Send`, so this must run while nothing renders.
  in->fresh = [d](uint64_t seed) {
    d->gen.seed(seed);
    if (d->proc) d->proc->fresh();
  };
  in->bend = [d](double s) { d->bendTo(s); };
  // The instance holds the device; the panel's listeners reach it by plain pointer.
  in->dispose = [D] {
    if (D->previewId) ui::clearTimeout(D->previewId);
    D->previewId = 0;
  };
  devices::madeOf<xhDev>().add(in.get(), D);
  return in;
}

xhDevP xhOf(const devices::Inst& in) {
  return devices::madeOf<xhDev>().of(in);
}

void registerFm() {
  devices::registerInstrument("xh-16", xh16Create, true);
}

}  // namespace fm
