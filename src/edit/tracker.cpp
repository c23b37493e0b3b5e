// The tracker: notes spread over voice columns, the clip's automation as effect columns, rows of
// equal length running down; its painting, hit test, pointer presses and column menus.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <queue>
#include <unordered_map>

#include "base/jobs.h"
#include "devices/devices.h"
#include "edit/edit.h"
#include "song/bars.h"
#include "song/transport.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/ui.h"
#include "ui/widgets.h"

namespace edit {

namespace {

constexpr double rowH = 18;
// Widths in characters. The last field ends at character 16, inside the 18 characters trkGeo::col
// gives a note column.
constexpr int fieldW[5] = {5, 2, 2, 2, 1};
constexpr int fieldOff[5] = {0, 6, 9, 12, 15};  // sum of the earlier fields' widths plus one each
const char* const heads[5] = {"nt", "vl", "ln", "ch", "r"};

// Maps a note id to the voice it was last given. trkVoices tries that voice first, so notes tend
// to stay in their column when others are added or removed.
std::unordered_map<uint64_t, int> memo;

ui::El* canvas() { return hooks.canvas ? hooks.canvas() : nullptr; }
ui::El* scroller() { return hooks.scroller ? hooks.scroller() : nullptr; }

ui::Font mono() { return ui::Font{true, ui::uiKit.fontSize, 0, false}; }

// The 1e-6 puts a start that rounding left just under a row line on that row. The clamp comes
// before the cast because converting a double outside the range of long is undefined.
long rowOf(double t, double r) { return long(std::clamp(std::floor(t / r + 1e-6), -1e9, 1e9)); }

// The nearest whole number of x clamped to 0..99 (halves away from zero); 0 for what is no number.
int near99(double x) { return std::isfinite(x) ? int(std::clamp(std::round(x), 0.0, 99.0)) : 0; }

bool usablePt(const song::AutoPt& p) { return std::isfinite(p.t) && std::isfinite(p.v); }

// What the voices and the per-voice index were last built from, so that a frame over a clip
// that did not change costs one pass over the notes.
struct voiceCache {
  // Compared as an address and not dereferenced, so it need not keep the clip alive.
  const Clip* c = nullptr;
  double res = 0, q = 0;
  size_t n = 0;
  uint64_t hash = 0;
  bool valid = false;
  trkVoicesT v;
  std::vector<long> row;       // per note
  std::vector<size_t> at;      // per voice: where its notes start in `idx` (count + 1 entries)
  std::vector<size_t> idx;     // note positions grouped by voice, clip order inside
};
// One cache shared by the whole tracker. trkGeom hands out a pointer into it, whose contents
// change at the next rebuild.
voiceCache vc;

// Mixes the note fields that decide the voices: id, start, length and pitch. Velocity, chance and
// repeats are left out, so editing those does not rebuild the cache. The order of the notes counts
// too, as the index stores positions.
uint64_t notesHash(const Clip& c) {
  uint64_t h = 1469598103934665603ull;
  auto in = [&h](uint64_t b) { h = (h ^ b) * 1099511628211ull; };
  auto dbl = [&in](double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    in(b);
  };
  for (const Note& n : c.notes) {
    in(n.id);
    dbl(n.t);
    dbl(n.d);
    dbl(n.n);
  }
  return h;
}

// Returns the shared cache, rebuilt when the clip, row length, clip length or hashed notes differ.
// A rebuild may write ids into the clip's notes, which is why the clip is not const.
const voiceCache& voicesOf(Clip& c, double res) {
  uint64_t h = notesHash(c);
  if (vc.valid && vc.c == &c && vc.res == res && vc.q == c.q && vc.n == c.notes.size() && vc.hash == h) return vc;
  // The memory knows notes by id: give them ids before the voices are worked out.
  song::noteIds(c.notes);
  // Hashed again because the ids are part of the hash and may just have been assigned; with the
  // earlier value the next frame would rebuild for nothing.
  h = notesHash(c);
  vc.v = trkVoices(c, res);
  vc.c = &c;
  vc.res = res;
  vc.q = c.q;
  vc.n = c.notes.size();
  vc.hash = h;
  vc.valid = true;
  size_t n = c.notes.size();
  vc.row.resize(n);
  for (size_t i = 0; i < n; i++) vc.row[i] = rowOf(c.notes[i].t, res);
  // Groups the notes by voice with a counting sort: counts go one slot up, then running sums turn
  // them into offsets. Voices 0, 1, 0 give `at` 0, 2, 3 and `idx` 0, 2, 1. Notes with voice -1 are
  // left out.
  vc.at.assign(size_t(vc.v.count) + 1, 0);
  for (size_t i = 0; i < n; i++)
    if (int v = vc.v.voice[i]; v >= 0) vc.at[size_t(v) + 1]++;
  for (size_t k = 1; k < vc.at.size(); k++) vc.at[k] += vc.at[k - 1];
  vc.idx.assign(vc.at.back(), 0);
  // A copy of the offsets moves forward as the groups fill, so `at` keeps the group starts. Clip
  // order inside a group is what the binary searches in noteAt and heldAt depend on, so the clip's
  // notes must be sorted by start.
  std::vector<size_t> fill(vc.at.begin(), vc.at.end() - 1);
  for (size_t i = 0; i < n; i++)
    if (int v = vc.v.voice[i]; v >= 0) vc.idx[fill[size_t(v)]++] = i;
  return vc;
}

// The device of a clip automation entry on the edited channel, or null.
devices::DeviceP devOf(const trkGeo& g, int d) {
  if (!g.t || d < 0) return nullptr;
  const auto& ds = song::devsOf(*g.t);
  return size_t(d) < ds.size() ? ds[size_t(d)] : nullptr;
}

std::string keyNameOf(const devices::DeviceP& d, const std::string& k) {
  return hooks.keyName ? hooks.keyName(d, k) : k;
}

// The lane colour of a key: one of the first four slots by its place in the device's key list.
const std::string& laneColorOf(const devices::DeviceP& d, const std::string& k) {
  int i = -1;
  if (hooks.keySlot) {
    i = hooks.keySlot(d, k);
  } else if (d) {
    auto it = d->ps.find(k);
    if (it != d->ps.end()) i = it->second.i;
  }
  // Slots beyond the fourth wrap round, so slot 6 takes colour 2; a key without a slot gets
  // palette entry 5.
  return ui::pal[i >= 0 ? size_t(i % 4) : 5];
}

// At most `max` bytes of s, never ending inside a character.
std::string cutUtf8(const std::string& s, size_t max) {
  if (s.size() <= max) return s;
  // Steps back while the byte at the cut is a UTF-8 continuation byte. Cutting a two-byte
  // character at 1 therefore leaves nothing of it.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
  return s.substr(0, n);
}

// The first `chars` characters of s.
std::string firstChars(const std::string& s, size_t chars) {
  // Counts a lead byte and its continuation bytes as one character.
  size_t i = 0, seen = 0;
  while (i < s.size() && seen < chars) {
    i++;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) i++;
    seen++;
  }
  return s.substr(0, i);
}

void fill(ui::Ctx& x, const std::string& col, double px, double py, double w, double h) {
  x.FillStyle = col;
  x.FillRect(px, py, w, h);
}

}  // namespace

