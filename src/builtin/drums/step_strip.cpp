// The drum step strip: one row per voice, one cell per sixteenth of the shown bar of the channel's
// clip; presses and drags switch notes of pitch 0..7 in the clip, the name cells audition.
#include <cmath>

#include "builtin/drums/drum_panel.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace drums {

namespace {

// Lays a clip's sixteenths out as a grid of voice rows, paints it, and turns pointer input into
// added or erased notes. stripUpdate reads the host's signature, clip and beat and stores the
// shown page and cell geometry in the panel's strip; painting, hit tests and edits then read them
// from there, so it has to run before them. stepOf decides which cell a note belongs to, and
// painting, toggling and clearing share that rule. A press fixes whether the drag adds or erases,
// and moves apply the same choice until release.
constexpr double top = 15.4, rowH = 28, cellH = 26, nameW = 96;

song::ClipP clipOfHost(xd8Dev& d) { return d.host.clip ? d.host.clip() : nullptr; }

}  // namespace

// Length in quarters, at least 0.25 so that it can serve as a divisor: a zero or non-finite length
// counts as 4, and a negative one becomes 0.25.
double clipLen(const song::Clip& c) {
  double q = std::isfinite(c.q) ? c.q : 4;
  if (q == 0) q = 4;
  return std::max(0.25, q);
}

int stepOf(const stripT& s, const song::Clip& c, const song::Note& n) {
  if (!std::isfinite(n.t) || n.t >= clipLen(c)) return -1;
  // Four steps to a quarter: with 4 quarters a page, a note at 5.25 on page 1 gives 4 * 1.25, step
  // 5, and an off-grid 5.3 lands there too. The small addend keeps a start a hair under a step
  // line from slipping into the cell before.
  double f = std::floor(4 * (n.t - s.pageQ * s.page) + 0.000001);
  return f >= 0 && f < s.stepsPerPage ? int(f) : -1;
}

bool inClip(const stripT& s, const song::Clip& c, int step) {
  // A step counts by its start, so in a clip of 3 quarters step 11 (2.75) is inside and step 12
  // (3.0) is outside.
  return step * 0.25 + s.pageQ * s.page < clipLen(c) - 0.000001;
}

bool hasStep(const stripT& s, const song::Clip& c, int row, int step) {
  for (auto& n : c.notes)
    if (n.n == double(row) && stepOf(s, c, n) == step) return true;
  return false;
}

double stepX(const stripT& s, int i) {
  int g = i / s.perGroup, k = i % s.perGroup;
  double left = nameW + s.gap + g * (s.gap + s.groupW);
  return left + k * (4 + s.stepW);
}

// Gives {-1, -1} off the rows or between two of them, and {row, -1} on a row but not on a cell.
// The name column also reports step -1, so callers tell it apart by x.
std::pair<int, int> stripHit(const stripT& s, double x, double y) {
  double rf = std::floor((y - top) / rowH);
  // Testing the double before the cast, in this negated form, also turns away NaN and values too
  // large for an int.
  if (!(rf >= 0 && rf < kVoices)) return {-1, -1};
  int row = int(rf);
  if (y - (top + rowH * row) > cellH) return {-1, -1};
  for (int i = 0; i < s.stepsPerPage; i++) {
    double sx = stepX(s, i);
    if (sx <= x && x < sx + s.stepW) return {row, i};
  }
  return {row, -1};
}

