// Building and batching a dense synthetic page: how long a frame takes on one core, cold and
// with warm text caches, at several densities.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/gfx.h"
#include "ui/kit.h"

namespace {

using clk = std::chrono::steady_clock;

double msSince(clk::time_point t) {
  return std::chrono::duration<double, std::milli>(clk::now() - t).count();
}

// A 64-bit linear congruential generator whose state wraps modulo 2^64, so the same seed gives the
// same page on each run.
struct Rng {
  uint64_t s;
  uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // The shift keeps the top 31 bits, which is why uni divides by 2^31 to get a fraction below 1.
    return uint32_t(s >> 33);
  }
  double uni(double a, double b) { return a + (b - a) * (next() / 2147483648.0); }
  // n must be above zero, since it is the divisor; the result runs from 0 to n - 1.
  int pick(int n) { return int(next() % uint32_t(n)); }
};

const char* words[] = {"gain", "pan", "cutoff", "resonance", "attack", "decay", "sustain", "release",
                       "drive", "mix", "width", "send a", "send b", "tempo", "swing", "quantize",
                       "loop", "arm", "mute", "solo", "master", "bass", "lead", "pad", "drums",
                       "-12.0 db", "120.00", "4/4", "1.1.1", "c#3", "osc 1", "filter env"};

// A page is generated in full before any clock starts, so drawPage only reads it and no random
// numbers are drawn inside a timed frame.
struct Page {
  struct box {
    double x, y, w, h, r;
    int kind;  // 0 sharp, 1 soft, 2 rounded, 3 rounded with outline
    // An index into ui::pal. makePage picks 0 to 17 and drawPage uses entry 17 itself, so the
    // palette needs at least 18 entries.
    int col;
  };
  struct line {
    std::vector<ui::pt> p;
    double w;
    int col;
  };
  struct text {
    std::string s;
    ui::Font f;
    double x, y;
    // align indexes the table in drawPage: 0 left, 1 center, 2 right.
    int align, col;
  };
  struct panel {
    double x, y, w, h;
    std::vector<box> boxes;
    std::vector<line> lines;
    std::vector<text> texts;
  };
  std::vector<panel> panels;
  size_t nBoxes = 0, nLines = 0, nTexts = 0;
};