// Row length in beats: the editor's snap held between 1/16 and 1, or 0.25 when there is no snap.
double trkRes() {
  double s = snapQ();
  if (!(s > 0)) return 0.25;
  return std::clamp(s, 1.0 / 16, 1.0);
}

// Id 0 means the note has no id and is not remembered. The entry is a wish that trkVoices follows
// when that voice is free, the next time it runs.
void trkRemember(uint64_t id, int voice) {
  if (id) memo[id] = voice;
}
size_t trkMemoSize() { return memo.size(); }

// Gives each note starting before the clip end a voice in which nothing else sounds or starts on
// the same row. It tries the remembered voice, then the lowest free one, then opens a new one.
// Results follow the clip's positions although the notes are visited by time.
trkVoicesT trkVoices(const Clip& c, double r) {
  trkVoicesT out;
  size_t n = c.notes.size();
  out.voice.assign(n, -1);
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; i++) order[i] = i;
  // Notes starting within 1e-6 of each other count as a chord and go highest first, so the top
  // note gets first choice of a voice.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const Note &x = c.notes[a], &y = c.notes[b];
    if (x.t < y.t - 1e-6) return true;
    if (y.t < x.t - 1e-6) return false;
    return x.n > y.n;
  });
  // Per voice: the end and row of its last note, and a stamp that tells a heap entry still
  // describes the voice. A voice waits in `busy` until its end passes, in `blocked` while its
  // last note is on the row being filled, and in `free` (lowest number first) otherwise, so a
  // chord of any size costs a logarithm per note, not a scan of every voice.
  std::vector<double> end;
  std::vector<long> last;
  std::vector<uint32_t> stamp;
  using endAt = std::pair<double, int>;
  std::priority_queue<endAt, std::vector<endAt>, std::greater<endAt>> busy;
  std::priority_queue<int, std::vector<int>, std::greater<int>> free;
  std::vector<int> blocked;
  std::vector<char> isFree;  // the voice is in `free` with its current stamp
  // Below the -1e9 that rowOf can return, so a new voice matches no real row.
  constexpr long none = -(1L << 40);
  auto open = [&] {
    end.push_back(0);
    last.push_back(none);
    stamp.push_back(0);
    isFree.push_back(1);
    free.push(int(end.size()) - 1);
  };
  long curRow = none;
  // Collected here and stored after the loop, so the choices in one pass read only what was
  // remembered before it.
  std::vector<std::pair<uint64_t, int>> fresh;
  fresh.reserve(n);
  for (size_t oi : order) {
    const Note& x = c.notes[oi];
    // A note at or past the clip end keeps voice -1 and appears in no column; so does one whose
    // start is NaN.
    if (!(x.t < c.q)) continue;
    long row = rowOf(x.t, r);
    // A new row releases the voices that had ended but already had a note on the row before.
    if (row != curRow) {
      for (int v : blocked)
        if (!isFree[size_t(v)]) {
          isFree[size_t(v)] = 1;
          free.push(v);
        }
      blocked.clear();
      curRow = row;
    }
    while (!busy.empty() && busy.top().first <= x.t + 1e-6) {
      int v = busy.top().second;
      busy.pop();
      // Drops an entry whose voice is already free or has since taken a note that ends later.
      if (isFree[size_t(v)] || end[size_t(v)] > x.t + 1e-6) continue;
      // A row can show one note per voice, so a voice that ended within its row must wait. With
      // rows of 0.25, notes of 0.0625 at 0 and 0.125 share row 0 and need two voices.
      if (last[size_t(v)] == row)
        blocked.push_back(v);
      else {
        isFree[size_t(v)] = 1;
        free.push(v);
      }
    }
    int pick = -1;
    // The limit of 64 keeps one large remembered number from opening a long run of empty columns,
    // since the loop below opens the voices up to it.
    if (auto it = x.id ? memo.find(x.id) : memo.end(); it != memo.end() && it->second >= 0 && it->second < 64) {
      int v = it->second;
      while (int(end.size()) <= v) open();
      // A voice taken this way may still lie in `free`; clearing its flag further down marks that
      // entry as out of date.
      if (end[size_t(v)] <= x.t + 1e-6 && last[size_t(v)] != row) pick = v;
    }
    // Out-of-date entries are thrown away only when they reach the top, because a priority queue
    // cannot remove from its middle.
    if (pick < 0) {
      while (!free.empty() && (!isFree[size_t(free.top())] || last[size_t(free.top())] == row)) free.pop();
      if (!free.empty()) {
        pick = free.top();
        free.pop();
      } else {
        open();
        pick = int(end.size()) - 1;
        // The queue was empty before open(), so this takes out the voice just opened.
        free.pop();
      }
    }
    isFree[size_t(pick)] = 0;
    end[size_t(pick)] = x.t + x.d;
    last[size_t(pick)] = row;
    busy.push({x.t + x.d, pick});
    out.voice[oi] = pick;
    if (x.id) fresh.push_back({x.id, pick});
  }
  out.count = int(end.size());
  for (auto& [id, v] : fresh) memo[id] = v;
  // Bounds the memory: a pass that placed 100 notes lets it grow to 4496 ids, after which only
  // that pass's notes are kept. Notes of other clips then lose their remembered columns.
  if (memo.size() > 4 * fresh.size() + 4096) {
    memo.clear();
    memo.insert(fresh.begin(), fresh.end());
  }
  return out;
}

