// The pet room device "xm-3": the pass-through gain with its analyser, the room it adds to the
// world, the panel (status line, "snack", "new egg", the stage), the stage painter that steps the
// world and draws the room, patting, and the saved pets.
#include <algorithm>
#include <cmath>

#include "builtin/visual/pet.h"
#include "devices/frames.h"
#include "devices/made.h"
#include "song/song.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "wa/analyser.h"

namespace visual {

// Each device owns one room, while the pets of all devices sit in one shared list, where a pet's
// home says who saves it and its room says where it stands. Creation wires the sound, builds the
// panel and, except on an offline context, puts the room on the world's list. Painting is the
// clock: a listed device's paint sets the shared stage size, steps the whole world and then draws
// its own room. Saved pets wait in the room as plain objects until the world seeds it, so reading
// and setting them take one path before seeding and another after.
std::shared_ptr<xm3Dev> xm3Of(const devices::Inst& in) { return devices::madeOf<xm3Dev>().of(in); }

namespace {

// The first n bytes of a text, shortened to end on a whole UTF-8 character.
std::string cutUtf8(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  size_t k = n;
  while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) k--;
  return s.substr(0, k);
}

std::vector<xm3PetP> petsIn(const xm3Room* r) {
  std::vector<xm3PetP> v;
  for (const auto& p : xm3Pets)
    if (p->room.get() == r) v.push_back(p);
  // Left to right; the stable sort keeps pets at the same x in list order, so their drawing order
  // and status rows don't flicker between frames.
  std::stable_sort(v.begin(), v.end(), [](const xm3PetP& a, const xm3PetP& b) { return a->x < b->x; });
  return v;
}

}  // namespace

// The order of the tests is a priority: a sleeping pet reads "asleep" even while a fight or feed
// link is still set.
std::string xm3Dev::petStatus(const xm3Pet& p) {
  std::string s;
  if (p.st == "egg") {
    // Rounds to the nearest whole percent: 0.426 gives floor(43.1) = 43. The clamp comes before
    // the cast because converting an infinite, NaN or huge double to int64 is undefined.
    double v = std::floor(100 * p.hatch + 0.5);
    s = "egg " + std::to_string(int64_t(std::isfinite(v) ? std::clamp(v, -1e9, 1e9) : 0)) + "%";
  } else if (p.sleep) {
    s = "asleep";
  } else if (auto q = p.fight.lock()) {
    s = "fighting " + q->name;
  } else if (auto b = p.feed.lock()) {
    s = "feeding " + b->name;
  } else if (!p.mate.expired()) {
    s = "in love";
  } else if (p.st == "guest") {
    s = "visiting";
  } else if (p.st == "visit") {
    s = "leaving";
  } else if (p.st == "home") {
    s = "going home";
  } else if (p.stage == 1) {
    s = "baby";
  } else {
    s = "adult";
  }
  // Only a pet away from home names its home channel, and only while that track still exists.
  if (p.home && p.room != p.home)
    if (auto t = p.home->track.lock()) s += " \xC2\xB7 from " + t->name;
  return s;
}

std::string xm3Dev::statusText() const {
  std::string s;
  for (const auto& p : xm3Pets)
    if (p->room == room) s += (s.empty() ? "" : ", ") + p->name;
  if (s.empty()) return "nobody home";
  // The limit counts bytes, not characters, and the ellipsis adds three more.
  if (s.size() > 48) s = cutUtf8(s, 48) + "\xE2\x80\xA6";
  return s;
}

base::ObjP xm3Dev::params() const {
  auto o = base::newObj();
  auto l = base::newList();
  // Until the room is seeded its saved pets exist only as pending objects; handing those back
  // keeps them when the song is saved before the world's first step.
  if (!room->seeded && room->pending) {
    *l = room->pendingObj;
  } else {
    // Chosen by home, not by room: a pet out visiting is saved with its own device, and a guest
    // here is not saved twice.
    for (const auto& p : xm3Pets)
      if (p->home == room) l->push_back(p->obj());
  }
  o->kv.push_back({"pets", l});
  return o;
}

void xm3Dev::set(const base::Obj& s) {
  const auto* v = s.find("pets");
  const auto* l = v ? v->list() : nullptr;
  if (!l) return;
  if (room->seeded) {
    // Takes this device's pets out of whichever room they stand in, and leaves guests from other
    // homes alone.
    std::erase_if(xm3Pets, [&](const xm3PetP& p) { return p->home == room; });
    size_t n = 0;
    for (const auto& e : *l) {
      if (n >= 256) break;
      const auto* o = e.obj();
      if (!o) continue;
      if (auto p = xm3FromObj(*o, room)) {
        // Runs before the push, so the list it is handed does not yet contain the pet itself.
        xm3Fresh(*p, xm3Pets);
        xm3Pets.push_back(p);
        n++;
      }
    }
    // The links to the pets that went are cleared now, not at the next step.
    xm3Has();
  } else {
    room->pendingObj.assign(l->begin(), l->begin() + long(std::min<size_t>(l->size(), 256)));
    room->pending = true;
  }
}