// A page of 48 clipped panels (6 x 8 over 1440 x 900) holding about `boxes` boxes, `lines`
// strokes and `texts` text runs; `salt` changes the texts, so a page with another salt finds
// nothing in the text caches.
Page makePage(int boxes, int lines, int texts, uint64_t salt) {
  Page pg;
  // The fixed seed places everything, so two pages with the same counts and different salts have
  // the same layout. The braced lists below evaluate left to right, which keeps the order of the
  // draws defined; as plain function arguments they would lose that.
  Rng r{42};
  const int cols = 6, rows = 8;
  double pw = 1440.0 / cols, ph = 900.0 / rows;
  // Panels are 240 x 112.5 and fill row by row: i = 13 is column 1, row 2, at x 240, y 225.
  for (int i = 0; i < cols * rows; i++) pg.panels.push_back({(i % cols) * pw, (i / cols) * ph, pw, ph, {}, {}, {}});
  for (int i = 0; i < boxes; i++) {
    auto& p = pg.panels[size_t(r.pick(cols * rows))];
    int kind = i % 4;
    // A box starts at most 210 into its panel but can be 40 wide, so it may stick out by up to 10
    // on the right, where the panel's clip cuts it.
    double x = p.x + r.uni(0, p.w - 30), y = p.y + r.uni(0, p.h - 14);
    // Only the corner of a sharp box is moved to whole units; its width and height stay
    // fractional.
    if (kind == 0) {
      x = double(int(x));
      y = double(int(y));
    }
        static const double radii[] = {2, 3, 4, 6};  // a kit uses a few corner radii
    p.boxes.push_back({x, y, r.uni(6, 40), r.uni(4, 14), kind >= 2 ? radii[r.pick(4)] : 0, kind, r.pick(18)});
  }
  for (int i = 0; i < lines; i++) {
    auto& p = pg.panels[size_t(r.pick(cols * rows))];
    Page::line l;
    int n = 2 + r.pick(24);
    double x = p.x + r.uni(0, p.w / 2), y = p.y + r.uni(10, p.h - 10);
    // The step is drawn anew for each point and multiplied by j, so a stroke can turn back: j = 3
    // with step 6 lies at 18, j = 4 with step 2 at 8.
    for (int j = 0; j < n; j++) l.p.push_back({x + j * r.uni(2, 6), y + r.uni(-8, 8)});
    l.w = i % 3 == 0 ? 2 : 1;
    l.col = r.pick(18);
    p.lines.push_back(std::move(l));
  }
  // The words come from their own generator, so the salt changes what is written without moving
  // anything drawn from r.
  Rng t{salt};
  for (int i = 0; i < texts; i++) {
    auto& p = pg.panels[size_t(r.pick(cols * rows))];
    // Labels and values; the salt makes every text of the page new to the caches.
    std::string s = words[t.pick(int(sizeof words / sizeof *words))];
    s += i % 2 ? ' ' : ':';
    // The number keeps texts apart within a page and between salts as long as a page has at most
    // 1000 of them: salt 7 gives 7000 to 7399 for 400 texts, salt 100 starts at 100000.
    s += std::to_string(salt * 1000 + uint64_t(i));
    ui::Font f{i % 5 == 0, i % 3 == 0 ? 10.0 : 11.0, i % 7 == 0 ? 0.05 : 0.0, i % 4 == 1};
    p.texts.push_back({s, f, p.x + r.uni(4, p.w - 60), p.y + r.uni(12, p.h - 4), i % 3, r.pick(18)});
  }
  pg.nBoxes = size_t(boxes);
  pg.nLines = size_t(lines);
  pg.nTexts = size_t(texts);
  return pg;
}

struct Stats {
  size_t verts = 0, tris = 0, draws = 0;
};

// The caller must have called beginSize. Save and Restore pair up around each panel so that one
// panel's clip does not narrow the next, and the closing flush puts the batching inside the
// measured time.
void drawPage(ui::Ctx& c, const Page& pg) {
  static const char* align[] = {"left", "center", "right"};
  c.FillStyle = ui::pal[17];
  c.FillRect(0, 0, 1440, 900);
  for (const auto& p : pg.panels) {
    c.Save();
    c.ClipRect(p.x, p.y, p.w, p.h);
    c.plate("pane", p.x + 2, p.y + 2, p.w - 4, p.h - 4, 8);
    for (const auto& b : p.boxes) {
      const std::string& col = ui::pal[size_t(b.col)];
      switch (b.kind) {
        case 0:
        case 1:
          c.FillStyle = col;
          c.FillRect(b.x, b.y, b.w, b.h);
          break;
        case 2:
          c.box(col, "", b.x, b.y, b.w, b.h, b.r);
          break;
        default:
          c.box(ui::pal[13], col, b.x, b.y, b.w, b.h, b.r);
      }
    }
    for (const auto& l : p.lines) {
      c.LineWidth = l.w;
      c.strokePoly(l.p, false, ui::pal[size_t(l.col)]);
    }
    for (const auto& t : p.texts) c.drawText(t.s, t.f, ui::pal[size_t(t.col)], align[t.align], t.x, t.y);
    c.Restore();
  }
  c.flush();
}

struct Times {
  double first = 0, median = 0, best = 0;
};

// The first frame of a page, then the median and the best of `reps` repeats.
Times timeFrames(ui::Ctx& c, const Page& pg, int reps) {
  Times t;
  // beginSize runs before the clock is read, here and in the repeats, so its cost is left out. The
  // first time is a cold one only if the page's texts were not drawn earlier in the process.
  c.beginSize(1440, 900);
  auto t0 = clk::now();
  drawPage(c, pg);
  t.first = msSince(t0);
  std::vector<double> ts;
  for (int i = 0; i < reps; i++) {
    c.beginSize(1440, 900);
    auto t1 = clk::now();
    drawPage(c, pg);
    ts.push_back(msSince(t1));
  }
  std::sort(ts.begin(), ts.end());
  // reps must be at least 1, or both reads fall outside the empty vector. With 200 repeats this
  // takes index 100, the upper of the two middle values.
  t.median = ts[ts.size() / 2];
  t.best = ts[0];
  return t;
}

}  // namespace

