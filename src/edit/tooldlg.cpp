// The note tools dialog: the tool table, opening with a snapshot, the live preview, the exact
// cancel and the dialog's elements on the modal layer.
#include "edit/tooldlg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/jobs.h"
#include "screens/screens.h"
#include "song/transport.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/ui.h"

namespace edit {

// Runs the note tools dialog over one record of state. ntOpen takes the snapshot, the target
// positions and the starting values, opens the modal and calls ntApply for the first preview.
// Value changes go through ntSet or ntReset to ntApply, where ntMake restores the snapshot before
// the tool runs again. ntRender builds the controls from the tool's parameter table and reads
// their values from ntVals by index. ntClosed ends the session: it keeps the preview if ntAccept
// set `done`, and otherwise restores the notes where the clip is still in the song.
toolDlgT ntSt;

// The position in this list is the value a grid parameter stores and the index given to gridLen,
// so the order matters.
const char* const gridNames[7] = {"1/64", "1/32", "1/16", "1/8", "1/4", "1/2", "1 bar"};

namespace {

// An alias of the generator in ntSt, so assigning a whole record to ntSt resets it too.
seededGen& ntGen = ntSt.ntGen;

long rounded(double v) { return std::lround(v); }

std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

std::string showOct(double v, const ceRows&) { return std::to_string(rounded(v)) + " oct"; }
// A skip of 1 also reads as off.
std::string showSkip(double v, const ceRows&) { return v < 2 ? "off" : std::to_string(rounded(v)); }
std::string showRate(double v, const ceRows&) { return fmt("%.2f", v) + " / bar"; }

using showFn = std::function<std::string(double, const ceRows&)>;
const showFn asInt = [](double v, const ceRows&) { return showInt(v); };
const showFn asPct = [](double v, const ceRows&) { return showPct(v); };
const showFn asSteps = [](double v, const ceRows&) { return showSteps(v); };
const showFn asBeat = [](double v, const ceRows&) { return showBeat(v); };
const showFn asPitch = showPitch;

ntParam num(const char* name, double lo, double hi, double step, double def, showFn show, const char* tip = "") {
  return {name, lo, hi, step, def, {}, std::move(show), tip};
}

// lo, hi and step stay 0. ntSet tells an option list from a number by `opts` and skips rounding
// and limits for it.
ntParam opts(const char* name, std::vector<std::string> o, double def = 0, const char* tip = "") {
  return {name, 0, 0, 0, def, std::move(o), {}, tip};
}

// Default 2 is 1/16. Tools that use gridInit replace it with the editor's grid.
ntParam grid(const char* name) { return opts(name, {gridNames, gridNames + 7}, 2); }

// Writes index 0, so the grid must be the first parameter of a tool that uses this.
void gridInit(const toolRun&, std::vector<double>& v) { v[0] = gridIdx(); }

void limitInit(const toolRun& r, std::vector<double>& v) {
  // The limits start crossed over so that the first note sets both. Pitches 60, 64 and 67 give 60
  // and 67; without notes the range is 48 to 72.
  double lo = 127, hi = 0;
  for (const Note& n : r.orig) lo = std::min(lo, n.n), hi = std::max(hi, n.n);
  if (r.orig.empty()) lo = 48, hi = 72;
  v[0] = lo;
  v[1] = hi;
}

void propsInit(const toolRun& r, std::vector<double>& v) {
  if (r.orig.empty()) return;
  // With several targets, the first one supplies the values shown.
  const Note& n = r.orig[0];
  v[0] = n.n;
  v[1] = n.t;
  v[2] = n.d;
  v[3] = std::round(n.v * 100);
  // A chance of 0.25 shows as 25; 0, or 1 and above, shows as 100.
  v[4] = n.p > 0 && n.p < 1 ? std::round(n.p * 100) : 100;
  // Anything below 2 counts as one play, and the field stops at 8.
  v[5] = n.r < 2 ? 1 : std::min(8.0, std::round(n.r));
  v[6] = std::min(1.0, n.m);
}

// Values are kept by position, so the order of a tool's parameters must match the indexes its
// `init` writes. The key also names the tool's entry in ntVals, and "props" is tested by name in
// ntOpen and ntApply.
std::vector<noteTool> makeTools() {
  std::vector<noteTool> t;
  t.push_back({"r",
               "randomize",
               {num("seed", 1, 999, 1, 1, asInt),
                num("pitch", 0, 24, 1, 0, asSteps, "move each note up or down by up to this many steps"),
                num("time", 0, 100, 1, 0, asPct, "move each note by up to this part of the grid"),
                num("velocity", 0, 100, 1, 30, asPct), num("length", 0, 100, 1, 0, asPct),
                num("new notes", 0, 100, 1, 0, asPct,
                    "fill this part of the empty grid steps with notes from the pitches in use")},
               {},
               toolRandomize});
  t.push_back({"s",
               "strum",
               {num("time", 0, 100, 1, 25, asPct, "spread of a chord, in parts of a beat"),
                num("tension", -100, 100, 1, 0, asPct), opts("direction", {"up", "down", "alternate"}),
                num("velocity tilt", -100, 100, 1, 0, asPct),
                opts("ends", {"keep", "move"}, 0, "keep: notes end where they did. move: notes keep their length")},
               {},
               toolStrum});
  t.push_back({"a",
               "arpeggiate",
               {opts("pattern", {"up", "down", "up down", "random"}), grid("step"),
                num("gate", 5, 100, 1, 90, asPct), num("range", 1, 4, 1, 1, showOct)},
               {},
               toolArpeggiate});
  t.push_back({"q",
               "quantize",
               {grid("grid"), num("start", 0, 100, 1, 100, asPct, "how far notes move to the grid"),
                opts("ends", {"keep length", "to grid"}), num("swing", 0, 100, 1, 0, asPct)},
               gridInit,
               toolQuantize});
  t.push_back({"u",
               "chop",
               {grid("step"), num("gate", 5, 100, 1, 100, asPct), num("skip every", 0, 8, 1, 0, showSkip),
                num("velocity ramp", -100, 100, 1, 0, asPct)},
               gridInit,
               toolChop});
  t.push_back({"l",
               "articulate",
               {opts("mode", {"scale", "set"}), num("scale", 5, 400, 1, 100, asPct), grid("set to"),
                opts("overlap", {"allow", "cut at next note"})},
               {},
               toolArticulate});
  // The 0 defaults for lowest and highest never reach a run, as limitInit overwrites them at
  // opening and at reset.
  t.push_back({"k",
               "limit",
               {num("lowest", 0, 127, 1, 0, asPitch), num("highest", 0, 127, 1, 0, asPitch),
                opts("outside", {"fold octaves", "clamp", "delete"}), num("velocity min", 0, 100, 1, 0, asPct),
                num("velocity max", 0, 100, 1, 100, asPct)},
               limitInit,
               toolLimit});
  t.push_back({"x",
               "scale levels",
               {opts("level", {"velocity", "chance"}), opts("mode", {"set", "scale"}),
                num("from", 0, 200, 1, 100, asPct), num("to", 0, 200, 1, 100, asPct),
                num("random", 0, 100, 1, 0, asPct)},
               {},
               toolScaleLevels});
  t.push_back({"y", "flip", {opts("flip", {"time", "pitch", "both"})}, {}, toolFlip});
  t.push_back({"o",
               "lfo",
               {opts("target", {"velocity", "pitch", "chance"}),
                opts("shape", {"sine", "triangle", "square", "saw", "random"}),
                num("rate", 0.25, 16, 0.25, 1, showRate),
                num("amount", 0, 100, 1, 50, asPct, "for pitch, 100% is 12 steps"),
                num("center", 0, 100, 1, 70, asPct), num("phase", 0, 100, 1, 0, asPct)},
               {},
               toolLfo});
  t.push_back({"m",
               "claw machine",
               {num("keep", 1, 16, 1, 1, asInt), num("remove", 0, 16, 1, 1, asInt), num("offset", 0, 16, 1, 0, asInt),
                opts("count by", {"chords", "notes"})},
               {},
               toolClaw});
  // Several defaults of 0 lie below their minimum. propsInit replaces them, and ntOpen refuses
  // this tool without a target note, so there is a note to read.
  t.push_back({"props",
               "note properties",
               {num("pitch", 0, 127, 1, 0, asPitch), num("start", 0, 256, 0.015625, 0, asBeat),
                num("length", 0.015625, 256, 0.015625, 0, asBeat), num("velocity", 1, 100, 1, 0, asPct),
                num("chance", 5, 100, 1, 0, asPct), num("repeats", 1, 8, 1, 0, asInt), opts("mute", {"off", "on"})},
               propsInit,
               toolProps});
  return t;
}

std::vector<double> defaults(const std::vector<ntParam>& ps) {
  std::vector<double> v;
  for (const ntParam& p : ps) v.push_back(p.def);
  return v;
}

// True while the editor still shows the clip the snapshot came from. ntApply relies on it so as
// not to write a preview after the editor has moved to another clip.
bool shown() { return nt.tool && nt.clip && selClip() == nt.clip; }

// A clip that undo or a load replaced is no longer the song's; its notes are nobody's to restore.
bool inSong(const Clip* c) {
  for (const auto& t : song::tracks)
    if (t)
      for (const auto& s : t->slots)
        if (s.get() == c) return true;
  return false;
}

// Replaces the whole note list, which also makes the positions in nt.idx valid again after a run
// has added, removed or sorted notes.
void restore(Clip& c) { c.notes = nt.snap; }

// A run over a copy of the snapshot, for `init`: the clip is not touched.
void initValues(std::vector<double>& v) {
  if (!nt.tool->init) return;
  // Reads the snapshot and not the clip, so a reset takes its values from the original notes and
  // not from the preview.
  std::vector<Note> copy = nt.snap;
  toolRun r = toolMake(copy, nt.clip->q, nt.rows, nt.idx, v, ntGen);
  nt.tool->init(r, v);
}

double winW() {
  double w = 0, h = 0;
  if (ui::hooks.winSize) ui::hooks.winSize(w, h);
  // Converts to the kit's own units: 1200 wide at zoom 1.5 gives 800. Without a size hook the
  // result is 0, which ntRender handles.
  double z = ui::uiKit.zoom > 0 ? ui::uiKit.zoom : 1;
  return w / z;
}

}  // namespace

const std::vector<noteTool>& noteTools() {
  // Built on first use and never changed afterwards, so the pointers from toolByKey, such as
  // nt.tool, stay valid.
  static const std::vector<noteTool> t = makeTools();
  return t;
}

const noteTool* toolByKey(const std::string& key) {
  for (const noteTool& t : noteTools())
    if (t.key == key) return &t;
  return nullptr;
}

int gridIdx() {
  double a = ceGrid();
  int best = 0;
  double bd = INFINITY;
  for (int i = 0; i < 7; i++) {
    // Compares by ratio, not by difference. A grid of 0.72 between choices of 0.5 and 1 goes to 1,
    // since 1 / 0.72 is less than 0.72 / 0.5. On a tie the earlier choice stays.
    double d = std::abs(std::log(gridLen(i, QPB()) / a));
    if (d < bd) bd = d, best = i;
  }
  return best;
}

std::string showInt(double v) { return std::to_string(rounded(v)); }
std::string showPct(double v) { return std::to_string(rounded(v)) + "%"; }
std::string showSteps(double v) { return (v > 0 ? "+" : "") + std::to_string(rounded(v)) + " steps"; }
std::string showBeat(double v) { return fmt("%.3f", v) + " beats"; }

std::string showPitch(double v, const ceRows& rows) {
  if (!rows.drum) return song::edoName(rows.edo, v);
  // Drum rows are matched within half a step; a pitch without a row shows as a number.
  for (const ceRow& r : rows.list)
    if (std::abs(r.n - v) <= 0.5) return r.name;
  return showInt(v);
}

std::string ntTargetsLine() {
  size_t n = nt.idx.size();
  std::string s = n == 1 ? "1 note" : std::to_string(n) + " notes";
  return nt.hadSel ? s : "all " + s;
}

double ntDragStep(const ntParam& p) {
  // Beyond 200 steps, 200 pixels cover the whole range. The start field, 0 to 256, moves 1.28
  // beats per pixel, which ntSet then rounds to its 1/64 step.
  return p.step > 0 && (p.hi - p.lo) / p.step > 200 ? (p.hi - p.lo) / 200 : p.step;
}

bool ntOpen(const std::string& key) {
  const noteTool* tool = toolByKey(key);
  // Only one modal can be open, so an unknown key or an open dialog leaves everything as it was.
  if (!tool || !screens::modalKind.empty()) return false;
  editable e = ceEditable();
  if (!e.ok) return false;
  Clip& c = *e.c;
  ntStateT s;
  s.tool = tool;
  s.params = tool->params;
  s.clip = e.c;
  s.hadSel = !ce.sel.empty();
  s.snap = c.notes;
  // Without a selection every note is a target. Positions are stored because the snapshot keeps
  // the clip's order.
  for (size_t i = 0; i < c.notes.size(); i++)
    if (!s.hadSel || ce.sel.count(c.notes[i].id)) s.idx.push_back(i);
  if (key == "props" && s.idx.empty()) return false;
  s.rows = buildRows(e.t, &c, false);
  // The pitch step depends on the clip's rows, which is why the dialog keeps its own copy of the
  // parameters.
  if (key == "props") s.params[0].step = s.rows.unit();
  // Must come before defaults and initValues, which read the parameters, snapshot and rows from
  // nt.
  nt = std::move(s);
  auto it = ntVals.find(key);
  // Tools reopen with their last values, even after a cancel. Note properties always starts from
  // the notes, and an `init` still overwrites the values it fills.
  std::vector<double> v = it == ntVals.end() || key == "props" ? defaults(nt.params) : it->second;
  v.resize(nt.params.size());
  initValues(v);
  ntVals[key] = v;
  nt.opened = v;
  screens::openModal("ntool");
  ntApply();
  return true;
}

toolRun ntMake(const Track* t, Clip& c, std::vector<double> v) {
  // Restoring comes first: the rows are built from these notes, and nt.idx counts positions in the
  // snapshot.
  restore(c);
  toolRun r = toolMake(c.notes, c.q, buildRows(t, &c, false), nt.idx, std::move(v), ntGen);
  r.opened = nt.opened;
  r.g = ceGrid();
  r.bar = QPB();
  r.rng = ce.rng;
  r.rngA = ce.rngA;
  r.rngB = ce.rngB;
  return r;
}

void ntApply() {
  if (!shown()) return;
  Clip& c = *nt.clip;
  toolRun r = ntMake(ceTrack(), c, ntVals[nt.tool->key]);
  nt.tool->run(r);
  std::vector<size_t> res = toolDone(r);
  // Ids are settled before the selection is collected, because the selection stores ids.
  song::noteIds(c.notes);
  ce.sel = {};
  // With no selection at opening the result stays unselected, except for note properties, whose
  // targets get selected.
  if (nt.hadSel || nt.tool->key == "props")
    for (size_t i : res)
      if (i < c.notes.size()) ce.sel.insert(c.notes[i].id);
  // Sorting comes last, since `res` holds positions in the list as the tool left it. The change
  // mark is not raised for a preview; ntClosed does that on accept.
  ceSort(c);
}

void ntSet(size_t i, double x) {
  if (!nt.tool || i >= nt.params.size()) return;
  const ntParam& p = nt.params[i];
  if (p.opts.empty()) {
    if (!std::isfinite(x)) return;
    // Rounds to a multiple of the step, then limits, as rounding can leave the range. For the LFO
    // rate, 0.1 rounds to 0 and is raised to 0.25.
    if (p.step > 0) x = std::round(x / p.step) * p.step;
    x = std::max(p.lo, std::min(p.hi, x));
  }
  std::vector<double>& v = ntVals[nt.tool->key];
  v.resize(nt.params.size());
  // An unchanged value skips the run, so a drag within one step costs nothing.
  if (v[i] == x) return;
  v[i] = x;
  ntApply();
}

void ntReset() {
  if (!nt.tool) return;
  std::vector<double> v = defaults(nt.params);
  initValues(v);
  ntVals[nt.tool->key] = v;
  ntApply();
}

void ntAccept() {
  if (!nt.tool) return;
  // Set before closing, because ntClosed decides by it whether the preview stays.
  nt.done = true;
  screens::closeModal();
}

void ntClosed() {
  if (!nt.tool) return;
  if (nt.done) {
    // The notes already hold the last preview, so accepting only has to mark the edit.
    base::changeMark = true;
  } else if (shown()) {
    restore(*nt.clip);
    ce.sel = {};
    // Works only after the restore, when the positions in nt.idx fit the clip's notes again. In
    // the branch below the selection is left alone, as it belongs to the clip now being edited.
    if (nt.hadSel)
      for (size_t i : nt.idx) ce.sel.insert(nt.clip->notes[i].id);
  } else if (inSong(nt.clip.get())) {
    // The editor moved on to another clip; the previews made before that still sit in this one.
    restore(*nt.clip);
  }
  // Drops the snapshot and clears `tool`, which turns later calls to ntSet, ntReset and ntApply
  // into no-ops. The values in ntVals remain.
  nt = {};
}

void ntRender() {
  using namespace screens;
  const ui::ElP& dlg = modalEl;
  // Each call rebuilds the dialog from nothing.
  dlg->SetKids({});
  double W = std::min(520.0, winW() - 32);
  if (!(W > 0)) W = 520;
  modalW = W;
  if (!nt.tool) {
    modalH = 57;
    return;
  }
  mHead(headTitle(nt.tool->title, ntTargetsLine()), closeModal, false);
  auto body = ui::newEl("mbody");
  dlg->Add(body);
  // The callbacks hold a copy of the key, so they do not depend on nt.tool, which is null after
  // closing.
  const std::string key = nt.tool->key;
  auto val = [key](size_t i) {
    const auto& v = ntVals[key];
    return i < v.size() ? v[i] : 0.0;
  };
  double y = 20;
  for (size_t i = 0; i < nt.params.size(); i++) {
    const ntParam& p = nt.params[i];
    ui::ElP label = mText(body, p.name, uiFont, [] { return ui::pal[5]; }, "left", 24, y, 140, 28);
    if (!p.tip.empty()) {
      label->None = false;
      label->Title = p.tip;
    }
    if (!p.opts.empty()) {
      std::vector<flowItem> items;
      int on = int(std::lround(val(i)));
      for (size_t k = 0; k < p.opts.size(); k++) {
        chipT* ch = mChip(body, p.opts[k], chipFont, int(k) == on, [i, k] {
          ntSet(i, double(k));
          // Which chip is lit is fixed when it is built, so a new choice needs a rebuild.
          modalDirty = true;
        });
        items.push_back({ch->el->self(), ch->el->R.W, 28, 0});
      }
      double h = flow(items, 164, y, W - 24 - 164, 4, 28);
      // One line of chips, 28 high, takes the usual 36; a height of 60 after wrapping takes 68.
      y += 36 + (h - 28);
      continue;
    }
    double step = p.step;
    auto bump = [i, step, val](double d) {
      ntSet(i, val(i) + d * step);
      modalDirty = true;
    };
    chipT* minus = mChip(body, "-", chipFont, false, [bump] { bump(-1); });
    minus->el->R.X = 164;
    minus->el->R.Y = y;
    auto field = ui::newEl("ntval");
    field->R = {164 + minus->el->R.W + 4, y, 160, 28};
    field->Title = p.tip;
    // Points into nt.params, so it holds until ntOpen or ntClosed replaces that list.
    const ntParam* pp = &nt.params[i];
    field->Paint = [pp, i, val](ui::Ctx& c, ui::El& e) {
      bool hot = e.Hot || e.HasCapture();
      c.down(hot ? ui::pal[5] : ui::pal[4], 0, 0, e.R.W, e.R.H, 2);
      std::string text = pp->show ? pp->show(val(i), nt.rows) : showInt(val(i));
      c.domText(text, uiFont, ui::pal[6], "center", 0, 0, e.R.W, e.R.H);
    };
    // Unlike the chips, dragging does not set modalDirty: Paint reads the current value itself,
    // and a rebuild would replace the field being dragged.
    if (hooks.dragNum) hooks.dragNum(*field, [i, val] { return val(i); }, [i](double x) { ntSet(i, x); }, ntDragStep(p));
    body->Add(field);
    chipT* plus = mChip(body, "+", chipFont, false, [bump] { bump(1); });
    plus->el->R.X = field->R.X + 160 + 4;
    plus->el->R.Y = y;
    y += 36;
  }
  body->R = {0, 49, W, y + 8};
  double top = 49 + y + 8;
  ui::ElP foot = mFoot(top);
  // The footer starts one pixel in from the dialog's border; positions below are the dialog's.
  mBtn(foot, "reset", false, false, [] {
    ntReset();
    modalDirty = true;
  }, 24 - 1, 12);
  double aw = ui::textW("accept", uiFont) + 34, cw = ui::textW("cancel", uiFont) + 34;
  // Laid out from the right edge: accept ends 16 before it and cancel ends 8 before accept. With W
  // 520 and an accept button 80 wide, ax is 424.
  double ax = W - 16 - aw;
  mBtn(foot, "accept", true, false, ntAccept, ax - 1, 12);
  mBtn(foot, "cancel", false, false, closeModal, ax - 8 - cw - 1, 12);
  modalH = top + 57;
}

// Has to run before ntOpen, which opens the modal by this same name.
void ntInstall() { screens::modalKinds["ntool"] = screens::modalKindT{ntRender, {}, ntClosed, "close"}; }

}  // namespace edit