// Lays out the columns from left to right: 72 for the row labels, the note columns, the effect
// columns, then the one that adds a column. With ch 7 a note column is 126 wide and they stand 134
// apart, so two of them put the first effect column at 340.
trkColT trkGeo::col(int k) const {
  trkColT o;
  double noteStep = 18 * ch + 8, fxStep = 9 * ch + 8;
  if (k < nNote) {
    o.voice = k;
    o.x = 72 + k * noteStep;
    o.w = 18 * ch;
  } else if (k < nNote + nFx) {
    o.fx = true;
    o.a = k - nNote;
    o.x = 72 + nNote * noteStep + o.a * fxStep;
    o.w = 9 * ch;
  } else {
    o.fx = o.add = true;
    o.x = 72 + nNote * noteStep + nFx * fxStep;
    o.w = 3 * ch;
  }
  return o;
}

double trkGeo::fieldX(const trkColT& c, int f) const { return c.x + ch / 2 + fieldOff[std::clamp(f, 0, 4)] * ch; }

// The inverse of col(), and its two step widths must stay the same as there. Returns -1 left of
// the first column, past the last, or for a position that is not finite.
int trkGeo::colAt(double px) const {
  int total = cols();
  if (!total || !std::isfinite(px)) return -1;
  double noteStep = 18 * ch + 8, fxStep = 9 * ch + 8;
  double k = std::floor((px - 72) / noteStep);
  if (k >= nNote) k = nNote + std::floor((px - 72 - nNote * noteStep) / fxStep);
  long guess = long(std::clamp(k, -1.0, double(total)));
  // The neighbours are tried as well because a column's hit area begins 4 before its x, where the
  // division still gives the column before it.
  for (long i = std::max(0L, guess - 1); i <= std::min(long(total) - 1, guess + 1); i++) {
    trkColT o = col(int(i));
    if (o.x - 4 <= px && px < o.x + o.w + 4) return int(i);
  }
  return -1;
}

