// Writing into the tracker from the computer keyboard: note keys, typed values, stepping and
// clearing a field, note off, cursor moves, octave and key rows, the tracker's share of the edit
// commands, and the live keyboard commands the typing keyboard asks first.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

#include "base/jobs.h"
#include "edit/edit.h"
#include "song/bars.h"
#include "song/transport.h"
#include "ui/ui.h"

namespace edit {

namespace {

// A key's index in its string is its number of steps above the key base, so reordering either
// string changes the notes played. The lower row covers steps 0 to 16; the upper one counts 0 to
// 19 from where trkKeyStep starts it.
constexpr std::string_view lowerRow = "zsxdcvgbhnjm,l.;/";
constexpr std::string_view upperRow = "q2w3er5t6y7ui9o0p[=]";
// Indexed by trk.field: how many digits a field collects before trkKey commits it without Enter.
// Automation columns don't use this table and take two.
constexpr int digitsOf[5] = {5, 2, 2, 2, 1};

// An empty result, also given when no hook is set, means that no command matched, and trkKey then
// goes on to the plain keys.
std::string scoped(ui::Ev& e, const char* scope) { return hooks.scopeCmd ? hooks.scopeCmd(e, scope) : std::string(); }

void edited() { base::changeMark = true; }

// The key base inside the division, else 0.
int keyShift(int e) { return trk.keyBase >= 0 && trk.keyBase < e ? trk.keyBase : 0; }

void keyOct(int d) { trk.oct = std::clamp(trk.oct + d, 0, 9); }

// Steps the key base through pages of `page` steps, wrapping.
void keyRowStep(int E, int page, int d) {
  // Pages rounded up, so a short last page counts. With 41 steps in pages of 17 the bases are 0,
  // 17 and 34; stepping down from 0 gives (3 + 0 - 1) % 3 = 2, so 34. Adding P first keeps the
  // remainder from going negative. The tracker and the live commands page by different sizes, and
  // c / page rounds a base left by the other one down to a page.
  int P = (E + page - 1) / page;
  int c = keyShift(E);
  trk.keyBase = ((P + c / page + d) % P) * page;
}

// The note of the cursor column's voice starting in the cursor row, or null.
Note* cursorNote(const trkGeo& g) {
  // The result points into the clip's notes, so it is good only until they are sorted, added to or
  // removed from. Callers that sort take the id or pitch out first.
  if (!g.c || !g.cols()) return nullptr;
  trkColT col = g.col(trk.col);
  if (col.fx) return nullptr;
  int i = g.noteAt(col.voice, trk.row);
  return i >= 0 ? &g.c->notes[size_t(i)] : nullptr;
}

// Zero stands for no repeats, so a count of 1 or less is stored as 0, and a typed 9 becomes 8.
void setReps(Note& n, double c) { n.r = c > 1 ? std::min(c, 8.0) : 0; }

double rowStart(const trkGeo& g) { return trk.row * g.res; }

// After an edit that may move a note to another column: the cursor follows it.
void follow(uint64_t id) {
  // Builds fresh geometry, because the caller's column assignment dates from before the edit. A
  // note without a column leaves the cursor where it is.
  trkGeo g = trkGeom();
  if (!g.c || !g.voice) return;
  int i = noteIndex(*g.c, id);
  if (i >= 0 && size_t(i) < g.voice->size() && (*g.voice)[size_t(i)] >= 0) trk.col = (*g.voice)[size_t(i)];
}

// The start of the next note of the voice after the cursor row's start, or the clip end.
double nextStart(const trkGeo& g, int voice) {
  // The scan begins at the cursor row itself, since a note may start inside the row but after its
  // grid line. The 1e-6 margin leaves out a note right on the line. With the row at 1.0 and the
  // voice's next note at 1.75 the result is 1.75, which gives a new note a length of 0.75.
  Clip& c = *g.c;
  double s = rowStart(g), best = c.q;
  for (int i = trk.row; i < g.n; i++) {
    int k = g.noteAt(voice, i);
    if (k < 0) continue;
    double t = c.notes[size_t(k)].t;
    if (t > s + 1e-6 && t < c.q) {
      best = std::min(best, t);
      break;
    }
  }
  return best;
}

// A note that started just before the row would round to no length at all; it keeps the
// smallest stored one.
void endAtRow(const trkGeo& g, Note& n) { n.d = std::max(1e-4, r4(rowStart(g) - n.t)); }

// Ends the note of the voice sounding across the cursor row's start there.
void cutHeld(const trkGeo& g, int voice) {
  // The index comes from g, so this has to run before anything adds, removes or sorts notes.
  int h = g.heldAt(voice, trk.row);
  if (h >= 0) endAtRow(g, g.c->notes[size_t(h)]);
}

}  // namespace

// The upper row starts one division above the lower, but at most 17 steps up. With 12 steps "q" is
// 12, the same note as ","; with 31 it is 17, directly after "/" at 16, so no step is skipped.
// Named keys such as "Enter" are longer than one character and give no note.
keyStepT trkKeyStep(const std::string& key, int base) {
  if (key.size() != 1) return {};
  char ch = char(std::tolower(static_cast<unsigned char>(key[0])));
  if (size_t i = lowerRow.find(ch); i != std::string_view::npos) return {int(i), true};
  if (size_t i = upperRow.find(ch); i != std::string_view::npos) return {std::min(base, 17) + int(i), true};
  return {};
}

// The flag tells whether the pitch is in range. Drum rows count up from the lowest row and ignore
// octave and key base.
std::pair<bool, double> trkPitchOfKey(const trkGeo& g, int step) {
  const ceRows& r = g.rows();
  if (r.drum) {
    int p = r.lo + step;
    return {p <= r.hi, double(p)};
  }
  int E = r.edo;
  // Pitches are in semitones whatever the division, and step 0 of octave 4 is 60. In 24 steps,
  // step 3 of octave 4 is 60 + 12 * 3 / 24 = 61.5.
  double p = r4(60 + 12.0 * (keyShift(E) + double(E) * (trk.oct - 4) + step) / E);
  return {p >= pitchLo && p <= pitchHi, p};
}

void trkMoveCur(const trkGeo& g, int dr, int df) {
  trk.typed.clear();
  trk.row += dr;
  if (df != 0 && g.cols()) {
    trkColT col = g.col(trk.col);
    if (col.fx) {
      trk.col += df;
      // An automation column has a single field, numbered 0, while a note column has 0 to 4. Going
      // left into a note column therefore lands on its last field.
      bool intoNote = trk.col >= 0 && trk.col < g.cols() && !g.col(trk.col).fx;
      trk.field = df < 0 && intoNote ? 4 : 0;
    } else {
      trk.field += df;
      if (trk.field > 4) {
        trk.col++;
        trk.field = 0;
      } else if (trk.field < 0) {
        trk.col--;
        trk.field = 4;
      }
    }
  }
  // The steps above may leave row or column out of range, such as column -1 after a left step from
  // the very first field.
  trkClamp(g);
  trkFollow(g);
}

void trkCommit(const trkGeo& g) {
  // Emptied before the checks, so digits that turn out unusable don't stay behind for the next
  // commit.
  std::string s = trk.typed;
  trk.typed.clear();
  // The digit test and the nine-character limit keep std::stoi from throwing: 999999999 still fits
  // an int.
  if (s.empty() || !g.c || !g.cols() || s.size() > 9 ||
      !std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return;
  int n = std::stoi(s);
  Clip& c = *g.c;
  trkColT col = g.col(trk.col);
  if (col.add) return;
  if (col.fx) {
    auto& pts = c.autos[size_t(col.a)].pts;
    // Two digits span the whole range: 99 is 1.0 and 50 is about 0.505.
    double v = std::min(1.0, n / 99.0);
    if (int p = g.autoPt(col, trk.row); p >= 0) {
      pts[size_t(p)].v = v;
    } else {
      pts.push_back({r4(rowStart(g)), v, false});
      song::sortPts(pts);
    }
    edited();
    trkMoveCur(g, 1, 0);
    return;
  }
  Note* x = cursorNote(g);
  if (!x) return;
  switch (trk.field) {
    case 1:
      // A typed 0 becomes 0.01, so velocity never reaches zero this way.
      x->v = std::clamp(n / 99.0, 0.01, 1.0);
      break;
    case 2:
      // Length is typed in rows, 0 counting as 1, and stops at the clip end. With rows of 0.25, 4
      // gives 1.0, but only 0.5 for a note at 3.5 in a clip of 4. The 1/64 minimum is applied last
      // and wins over the clip end.
      x->d = r4(std::max(1.0 / 64, std::min(c.q - x->t, std::max(1, n) * g.res)));
      break;
    case 3:
      if (n > 0)
        song::setChance(*x, n / 100.0);
      else
        x->p = 0;
      break;
    case 4:
      setReps(*x, n);
      break;
    default:
      break;
  }
  if (trk.field != 0) edited();
  trkMoveCur(g, 1, 0);
}

bool trkAdjust(const trkGeo& g, int d) {
  if (!g.c || !g.cols()) return false;
  Clip& c = *g.c;
  trkColT col = g.col(trk.col);
  if (col.add) return false;
  if (col.fx) {
    auto& pts = c.autos[size_t(col.a)].pts;
    int p = g.autoPt(col, trk.row);
    if (p < 0) {
      double t = r4(rowStart(g));
      // A row without a point first gets one at the curve's present value, or 0.5 on an empty
      // curve, so that the step starts from there. Sorting may move the new point, hence the
      // second lookup.
      pts.push_back({t, song::hasPts(pts) ? song::valAt(pts, t) : 0.5, false});
      song::sortPts(pts);
      p = g.autoPt(col, trk.row);
      if (p < 0) return false;
    }
    double& v = pts[size_t(p)].v;
    v = std::clamp((std::round(99 * v) + d) / 99, 0.0, 1.0);
    edited();
    return true;
  }
  Note* x = cursorNote(g);
  if (!x) return false;
  const ceRows& rows = g.rows();
  // Id and pitch are copied out before ceSort, after which x may refer to a different note.
  uint64_t id = song::noteId(*x);
  switch (trk.field) {
    case 0: {
      x->n = rows.snap(x->n + d * rows.unit());
      double pitch = x->n;
      ceSort(c);
      if (g.t) ceBlip(*g.t, pitch);
      break;
    }
    case 1:
      x->v = std::clamp((std::round(99 * x->v) + d) / 99, 0.01, 1.0);
      break;
    case 2: {
      // Rounds to whole rows after stepping: 0.6 long in rows of 0.25 is 2.4 rows, and one step up
      // gives 3, or 0.75.
      double rowsN = std::max(1.0, std::round(x->d / g.res + d));
      x->d = r4(std::max(1.0 / 64, std::min(c.q - x->t, rowsN * g.res)));
      break;
    }
    case 3:
      song::setChance(*x, noteChance(*x) + d * 0.05);
      break;
    default:
      setReps(*x, noteReps(*x) + d);
      break;
  }
  edited();
  follow(id);
  return true;
}

void trkClear(const trkGeo& g) {
  trk.typed.clear();
  if (!g.c || !g.cols()) return;
  Clip& c = *g.c;
  trkColT col = g.col(trk.col);
  if (col.add) return;
  if (col.fx) {
    if (int p = g.autoPt(col, trk.row); p >= 0) {
      auto& pts = c.autos[size_t(col.a)].pts;
      pts.erase(pts.begin() + p);
      edited();
    }
    return;
  }
  Note* x = cursorNote(g);
  if (!x) return;
  switch (trk.field) {
    case 0:
      ceRemove(c, {song::noteId(*x)});
      break;
    case 1:
      // The same velocity trkKey gives a new note.
      x->v = 0.9;
      break;
    case 2:
      x->d = r4(std::min(c.q - x->t, g.res));
      break;
    case 3:
      x->p = 0;
      break;
    default:
      x->r = 0;
      break;
  }
  edited();
}

void trkNoteOff(const trkGeo& g, int voice) {
  if (!g.c) return;
  Clip& c = *g.c;
  // Both lookups come before any change. The held note is shortened through its index first, and
  // the starting one is then removed by id, as removal can shift indexes.
  int at = g.noteAt(voice, trk.row), held = g.heldAt(voice, trk.row);
  uint64_t gone = at >= 0 ? song::noteId(c.notes[size_t(at)]) : 0;
  if (held >= 0) endAtRow(g, c.notes[size_t(held)]);
  if (gone) ceRemove(c, {gone});
  if (gone || held >= 0) edited();
}

bool trkOctRow(const std::string& id, int E, bool drum) {
  if (id.size() == 7 && id.rfind("trkOct", 0) == 0 && id[6] >= '1' && id[6] <= '8') {
    trk.oct = id[6] - '0';
  } else if (id == "trkOctUp" || id == "trkOctDown") {
    keyOct(id == "trkOctUp" ? 1 : -1);
  } else if (id == "trkRowUp" || id == "trkRowDown") {
    // From base 0 the two key rows reach step 17 + 19 = 36, so up to 37 steps need no paging and
    // the base goes back to 0.
    if (drum || E <= 37)
      trk.keyBase = 0;
    else
      keyRowStep(E, 17, id == "trkRowUp" ? 1 : -1);
  } else {
    return false;
  }
  return true;
}

bool liveMove(ui::Ev& e, int E, bool drum) {
  std::string id = scoped(e, "live");
  if (id == "liveOctUp" || id == "liveOctDown") {
    keyOct(id == "liveOctUp" ? 1 : -1);
  } else if (id == "liveRowUp" || id == "liveRowDown") {
    if (drum || E <= 18)
      trk.keyBase = 0;
    else
      keyRowStep(E, 18, id == "liveRowUp" ? 1 : -1);
  } else if (id == "liveVelUp") {
    trk.vel = std::min(1.0, trk.vel + 20.0 / 127);
  } else if (id == "liveVelDown") {
    trk.vel = std::max(1.0 / 127, trk.vel - 20.0 / 127);
  } else {
    return false;
  }
  return true;
}

bool trkRun(const std::string& id, ui::Ev& e, const trkGeo& g) {
  if (id == "trkEnd" || id == "trkTop") {
    trk.row = id == "trkEnd" ? g.n - 1 : 0;
    trkClamp(g);
    trkFollow(g);
    return true;
  }
  if (id == "trkOff") {
    // Reports the key as handled even when it does nothing, so holding it down doesn't cut its way
    // through the rows.
    if (e.Repeat || !g.cols() || g.col(trk.col).fx || trk.field != 0) return true;
    trkNoteOff(g, g.col(trk.col).voice);
    trkMoveCur(trkGeom(), 1, 0);
    return true;
  }
  if (id == "trkNext" || id == "trkPrev") {
    trk.typed.clear();
    trk.col += id == "trkNext" ? 1 : -1;
    trk.field = 0;
    trkClamp(g);
    trkFollow(g);
    return true;
  }
  if (id == "trkEnter") {
    if (!trk.typed.empty()) trkCommit(g);
    return true;
  }
  return trkOctRow(id, g.rows().edo, g.rows().drum);
}

bool trkKey(ui::Ev& e) {
  editable ed = ceEditable();
  if (!ed.ok) return false;
  trkGeo g = trkGeom();
  if (!g.c) return false;
  trkClamp(g);
  // Asked before the Ctrl and Meta test, so a command bound to such a combination still runs here.
  if (std::string id = scoped(e, "tracker"); !id.empty()) return trkRun(id, e, g);
  if (e.Ctrl || e.Meta) return false;
  const std::string& k = e.Key;
  if (k == "Escape") {
    trk.typed.clear();
    trk.rowSel = false;
    ce.sel = {};
    return true;
  }
  if (k == "ArrowUp" || k == "ArrowDown") {
    int d = k == "ArrowUp" ? -1 : 1;
    if (e.Shift) {
      trkAdjust(g, -d);
      return true;
    }
    // Alt moves by one beat of the time signature: in 4/4 with rows of 0.25 that is 4 rows, in x/8
    // it is 2. Rows longer than a beat still move by one.
    if (e.Alt) d *= int(std::max(1.0, std::round(4.0 / song::SIG().den / g.res)));
    trk.rowSel = false;
    trkMoveCur(g, d, 0);
    return true;
  }
  if (k == "ArrowLeft" || k == "ArrowRight") {
    trkMoveCur(g, 0, k == "ArrowLeft" ? -1 : 1);
    return true;
  }
  // Held character keys are swallowed, so one press writes one note or digit; the arrows above do
  // repeat.
  if (e.Repeat && k.size() == 1) return true;
  trkColT col = g.col(trk.col);
  if (col.fx || trk.field != 0 || e.Alt) {
    if (col.add || k.size() != 1) return k.size() == 1;
    char ch = k[0];
    if (ch >= '0' && ch <= '9') {
      // Without a note there is nothing to hold the value, whereas an automation row may be empty,
      // since trkCommit adds the point.
      if (!col.fx && !cursorNote(g)) return true;
      trk.typed += ch;
      size_t need = col.fx ? 2 : size_t(digitsOf[trk.field]);
      if (trk.typed.size() >= need) trkCommit(g);
    } else if (ch == '.') {
      trkClear(g);
    }
    return true;
  }
  const ceRows& rows = g.rows();
  keyStepT ks = trkKeyStep(k, rows.drum ? 17 : rows.edo);
  if (!ks.note) return k.size() == 1;
  auto [ok, pitch] = trkPitchOfKey(g, ks.step);
  if (!ok) return true;
  Clip& c = *ed.c;
  double sounded = rows.snap(pitch);
  // An existing note only changes pitch, keeping its length and velocity.
  if (Note* x = cursorNote(g)) {
    x->n = sounded;
    ce.sel = {song::noteId(*x)};
    ceSort(c);
  } else {
    // The new note runs to the voice's next start or the clip end. The held note has to be cut
    // before ceAdd, because its index belongs to the notes as g saw them.
    double s = rowStart(g), end = nextStart(g, col.voice);
    cutHeld(g, col.voice);
    Note* n = ceAdd(c, rows, s, end - s, pitch, 0.9);
    if (n) {
      trkRemember(song::noteId(*n), col.voice);
      ce.sel = {n->id};
    }
  }
  edited();
  ceBlip(*ed.t, sounded);
  // Needs new geometry, since the notes have changed since g was taken.
  trkMoveCur(trkGeom(), 1, 0);
  return true;
}

bool trkCommand(const std::string& cmd) {
  editable ed = ceEditable();
  if (!ed.ok) return false;
  trkGeo g = trkGeom();
  if (!g.c) return false;
  trkClamp(g);
  if (cmd == "paste") {
    cePaste(*ed.c, buildRows(ed.t, ed.c.get(), false), rowStart(g));
    return true;
  }
  if (cmd == "delete") {
    // Typing a note also sets ce.sel, so a selection alone doesn't mean that rows were marked;
    // without rowSel, delete acts on the cursor's field.
    if (trk.rowSel && !ceSelected(*ed.c).empty()) {
      ceDeleteSel(*ed.c);
      trk.rowSel = false;
      edited();
    } else {
      trkClear(g);
    }
    return true;
  }
  if (cmd == "cut" || cmd == "copy") {
    // With nothing selected, the cursor's note becomes the selection. Returning false leaves the
    // actual cut or copy to the caller.
    if (ceSelected(*ed.c).empty())
      if (Note* x = cursorNote(g)) ce.sel = {song::noteId(*x)};
    return false;
  }
  return false;
}

}  // namespace edit