int main() {
  if (std::string e = ui::loadFonts(); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  ui::uiKit.skin = "rack";
  ui::uiKit.theme("nord", 1);
  auto c = ui::newCtx();
  Stats st;
  // Totals grow over all frames until st is reset, and a frame that flushes more than once counts
  // as several draws.
  c->onFlush = [&](const ui::Ctx& x) {
    st.verts += x.vs.size();
    st.tris += x.is.size() / 3;
    st.draws++;
  };

  // Text alone first, while every cache and the glyph atlas are still empty.
  Times firstEver = timeFrames(*c, makePage(0, 0, 400, 7), 100);
  std::vector<double> fresh;
  // Each round has a new salt, so its first frame meets unseen texts; the single repeat is there
  // because timeFrames needs one, and its time is dropped.
  for (int i = 0; i < 9; i++) fresh.push_back(timeFrames(*c, makePage(0, 0, 400, 100 + uint64_t(i)), 1).first);
  std::sort(fresh.begin(), fresh.end());
  double newTexts = fresh[fresh.size() / 2];

  std::printf("dense page at 1440 x 900 (48 clipped panels, rack skin), built and batched on one core\n");
  std::printf("%-24s %9s %9s %9s %9s %9s %6s\n", "boxes/strokes/texts", "first ms", "median ms", "best ms", "vertices",
              "triangles", "draws");
  struct Density {
    int boxes, lines, texts;
  };
  const Density ds[] = {{1500, 250, 200}, {3000, 500, 400}, {6000, 1000, 800}, {3000, 500, 0}};
  Times target;
  for (const Density& d : ds) {
    // Salts 1501, 3001 and 6001 give text numbers that the earlier text pages, with salts 7 and
    // 100 to 108, did not use, so the first frame here still finds its texts uncached.
    Page pg = makePage(d.boxes, d.lines, d.texts, 1 + uint64_t(d.boxes));
    // Clears what the text-only pages, or the density before, added through onFlush.
    st = {};
    Times t = timeFrames(*c, pg, 200);
    char name[64];
    std::snprintf(name, sizeof name, "%d/%d/%d", d.boxes, d.lines, d.texts);
    // 201 is the first frame plus the 200 repeats; change it together with the repeat count above.
    std::printf("%-24s %9.3f %9.3f %9.3f %9zu %9zu %6zu\n", name, t.first, t.median, t.best, st.verts / 201,
                st.tris / 201, st.draws / 201);
    // Two densities have 3000 boxes; the test on texts keeps the last one, which has none, from
    // replacing the target.
    if (d.boxes == 3000 && d.texts) target = t;
  }
  std::printf("(first: texts new to the caches, their glyphs already in the atlas)\n");
  std::printf("\ntext caches, a page of 400 text runs alone:\n");
  std::printf("  first frame of the process (glyphs rasterised): %.3f ms\n", firstEver.first);
  std::printf("  texts new to the caches, glyphs known (median of 9): %.3f ms\n", newTexts);
  std::printf("  repeated: median %.3f ms, best %.3f ms\n", firstEver.median, firstEver.best);
  std::printf("  repeated frame cheaper than the first by %.1fx (%.1fx against new texts)\n",
              firstEver.first / firstEver.median, newTexts / firstEver.median);
  // The verdicts are only printed: the exit status is 0 whether or not the budget is met, and 1
  // only when the fonts fail to load.
  std::printf("\nbudget: target frame under 2 ms (median %.3f ms): %s; text caches at least 5x: %s\n", target.median,
              target.median < 2 ? "met" : "NOT met", newTexts / firstEver.median >= 5 ? "met" : "NOT met");
  return 0;
}