namespace {

// The per-voice index describes this clip as the geometry last saw it.
bool indexed(const trkGeo& g) { return g.c && vc.valid && vc.c == g.c.get() && vc.n == g.c->notes.size(); }

}  // namespace

// Position of the first note of voice v that starts on row i, or -1. The last note column has no
// voice behind it yet, so it comes back empty here.
int trkGeo::noteAt(int v, int i) const {
  if (!indexed(*this) || v < 0 || v >= voices || v >= vc.v.count) return -1;
  const auto& at = vc.at;
  auto b = vc.idx.begin() + long(at[size_t(v)]), e = vc.idx.begin() + long(at[size_t(v) + 1]);
  auto it = std::partition_point(b, e, [&](size_t k) { return vc.row[k] < i; });
  return it != e && vc.row[*it] == i ? int(*it) : -1;
}

// The note of voice v that began before row i and still sounds at its start. One that ends exactly
// there is not held: with rows of 0.25, a note from 0 to 0.5 is held on row 1 but not on row 2.
int trkGeo::heldAt(int v, int i) const {
  if (!indexed(*this) || v < 0 || v >= voices || v >= vc.v.count) return -1;
  double s = i * res;
  const auto& at = vc.at;
  auto b = vc.idx.begin() + long(at[size_t(v)]), e = vc.idx.begin() + long(at[size_t(v) + 1]);
  auto it = std::partition_point(b, e, [&](size_t k) { return c->notes[k].t < s - 1e-6; });
  // A voice's notes follow each other, so only the last one starting before the row can sound.
  if (it == b) return -1;
  const Note& n = c->notes[*(it - 1)];
  return s + 1e-6 < n.t + n.d ? int(*(it - 1)) : -1;
}

int trkGeo::autoPt(const trkColT& col, int i) const {
  if (!c || !col.fx || col.add || col.a < 0 || size_t(col.a) >= c->autos.size()) return -1;
  const auto& pts = c->autos[size_t(col.a)].pts;
  // Both edges are shifted by the same 1e-6, so a point just under a row line belongs to one row
  // and not to two.
  double lo = i * res - 1e-6, hi = (i + 1) * res - 1e-6;
  // The search needs the points in order of time. A time that is not finite stops it, while a
  // point with only a bad value is passed over.
  auto it = std::partition_point(pts.begin(), pts.end(), [&](const song::AutoPt& p) { return std::isfinite(p.t) && p.t < lo; });
  for (; it != pts.end() && std::isfinite(it->t) && it->t < hi; ++it)
    if (usablePt(*it)) return int(it - pts.begin());
  return -1;
}

// Collects the sizes, columns and voices for the current clip; without a clip it returns early
// with the resolution and character width set. Callers build a new one after changing the clip,
// since the counts are a snapshot.
trkGeo trkGeom() {
  trkGeo g;
  clipGeoOf(g, false);
  g.res = trkRes();
  g.ch = ui::textW("0", mono());
  if (!(g.ch > 0)) g.ch = 7;
  if (!g.c) return g;
  Clip& c = *g.c;
  // At least one row, and a part row at the end counts whole: 4 beats at 0.25 give 16 rows, 4.1
  // give 17. Capping the clip length keeps the result within an int.
  g.n = int(std::max(1.0, std::ceil(std::min(c.q, 1e6) / g.res - 1e-6)));
  const voiceCache& v = voicesOf(c, g.res);
  g.voice = &v.v.voice;
  g.voices = v.v.count;
  // One empty column more than there are voices.
  g.nNote = g.voices + 1;
  g.nFx = int(c.autos.size());
  trkColT add = g.col(g.cols() - 1);
  ui::El* sc = scroller();
  g.W = std::max(add.x + 3 * g.ch + 16, sc ? sc->R.W : 0.0);
  g.H = 8 + g.n * rowH + 24;
  return g;
}

// Brings the cursor back inside the grid, as the clip or row length may have changed since it was
// placed. An effect column has a single field, so the field goes to 0.
void trkClamp(const trkGeo& g) {
  trk.row = std::clamp(trk.row, 0, std::max(0, g.n - 1));
  trk.col = std::clamp(trk.col, 0, std::max(0, g.cols() - 1));
  trk.field = std::clamp(trk.field, 0, 4);
  if (g.cols() && g.col(trk.col).fx) trk.field = 0;
}