void stripUpdate(panelT& p, xd8Dev& d) {
  stripT& s = p.strip;
  song::Sig sig;
  if (d.host.sig) sig = d.host.sig();
  double spb = std::isfinite(sig.spb) ? std::clamp(sig.spb, 1.0, 256.0) : 16;
  s.stepsPerPage = int(spb);
  s.pageQ = std::isfinite(sig.qpb) && sig.qpb > 0 ? sig.qpb : 4;
  s.groups = std::max(1, std::min(sig.num, 64));
  s.perGroup = s.stepsPerPage / s.groups;
  // More groups than steps divides to 0, as 4 steps in 7 groups do; stepX divides by this, so it
  // stays at least 1.
  if (s.perGroup <= 0) s.perGroup = 1;
  auto c = clipOfHost(d);
  s.noClip = !c;
  s.page = 0;
  s.playStep = -1;
  int pages = 1;
  if (c) {
    double len = clipLen(*c);
    // 5 quarters at 4 a page need 2 pages. The small subtraction keeps a length just over 8 from
    // opening an empty third page.
    pages = std::max(1, int(std::ceil(len / s.pageQ - 0.000001)));
    if (d.host.playing && d.host.playing()) {
      double b = d.host.beat ? d.host.beat() : 0;
      if (!std::isfinite(b)) b = 0;
      // The second fmod brings beats before zero into the clip: beat -1 in a clip of 8 becomes 7.
      double pos = std::fmod(std::fmod(b, len) + len, len);
      s.page = std::min(pages - 1, int(std::floor(pos / s.pageQ)));
      // Held to the last cell when the page lasts longer than its steps, for instance 8 steps over
      // 4 quarters.
      s.playStep = std::min(s.stepsPerPage - 1, int(std::floor((pos - s.page * s.pageQ) * 4)));
    }
  }
  s.barText = c ? "bar " + std::to_string(s.page + 1) + "/" + std::to_string(pages) : "bar -";
  s.gap = s.groups < 9 ? 16 : 8;
  // With W 640, 4 groups of 4 steps and gap 16, a group gets (640 - 96 - 64) / 4 = 120 and a cell
  // (120 - 12) / 4 = 27. The 96 is nameW.
  s.groupW = (s.W - 96 - s.groups * s.gap) / s.groups;
  s.stepW = (s.groupW - 4 * (s.perGroup - 1)) / s.perGroup;
}

// Works on the page of the last stripUpdate. A cell already in the wanted state returns early, so
// the host hears of real changes only.
void setStep(panelT& p, xd8Dev& d, int row, int step, bool on) {
  auto c = clipOfHost(d);
  stripT& s = p.strip;
  if (!c || !inClip(s, *c, step)) return;
  if (hasStep(s, *c, row, step) == on) return;
  if (on) {
    song::Note n;
    n.t = s.pageQ * s.page + step / 4.0;
    n.d = 0.25;
    n.n = row;
    n.v = 1;
    c->notes.push_back(n);
  } else {
    // Removes all notes that fall in the cell, duplicates and off-grid ones included; one left
    // behind would keep the cell lit.
    std::erase_if(c->notes, [&](const song::Note& n) { return n.n == double(row) && stepOf(s, *c, n) == step; });
  }
  if (d.host.edited) d.host.edited();
  stripUpdate(p, d);
}

void clearRow(panelT& p, xd8Dev& d) {
  auto c = clipOfHost(d);
  if (!c) return;
  stripT& s = p.strip;
  size_t before = c->notes.size();
  int sel = d.state.Sel;
  // A result of 0 or more means the note is on the shown page, so the selected voice keeps its
  // notes on other pages.
  std::erase_if(c->notes, [&](const song::Note& n) { return n.n == double(sel) && stepOf(s, *c, n) >= 0; });
  if (c->notes.size() == before) return;
  if (d.host.edited) d.host.edited();
  stripUpdate(p, d);
}

