// The appearance page of the settings dialog: skin, theme cards, contrast, zoom and frame cap.
#include <algorithm>
#include <cmath>

#include "base/settings.h"
#include "screens/screens.h"
#include "ui/fit.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/ui.h"

namespace screens {

void appearanceRows(ui::El& page, double& y, double rowW);

namespace {

// Filled on the first call and not at start-up, so it does not depend on ui::themes being
// constructed first. The lists are copies and do not follow later changes.
const std::vector<themeGroup>& pageGroups() {
  static const std::vector<themeGroup> g = {
      {"quorvane", themesIn("base")}, {"dark", themesIn("dark")}, {"light", themesIn("light")}};
  return g;
}

double contrastOf(const base::Obj* s) { return s ? s->Num("contrast").first : 0; }

// Each move of a drag changes the draft and hands it to look. The mark and the percentage need no
// rebuild, as both read the draft when painted.
void setContrast(ui::El& e, const ui::Ev& ev) {
  if (!draftSET) return;
  draftSET->Set("contrast", base::Value(contrastAt(ev.X, e.ax, e.ak)));
  look(*draftSET);
}

// The slider ignores the width it is given: it is always 240 wide.
double contrastSlider(ui::El& page, double x, double y) {
  auto s = ui::newEl("slider");
  s->Cursor = "ew-resize";
  s->R = {x, y, 240, 28};
  s->Paint = [](ui::Ctx& c, ui::El&) {
    c.FillStyle = ui::pal[4];
    c.FillRect(0, 13, 240, 2);
    double v = contrastOf(draftSET.get());
    c.FillStyle = ui::pal[6];
    // The mark is 2 wide and centred on its value: contrast 1 gives 240 * 0.4 - 1 = 95, so it
    // covers 95 to 97.
    c.FillRect(240 * (v - 0.6) / (1.6 - 0.6) - 1, 6, 2, 16);
  };
  ui::El* self = s.get();
  s->Listen("pointerdown", [self](ui::Ev& e) {
    if (e.Button != 0) return;
    self->SetCapture();
    setContrast(*self, e);
  });
  s->Listen("pointermove", [self](ui::Ev& e) {
    // Only a drag begun on the slider counts; a pointer passing over it changes nothing.
    if (self->HasCapture()) setContrast(*self, e);
  });
  page.Add(s);
  auto pct = ui::newEl("pct");
  pct->None = true;
  pct->R = {x + 256, y + 6.3, 60, 15.4};
  pct->Paint = [](ui::Ctx& c, ui::El& e) {
    double v = contrastOf(draftSET.get());
    c.domText(base::jsNum(std::floor(100 * v + 0.5)) + "%", numFont, ui::pal[5], "left", 0, 0, e.R.W,
              e.R.H);
  };
  page.Add(pct);
  return 28;
}

}  // namespace

// Turns a screen x into a contrast rounded to hundredths: 0.6 at the left end, 1.6 at the right,
// and held there beyond them. With ax = 100, ak = 2 and px = 292, u is 96 and the result 0.6 + 96
// / 240 = 1. A zero scale counts as the left end.
double contrastAt(double px, double ax, double ak) {
  double u = ak != 0 ? (px - ax) / ak : 0;
  return std::floor((0.6 + (1.6 - 0.6) * std::clamp(u / 240, 0.0, 1.0)) * 100 + 0.5) / 100;
}

std::vector<ui::theme> themesIn(const std::string& group) {
  std::vector<ui::theme> r;
  for (const ui::theme& t : ui::themes)
    if (t.group == group) r.push_back(t);
  return r;
}

// Draws the preview in a fixed space of 152 by 88, scaled by width / 152 through c.k; the caller
// sets the origin. The colours come from t and not from ui::pal, so a card shows its own theme
// whatever the current one is.
void themeArt(ui::Ctx& c, double width, const ui::theme& t) {
  c.Save();
  c.k *= width / 152;
  std::string dim = ui::mix(t.bg, t.fg, 0.2), mid = ui::mix(t.bg, t.fg, 0.6);
  const std::string tile[4] = {t.a1, t.a2, t.fg, t.a4};
  auto bar = [&c](const std::string& col, double x, double y, double w, double h) {
    c.FillStyle = col;
    c.FillRect(x, y, w, h);
  };
  bar(t.bg, 0, 0, 152, 88);
  bar(t.fg, 8, 7, 20, 2);
  bar(mid, 32, 7, 12, 2);
  c.circleFill(t.a4, 70, 8, 2.5);
  ui::rgba f = ui::parseColor(t.fg);
  c.fillPoly({{78, 5.5}, {83, 8}, {78, 10.5}}, f.r, f.g, f.b, f.a);
  bar(mid, 124, 7, 20, 2);
  bar(dim, 0, 16, 152, 1);
  static const std::vector<ui::pt> shapes[4] = {
      {{0, 12}, {5, 4}, {10, 12}, {15, 4}, {20, 12}, {23, 8}},
      {{0, 12}, {0, 4}, {8, 4}, {8, 12}, {16, 12}, {16, 4}, {23, 4}},
      {{0, 12}, {6, 4}, {12, 12}, {18, 4}, {23, 10}},
      {{0, 12}, {4, 12}, {4, 9}, {9, 9}, {9, 6}, {14, 6}, {14, 3}, {23, 3}},
  };
  static const double level[4] = {9, 16, 7, 13};
  for (int i = 0; i < 4; i++) {
    // Tiles are 35 apart, so they start at 8, 43, 78 and 113. The half unit in the frame's
    // position lets a line one unit wide cover one unit instead of straddling two.
    double o = 8 + 35 * i;
    c.StrokeStyle = dim;
    c.LineWidth = 1;
    c.BeginPath();
    c.RoundRect(o + 0.5, 24.5, 30, 27, 1);
    c.Stroke();
    c.StrokeStyle = tile[i];
    c.LineWidth = 1.5;
    c.LineCap = "butt";
    c.BeginPath();
    for (size_t j = 0; j < shapes[i].size(); j++) {
      double px = shapes[i][j].x + o + 4, py = shapes[i][j].y + 27;
      if (j == 0)
        c.MoveTo(px, py);
      else
        c.LineTo(px, py);
    }
    c.Stroke();
    bar(dim, o + 4, 46, 23, 2);
    bar(tile[i], o + 4, 46, level[i], 2);
  }
  bar(dim, 0, 56, 152, 1);
  static const double notes[10][3] = {{8, 62, 12},  {24, 66, 8},  {36, 62, 16}, {56, 70, 8},
                                      {68, 66, 12}, {84, 74, 20}, {108, 62, 8}, {120, 70, 16},
                                      {16, 74, 12}, {96, 66, 8}};
  for (auto& n : notes) bar(t.fg, n[0], n[1], n[2], 2);
  bar(t.a4, 52, 57, 1, 31);
  c.Restore();
}

double themeCards(const ui::ElP& parent, const std::vector<themeGroup>& groups,
                  const std::string& selected, std::function<void(const std::string&)> pick,
                  double x, double y, double width) {
  // As many columns as fit at 152 or more with gaps of 8: a width of 640 gives floor(648 / 160) =
  // 4 and cards of (640 - 24) / 4 = 154. Below 152 there is still one column, as narrow as the
  // width.
  int n = std::max(1, int(std::floor((width + 8) / 160)));
  double cw = (width - 8 * (n - 1)) / n;
  double ch = 1 + cw * 88 / 152 + 15.4 + 16 + 2;
  for (size_t g = 0; g < groups.size(); g++) {
    if (g > 0) y += 32;
    const themeGroup& grp = groups[g];
    double tw = ui::textW(grp.title, uiFont);
    mText(parent, grp.title, uiFont, [] { return ui::pal[6]; }, "left", x, y, tw, 15.4);
    mText(parent, std::to_string(grp.list.size()), numFont, [] { return ui::pal[5]; }, "left",
          x + tw + 8, y, 40, 15.4);
    double top = y + 27.4;
    for (size_t k = 0; k < grp.list.size(); k++) {
      const ui::theme& t = grp.list[k];
      auto card = ui::newEl("tcard");
      card->Cursor = "pointer";
      card->Clip = true;
      card->Title = t.label;
      card->R = {x + double(k % size_t(n)) * (cw + 8), top + double(k / size_t(n)) * (ch + 8), cw, ch};
      bool sel = t.id == selected;
      // Mended: a long name ("winter is coming dark") ran past the card; it is cut to the label's
      // box, the whole name in the tooltip.
      std::string shown = ui::fitLine(t.label, uiFont, cw - 30);
      // The card keeps copies of the theme, the label and the selected flag, so it can outlive the
      // caller's list. A new selection therefore shows only once the cards are rebuilt, while
      // hover is read at each paint.
      card->Paint = [t, sel, shown](ui::Ctx& c, ui::El& e) {
        double w = e.R.W, h = e.R.H;
        std::string rim = ui::pal[4], text = ui::pal[5], mark = ui::pal[4];
        if (sel) {
          rim = text = mark = ui::pal[6];
        } else if (e.Hot) {
          rim = ui::pal[5];
          text = ui::pal[6];
        }
        c.Save();
        // One unit right and down leaves room for the rim; tx and ty are in screen pixels, hence
        // c.k.
        c.tx += c.k;
        c.ty += c.k;
        themeArt(c, w - 2, t);
        c.Restore();
        double a = (w - 2) * 88 / 152;
        c.FillStyle = ui::pal[16];
        c.FillRect(1, 1 + a, w - 2, h - 2 - a);
        c.FillStyle = ui::pal[4];
        c.FillRect(1, 1 + a, w - 2, 1);
        c.FillStyle = mark;
        c.FillRect(9, a + 15.7, 4, 4);
        c.domText(shown, uiFont, text, "left", 21, 2 + a, w - 30, 31.4);
        c.box("", rim, 0, 0, w, h, 4);
      };
      std::string id = t.id;
      card->Listen("click", [pick, id](ui::Ev&) {
        if (pick) pick(id);
      });
      parent->Add(card);
    }
    // Rounds up, so a partly filled row counts: five cards in four columns make (5 + 3) / 4 = 2
    // rows. The 8 taken off below is the gap after the last row.
    size_t rows = (grp.list.size() + size_t(n) - 1) / size_t(n);
    y = top + (ch + 8) * double(rows) - 8;
  }
  return y;
}

// y goes in as the first free position and comes out below the last row. Each block moves it on,
// so they have to be added from top to bottom.
void appearanceRows(ui::El& page, double& y, double rowW) {
  auto row = [&](const std::string& label, const Control& c) { addRow(page, y, rowW, label, c, 200); };
  std::vector<optT> skinOpts;
  for (auto& s : ui::skins) skinOpts.push_back({base::Value(s.id), s.label});
  row("skin", selCtl(page, "skin", skinOpts));
  y += 24;
  const base::Value* th = draftSET ? draftSET->find("theme") : nullptr;
  std::string sel = th && th->str() ? *th->str() : "";
  double bottom = themeCards(page.self(), pageGroups(), sel,
                             [](const std::string& id) {
                               if (!draftSET) return;
                               draftSET->Set("theme", base::Value(id));
                               // The draft takes the theme in any case, but look gets it only
                               // while this page is the chosen one.
                               if (setCat == "appearance") look(*draftSET);
                               modalDirty = true;
                             },
                             32, y, rowW);
  y = bottom + 32;
  mText(page.self(), "display", uiFont, [] { return ui::pal[6]; }, "left", 32, y, 200, 15.4);
  y += 27.4;
  row("contrast", [&page](double x, double yy, double) { return contrastSlider(page, x, yy); });
  std::vector<optT> zooms;
  // Rounded because a product such as 1.1 * 100 comes out slightly off a whole number.
  for (double z : zoomSteps) zooms.push_back({base::Value(z), base::jsNum(std::floor(z * 100 + 0.5)) + "%"});
  row("zoom", selCtl(page, "zoom", zooms));
  std::vector<optT> fps{{base::Value(0.0), "screen rate"}};
  for (double f : {120, 60, 30, 24, 15}) fps.push_back({base::Value(f), base::jsNum(f) + " fps"});
  row("frames per second", selCtl(page, "fps", fps, [&page](std::vector<flowItem>& items) {
        auto now = ui::newEl("fpsnow");
        now->None = true;
        now->Paint = [](ui::Ctx& c, ui::El& e) {
          double f = hooks.fpsNow ? hooks.fpsNow() : 0;
          // Without the hook, or while it gives no rate above zero, dots stand in for the figure.
          c.domText(f > 0 ? "now " + base::jsNum(std::floor(f + 0.5)) : "now ...", numFont, ui::pal[5],
                    "left", 0, 0, e.R.W, e.R.H);
        };
        page.Add(now);
        items.push_back({now, 80, 15.4, 12});
      }));
}

}  // namespace screens