std::string trkName(const trkGeo& g, double pitch) {
  const ceRows& r = g.rows();
  if (!r.drum) return song::edoName(r.edo, pitch);
  // Finds the drum row nearest the pitch, at most half a step away; the first one wins a tie. Five
  // characters is the width of the pitch field.
  int best = -1;
  double bd = 0;
  for (size_t i = 0; i < r.list.size(); i++) {
    double d = std::fabs(r.list[i].n - pitch);
    if (d <= 0.500001 && (best < 0 || d < bd)) {
      best = int(i);
      bd = d;
    }
  }
  return best < 0 ? "?" : firstChars(r.list[size_t(best)].name, 5);
}

std::string trkFieldText(const trkGeo& g, const Note& n, int field) {
  switch (field) {
    case 0:
      return trkName(g, n.n);
    case 1:
      // Full velocity shows as 99 and 0.5 as 50, since 49.5 rounds up; two digits must hold the
      // whole range.
      return ui::pad2(near99(99 * n.v));
    // The length is shown in rows, so the same note reads differently at another row length.
    case 2:
      return ui::pad2(near99(n.d / g.res));
    case 3: {
      // Certainty is shown as dashes, so 99 stands for a high chance and not for 1: 0.997 also
      // reads 99.
      double c = noteChance(n);
      return c == 1 ? "--" : ui::pad2(near99(100 * c));
    }
    default: {
      int c = noteReps(n);
      return c < 2 ? "-" : std::to_string(c);
    }
  }
}

std::string trkFxLabel(const trkGeo& g, const song::ClipAuto& a) {
  devices::DeviceP d = devOf(g, a.d);
  // Eight bytes make at most eight characters, which fit the nine-character effect column.
  return cutUtf8((d ? d->code : std::string("?")) + " " + keyNameOf(d, a.k), 8);
}

namespace {

trkRowT rowInfo(const song::clipMeter& m, const trkGeo& g, int i) {
  trkRowT r;
  double s = i * g.res, e = (i + 1) * g.res - 1e-6;
  song::clipMeter::atT a = m.at(s);
  bool onBeat = std::fabs(a.off) < 1e-6;
  r.beat = onBeat;
  r.bar = onBeat && a.beat == 1;
  song::clipMeter::atT lab = a;
  // Handles a beat that begins inside the row, as happens when rows are longer than beats or out
  // of step with them. The row then counts as a beat row, and takes the new beat's label unless it
  // already starts on a beat itself.
  if (a.end < e && a.end > s) {
    song::clipMeter::atT nb = m.at(a.end);
    r.bar = r.bar || nb.beat == 1;
    if (!onBeat) lab = nb;
    r.beat = true;
  }
  // The place within the beat, counted from 1 and shown from 2 up. With rows of 0.25, an offset of
  // 0.5 gives 3, as in "1.1.3".
  long k = r.beat ? 0 : long(std::floor(a.off / g.res + 1e-6)) + 1;
  char b[48];
  if (k > 1)
    std::snprintf(b, sizeof b, "%d.%d.%ld", lab.bar, lab.beat, k);
  else
    std::snprintf(b, sizeof b, "%d.%d", lab.bar, lab.beat);
  r.label = b;
  return r;
}

}  // namespace

// Fetches the meter on each call; trkDraw fetches it once and uses rowInfo directly for its rows.
trkRowT trkRowInfo(const trkGeo& g, int i) { return rowInfo(song::ceMeter(), g, i); }

std::string trkHeader(const trkGeo& g) {
  if (g.rows().drum) return "pads";
  std::string h = "oct " + std::to_string(trk.oct);
  // The key offset is shown only when it lies inside one octave of the tuning.
  if (trk.keyBase >= 1 && trk.keyBase < g.rows().edo) h += " +" + std::to_string(trk.keyBase);
  return h;
}

void trkFollow(const trkGeo& g) {
  ui::El* sc = scroller();
  if (!sc || !g.c) return;
  // Raised before scrolling so that the content size covers a column trkAddMenu has just added.
  sc->CW = std::max(sc->CW, g.W);
  sc->CH = std::max(sc->CH, g.H);
  double sx = sc->SX, sy = sc->SY;
  double y = g.rowY(trk.row);
  // Scrolls by the least that shows the cursor row, leaving 24 above it for the header's height;
  // the columns below leave 72 for the row labels in the same way.
  if (y - 24 < sy)
    sy = y - 24;
  else if (y + rowH > sy + sc->R.H)
    sy = y + rowH - sc->R.H;
  if (g.cols()) {
    trkColT c = g.col(trk.col);
    if (c.x < sx + 72)
      sx = std::max(0.0, c.x - 72);
    else if (c.x + c.w > sx + sc->R.W)
      sx = c.x + c.w - sc->R.W + 8;
  }
  sc->SetScroll(sx, sy);
}