namespace {

// Every input the strip's rows draw from: the geometry, the lit and selected rows, the names, the
// steps that hold a note or lie outside the clip, and the palette and skin.
uint64_t stripKey(const stripT& s, const song::Clip* clip, const xd8Dev& d, const uint32_t lit) {
  uint64_t h = 0x243f6a8885a308d3ull;
  for (const auto& col : ui::pal) h = ui::keyStr(h, col);
  h = ui::keyStr(h, ui::uiKit.skin);
  h = ui::keyNum(ui::keyNum(ui::keyNum(h, s.gap), s.groupW), s.stepW);
  h = ui::sigMix(h, uint64_t(uint32_t(s.groups)) | uint64_t(uint32_t(s.perGroup)) << 16 |
                        uint64_t(uint32_t(s.stepsPerPage)) << 32 | uint64_t(s.noClip) << 63);
  // The cast to 32 bits keeps a playStep of -1 in the low half; sign-extended, it would overwrite
  // the selected row above it.
  h = ui::sigMix(h, uint64_t(uint32_t(s.playStep)) | uint64_t(uint32_t(d.state.Sel)) << 32);
  h = ui::sigMix(h, uint64_t(lit) | uint64_t(clip != nullptr) << 32);
  for (int r = 0; r < kVoices; r++) {
    const xd8V& lv = d.live[size_t(r)];
    h = ui::keyStr(h, lv.Model == 4 && !lv.Name.empty() ? lv.Name : voiceNames[r]);
  }
  if (clip) {
    // A note lights step j of row r exactly when `hasStep` finds it: its pitch is the row.
    std::array<uint64_t, kVoices> bits{};
    for (const auto& n : clip->notes) {
      const int j = stepOf(s, *clip, n);
      // Mirrors hasStep's exact pitch match, and bounds both the array index and the shift.
      if (j < 0 || j >= 64 || !(n.n >= 0 && n.n < kVoices) || n.n != std::floor(n.n)) continue;
      bits[size_t(n.n)] |= uint64_t(1) << j;
    }
    uint64_t outside = 0;
    for (int j = 0; j < s.stepsPerPage && j < 64; j++)
      if (!inClip(s, *clip, j)) outside |= uint64_t(1) << j;
    for (uint64_t b : bits) h = ui::sigMix(h, b);
    h = ui::sigMix(h, outside);
  }
  return h;
}

}  // namespace

// The rows draw from what stripKey mixes in, so a new input to the painting has to enter the key
// as well.
void paintStrip(ui::Ctx& c, panelT& p, xd8Dev& d) {
  stripUpdate(p, d);
  stripT& s = p.strip;
  auto clip = clipOfHost(d);
  double now = ui::now();
  uint32_t lit = 0;
  for (int r = 0; r < kVoices; r++)
    if (now - d.flashAt[size_t(r)] < 90 || sounding(p.ed, r)) lit |= 1u << r;
  // More steps than a key's bit rows hold are painted every time.
  const bool keyed = s.stepsPerPage <= 64;
  const uint64_t key = keyed ? stripKey(s, clip.get(), d, lit) : 0;
  auto rows = [&] {
  ui::Font mono{true, 11, 0.02, false}, plain{false, 11, 0, false};
  for (int g = 0; g < s.groups; g++) {
    double gx = nameW + s.gap + g * (s.gap + s.groupW);
    c.domText(std::to_string(g + 1), mono, ui::pal[s.noClip ? 4 : 5], "left", gx + 2, 0, s.groupW, top);
  }
  for (int r = 0; r < kVoices; r++) {
    double y = top + rowH * r;
    bool sel = r == d.state.Sel;
    if (sel) c.up(ui::pal[5], 0, y, nameW, cellH, 2);
    const xd8V& lv = d.live[size_t(r)];
    std::string name = lv.Model == 4 && !lv.Name.empty() ? lv.Name : voiceNames[r];
    c.domText(name, plain, ui::pal[sel ? 6 : 5], "left", 8, y, 80, cellH);
    const bool on = (lit >> r) & 1;
    c.FillStyle = ui::pal[on ? 3 : 4];
    c.FillRect(84, y + 11, 4, 4);
    for (int j = 0; j < s.stepsPerPage; j++) {
      double x = stepX(s, j);
      bool note = clip && hasStep(s, *clip, r, j);
      bool outside = clip && !inClip(s, *clip, j);
      if (note && j == s.playStep)
        c.cap(ui::pal[3], x, y, s.stepW, cellH, 2);
      else if (note)
        c.cap(ui::pal[6], x, y, s.stepW, cellH, 2);
      else if (j == s.playStep)
        c.down(ui::pal[3], x, y, s.stepW, cellH, 2);
      else if (outside)
        c.ghost(x, y, s.stepW, cellH, 2);
      else
        c.down("", x, y, s.stepW, cellH, 2);
    }
  }
  };
  if (keyed)
    ui::keepPart(c, s.kept, key, rows);
  else
    rows();
  // The lights go out by the clock, so the strip keeps painting while one is lit; dark, it is
  // what its signature says and the page may rest.
  if (lit) c.live = true;
}

