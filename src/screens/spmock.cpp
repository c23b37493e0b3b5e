// The splash's mock song (five channels and seven automation lanes, all from spHash) and the two
// animations that play it: a self-playing clip grid and a self-playing arrangement.
#include <cmath>
#include <cstdio>
#include <memory>

#include "base/random.h"
#include "screens/spmock.h"
#include "ui/timers.h"

namespace screens {

// Builds a demo song and returns two sets of callbacks that play it, spGrid as a launcher with
// clips in rows and spArrange as a timeline running downwards. Both take their columns from
// apLayout, add their own clips to the channels and keep everything in one state shared by their
// down, wheel and draw callbacks. A press queues a change or marks a clip; draw advances the
// clock, applies what is queued at the next bar line, eases the scroll and paints. Content is laid
// out unscrolled, so a mouse y needs the scroll added before it is compared with it.
const char* const apClipColours[14] = {"#E5484D", "#FF5A00", "#F5A524", "#F2D74C", "#8BCB3A", "#2FA86B", "#14B8A6",
                                       "#38BDF8", "#2D6FD6", "#6366F1", "#9B51E0", "#EC4899", "#A1785C", "#8A8A86"};

// Places the columns from x = 40, a channel 120 wide and a lane 40, with 4 between them: orbit at
// 40, shape at 164, size at 208. A lane's name goes into p, a channel's into name.
apSong apLayout() {
  struct row {
    bool lane;
    const char *name, *dev, *col;
  };
  static const row rows[12] = {
      {false, "orbit", "xl-3", "#E5484D"}, {true, "shape", "", "#2FA86B"},  {true, "size", "", "#2D6FD6"},
      {true, "rate", "", "#F2F2F0"},       {false, "aurora", "xo-3", "#FF5A00"}, {true, "space", "", "#FF5A00"},
      {true, "motion", "", "#2FA86B"},     {false, "kit", "di-8", "#F2D74C"},  {true, "cut", "", "#2D6FD6"},
      {false, "low", "xb-12", "#2D6FD6"},  {true, "pan", "", "#2FA86B"},     {false, "keys", "xk-88", "#9B51E0"},
  };
  apSong s;
  double x = 40;
  // Counts lanes only and seeds their curves, so adding a channel row would leave the curves
  // unchanged.
  int lane = 0;
  for (int i = 0; i < 12; i++) {
    apCol c;
    c.lane = rows[i].lane;
    if (c.lane)
      c.p = rows[i].name;
    else {
      c.name = rows[i].name;
      c.dev = rows[i].dev;
    }
    c.col = rows[i].col;
    c.x = x;
    c.w = c.lane ? 40 : 120;
    c.i = i;
    if (c.lane) {
      double v = 0.3 + 0.4 * spHash(9.0 * lane);
      // A random walk: with spHash in 0..1 a point lies at most 0.25 above or below the one
      // before, and the next follows 1 to 3 whole bars later. Running on to bar 44 carries the
      // curve past the arrangement's 40 bars, and starting at 0 gives each lane at least one
      // point.
      for (double t = 0; t <= 44;) {
        v = spClamp(v + 0.5 * (spHash(3 * t + 31.0 * lane) - 0.5), 0.05, 0.95);
        c.pts.push_back({t, v});
        t += 1 + std::floor(3 * spHash(7.0 * lane + t));
      }
      lane++;
    }
    x += c.w + 4;
    s.cols.push_back(std::move(c));
  }
  // Indices rather than pointers, so they still hold after the song is copied or moved into the
  // animation's state.
  for (size_t i = 0; i < s.cols.size(); i++) (s.cols[i].lane ? s.lanes : s.chans).push_back(i);
  return s;
}

// Interpolates linearly between the two points around t, which must be sorted by t. With points
// (0, 0.2) and (4, 0.6), t = 1 gives 0.2 + 0.4 * 1 / 4 = 0.3. Past the last point its value holds,
// and an empty lane gives 0.
double apLaneVal(const apCol& lane, double t) {
  const auto& p = lane.pts;
  if (p.empty()) return 0;
  for (size_t i = 1; i < p.size(); i++)
    if (p[i].t >= t) {
      double dt = p[i].t - p[i - 1].t;
      // Two points on the same bar would otherwise divide by zero.
      if (dt == 0) dt = 1;
      return p[i - 1].v + (p[i].v - p[i - 1].v) * (t - p[i - 1].t) / dt;
    }
  return p.back().v;
}

// Makes the notes of clip z on channel a over 16 steps, with a % 3 choosing the style. The result
// depends on the arguments alone, so a channel and clip number give the same notes in the grid and
// the arrangement.
std::vector<apNote> apClipNotes(int a, int z) {
  std::vector<apNote> out;
  for (int i = 0; i < 16; i++) {
    double r = spHash(17.0 * z + 131.0 * a + i);
    switch (a % 3) {
      case 0:
        if (r < 0.55) out.push_back({std::floor(14 * spHash(5.0 * i + z)), i / 16.0, 1 / 16.0});
        break;
      case 1:
        // Three-note chords on steps 0, 4, 8 and 12, the notes three rows apart. A length of 3/16
        // leaves one step of silence before the next chord. For z = 4 the rows are 3, 6 and 9.
        if (i % 4 == 0)
          for (int k = 0; k < 3; k++) out.push_back({double(z % 3 + 3 * k + 2), i / 16.0, 3 / 16.0});
        break;
      default:
        // A steady note in row 1 on each fourth step, with higher notes between. Odd steps get one
        // only when r < 0.3, and as the row uses the same r they land in row 6 or 7.
        if (i % 2 == 0 || r < 0.3) out.push_back({i % 4 == 0 ? 1 : 6 + std::floor(6 * r), i / 16.0, 1 / 16.0});
        break;
    }
  }
  return out;
}

// Time runs down and the 14 rows run across. A note is drawn one pixel short to part it from the
// next, cut at the bottom edge and kept at least a pixel high: in the grid's 14 pixels a sixteenth
// is 0.875 high, which less one would vanish.
void apPreview(ui::Ctx& c, const std::vector<apNote>& notes, const std::string& colour, double x, double y, double w,
               double h) {
  c.FillStyle = colour;
  for (auto& n : notes) {
    double ny = y + std::round(h * n.t);
    c.FillRect(x + std::round(n.n * w / 14), ny, 2, std::max(1.0, std::min(y + h - ny, h * n.d - 1)));
  }
}

void apTri(ui::Ctx& c, const std::string& colour, double x1, double y1, double x2, double y2, double x3, double y3) {
  c.BeginPath();
  spPoly(c, {x1, y1, x2, y2, x3, y3});
  c.FillStyle = colour;
  c.Fill();
}

// Fills and strokes one rounded rectangle; an empty colour string skips that part. The half-pixel
// inset puts a one-pixel stroke on whole pixels, inside the w by h box.
void apBox(ui::Ctx& c, const std::string& fill, const std::string& stroke, double x, double y, double w, double h,
           double r) {
  c.BeginPath();
  c.RoundRect(x + 0.5, y + 0.5, w - 1, h - 1, r);
  if (!fill.empty()) {
    c.FillStyle = fill;
    c.Fill();
  }
  if (!stroke.empty()) {
    c.StrokeStyle = stroke;
    c.LineWidth = 1;
    c.Stroke();
  }
}

// Scales each channel towards black and ignores alpha, giving an opaque colour: "#FF5A00" becomes
// "#290E00", as 255 * 0.16 rounds to 41 and 90 * 0.16 to 14.
std::string apBand(const std::string& colour) {
  ui::rgba c = ui::parseColor(colour);
  char b[16];
  std::snprintf(b, sizeof b, "#%02X%02X%02X", int(std::lround(c.r * 255 * 0.16)), int(std::lround(c.g * 255 * 0.16)),
                int(std::lround(c.b * 255 * 0.16)));
  return b;
}

// Read from the clock and not counted in frames, so the blink rate does not depend on the frame
// rate.
bool apBlink() { return int64_t(std::floor(ui::now() / 250)) % 2 == 0; }

namespace {

const ui::Font mockFont{true, 13, 0, false};

// An automation lane drawn down a column: the band under the curve, then the curve.
void laneCurve(ui::Ctx& c, const apCol& l, double top, double pitch, double bottom, bool clipY) {
  double x = l.x, w = l.w;
  auto px = [&](double v) { return x + 6 + (w - 12) * v; };
  c.BeginPath();
  c.MoveTo(x + 1, top);
  for (auto& p : l.pts) c.LineTo(px(p.v), clipY ? std::min(top + pitch * p.t, bottom) : top + pitch * p.t);
  double lastV = l.pts.empty() ? 0 : l.pts.back().v;
  c.LineTo(px(lastV), bottom);
  c.LineTo(x + 1, bottom);
  c.ClosePath();
  c.FillStyle = apBand(l.col);
  c.Fill();
}

}  // namespace

splashT spGrid() {
  struct S {
    apSong song;
    // clock counts quarters. scroll eases towards target, both in pixels between 0 and m, the
    // furthest scroll. nextAuto is the time of the next scroll made without the user.
    double clock = 0, scroll = 0, target = 0, nextAuto = 0.4, m = 0;
    int64_t lastBar = 0;
  };
  // The callbacks returned below each hold this pointer, so the state lives as long as any of
  // them.
  auto s = std::make_shared<S>();
  s->song = apLayout();
  for (size_t a = 0; a < s->song.chans.size(); a++) {
    apCol& ch = s->song.cols[s->song.chans[a]];
    ch.slots.resize(26);
    for (int j = 0; j < 26; j++) {
      // Leaves roughly a quarter of the slots empty. An empty slot matters later: launching it
      // stops its channel.
      if (!(spHash(17.0 * double(a) + 3.1 * j) > 0.28)) continue;
      static const double qs[4] = {4, 4, 8, 16};
      apSlot sl;
      sl.name = std::string(1, char('a' + j));
      // The remainder keeps the index inside the table even if the hash reached 1, where 14 % 14
      // gives 0.
      sl.col = apClipColours[int64_t(14 * spHash(7.0 * double(a) + 13.0 * j)) % 14];
      sl.q = qs[int64_t(4 * spHash(5.0 * j + double(a))) % 4];
      sl.notes = apClipNotes(int(a), j);
      ch.slots[size_t(j)] = std::move(sl);
    }
    ch.cur = -1;
    for (int j = 0; j < 26; j++)
      if (ch.slots[size_t(j)]) {
        ch.cur = j;
        break;
      }
    // cur is the playing slot, or -1 for silence. q is what the next bar brings: -1 no change, -2
    // stop, otherwise the slot to start.
    ch.q = -1;
  }
  // The content is 1240 high: 60 of header, 26 rows of 44 down to 1204, the 24-pixel stop row and
  // 12 to spare. On a taller surface m is 0 and nothing scrolls.
  s->m = std::max(0.0, 1240 - spH);
  s->target = base::rnd() * s->m;
  s->scroll = s->target;

  struct hit {
    int scene = -1;
    // Points into song.cols, which must not be resized while a hit is in use.
    apCol* c = nullptr;
    int r = -1;
  };
  // Expects y with the scroll already added. Rows repeat every 44 pixels with 40 of them live, so
  // y = 150 is 90 below the header, 2 into row 2, while y = 102 falls in the gap after row 0 and
  // hits nothing.
  auto hitAt = [s](double x, double y) {
    hit h;
    double yy = y - 60;
    int row = int(std::floor(yy / 44));
    if (row < 0 || row > 25 || std::fmod(yy, 44.0) > 40) return h;
    if (x >= 4 && x <= 36) {
      h.scene = row;
      h.r = row;
      return h;
    }
    for (size_t ci : s->song.chans) {
      apCol& c = s->song.cols[ci];
      if (c.x <= x && x < c.x + 120) {
        h.c = &c;
        h.r = row;
      }
    }
    return h;
  };

  splashT a;
  a.down = [s, hitAt](double x, double y) {
    if (y < 60) return;
    hit h = hitAt(x, y + s->scroll);
    if (h.scene >= 0) {
      // A scene queues its row on all channels at once, and those with an empty slot there are
      // queued to stop.
      for (size_t ci : s->song.chans) {
        apCol& c = s->song.cols[ci];
        c.q = c.slots[size_t(h.scene)] ? h.scene : -2;
      }
    } else if (h.c) {
      h.c->q = h.c->slots[size_t(h.r)] ? h.r : -2;
    }
  };
  a.wheel = [s](double dy) {
    s->target = spClamp(s->target + 0.4 * dy, 0, s->m);
    // Holds back the automatic scrolling so that it does not pull the view away from where the
    // user has just turned it.
    s->nextAuto = spNow + 4;
  };
  a.draw = [s, hitAt](ui::Ctx& c, double t, double dt) {
    auto& m = spMouse;
    auto& song = s->song;
    // 128 beats a minute, with dt in seconds: a bar of four quarters lasts 1.875 seconds.
    s->clock += 128 * dt / 60;
    int64_t bar = int64_t(std::floor(s->clock / 4));
    // Queued changes are taken here only, so channels launched together switch in the same frame.
    // A long frame that crosses several bars still applies them once.
    if (bar != s->lastBar) {
      s->lastBar = bar;
      for (size_t ci : song.chans) {
        apCol& ch = song.cols[ci];
        if (ch.q != -1) {
          ch.cur = ch.q == -2 ? -1 : ch.q;
          ch.q = -1;
        }
      }
      // With the mouse away, every second bar queues a random clip on one channel. Coming after
      // the switch above, it cannot replace a waiting press, and the chosen slot blinks for a bar
      // before it starts.
      if (bar % 2 == 0 && !m.in) {
        apCol& ch = song.cols[song.chans[size_t(base::rndInt(int64_t(song.chans.size())))]];
        std::vector<int> filled;
        for (int j = 0; j < 26; j++)
          if (ch.slots[size_t(j)]) filled.push_back(j);
        if (!filled.empty()) ch.q = filled[size_t(base::rndInt(int64_t(filled.size())))];
      }
    }
    if (t > s->nextAuto) {
      double r = base::rnd() * s->m;
      // Three times in ten the view returns to the top, otherwise it goes to a random place.
      s->target = base::rnd() < 0.3 ? 0 : r;
      s->nextAuto = t + 2.2 + 2.5 * base::rnd();
    }
    // The exponential makes the easing independent of the frame rate: for a fixed target, two
    // steps of dt / 2 end where one of dt does. At 60 frames a second it covers about 4 percent of
    // the distance per frame.
    s->scroll += (s->target - s->scroll) * (1 - std::exp(-2.4 * dt));
    hit hov;
    if (m.in && m.y >= 60) hov = hitAt(m.x, m.y + s->scroll);
    double N = std::fmod(s->clock, 1.0);
    bool blink = apBlink();

    c.Save();
    // Set before the shift, so the clip stays put on the surface while the content slides beneath
    // the header.
    c.ClipRect(0, 58, spW, spH - 58);
    spShift(c, 0, -s->scroll);
    c.Font = mockFont;
    for (int j = 0; j < 26; j++) {
      double E = 60 + 44 * j;
      apBox(c, "", "#1B1B1B", 4, E, 32, 40, 2);
      apTri(c, "#BDBDBA", 16, E + 14, 24, E + 20, 16, E + 26);
    }
    for (size_t ci : song.chans) {
      apCol& ch = song.cols[ci];
      double x = ch.x;
      for (int j = 0; j < 26; j++) {
        double E = 60 + 44 * j;
        bool playing = j == ch.cur, hovered = hov.c == &ch && hov.r == j;
        auto& sl = ch.slots[size_t(j)];
        if (sl) {
          // Either this slot is about to start, or it is playing and a stop is queued.
          bool blinking = (j == ch.q || (playing && ch.q == -2)) && blink;
          apBox(c, "#1B1B1B", blinking ? "#FF5A00" : hovered ? "#F2F2F0" : "", x, E, 120, 40, 2);
          c.FillStyle = sl->col;
          c.FillRect(x + 1, E + 3, 3, 34);
          apTri(c, playing ? "#F2F2F0" : "#BDBDBA", x + 8, E + 8, x + 15, E + 12.5, x + 8, E + 17);
          c.drawText(sl->name, mockFont, playing || hovered ? "#F2F2F0" : "#BDBDBA", "left", x + 22, E + 16);
          if (sl->q > 4) {
            char b[16];
            // Clips longer than one bar show their length in bars, so 8 quarters reads 2 and 16
            // reads 4.
            std::snprintf(b, sizeof b, "%g", sl->q / 4);
            c.drawText(b, mockFont, "#BDBDBA", "right", x + 112, E + 16);
          }
          apPreview(c, sl->notes, playing ? "#F2F2F0" : sl->col, x + 8, E + 22, 104, 14);
          if (playing) {
            c.FillStyle = "#FF5A00";
            // The position comes from the common clock and not from the launch, so a clip longer
            // than a bar may start part-way through. At clock 10 a clip of 8 quarters is 2 in, a
            // quarter of the way down.
            c.FillRect(x + 4, std::round(E + 22 + 14 * std::fmod(s->clock, sl->q) / sl->q), 112, 1);
          }
        } else {
          apBox(c, "#000000", ch.q == -2 && hovered && blink ? "#FF5A00" : "#1B1B1B", x, E, 120, 40, 2);
        }
      }
    }
    // Lanes loop over 32 bars, stretched over the 1140 pixels from the first row to the end of the
    // last.
    double P = std::fmod(s->clock / 4, 32.0);
    for (size_t li : song.lanes) {
      apCol& l = song.cols[li];
      double x = l.x, w = l.w;
      apBox(c, "#000000", "#1B1B1B", x, 60, w, 1140, 2);
      c.FillStyle = "#1B1B1B";
      for (int k = 8; k <= 24; k += 8) c.FillRect(x + 1, std::round(60 + 1140.0 * k / 32), w - 2, 1);
      laneCurve(c, l, 60, 1140.0 / 32, 1200, false);
      c.BeginPath();
      for (size_t i = 0; i < l.pts.size(); i++) {
        double px = x + 6 + (w - 12) * l.pts[i].v, py = 60 + 1140 * l.pts[i].t / 32;
        if (i == 0)
          c.MoveTo(px, py);
        else
          c.LineTo(px, py);
      }
      // back() needs a point, which apLayout's walk from bar 0 provides.
      c.LineTo(x + 6 + (w - 12) * l.pts.back().v, 1200);
      c.StrokeStyle = l.col;
      c.LineWidth = 1.5;
      c.Stroke();
      double y = std::round(60 + 1140 * P / 32);
      c.FillStyle = "#FF5A00";
      c.FillRect(x + 1, y, w - 2, 1);
      spDot(c, x + 6 + (w - 12) * apLaneVal(l, P), y, 6);
    }
    // The stop row is only drawn; hitAt turns down any row past 25.
    double E = 1204;
    apBox(c, "", "#1B1B1B", 4, E, 32, 24, 2);
    c.FillStyle = "#BDBDBA";
    c.FillRect(16, E + 8, 8, 8);
    for (size_t ci : song.chans) {
      apCol& ch = song.cols[ci];
      double x = ch.x;
      apBox(c, "", ch.q == -2 && blink ? "#FF5A00" : "#1B1B1B", x, E, 56, 24, 2);
      c.FillStyle = ch.cur < 0 ? "#F2F2F0" : "#BDBDBA";
      c.FillRect(x + 24, E + 8, 8, 8);
      apBox(c, "", "#1B1B1B", x + 64, E, 26, 24, 2);
      c.drawText("m", mockFont, "#BDBDBA", "center", x + 77, E + 16);
      apBox(c, "", "#1B1B1B", x + 94, E, 26, 24, 2);
      c.drawText("s", mockFont, "#BDBDBA", "center", x + 107, E + 16);
    }
    c.Restore();
    c.FillStyle = "#000000";
    c.FillRect(0, 0, spW, 58);
    for (size_t ci : song.chans) {
      apCol& ch = song.cols[ci];
      double x = ch.x;
      // A playing channel's level jumps on each beat to between 0.82 and 1, then decays towards
      // 0.55. Adding the column index to the beat gives neighbouring channels different accents,
      // and the line below smooths the jumps.
      double target = ch.cur < 0 ? 0
                                 : 0.55 + 0.45 * std::exp(-5 * N) * (0.6 + 0.4 * spHash(ch.i + std::floor(s->clock)));
      ch.lv += (target - ch.lv) * (1 - std::exp(-14 * dt));
      apBox(c, "", "#1B1B1B", x, 8, 120, 48, 2);
      c.FillStyle = ch.col;
      c.FillRect(x + 1, 10, 3, 44);
      c.drawText(ch.name, mockFont, ch.cur >= 0 ? "#F2F2F0" : "#BDBDBA", "left", x + 8, 26);
      c.drawText(ch.dev, mockFont, "#BDBDBA", "left", x + 8, 42);
      c.FillStyle = "#1B1B1B";
      c.FillRect(x + 8, 48, 104, 2);
      c.FillStyle = "#F2F2F0";
      c.FillRect(x + 8, 48, 104 * ch.lv, 2);
    }
    for (size_t li : song.lanes) {
      apCol& l = song.cols[li];
      double x = l.x, w = l.w;
      apBox(c, "", "#1B1B1B", x, 8, w, 48, 2);
      c.drawText("\u2212", mockFont, "#BDBDBA", "right", x + w - 24, 26);
      c.drawText("\u00d7", mockFont, "#BDBDBA", "right", x + w - 6, 26);
      // A lane is only 40 wide, so its name is cut at the box edge.
      c.Save();
      c.ClipRect(x + 1, 8, w - 2, 48);
      c.drawText(l.p, mockFont, l.col, "left", x + 6, 42);
      c.Restore();
    }
    // Also keeps the division by s->m away from zero.
    if (s->m > 0) {
      double L = spH * (spH - 60) / 1180;
      c.FillStyle = "#1B1B1B";
      c.FillRect(spW - 4, 60 + (s->scroll / s->m) * (spH - 60 - L), 2, L);
    }
  };
  return a;
}

splashT spArrange() {
  struct S {
    apSong song;
    // v is the play position in bars. user is the scroll asked for by the wheel, in force for 4
    // seconds after lastWheel; starting that at -9 keeps it out of force at time 0.
    double v = 0, scroll = 0, m = 0, user = 0, lastWheel = -9;
    int64_t jump = -1, lastBar = -1;
    // Points into a channel's pl, so those vectors must not change once the setup below is done.
    const apPl* sel = nullptr;
  };
  auto s = std::make_shared<S>();
  s->song = apLayout();
  for (size_t a = 0; a < s->song.chans.size(); a++) {
    apCol& ch = s->song.cols[s->song.chans[a]];
    double A = double(a);
    int64_t c = int64_t(2 * spHash(3 * A));
    // Lays clips end to end, with a gap of 1 or 2 bars about a third of the time, so they are in
    // order and do not overlap. The last may reach past bar 40 and is cut when drawn.
    while (c < 40) {
      static const int spans[6] = {1, 2, 2, 4, 4, 8};
      static const double qs[3] = {4, 4, 8};
      double C = double(c);
      apPl p;
      p.bar = c;
      p.span = spans[int64_t(6 * spHash(19 * A + C)) % 6];
      p.slot = int(int64_t(6 * spHash(5 * A + 7 * C)) % 6);
      p.q = qs[int64_t(3 * spHash(3 * C + A)) % 3];
      p.col = apClipColours[int64_t(14 * spHash(3.0 * p.slot + 11 * A)) % 14];
      p.notes = apClipNotes(int(a), p.slot);
      int64_t gap = spHash(23 * A + C) < 0.35 ? 1 + int64_t(2 * spHash(C + A)) : 0;
      c += p.span + gap;
      ch.pl.push_back(std::move(p));
    }
  }
  // Past 1126 pixels of surface the whole song fits and nothing scrolls.
  s->m = std::max(0.0, 1126 - spH);
  s->v = 4 + double(base::rndInt(16));
  s->scroll = spClamp(6 + 28 * s->v - 0.42 * spH, 0, s->m);

  // Bars are 28 pixels apart from y = 6. The result can be negative or past the last bar, so
  // callers must allow for both.
  auto barAt = [s](double y) { return int64_t(std::floor((y + s->scroll - 6) / 28)); };
  auto covering = [](apCol& ch, int64_t b) -> const apPl* {
    for (auto& p : ch.pl)
      if (p.bar <= b && b < p.bar + p.span) return &p;
    return nullptr;
  };
  splashT a;
  a.down = [s, barAt, covering](double x, double y) {
    int64_t b = barAt(y);
    if (x < 36 && b >= 0 && b < 40) {
      s->jump = b;
      return;
    }
    for (size_t ci : s->song.chans) {
      apCol& ch = s->song.cols[ci];
      // Pressing an empty bar in a channel clears the selection, as covering returns null there;
      // pressing between channels keeps it.
      if (ch.x <= x && x < ch.x + 120) s->sel = covering(ch, b);
    }
  };
  a.wheel = [s](double dy) {
    // Repeated turns add up on the wheel's own target, not on the lagging scroll. After a pause it
    // starts from the scroll on show, so the view does not leap.
    double base = spNow - s->lastWheel < 4 ? s->user : s->scroll;
    s->user = spClamp(base + 0.4 * dy, 0, s->m);
    s->lastWheel = spNow;
  };
  a.draw = [s, barAt, covering](ui::Ctx& c, double t, double dt) {
    auto& m = spMouse;
    auto& song = s->song;
    double old = s->v;
    s->v += 0.25 * 128 * dt / 60;
    if (std::floor(s->v) != std::floor(old)) {
      if (s->jump >= 0) {
        // Keeping the fraction holds the beat: a jump to 20 taken at 7.02 lands on 20.02. As the
        // loop covers bars 0 to 23, a jump beyond it plays a single bar and then wraps to the
        // start.
        s->v = double(s->jump) + std::fmod(s->v, 1.0);
        s->jump = -1;
      } else if (std::floor(s->v) > 23) {
        s->v = std::fmod(s->v, 1.0);
      }
    }
    int64_t cur = int64_t(std::floor(s->v));
    // lastBar limits this to once a bar. In bars such as 5, 11 and 17 a random jump is queued,
    // unless one is waiting, and is taken when the bar ends.
    if (!m.in && cur != s->lastBar) {
      s->lastBar = cur;
      if (cur % 6 == 5 && s->jump < 0) s->jump = base::rndInt(34);
    }
    double target = spNow - s->lastWheel < 4 ? s->user
                                            : spClamp(6 + 28 * s->v - 0.42 * spH + 70 * std::sin(0.35 * t), 0, s->m);
    s->scroll += (target - s->scroll) * (1 - std::exp(-2.2 * dt));
    c.Save();
    spShift(c, 0, -s->scroll);
    const apPl* hov = nullptr;
    if (m.in) {
      int64_t b = barAt(m.y);
      for (size_t ci : song.chans) {
        apCol& ch = song.cols[ci];
        if (ch.x <= m.x && m.x < ch.x + 120) hov = covering(ch, b);
      }
    }
    bool blink = apBlink();
    for (int j = 0; j < 40; j++) {
      double K = 6 + 28 * j;
      char num[8];
      std::snprintf(num, sizeof num, "%02d", j + 1);
      const char* col = j == s->jump && blink ? "#FF5A00" : j == cur ? "#F2F2F0" : j < 24 ? "#BDBDBA" : "#1B1B1B";
      c.drawText(num, mockFont, col, "left", 2, K + 16);
      // Inside the loop the mark reaches up over the 4-pixel gap, so bars 0 to 23 show one
      // unbroken line.
      double h = j < 24 && j > 0 ? 4 : 0;
      c.FillStyle = j < 24 ? "#F2F2F0" : "#1B1B1B";
      c.FillRect(28, K - h, 2, 24 + h);
      for (size_t ci : song.chans) {
        apCol& ch = song.cols[ci];
        if (!covering(ch, j)) apBox(c, "#000000", "#1B1B1B", ch.x, K, 120, 24, 2);
      }
    }
    for (size_t ci : song.chans) {
      apCol& ch = song.cols[ci];
      double x = ch.x;
      for (auto& p : ch.pl) {
        if (p.bar >= 40) continue;
        // Cuts the clip at bar 40: one at bar 36 with a span of 8 shows 4 bars, 4 * 28 - 4 = 108
        // pixels.
        double K = 6 + 28 * double(p.bar), L = 28 * double(std::min<int64_t>(40 - p.bar, p.span)) - 4;
        bool playing = p.bar <= cur && cur < p.bar + p.span, marked = &p == s->sel || &p == hov;
        c.FillStyle = "#000000";
        c.FillRect(x, K, 120, L);
        c.StrokeStyle = playing ? "#F2F2F0" : marked ? "#BDBDBA" : "#1B1B1B";
        c.LineWidth = 1;
        c.StrokeRect(x + 0.5, K + 0.5, 119, L - 1);
        c.FillStyle = "#1B1B1B";
        for (int l = 1; l < p.span; l++) {
          double y = K + 28 * l - 2;
          if (y < K + L) c.FillRect(x + 4, std::round(y), 112, 1);
        }
        c.FillStyle = p.col;
        c.FillRect(x + 1, K + 3, 3, L - 6);
        std::string cc = playing ? "#F2F2F0" : p.col;
        c.Save();
        c.ClipRect(x + 1, K + 1, 118, L - 2);
        // Repeats the pattern through the clip at 7 pixels a quarter. A span of 2 bars with q = 4
        // draws it at 0 and 28. With a span of 1 and q = 8 the pattern is longer than the clip,
        // which is why drawing is clipped.
        for (double st = 0; st < 4 * p.span - 0.000001; st += p.q) {
          if (st > 0) {
            c.FillStyle = cc;
            c.FillRect(x + 4, std::round(K + 7 * st), 6, 1);
          }
          apPreview(c, p.notes, cc, x + 8, K + 4 + 7 * st, 92, std::max(2.0, 7 * p.q - 8));
        }
        c.Restore();
        c.drawText(std::string(1, char('a' + p.slot)), mockFont, cc, "right", x + 112, K + std::min(16.0, L - 2));
        if (marked) {
          c.FillStyle = "#BDBDBA";
          c.FillRect(x + 52, K + L - 3, 16, 2);
        }
      }
    }
    for (size_t li : song.lanes) {
      apCol& l = song.cols[li];
      double x = l.x, w = l.w, D = 1122;
      apBox(c, "#000000", "#1B1B1B", x, 6, w, 1116, 2);
      c.FillStyle = "#1B1B1B";
      for (int k = 4; k <= 36; k += 4) c.FillRect(x + 1, 6 + 28 * k - 2, w - 2, 1);
      laneCurve(c, l, 6, 28, D, true);
      c.Save();
      c.ClipRect(x, 6, w, 1116);
      c.BeginPath();
      for (size_t i = 0; i < l.pts.size(); i++) {
        double px = x + 6 + (w - 12) * l.pts[i].v, py = 6 + 28 * l.pts[i].t;
        if (i == 0)
          c.MoveTo(px, py);
        else
          c.LineTo(px, py);
      }
      c.StrokeStyle = l.col;
      c.LineWidth = 1.5;
      c.Stroke();
      for (auto& p : l.pts) {
        double px = x + 6 + (w - 12) * p.v, py = 6 + 28 * p.t;
        bool near = m.in && std::hypot(m.x - px, m.y + s->scroll - py) < 9;
        c.FillStyle = near ? "#F2F2F0" : l.col;
        spDot(c, px, py, 6);
      }
      c.Restore();
    }
    // Crosses only the 24 drawn pixels of a bar and skips the gap: v = 2.5 gives 6 + 56 + 12 = 74.
    double y = std::round(6 + 28 * std::floor(s->v) + 24 * std::fmod(s->v, 1.0));
    c.FillStyle = "#FF5A00";
    for (size_t ci : song.chans) c.FillRect(song.cols[ci].x - 4, y, 124, 1);
    for (size_t li : song.lanes) {
      apCol& l = song.cols[li];
      c.FillRect(l.x - 4, y, l.w + 4, 1);
      // The wider 8-pixel inset keeps the whole square marker within the lane at values 0 and 1.
      c.FillRect(l.x + 8 + (l.w - 16) * apLaneVal(l, s->v) - 4, y - 4, 8, 8);
    }
    c.Restore();
    if (s->m > 0) {
      double L = spH * spH / 1126;
      c.FillStyle = "#1B1B1B";
      c.FillRect(spW - 4, (spH - L) * s->scroll / s->m, 2, L);
    }
  };
  return a;
}

}  // namespace screens