// Paints from the back to the front: row bands and labels, the header band, the columns, then the
// cursor. The cursor is clamped first, because the code below uses its row and column as indexes.
void trkDraw(ui::Ctx& x) {
  trkGeo g = trkGeom();
  ui::El* sc = scroller();
  ceCanvas(x, g.W, g.H);
  if (!g.c) return;
  trkClamp(g);
  Clip& c = *g.c;
  ui::Font f = mono();
  // Only the rows and columns the pane shows are painted; a chord of a hundred thousand notes
  // has as many columns, of which a dozen fit.
  double vx0 = sc ? sc->SX : 0, vx1 = sc ? sc->SX + sc->R.W : g.W;
  double vy0 = sc ? sc->SY : 0, vy1 = sc ? sc->SY + sc->R.H : g.H;
  // One spare row on either side covers rows that are partly in view.
  int i0 = std::clamp(int(std::floor((vy0 - 24) / rowH)) - 1, 0, g.n);
  int i1 = std::clamp(int(std::ceil((vy1 - 24) / rowH)) + 1, i0, g.n);
  int k0 = g.colAt(vx0);
  // The left edge of the pane may fall over the labels or on no column at all; a spot 8 further
  // right is then tried, and column 0 is the last resort.
  if (k0 < 0) k0 = vx0 < 72 ? 0 : std::max(0, g.colAt(vx0 + 8));
  if (k0 < 0) k0 = 0;
  k0 = std::max(0, k0 - 1);
  double bandX = std::max(0.0, vx0), bandW = std::min(g.W, vx1) - bandX;
  auto [playing, pb] = cePlayBeat(&c);
  long playRow = playing ? rowOf(pb, g.res) : -1;
  song::clipMeter m = song::ceMeter();
  // The anchor may lie above or below the cursor, so the ends are put in order.
  int sa = std::min(trk.anchor, trk.row), sb = std::max(trk.anchor, trk.row);
  std::string selBand = ui::mix(ui::pal[0], ui::pal[7], 0.7);
  for (int i = i0; i < i1; i++) {
    double y = g.rowY(i);
    trkRowT info = rowInfo(m, g, i);
    bool barRow = info.bar, beatRow = info.beat;
    const std::string* bg = nullptr;
    // The first match wins: selection, then the playing row, then bar, then beat.
    if (trk.rowSel && i >= sa && i <= sb)
      bg = &selBand;
    else if (i == playRow)
      bg = &ui::pal[8];
    else if (barRow)
      bg = &ui::pal[10];
    else if (beatRow)
      bg = &ui::pal[13];
    if (bg) fill(x, *bg, bandX, y, bandW, rowH);
    x.drawText(info.label, f, ui::pal[barRow ? 6 : beatRow ? 5 : 9], "left", 8, y + rowH / 2 + 4);
  }
  // The header band, then each shown column's head, cells and separator.
  fill(x, ui::pal[7], bandX, 0, bandW, 24);
  x.drawText(trkHeader(g), f, ui::pal[5], "left", 8, 16);
  bool anySel = !ce.sel.empty();
  static const std::string dots[6] = {"", "·", "··", "···", "····", "·····"};
  for (int k = k0; k < g.cols(); k++) {
    trkColT col = g.col(k);
    // Columns run from left to right, so nothing after this one can be in view.
    if (col.x - 8 > vx1) break;
    fill(x, ui::pal[4], col.x - 4, 0, 1, g.H);
    if (col.add) {
      x.drawText("+", f, ui::pal[3], "left", col.x + g.ch, 16);
      continue;
    }
    if (col.fx) {
      const song::ClipAuto& au = c.autos[size_t(col.a)];
      devices::DeviceP d = devOf(g, au.d);
      const std::string& lc = laneColorOf(d, au.k);
      x.drawText(trkFxLabel(g, au), f, lc, "left", col.x + g.ch / 2, 16);
      // A lane without points shows dots. Otherwise rows holding a point show its value in the
      // lane colour, and the rows between show the curve's value at the row start in a dimmer one.
      bool any = song::hasPts(au.pts);
      for (int i = i0; i < i1; i++) {
        double by = g.rowY(i) + rowH / 2 + 4;
        int p = g.autoPt(col, i);
        if (p >= 0)
          x.drawText(ui::pad2(near99(99 * au.pts[size_t(p)].v)), f, lc, "left", col.x + g.ch / 2, by);
        else if (any)
          x.drawText(ui::pad2(near99(99 * song::valAt(au.pts, i * g.res))), f, ui::pal[8], "left", col.x + g.ch / 2, by);
        else
          x.drawText(dots[2], f, ui::pal[8], "left", col.x + g.ch / 2, by);
      }
      continue;
    }
    for (int h = 0; h < 5; h++) x.drawText(heads[h], f, ui::pal[h ? 9 : 5], "left", g.fieldX(col, h), 16);
    for (int i = i0; i < i1; i++) {
      double y = g.rowY(i), by = y + rowH / 2 + 4;
      int ni = g.noteAt(col.voice, i);
      if (ni >= 0) {
        const Note& n = c.notes[size_t(ni)];
        // A note without an id cannot be found in the selection, which is kept by id.
        bool sel = anySel && n.id && ce.sel.count(n.id);
        for (int h = 0; h < 5; h++) {
          std::string txt = trkFieldText(g, n, h);
          const std::string* colr = sel ? &ui::pal[0] : &ui::pal[h ? 5 : 6];
          // Default chance and repeats stay dim even on a selected note.
          if ((h == 3 && txt == "--") || (h == 4 && txt == "-")) colr = &ui::pal[8];
          x.drawText(txt, f, *colr, "left", g.fieldX(col, h), by);
        }
        // A thin bar marks a note that starts after its row line: with rows of 0.25, one at 0.6 on
        // row 2 gets it and one at 0.5 does not.
        if (n.t > i * g.res + 1e-4) fill(x, ui::pal[3], col.x, y + 3, 2, rowH - 6);
      } else if (g.heldAt(col.voice, i) >= 0) {
        x.drawText("  |", f, ui::pal[9], "left", g.fieldX(col, 0), by);
      } else {
        for (int h = 0; h < 5; h++) x.drawText(dots[fieldW[h]], f, ui::pal[8], "left", g.fieldX(col, h), by);
      }
    }
  }
  // The cursor.
  if (g.cols()) {
    trkColT col = g.col(trk.col);
    bool note = !col.fx;
    double fx = note ? g.fieldX(col, trk.field) : col.x + g.ch / 2;
    double w = note ? g.ch * fieldW[trk.field] : 2 * g.ch;
    double y = g.rowY(trk.row);
    x.box("", ui::pal[3], fx - 2, y + 1, w + 4, rowH - 2, 2.5);
    // Text being typed covers the cell's old value until it is cleared.
    if (!trk.typed.empty()) {
      fill(x, ui::pal[7], fx - 1, y + 2, w + 2, rowH - 4);
      x.drawText(trk.typed, f, ui::pal[3], "left", fx, y + rowH / 2 + 4);
    }
  }
}