void buildStrip(panelT& p, const xd8DevP& d) {
  // The handlers hold the device weakly and so don't keep it alive, but they hold the panel by
  // plain pointer: it must stay at its address while the element can call them.
  std::weak_ptr<xd8Dev> w = d;
  panelT* pp = &p;
  p.strip.el = ui::newEl("pat");
  p.strip.el->Cursor = "pointer";
  p.frame->body->Add(p.strip.el);
  ui::El* el = p.strip.el.get();
  el->Paint = [w, pp](ui::Ctx& c, ui::El&) {
    if (auto s = w.lock()) paintStrip(c, *pp, *s);
  };
  auto local = [el](const ui::Ev& e) -> std::pair<double, double> {
    // A zero scale can't be divided by; {0, 0} lies above the first row, so it hits nothing.
    if (el->ak == 0) return {0, 0};
    return {(e.X - el->ax) / el->ak, (e.Y - el->ay) / el->ak};
  };
  el->Listen("pointerdown", [w, pp, local](ui::Ev& e) {
    auto s = w.lock();
    if (!s || e.Button != 0) return;
    // The clip or page may have changed since the last paint, so the grid is refreshed before the
    // hit test.
    stripUpdate(*pp, *s);
    auto [x, y] = local(e);
    auto [row, step] = stripHit(pp->strip, x, y);
    if (row < 0) return;
    if (x < nameW) {
      e.Prevent();
      s->audition(row);
      return;
    }
    if (step < 0 || pp->strip.noClip) return;
    e.Prevent();
    e.Stop();
    auto c = s->host.clip ? s->host.clip() : nullptr;
    if (!c || !inClip(pp->strip, *c, step)) return;
    bool on = !hasStep(pp->strip, *c, row, step);
    // The first cell decides for the whole drag: starting on an empty one adds notes, starting on
    // a filled one erases.
    pp->strip.paint = on;
    setStep(*pp, *s, row, step, on);
    s->selectVoice(row);
  });
  el->Listen("pointermove", [w, pp, local](ui::Ev& e) {
    auto s = w.lock();
    if (!s) return;
    auto [x, y] = local(e);
    auto [row, step] = stripHit(pp->strip, x, y);
    stripT& st = pp->strip;
    // Acts once per cell entered, so small moves within a cell cost nothing.
    if (row == st.hoverRow && step == st.hoverStep) return;
    st.hoverRow = row, st.hoverStep = step;
    if (!st.paint || e.Buttons == 0 || row < 0 || step < 0 || st.noClip) return;
    auto c = s->host.clip ? s->host.clip() : nullptr;
    if (!c || !inClip(st, *c, step)) return;
    setStep(*pp, *s, row, step, *st.paint);
  });
  el->Listen("pointerup", [pp](ui::Ev&) { pp->strip.paint.reset(); });
  el->Listen("pointerleave", [pp](ui::Ev& e) {
    // Forgetting the hovered cell makes coming back to it count as an entry. With a button still
    // down the paint choice survives, so the drag can go on.
    pp->strip.hoverRow = pp->strip.hoverStep = -1;
    if (e.Buttons == 0) pp->strip.paint.reset();
  });
  el->Listen("drop", [w, pp, local](ui::Ev& e) {
    auto s = w.lock();
    if (!s) return;
    e.Prevent();
    auto [x, y] = local(e);
    int row = stripHit(pp->strip, x, y).first;
    // A drop off the rows goes to the selected voice.
    if (row < 0) row = s->state.Sel;
    if (!e.Drops.empty()) s->loadSample(row, e.Drops[0].Name, e.Drops[0].Data);
  });
}

}  // namespace drums