void xm3Dev::pat(double lx, double ly) {
  const double gy = xm3Ground();
  for (const auto& p : xm3Pets) {
    if (p->room != room) continue;
    const double size = xm3Size(*p);
    // With BW 100 and size 0.5 the hit area reaches 35 to either side, from 70 above the ground to
    // 4 below it. Overlapping pets are all patted by one click.
    if (std::fabs(p->x - lx) < p->g.BW * size * 0.7 && gy - 140 * size < ly && ly < gy + 4) {
      p->joy = std::min(1.0, p->joy + 0.3);
      p->sleep = false;
      p->quiet = 0;
      xm3AddFx(*room, 0, p->x, gy - 120 * size, ui::cA4());
    }
  }
}

void xm3Dev::snack() {
  auto s = std::make_shared<xm3Snack>();
  // Keeps 60 clear at both edges: at width 866 x falls between 60 and 806. The snack starts just
  // above the stage and the world's step lets it fall.
  s->x = 60 + xm3U() * (xm3W - 120);
  s->y = -10;
  room->snacks.push_back(s);
}

bool xm3Dev::newEgg() {
  // Counts the pets standing here, guests included, so a room with four refuses another egg.
  if (xm3Count(room.get()) > 3) return false;
  auto rnd = xm3Rng(xm3U32());
  xm3Gene g = xm3Genome(rnd);
  std::string name = xm3Name(rnd);
  auto egg = xm3NewPet(g, std::move(name), room, 0, {});
  egg->x = 140 + xm3U() * (xm3W - 280);
  xm3Pets.push_back(egg);
  // Without this the world's next step would seed the room and add a first pet beside the egg.
  room->seeded = true;
  room->pending = false;
  room->pendingObj.clear();
  if (edited) edited();
  return true;
}

void xm3Dev::layout() {
  ui::flexRow(dev->items, 16, 0, 866, 39, 16);
  const double bh = dev->body->R.H;
  stage->R = {16, 16, 866, std::max(0.0, bh - 32)};
  canvas->R = {1, 1, 864, std::max(0.0, bh - 34)};
}

void xm3Dev::paint(ui::Ctx& c0) {
  ui::Ctx& c = surf.begin(c0);
  const double w = surf.w, h = surf.h;
  if (w <= 0) return;
  // Both values are shared by every room and must be set before the step, which places new snacks
  // and returning pets by xm3W.
  xm3W = w, xm3H = h;
  const double gy = h - 20;
  // Seconds, the unit the world's step works in.
  const double now = ui::now() / 1000;
  // Everything below is drawn through the context, so its signature sees the room change; a
  // room where nothing moves (nobody home, the spectrum fallen) lets the page rest.
  if (listed) xm3Tick(now);
  ui::kitLine(c, {{0, gy + 0.5}, {w, gy + 0.5}}, ui::pal[8], 1);
  c.box(ui::pal[4], "", 0, gy - 60, 6, 60, 0);
  c.box(ui::pal[4], "", w - 6, gy - 60, 6, 60, 0);
  for (int i = 0; i < 32; i++) {
    // The 32 bars stand 4 apart and grow up from y 34: a band at 0.5 fills 10 of its 20 pixels.
    const double x = w - 148 + 4 * i, b = room->bands[size_t(i)];
    c.box(ui::pal[4], "", x, 14, 2, 20, 0);
    if (b > 0.01) c.box(room->beat > 0.5 ? ui::cA4() : ui::cMute(), "", x, 34 - 20 * b, 2, 20 * b, 0);
  }
  for (const auto& s : room->snacks) xm3Note(c, ui::cA2(), s->x, s->y);
  // Read after the step, which can move, add or remove pets.
  const auto pets = petsIn(room.get());
  for (const auto& p : pets) xm3DrawPet(c, *p, *room, now);
  for (const auto& f : room->fx) {
    // An effect fades and rises over its 1.6 s: at 0.8 s it is half transparent and 24 higher.
    const std::string col = xm3Alpha(f.c, 1 - f.t / 1.6);
    const double x = f.x, y = f.y - 30 * f.t;
    switch (f.k) {
      case 0: xm3Heart(c, col, x, y, 7); break;
      case 1: xm3Star(c, col, x, y, 6); break;
      case 2: xm3Star(c, col, x, y, 9); break;
      case 3: ui::kitText(c, "!", col, x, y, "center"); break;
      default: ui::kitText(c, "hi", col, x, y, "center"); break;
    }
  }
  double y = 18;
  bool bars = false;
  for (const auto& p : pets) {
    ui::kitText(c, p->name, xm3Col(p->g, 0.68), 14, y + 4);
    ui::kitText(c, petStatus(*p), ui::cMute(), 72, y + 4);
    if (p->st != "egg") {
      bars = true;
      const std::pair<double, const std::string*> v[3] = {{p->food, &ui::pal[1]}, {p->joy, &ui::pal[3]}, {p->en, &ui::pal[0]}};
      for (int k = 0; k < 3; k++) {
        const double bx = 240 + 44 * k;
        c.box(ui::pal[4], "", bx, y, 40, 3, 0);
        if (v[k].first > 0) c.box(*v[k].second, "", bx, y, 40 * std::clamp(v[k].first, 0.0, 1.0), 3, 0);
      }
    }
    y += 16;
  }
  if (bars) ui::kitText(c, "food  joy   rest", ui::cMute(), 240, y + 4);
}