// The row is not limited to the clip: a press in the header gives a negative one and a press below
// the end one past the last, so callers must check it. It is filled in even when no column was
// hit.
trkHitT trkHit(const trkGeo& g, double x, double y) {
  trkHitT h;
  h.row = int(std::clamp(std::floor((y - 24) / rowH), -1e9, 1e9));
  h.col = g.colAt(x);
  if (h.col < 0) return h;
  h.found = true;
  trkColT c = g.col(h.col);
  // Goes from the right, so the first field whose left edge, less half a character, is not beyond
  // x is the one under the pointer.
  if (!c.fx)
    for (int f = 4; f >= 0; f--)
      if (g.fieldX(c, f) - g.ch / 2 <= x) {
        h.field = f;
        break;
      }
  return h;
}

void trkSelectRows(const trkGeo& g) {
  if (!g.c) return;
  // Both end rows are included, hence b + 1 for the end time. Rows 2 to 3 at 0.25 cover beats 0.5
  // to 1, in whichever voice the notes stand.
  int a = std::min(trk.anchor, trk.row), b = std::max(trk.anchor, trk.row);
  ce.sel = {};
  for (Note* n : ceAt(*g.c, g.rows(), -1, a * g.res, (b + 1) * g.res)) ce.sel.insert(song::noteId(*n));
}

// A press in the header opens a column menu, one with Shift extends the row selection, and a plain
// one moves the cursor and selects the note starting there. Half-typed text is dropped as soon as
// a column is hit.
void trkDown(ui::Ev& e) {
  editable ed = ceEditable();
  if (!ed.ok) return;
  trkGeo g = trkGeom();
  ui::El* cv = canvas();
  ui::pt l = cv ? cv->Local(e) : ui::pt{e.X, e.Y};
  trkHitT h = trkHit(g, l.x, l.y);
  if (!h.found) return;
  trk.typed.clear();
  trkColT col = g.col(h.col);
  if (l.y < 24) {
    if (col.add)
      trkAddMenu(e);
    else if (col.fx)
      trkFxMenu(e, col.a);
    return;
  }
  if (h.row < 0 || h.row >= g.n) return;
  if (e.Shift) {
    // The first Shift press anchors at the row the cursor was on; later ones keep that anchor and
    // move the other end.
    if (!trk.rowSel) {
      trk.anchor = trk.row;
      trk.rowSel = true;
    }
    trk.row = h.row;
    trkSelectRows(g);
    return;
  }
  trk.rowSel = false;
  trk.row = h.row;
  trk.col = h.col;
  trk.field = col.fx ? 0 : h.field;
  ce.sel = {};
  if (!col.fx)
    if (int ni = g.noteAt(col.voice, h.row); ni >= 0) ce.sel.insert(song::noteId(ed.c->notes[size_t(ni)]));
}

