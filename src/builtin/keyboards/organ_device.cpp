// The tonewheel organ device: the note path with fresh contacts for every press and release,
// the registration's way to the processor, styles, randomize with its glide, the demo phrase,
// saved settings and the create function. Main thread only; the processor is reached through
// the context's Send.
#include <algorithm>
#include <cmath>

#include "base/random.h"
#include "builtin/keyboards/keyboards.h"
#include "builtin/keyboards/room_out.h"
#include "builtin/keyboards/texts.h"
#include "devices/made.h"
#include "ui/timers.h"
#include "wa/compressor.h"
#include "wa/convolver.h"
#include "wa/nodes.h"

namespace keyboards {

namespace {

// The index is the control number shared by ctl, xt9Text and the shell's value labels, so a
// reordering here must be made in ctl's switch as well.
const char* const ctlKeys[4] = {"scan", "rotor", "drive", "perc"};
// Notes past this are no pitch at all; bends past four octaves only push the wheels out of hearing.
constexpr double noteMost = 1000, bendMost = 48;
constexpr size_t textMost = 64;

// True for an empty string too; setParams then keeps the style it has.
bool blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

// Each registration string needs nine digits from 0 to 8, one per drawbar, because randomize
// subtracts '0' without checking. The scanner list holds positions 0..6, and the number pairs are
// low and high ends of a range. The table is built once and stays put, so randomize may keep
// pointers into it.
const std::vector<std::pair<std::string, styleT>>& xt9Styles() {
  static const std::vector<std::pair<std::string, styleT>> t = {
      {"jazz", {{"888000000", "838000000", "808000000", "868000000"}, {6}, {0.15, 0.3}, {0.05, 0.3}, {0.62, 0.78}}},
      {"gospel", {{"888888888", "888800000", "888808008", "886400000"}, {6, 5}, {0.85, 1}, {0.3, 0.6}, {0, 0.03}}},
      {"rock", {{"888000000", "888600000", "888800000", "888888000"}, {0, 6, 3}, {0.15, 1}, {0.65, 1}, {0, 0.3}}},
      {"ballad", {{"008000000", "004500000", "006802000", "008400000"}, {2, 4, 3}, {0.15, 0.3}, {0, 0.15}, {0, 0.03}}},
      {"soul", {{"886000000", "888400000", "868600000"}, {6, 5}, {0.15, 0.3}, {0.2, 0.45}, {0.35, 0.5}}},
      {"theater", {{"808000008", "888000888", "608808006"}, {3, 6}, {0.85, 1}, {0.05, 0.25}, {0, 0.03}}},
      {"reggae", {{"008000000", "888000000", "808000000"}, {0}, {0, 0.06}, {0.1, 0.3}, {0.82, 0.98}}},
  };
  return t;
}

// Start and length count sixteenths of 15/104 s. The last step starts at 62 and lasts 2, so the
// phrase spans 64 sixteenths, about 9.2 s.
const std::vector<seqT>& xt9Phrase() {
  static const std::vector<seqT> t = [] {
    const std::vector<int> K1 = {62, 65, 69, 72}, K2 = {62, 65, 67, 71}, K3 = {60, 64, 67, 71}, K4 = {61, 64, 67, 69};
    return std::vector<seqT>{
        {0, K1, 2},     {3, K1, 3},     {8, K2, 2},     {11, K2, 5},    {16, K3, 2},    {19, K3, 2},   {22, {74}, 1.1},
        {23, {77}, 1.1}, {24, {79}, 2.1}, {26, {77}, 1.1}, {27, {76}, 1.1}, {28, {74}, 2.1}, {30, {73}, 2}, {32, K1, 2},
        {35, K1, 3},    {40, K2, 2},    {43, K2, 5},    {48, K3, 3},    {51, K4, 5},    {56, {69}, 1.1}, {57, {72}, 1.1},
        {58, {74}, 1.1}, {59, {75}, 1.1}, {60, {76}, 2.1}, {62, {79}, 2}};
  }();
  return t;
}

xt9DevP xt9Of(const devices::Inst& in) { return devices::madeOf<xt9Dev>().of(in); }

double xt9Dev::now() const { return ac ? ac->CurrentTime() : 0; }

// The result stays below 1 even when a test's source returns 1 or more, so an index made by
// flooring u * n stays below n. A source that gives NaN or infinity counts as 0.
double xt9Dev::draw01() {
  double u = rnd ? rnd() : base::rnd();
  return std::isfinite(u) ? std::clamp(u, 0.0, std::nextafter(1.0, 0.0)) : 0;
}

double xt9Dev::contact01() {
  if (rnd) return draw01();
  // The top 53 of the 64 bits, scaled by 2^-53, fit a double exactly and run from 0 to just under
  // 1.
  return double(gen() >> 11) * 0x1.0p-53;
}

// Hands out a reference into P, so a caller that writes through it must set dirty itself. An index
// outside 0..2 lands on percussion.
double& xt9Dev::ctl(int i) {
  switch (i) {
    case 0: return P.Scan;
    case 1: return P.Leslie;
    case 2: return P.Drive;
    default: return P.Perc;
  }
}

double* xt9Dev::field(const std::string& k) {
  for (int i = 0; i < 4; i++)
    if (k == ctlKeys[i]) return &ctl(i);
  return nullptr;
}

devices::flatT xt9Dev::flat() {
  devices::flatT f;
  f.keys = devices::fixedKeys(
      {"scan", "rotor", "drive", "perc", "bar1", "bar2", "bar3", "bar4", "bar5", "bar6", "bar7", "bar8", "bar9"});
  std::weak_ptr<xt9Dev> W = self;
  // "bar1" gives 0 and "bar9" gives 8; "bar0", "bar10" and other names give -1.
  auto bar = [](const std::string& k) -> int {
    if (k.size() == 4 && k.compare(0, 3, "bar") == 0 && k[3] >= '1' && k[3] <= '9') return k[3] - '1';
    return -1;
  };
  f.get = [W, bar](const std::string& k) -> std::pair<double, bool> {
    auto d = W.lock();
    if (!d) return {0, false};
    if (double* x = d->field(k)) return {*x, true};
    if (int i = bar(k); i >= 0) return {d->P.Db[size_t(i)] * 0.125, true};
    return {0, false};
  };
  f.set = [W, bar](const std::string& k, double v) {
    auto d = W.lock();
    if (!d || !std::isfinite(v)) return;
    // A control is stored as given, and setParams clamps all four afterwards. A drawbar is clamped
    // and rounded here: 0.4 becomes floor(3.2 + 0.5) = 3.
    if (double* x = d->field(k)) *x = v;
    else if (int i = bar(k); i >= 0) d->P.Db[size_t(i)] = int(std::floor(8 * std::clamp(v, 0.0, 1.0) + 0.5));
  };
  return f;
}

void xt9Dev::sendMsg(const xt9Msg& m) {
  if (tap) tap(m);
  if (!ac || !proc) return;
  wa::Context* c = ac.get();
  std::shared_ptr<xt9Proc> pr = proc;
  // The clock is read inside the closure, so the processor compares the note's time with the
  // moment the message arrives, not the moment it was queued.
  ac->Send([c, pr, m] { pr->send(m, c->CurrentTime()); });
}

void xt9Dev::startNote(double n, double v, double t) {
  xt9Msg m;
  m.t = xt9K::on, m.at = t, m.n = n, m.v = v;
  m.b = xt9Contacts(false, [this] { return contact01(); });
  if (ac) ac->Resume();
  sendMsg(m);
  std::weak_ptr<xt9Dev> W = self;
  const xt9Set b = m.b;
  // The panel's share waits for the note's own time. It carries its own copy of the contacts
  // because demoPhrase starts many notes in one go, and each must show the set it was sent with.
  ui::kitAt(now(), [W, b, n] {
    auto d = W.lock();
    if (!d) return;
    d->lastContacts = b;
    d->lastNoteAt = ui::now();
    d->lastNote = int(std::round(n));
    if (d->sh) d->sh->light(n, 140);
  }, t);
}

// Does not look at held, since trigger and demoPhrase end notes that were never entered there.
void xt9Dev::stopNote(double n, double t) {
  xt9Msg m;
  m.t = xt9K::off, m.at = t, m.n = n, m.v = 0;
  m.b = xt9Contacts(true, [this] { return contact01(); });
  sendMsg(m);
}

void xt9Dev::press(double n, double v) {
  // The finite test must come before held.count: a NaN has no order and would break the set. A
  // note already held is ignored, so a repeated press does not strike twice.
  if (!std::isfinite(n) || std::fabs(n) > noteMost || held.count(n)) return;
  held.insert(n);
  startNote(n, std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0, now());
}

void xt9Dev::release(double n) {
  // After a panic the set is empty, so a late release sends nothing.
  if (!held.count(n)) return;
  held.erase(n);
  stopNote(n, now());
}

// Timed notes bypass held, so they neither block a key press nor are blocked by one.
void xt9Dev::trigger(double n, double v, double t, double d) {
  if (!std::isfinite(n) || std::fabs(n) > noteMost || !std::isfinite(t) || !std::isfinite(d)) return;
  // A late start moves to now and the length is kept: t = 1.0 and d = 0.5 at clock 1.2 sounds from
  // 1.2 to 1.7.
  t = std::max(t, now());
  startNote(n, std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0, t);
  stopNote(n, t + std::max(0.0, d));
}

void xt9Dev::panic() {
  // A lost note-off is what a panic answers: the held notes are forgotten and their keys go
  // dark, so their next press plays again.
  if (sh && sh->keys)
    for (double n : held) {
      // With base 36 and octave 1, note 60 is key 12. Fractional notes and notes off the keyboard
      // have no key to darken.
      double x = n - sh->base - 12 * sh->oct;
      if (x >= 0 && x < double(sh->keys->dn.size()) && x == std::floor(x)) sh->keys->dn[size_t(x)] = false;
    }
  held.clear();
  // The time stays 0, which is never later than the clock, so the panic does not wait behind notes
  // queued for later.
  xt9Msg m;
  m.t = xt9K::panic;
  sendMsg(m);
}

void xt9Dev::settle() {
  if (sh)
    for (size_t i = 0; i < 4 && i < sh->vals.size(); i++) sh->vals[i]->S = xt9Text(i, P);
  if (!dirty) return;
  dirty = false;
  if (!ac || !proc) return;
  std::shared_ptr<xt9Proc> pr = proc;
  // The closure runs later on the audio thread while P may change here, so it takes a copy.
  xt9P copy = P;
  ac->Send([pr, copy] {
    pr->p = copy;
    // Stored after the registration with release order: a thread that reads true with acquire
    // order also sees the whole registration.
    pr->ok.store(true, std::memory_order_release);
  });
}

// The glide starts from P as it stands, so a second randomize in the middle of a glide goes on
// without a jump.
void xt9Dev::startMorph(const std::string& name, const xt9P& to) {
  morph = morphT{P, to, ui::now()};
  style = name;
}

void xt9Dev::stepMorph(double nowMs) {
  if (!morph) return;
  // Past 180 ms it is done, whatever the rounding of the clock's difference.
  const double g = nowMs >= morph->t0 + 180 ? 1 : std::clamp((nowMs - morph->t0) / 180, 0.0, 1.0);
  const xt9P &a = morph->from, &b = morph->to;
  P.Scan = a.Scan + g * (b.Scan - a.Scan);
  P.Leslie = a.Leslie + g * (b.Leslie - a.Leslie);
  P.Drive = a.Drive + g * (b.Drive - a.Drive);
  P.Perc = a.Perc + g * (b.Perc - a.Perc);
  // Drawbars move in whole steps: from 8 to 3 at half way gives floor(0.5 + 8 - 2.5) = 6.
  for (size_t j = 0; j < 9; j++) P.Db[j] = int(std::floor(0.5 + a.Db[j] + g * (b.Db[j] - a.Db[j])));
  // The end is the target itself, not a + (b - a) rounded.
  if (g >= 1) {
    // b refers into morph, so the copy has to come before the reset.
    P = b;
    morph.reset();
  }
  dirty = true;
}

void xt9Dev::randomize() {
  const auto& all = xt9Styles();
  std::vector<const std::pair<std::string, styleT>*> pick;
  for (auto& s : all)
    if (s.first != style) pick.push_back(&s);
  // Sorted by name, so the same draws choose the same style whatever the table's order.
  std::sort(pick.begin(), pick.end(), [](auto* a, auto* b) { return a->first < b->first; });
  // Needs n of at least 1, as n - 1 wraps at 0. The seven names differ, so leaving out the current
  // style still leaves six or more.
  auto upto = [this](size_t n) { return std::min(n - 1, size_t(std::floor(draw01() * double(n)))); };
  const auto& [name, st] = *pick[upto(pick.size())];
  xt9P to;
  const std::string& reg = st.db[upto(st.db.size())];
  for (size_t j = 0; j < 9; j++) to.Db[j] = reg[j] - '0';
  // Six times in ten one drawbar other than the first moves by one or two steps, held within 0..8.
  // The number and order of draws decide the outcome for a given source, so an added draw shifts
  // everything after it.
  if (draw01() < 0.6) {
    size_t j = 1 + upto(8);
    static const int steps[4] = {-2, -1, 1, 2};
    to.Db[j] = std::clamp(to.Db[j] + steps[upto(4)], 0, 8);
  }
  // Position 6 is stored as 1, position 3 as 0.5.
  to.Scan = st.scan[upto(st.scan.size())] / 6.0;
  to.Leslie = st.les[0] + (st.les[1] - st.les[0]) * draw01();
  to.Drive = st.drive[0] + (st.drive[1] - st.drive[0]) * draw01();
  to.Perc = st.perc[0] + (st.perc[1] - st.perc[0]) * draw01();
  startMorph(name, to);
  if (!playing || !playing()) demoPhrase();
}

// The panic here goes to the processor alone; unlike panic(), it leaves held and the panel's keys
// as they are.
void xt9Dev::demoPhrase() {
  xt9Msg m;
  m.t = xt9K::panic;
  sendMsg(m);
  const double t0 = now() + 0.1, s = xt9Sixteenth;
  // Only whole octaves shift the phrase, so its notes stay whole and use the shared wheels.
  const double o = 12 * std::trunc(sh ? sh->oct : 0);
  for (const seqT& e : xt9Phrase())
    for (int n : e.ns) {
      const double at = t0 + e.st * s;
      startNote(o + n, 0.9, at);
      // A length of 1.1 becomes 1.067 sixteenths and overlaps the next step slightly, which ties
      // the melody; a length of 2 becomes 1.94 and lets go just before a step two later.
      stopNote(o + n, at + e.l * s * 0.97);
    }
}

base::ObjP xt9Dev::defaults() const {
  auto o = base::newObj();
  o->kv.push_back({"state", xt9State(xt9Initial())});
  o->kv.push_back({"style", std::string("jazz")});
  return o;
}

void xt9Dev::setParams(const base::Obj& s) {
  if (s.kv.empty()) return;
  devices::flatT f = flat();
  if (const base::Value* st = s.find("state"); st && st->str()) {
    // Read into a copy, so text that does not parse leaves P untouched.
    xt9P np = P;
    if (xt9Read(*st->str(), np)) {
      auto back = f.keep(s);
      P = np;
      back();
      // A glide still running would overwrite the loaded registration at its next step.
      morph.reset();
    }
  }
  if (const base::Value* m = s.find("style"); m && m->str() && !blank(*m->str())) style = cutText(*m->str(), textMost);
  // Comes after the state text, so single named values land on top of it.
  f.apply(s);
  P.Scan = std::clamp(P.Scan, 0.0, 1.0);
  // clamp lets a NaN through, hence the finite test.
  for (int i = 0; i < 4; i++) ctl(i) = std::isfinite(ctl(i)) ? std::clamp(ctl(i), 0.0, 1.0) : 0;
  dirty = true;
  settle();
}

// Callbacks that belong to the instance use the plain pointer d, valid because the dispose closure
// holds the device; the click, the mail and the flat view hold it weakly. Without an audio context
// the node and room are skipped, while panel and settings still work.
devices::InstP xt9Create(devices::Host& h) {
  auto D = std::make_shared<xt9Dev>();
  xt9Dev* d = D.get();
  d->self = D;
  d->ac = h.ac;
  d->playing = h.playing;
  d->scale = h.scale;
  // Must precede the contacts drawn on the next line, which already use this generator.
  d->gen.seed(uint64_t(base::rndInt(int64_t(1) << 62)));
  d->lastContacts = xt9Contacts(false, [d] { return d->contact01(); });
  d->sh = devices::newInstShell(
      h, "xt-9",
      {"vibrato: the scanner. v1 v2 v3 vibrato, c1 c2 c3 chorus",
       "rotor: rotor speed. horn and drum follow with their own inertia", "drive: how hard the preamp is pushed",
       "percussion: 2nd or 3rd harmonic, fast or slow. only the first note of a legato group"},
      {96, 112, 88, 120}, {}, {});
  d->sh->rnd->Title = "randomize: a new player and registration. drawbars, vibrato, rotor, drive, percussion";
  std::weak_ptr<xt9Dev> W = D;
  d->sh->rnd->Listen("click", [W](ui::Ev&) {
    if (auto x = W.lock()) x->randomize();
  });
  d->keep = h.keep;
  const double resets[4] = {1, 0.2, 0.25, 0.7};
  for (int i = 0; i < 4; i++) {
    // A press on a label keeps the settings first, so one undo step brings back the drag's start.
    d->sh->vals[size_t(i)]->Listen("pointerdown", [d](ui::Ev& e) {
      if (e.Button == 0 && d->keep) d->keep();
    });
    // A sixth is one scanner position; the other controls are continuous and use 0.02.
    ui::bindDrag(*d->sh->vals[size_t(i)], d->scale, [d, i] { return d->ctl(i); },
                 [d, i](double v) {
                   if (!std::isfinite(v)) return;
                   d->ctl(i) = std::clamp(v, 0.0, 1.0);
                   d->dirty = true;
                 },
                 resets[i], i == 0 ? 1.0 / 6 : 0.02);
  }
  d->sh->press = [d](double n) { d->press(n, 0.9); };
  d->sh->release = [d](double n) { d->release(n); };

  if (d->ac) {
    wa::Context& ac = *d->ac;
    d->proc = std::make_shared<xt9Proc>(ac.SampleRate);
    d->node = ac.CreateProcessor(d->proc, 0, {2});
    d->proc->mail.Init(*d->node, [W](const xt9Report& r) {
      // A report of silence leaves heardAt alone, so moving() turns false by itself 250 ms after
      // the last sounding one.
      if (auto x = W.lock(); x && r.sounds) x->heardAt = ui::now();
    });
    d->room = makeRoomOut(ac, d->node, h.out, 1.1, 4, 0.14);
    const roomOut& r = d->room;
    d->sum = r.sum, d->wet = r.wet, d->comp = r.comp, d->outG = r.outG;
  }
  d->buildPanel();

  devices::InstP in = d->sh->inst();
  in->notes = std::make_shared<devices::NoteRange>(devices::NoteRange{36, 96, {}});
  in->resize = [] {};
  in->noteOn = [d](double n, double v) { d->press(n, v); };
  in->noteOff = [d](double n) { d->release(n); };
  in->trigger = [d](double n, double v, double t, double dur) { d->trigger(n, v, t, dur); };
  in->panic = [d] { d->panic(); };
  // Unlike notes, a bend carries no time and takes effect as soon as its closure runs.
  in->bend = [d](double st) {
    if (!std::isfinite(st) || !d->ac || !d->proc) return;
    st = std::clamp(st, -bendMost, bendMost);
    std::shared_ptr<xt9Proc> pr = d->proc;
    d->ac->Send([pr, st] { pr->bt = st; });
  };
  in->settle = [d] { d->settle(); };
  d->flat().bind(*in, [d] { return xt9State(d->P); }, [d] {
    auto e = base::newObj();
    e->kv.push_back({"style", d->style});
    return e;
  });
  in->setParams = [d](const base::Obj& s) { d->setParams(s); };
  in->defaults = [d] { return d->defaults(); };
  in->draw = [d] { d->frame(); };
  // Contacts and room restart from the same seed, so two renders from a fresh start match. The
  // processor's fresh() requires that nothing is rendering.
  in->fresh = [d](uint64_t seed) {
    d->gen.seed(seed);
    d->room.reseed(seed);
    if (d->proc) d->proc->fresh();
  };
  // The instance owns its device through this closure.
  in->dispose = [D] {
    D->morph.reset();
    D->tap = nullptr;
    D->rnd = nullptr;
  };
  devices::madeOf<xt9Dev>().add(in.get(), D);
  // setParams settles by itself, so after a preset the settle below only refreshes the texts;
  // without one, dirty is still true from construction and the initial registration is sent.
  if (h.preset && !h.preset->kv.empty()) d->setParams(*h.preset);
  // The first registration goes out now: a channel that is not selected neither paints nor
  // settles its panel, and its notes would meet a mute processor.
  d->settle();
  return in;
}

void registerOrgan() {
  devices::registerInstrument("xt-9", xt9Create);
}

}  // namespace keyboards
