// The patch header in a device's bar and the actions on the user's own patches.
#include <algorithm>
#include <cmath>

#include "base/toast.h"
#include "devices/frames.h"
#include "devices/pickers.h"
#include "ui/input.h"
#include "ui/kit.h"

namespace devices {

// Holds one deleted patch per device code: a second delete on the same code replaces the first.
// deletePatch fills it, restorePatch empties it and patchActs offers what it holds.
std::unordered_map<std::string, deletedPatch> deletedPatches;

namespace {

// The byte length of the last UTF-8 character of a text (1 for a stray byte).
size_t lastChar(const std::string& s) {
  size_t n = s.size();
  if (n == 0) return 0;
  size_t i = n - 1, back = 0;
  while (i > 0 && back < 3 && (uint8_t(s[i]) & 0xC0) == 0x80) {
    i--;
    back++;
  }
  uint8_t lead = uint8_t(s[i]);
  size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // The lead byte must promise just the bytes found. For the two bytes C3 A9, i stops at C3 and
  // want is 2, so 2 comes back; a lone A9 gives 1. A text that is not empty gives at least 1, so
  // the cutting loops below keep moving.
  return want == n - i ? n - i : 1;
}

// The patch button: a text button with its own painter and a hover zone.
struct patchBtn : ui::Btn {
  int zone = 0;
  Device* dev = nullptr;
};

std::string shownName(const Device& d) {
  return fitName(d.patch.empty() ? "patch" : d.patch, labelFont, 80);
}

bool isUser(const Device& d, const std::string& name) {
  auto u = userPatches(d);
  // The search needs the names in ascending order, which userPatches has to deliver.
  return std::binary_search(u.begin(), u.end(), name);
}

double zoom() { return ui::hooks.zoom ? ui::hooks.zoom() : 1.0; }

void ask(const std::string& heading, const std::string& line, const std::string& yes,
         std::function<void()> act) {
  // Without a dialog the action is not run, so nothing is replaced or deleted unasked.
  if (!hooks.openAsk) return;
  hooks.openAsk("patch", heading, {line}, {askBtn{"cancel", false, {}}, askBtn{yes, true, std::move(act)}});
}

// The shared rename field at the opener's top-left corner; `done` gets the cleaned name.
void askName(ui::El* opener, const std::string& start, std::function<void(const std::string&)> done) {
  // The opener's position is divided by the zoom: 300 at zoom 2 becomes 150. A null opener puts
  // the field at 0,0.
  double z = zoom();
  double x = opener ? opener->ax / z : 0, y = opener ? opener->ay / z + 1 : 0;
  ui::showRename(start, [done = std::move(done)](bool commit, const std::string& text) {
    if (!commit) return;
    std::string n = cleanPatchName(text);
    if (!n.empty()) done(n);
  }, x, y, 160);
}

}  // namespace

std::string fitName(const std::string& name, const ui::Font& f, double w) {
  std::string base = name, shown = name;
  while (ui::textW(shown, f) > w && ui::utf8Count(base) > 1) {
    // The cut is made on base, which does not carry the added dots; cutting shown would eat the
    // dots instead of the name. One character stays even when it is too wide.
    base.resize(base.size() - lastChar(base));
    shown = base + "..";
  }
  return shown;
}

std::string cut40(const std::string& name) {
  if (ui::utf8Count(name) <= 40) return name;
  std::string s = name;
  while (ui::utf8Count(s) > 40) s.resize(s.size() - lastChar(s));
  return s + "...";
}

void topline(Device& d) {
  if (!d.inst || !d.inst->bar || d.code == "master" || !d.inst->getParams || !d.inst->setParams) return;
  ui::Dev& dv = *d.inst->bar;
  // The handlers below keep this plain pointer, so the device must stay at its address for as long
  // as its bar can call them.
  Device* dp = &d;

  auto pb = std::make_shared<patchBtn>();
  pb->F = labelFont;
  pb->dev = dp;
  pb->Fn = [dp] { return shownName(*dp); };
  pb->W = 112;
  pb->Title = "patch: the arrows step through the patches. click the name to search and pick, or to save, "
              "rename and delete your own";
  // The button stores these handlers itself; capturing pb in them would make it own itself and
  // never be freed.
  patchBtn* me = pb.get();
  pb->Paint = [me](ui::Ctx& c, ui::El& e) {
    double W = e.R.W, H = e.R.H;
    c.up(ui::pal[me->Hot && me->zone == 0 ? 5 : 4], 0, 0, W, H, 2);
    double gy = std::floor((H - 16) / 2);
    auto arrow = [&](double x, int z, void (*g)(ui::Ctx&, const std::string&)) {
      c.Save();
      c.tx += c.k * x;
      c.ty += c.k * gy;
      c.LineWidth = 1;
      c.LineCap = "square";
      c.LineJoin = "miter";
      g(c, ui::pal[me->Hot && me->zone == z ? 6 : 5]);
      c.Restore();
    };
    arrow(-2, -1, ui::gPrev);
    arrow(W - 16, 1, ui::gNext);
    // 14 units on each side belong to the arrows, which leaves 84 of 112 for the name; shownName
    // fits it to 80.
    c.domText(me->text(), me->F, ui::pal[6], "center", 14, 0, W - 28, H);
  };
  pb->Listen("pointermove", [me](ui::Ev& e) {
    double x = me->Local(e).x;
    me->zone = x < 14 ? -1 : x > me->R.W - 14 ? 1 : 0;
  });
  pb->Listen("pointerleave", [me](ui::Ev&) { me->zone = 0; });
  pb->Listen("click", [me](ui::Ev& e) {
    e.Stop();
    // The zone is worked out afresh from the click's own position, with the same 14 unit edges as
    // in pointermove, so both must change together.
    double x = me->Local(e).x;
    if (x < 14)
      patchStep(*me->dev, -1);
    else if (x > me->R.W - 14)
      patchStep(*me->dev, 1);
    else
      patchPick.show(*me->dev, me);
  });
  pb->Listen("wheel", [me](ui::Ev& e) {
    e.Prevent();
    if (e.Step > 0)
      patchStep(*me->dev, 1);
    else if (e.Step < 0)
      patchStep(*me->dev, -1);
  });
  dv.bar->Add(pb);
  d.patchEl = pb.get();

  auto mk = [&](const std::string& text, ui::GlyphFn g, const std::string& tip, bool accent,
                std::function<void()> fn) {
    auto b = ui::tb(dv.bar, text, labelFont, [fn = std::move(fn)](ui::Btn&) { fn(); });
    b->Glyph = std::move(g);
    b->HoverLine = true;
    b->Title = tip;
    if (accent) {
      b->Col = [] { return ui::pal[3]; };
      b->Border = [] { return ui::pal[3]; };
    }
    return b;
  };
  std::string rtip = "randomize: a new sound";
  if (dv.rnd && !dv.rnd->Title.empty()) rtip = dv.rnd->Title;
  auto rb = mk("random", ui::gShuffle, rtip, true, [dp] { devRandomize(*dp); });
  auto bb = mk("back", ui::gUndo, "back: the settings before the last randomize or patch", false,
               [dp] { devBack(*dp); });
  // The bar rule would hide a "back" button: this one is the visible one and goes in directly.
  if (d.D && d.D->kind == "instrument" && d.inst->label) d.inst->label->Hidden = true;

  size_t p = dv.items.size();
  for (size_t i = 0; i < dv.items.size(); i++)
    if (dynamic_cast<ui::Sp*>(dv.items[i].get())) {
      p = i;
      break;
    }
  // The group goes before the first spacer, but after two items at most: a spacer at 4 gives 2,
  // one at 1 gives 1. With no spacer the end of the list counts instead.
  p = std::min<size_t>(p, 2);
  std::vector<ui::WdP> head = {pb, rb, bb};
  if (dv.evolve)
    head.push_back(mk("evolve", ui::gEvolve, "evolve: small changes around this sound. back goes to the one before",
                      false, [dp] { devEvolve(*dp); }));
  dv.items.insert(dv.items.begin() + long(p), head.begin(), head.end());
}

void renamePatch(Device& d, const std::string& from, const std::string& to) {
  loadPatches();
  base::Obj* rec = codeRec(d.code);
  const base::Value* v = rec ? rec->find(from) : nullptr;
  if (!v || to == from) return;
  if (rec->find(to)) {
    base::notice("a patch named " + cut40(to) + " already exists");
    return;
  }
  // The change is made on a copy, which then replaces the stored record as a whole.
  auto nrec = base::cloneObj(userStore->find(d.code)->objP());
  // Copied out before Del, which removes the entry that find points at.
  base::Value keep = *nrec->find(from);
  nrec->Del(from);
  // `to` was found to be free above, so a plain append cannot make a second entry of that name.
  nrec->kv.push_back({to, keep});
  putCodeRec(d.code, nrec);
  savePatches();
  d.patch = to;
}

void deletePatch(Device& d, const std::string& name) {
  loadPatches();
  base::Obj* rec = codeRec(d.code);
  const base::Value* v = rec ? rec->find(name) : nullptr;
  if (!v) return;
  // Kept before the record is replaced, as a copy of the settings; a value that is no object is
  // kept as an empty one.
  deletedPatches[d.code] = {name, v->objP() ? base::cloneObj(v->objP()) : base::newObj()};
  auto nrec = base::cloneObj(userStore->find(d.code)->objP());
  nrec->Del(name);
  putCodeRec(d.code, nrec);
  savePatches();
  if (d.patch == name) d.patch.clear();
}

void restorePatch(Device& d) {
  auto it = deletedPatches.find(d.code);
  if (it == deletedPatches.end()) return;
  deletedPatch dp = it->second;
  loadPatches();
  base::Obj* rec = codeRec(d.code);
  // The code may have no record, and then the patch goes into a new one.
  base::ObjP nrec = rec ? base::cloneObj(userStore->find(d.code)->objP()) : base::newObj();
  std::string n = dp.name;
  // Restoring must never write over a patch that took the name meanwhile.
  if (nrec->find(n)) {
    std::string b = n + " restored";
    n = b;
    // With "Pad" taken the name becomes "Pad restored", then "Pad restored 2", 3 and so on.
    for (int k = 2; nrec->find(n); k++) n = b + " " + std::to_string(k);
  }
  nrec->Set(n, base::Value(base::cloneObj(dp.settings)));
  putCodeRec(d.code, nrec);
  // A failed save keeps the entry, so the menu goes on offering the restore.
  if (!savePatches()) return;
  deletedPatches.erase(d.code);
  base::notice("restored " + n);
}

// The list reflects the moment of the call: save, rename and delete appear only while the current
// patch is one of the user's own, and restore only while a deleted patch is held for this code.
std::vector<ppAct> patchActs(Device& d, ui::El* opener) {
  std::vector<ppAct> a;
  Device* dp = &d;
  std::weak_ptr<char> life = d.life;
  // Every action and every answer it waits for first checks that the device still exists.
  auto live = [life] { return !life.expired(); };
  std::weak_ptr<ui::El> op = opener ? opener->self() : nullptr;
  bool user = !d.patch.empty() && isUser(d, d.patch);
  if (user)
    a.push_back({"save", [dp, live] {
                   if (live()) storePatch(*dp, dp->patch);
                 }, {}});
  a.push_back({"save as", [dp, op, live] {
                 if (!live()) return;
                 std::string start = dp->patch == "random" || dp->patch == "init" ? "" : dp->patch;
                 // A vanished opener gives a null pointer and the field opens at 0,0. A live one
                 // is held by the lock until askName returns.
                 askName(op.lock().get(), start, [dp, live](const std::string& n) {
                   if (!live()) return;
                   if (isUser(*dp, n))
                     ask("replace " + cut40(n) + "?", "a patch named " + cut40(n) + " already exists. saving replaces it.",
                         "replace", [dp, n, live] {
                           if (live()) storePatch(*dp, n);
                         });
                   else
                     storePatch(*dp, n);
                 });
               }, {}});
  if (user) {
    a.push_back({"rename", [dp, op, live] {
                   if (!live()) return;
                   // The name is fixed now, so a patch change while the field is open cannot
                   // redirect the rename.
                   std::string from = dp->patch;
                   askName(op.lock().get(), from, [dp, from, live](const std::string& n) {
                     if (live()) renamePatch(*dp, from, n);
                   });
                 }, {}});
    a.push_back({"delete", [dp, live] {
                   if (!live()) return;
                   std::string n = dp->patch;
                   ask("delete " + cut40(n) + "?", "the patch leaves your list. restore in this menu brings it back until you quit.",
                       "delete", [dp, n, live] {
                         if (live()) deletePatch(*dp, n);
                       });
                 }, {}});
  }
  auto it = deletedPatches.find(d.code);
  if (it != deletedPatches.end())
    a.push_back({"restore " + cut40(it->second.name), [dp, live] {
                   if (live()) restorePatch(*dp);
                 }, {}});
  return a;
}

}  // namespace devices