void trkAddMenu(ui::Ev& e) {
  editable ed = ceEditable();
  if (!ed.ok || !hooks.openMenu) return;
  std::vector<laneMode> rack = rackParams(*ed.t);
  const auto& ds = song::devsOf(*ed.t);
  std::vector<Hooks::item> it;
  it.push_back({"add an effect column", "", "", true});
  std::vector<std::pair<int, std::string>> left;  // device index, key
  for (const laneMode& p : rack) {
    int d = -1;
    for (size_t i = 0; i < ds.size(); i++)
      if (ds[i] == p.d) d = int(i);
    bool has = false;
    for (const song::ClipAuto& a : ed.c->autos)
      if (a.d == d && a.k == p.k) has = true;
    // Skips a parameter that already has a column in this clip, or whose device is not on the
    // channel.
    if (has || d < 0) continue;
    // The action text is the entry's index in `left`, which the callback captures, so both lists
    // must grow together.
    it.push_back({(p.d ? p.d->code : std::string()) + " " + keyNameOf(p.d, p.k), std::to_string(left.size()), ""});
    left.push_back({d, p.k});
  }
  if (left.empty()) it.push_back({"no parameters left in this rack", "", "", false, true});
  // Held weakly because the menu can stay open after the clip is gone; the callback then does
  // nothing.
  std::weak_ptr<Clip> wc = ed.c;
  hooks.openMenu(it, [wc, left](const std::string& act) {
    ClipP c = wc.lock();
    char* end = nullptr;
    long i = std::strtol(act.c_str(), &end, 10);
    // The whole text must be a number within the list. The heading and the "no parameters" line
    // have empty actions and stop here.
    if (!c || act.empty() || !end || *end || i < 0 || size_t(i) >= left.size()) return;
    song::ClipAuto a;
    a.d = left[size_t(i)].first;
    a.k = left[size_t(i)].second;
    c->autos.push_back(a);
    base::changeMark = true;
    // The cursor moves only if the clip is still the selected one. The geometry is taken after the
    // push, so nFx counts the new column and the sum points at it.
    if (c == selClip()) {
      trkGeo g = trkGeom();
      trk.col = g.nNote + g.nFx - 1;
      trk.field = 0;
      trk.typed.clear();
      trkFollow(g);
    }
  }, e.X, e.Y);
}

void trkFxMenu(ui::Ev& e, int a) {
  editable ed = ceEditable();
  if (!ed.ok || !hooks.openMenu || a < 0 || size_t(a) >= ed.c->autos.size()) return;
  trkGeo g = trkGeom();
  std::vector<Hooks::item> it;
  it.push_back({trkFxLabel(g, ed.c->autos[size_t(a)]), "", "", true});
  it.push_back({"remove this column", "remove", ""});
  std::weak_ptr<Clip> wc = ed.c;
  // A copy to compare with later, as the index alone could mean another column by then.
  song::ClipAuto was = ed.c->autos[size_t(a)];
  hooks.openMenu(it, [wc, a, was](const std::string& act) {
    ClipP c = wc.lock();
    if (!c || act != "remove" || size_t(a) >= c->autos.size()) return;
    // The entry the menu was opened on, unless the list changed meanwhile.
    const song::ClipAuto& now = c->autos[size_t(a)];
    if (now.d != was.d || now.k != was.k) return;
    c->autos.erase(c->autos.begin() + a);
    base::changeMark = true;
  }, e.X, e.Y);
}

void trkCenter() {
  ui::El* sc = scroller();
  if (!sc || !selClip()) return;
  trkGeo g = trkGeom();
  // The sizes are set before the scroll goes back to the top left corner.
  sc->CW = g.W;
  sc->CH = g.H;
  sc->SetScroll(0, 0);
}

// Bundles the tracker's functions for the editor. Using trkRes as the grid makes a grid step equal
// to one row.
viewT trkView() {
  viewT v;
  v.draw = trkDraw;
  v.down = trkDown;
  v.key = trkKey;
  v.rows = [](const Track* t, const Clip* c) { return viewRows(t, c, false); };
  v.grid = trkRes;
  v.command = trkCommand;
  v.center = trkCenter;
  return v;
}

}  // namespace edit