devices::InstP xm3Create(devices::Host& h) {
  auto D = std::make_shared<xm3Dev>();
  // The widgets belong to D, so their callbacks hold it weakly; a strong capture would form a
  // cycle and never free it.
  std::weak_ptr<xm3Dev> W = D;
  D->host = &h;
  D->edited = h.edited;
  auto& ac = *h.ac;
  D->gain = ac.CreateGain();
  D->an = ac.CreateAnalyser();
  D->an->SetFftSize(2048);
  // An FFT of 2048 yields 1024 bins, the count the world's band mapping divides by.
  D->an->SetSmoothing(0.6);
  // The analyser is a side branch: the gain is both input and output, so the sound does not pass
  // through it.
  D->gain->Connect(D->an);
  D->room = std::make_shared<xm3Room>();
  D->room->an = D->an;
  D->room->rate = ac.SampleRate;
  if (h.preset)
    if (const auto* v = h.preset->find("pets"))
      if (const auto* l = v->list()) {
        D->room->pendingObj.assign(l->begin(), l->begin() + long(std::min<size_t>(l->size(), 256)));
        D->room->pending = true;
      }
  // Zero means nothing has painted yet; the panel's width stands in so that positions worked out
  // before then land on the stage.
  if (xm3W == 0) xm3W = 866;

  D->dev = ui::newDev("xm-3", true);
  auto& dv = *D->dev;
  ui::devAdd(dv, ui::span(dv.bar, "xm-3", ui::Font{false, 14, 0, false}));
  auto label = ui::span(dv.bar, "pet", ui::Font{false, 11, 0, false}, [] { return ui::cLine(); });
  ui::devAdd(dv, label);
  D->status = ui::span(dv.bar, "", ui::Font{false, 11, 0, false}, [] { return ui::cLine(); });
  D->status->Fn = [W] {
    auto d = W.lock();
    return d ? d->statusText() : std::string();
  };
  ui::devAdd(dv, D->status);
  ui::devAdd(dv, ui::spacer(dv.bar));
  D->snackB = ui::tb(dv.bar, "snack", ui::Font{false, 11, 0, false}, [W](ui::Btn&) {
    if (auto d = W.lock()) d->snack();
  });
  D->snackB->HoverLine = true;
  D->snackB->Title = "snack: drop a treat";
  ui::devAdd(dv, D->snackB);
  D->eggB = ui::tb(dv.bar, "new egg", ui::Font{false, 11, 0, false}, [W](ui::Btn&) {
    if (auto d = W.lock()) d->newEgg();
  });
  D->eggB->Go = true;
  D->eggB->HoverLine = true;
  D->eggB->Title = "new egg: a random egg with new genes";
  ui::devAdd(dv, D->eggB);
  ui::devAdd(dv, ui::spacer(dv.bar));
  D->stage = ui::mkBox(dv.body, "stage");
  D->stage->Tab = true;
  D->stage->Title = "click a pet to pat it";
  D->canvas = ui::mkCanvas(D->stage);
  D->canvas->None = true;
  D->surf.el = D->canvas;
  D->canvas->Paint = [W](ui::Ctx& c, ui::El&) {
    if (auto d = W.lock()) d->paint(c);
  };
  ui::El* st = D->stage.get();
  st->Listen("pointerdown", [W, st](ui::Ev& e) {
    auto d = W.lock();
    if (!d || e.Button != 0) return;
    // Turns the event position into stage units: X 300 with origin 100 and scale 2 gives 100. A
    // zero scale gives 0 instead of a division by zero.
    const double lx = st->ak != 0 ? (e.X - st->ax) / st->ak : 0, ly = st->ak != 0 ? (e.Y - st->ay) / st->ak : 0;
    d->pat(lx, ly);
  });

  auto in = std::make_shared<devices::Inst>();
  in->el = dv.el;
  in->input = D->gain;
  in->output = D->gain;
  in->label = label;
  in->bar = D->dev;
  // The strong capture ties the device state's life to the instance; the room points back only
  // weakly and by raw pointer, so there is no cycle.
  in->layout = [D] { D->layout(); };
  in->getParams = [W] {
    auto d = W.lock();
    return d ? d->params() : base::newObj();
  };
  in->setParams = [W](const base::Obj& s) {
    if (auto d = W.lock()) d->set(s);
  };
  in->defaults = [] { return base::newObj(); };
  in->draw = [] {};
  in->resize = [] {};
  D->room->inst = in.get();
  // The world finds the room's channel by matching this against the tracks' effects, and its
  // expiry tells that the device is gone.
  D->room->instW = in;
  // Copies on an offline context (freezing, export) keep an unlisted room: never stepped, no pets.
  if (!ac.Offline()) {
    xm3Rooms.push_back(D->room);
    D->listed = true;
  }
  devices::madeOf<xm3Dev>().add(in.get(), D);
  return in;
}

}  // namespace visual
