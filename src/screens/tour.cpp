// The guided tour: seven steps over the main window, each clearing one area, framing its parts
// and explaining them in a callout; blockers keep the pointer off the page.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/settings.h"
#include "screens/screens.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"

namespace screens {

// Runs the tour as one overlay whose state is shared between painting, input and layout. tourStart
// attaches the elements and enters step 0 through tourGo, which resets the state of a step and
// marks the callout as stale. tourPlace then rebuilds the callout with tourBuild, moves the lanes
// and sets the rects that the Paint handlers draw from. It has to be called repeatedly, because
// the lane movement, the end on playback and the removal after the fade all happen there.
tourHooks tourH;
tourStateT tourSt;
// A part's lanes are opening or closing (tourPlace).
bool lanesMoving = false;

namespace {

// The paragraph frames of the current callout with their part numbers. The pointers are raw and
// belong to the callout's kids, so tourBuild clears both together.
std::vector<std::pair<ui::El*, int>> paras;
// Time in milliseconds of the last lane advance; below zero means there was none yet, and the
// first advance then counts as zero seconds.
double lastAdvance = -1;
// Wrapping, measuring and drawing the body text share this font, so the measured widths match the
// drawn runs.
const ui::Font bodyFont{false, 12, 0, false};

// A zoom of zero or less counts as 1, so callers can divide by the result.
double zoomK() { return ui::uiKit.zoom > 0 ? ui::uiKit.zoom : 1; }

// Gives the window size in unzoomed units: 1600 wide at zoom 2 becomes 800. Without the hook both
// sizes are 0.
void winSize(double& w, double& h) {
  w = h = 0;
  if (ui::hooks.winSize) ui::hooks.winSize(w, h);
  w /= zoomK();
  h /= zoomK();
}

const std::string& partCol(int k) { return ui::pal[k == 1 ? 0 : k == 2 ? 1 : k == 3 ? 3 : 6]; }

// The order of this table is the meaning of the area number in tourSteps. An area out of range or
// an unfilled hook gives null, and tourPlace then leaves the hole empty.
ui::El* areaEl(int area) {
  const base::Seam<ui::El*()>* g[4] = {&tourH.devArea, &tourH.upperPane, &tourH.lowerPane, &tourH.transport};
  if (area < 0 || area > 3 || !*g[area]) return nullptr;
  return (*g[area])();
}

ui::El* playEl() { return tourH.playBtn ? tourH.playBtn() : nullptr; }

ui::Rect partRect(int k) { return tourH.part ? tourH.part(tourStep, k) : ui::Rect{}; }

// The elements are built once and kept, so a later tour attaches the same ones again.
void makeEls() {
  if (tourEl) return;
  tourEl = ui::newEl("tour");
  tourEl->Paint = [](ui::Ctx& c, ui::El&) {
    double f = tourFade(), wi = 0, hi = 0;
    winSize(wi, hi);
    c.FillStyle = rgbaOf(ui::pal[17], 0.86 * f);
    const ui::Rect& h = tourHole;
    if (h.W > 0) {
      // Four strips surround the hole without overlapping, since the translucent fill would look
      // darker where two of them met.
      c.FillRect(0, 0, wi, h.Y);
      c.FillRect(0, h.Y + h.H, wi, hi - h.Y - h.H);
      c.FillRect(0, h.Y, h.X, h.H);
      c.FillRect(h.X + h.W, h.Y, wi - h.X - h.W, h.H);
      c.box("", rgbaOf(ui::pal[5], f), h.X, h.Y, h.W, h.H, 10);
    } else {
      c.FillRect(0, 0, wi, hi);
    }
    const tourStepT& st = tourSteps()[size_t(std::clamp(tourStep, 0, int(tourSteps().size()) - 1))];
    for (int k = 1; k <= st.parts; k++) {
      ui::Rect r = partRect(k);
      if (r.W <= 0) continue;
      // While one part is hovered the others drop to 0.3 of their opacity; hoverPart 0 means that
      // none is hovered.
      double o = hoverPart && hoverPart != k ? 0.3 * f : f;
      if (hoverPart == k) {
        c.FillStyle = rgbaOf(partCol(k), 0.14);
        c.FillRect(r.X, r.Y, r.W, r.H);
        c.LineWidth = 2;
        c.StrokeStyle = partCol(k);
        // The inset of 1 keeps the stroke, which is 2 wide, inside the part's rect.
        c.BeginPath();
        c.RoundRect(r.X + 1, r.Y + 1, r.W - 2, r.H - 2, 4);
        c.Stroke();
        c.LineWidth = 1;
      } else {
        c.box("", rgbaOf(partCol(k), o), r.X, r.Y, r.W, r.H, 4);
      }
      // The badge sits on the part's top left corner but stays 10 from the window edges, so its
      // radius of 9 is not cut off: a part at X 0 gets its centre at 10, not 2.
      double bx = std::clamp(r.X + 2, 10.0, wi - 10), by = std::clamp(r.Y + 2, 10.0, hi - 10);
      c.circleFill(rgbaOf(partCol(k), o), bx, by, 9);
      c.domText(std::to_string(k), numFont, rgbaOf(ui::pal[17], f), "center", bx - 9, by - 9, 18, 18);
    }
    ui::El* play = playEl();
    if (st.waitPlay && play && play->Shown()) {
      ui::Rect p = pageOf(play);
      double t = (ui::now() - stepStart) / 1000;
      // pu swings between 0 and 1 every 1.2 seconds and spreads the rings from 1.5 to 3 apart, so
      // the sixth ring lies 9 to 18 outside the button. Outer rings are fainter: ring 6 has a
      // factor of 1/7, ring 1 has 6/7.
      double pu = 0.5 + 0.5 * std::sin(2 * M_PI * t / 1.2), u = 1.5 + 1.5 * pu;
      c.LineWidth = 2;
      for (int n = 6; n >= 1; n--) {
        c.StrokeStyle = rgbaOf(ui::pal[3], (1 - n / 7.0) * f * (0.25 + 0.45 * pu));
        c.BeginPath();
        c.RoundRect(p.X - n * u, p.Y - n * u, p.W + 2 * n * u, p.H + 2 * n * u, 4 + n * u);
        c.Stroke();
      }
      c.StrokeStyle = rgbaOf(ui::pal[3], f);
      c.BeginPath();
      c.RoundRect(p.X - 1, p.Y - 1, p.W + 2, p.H + 2, 4);
      c.Stroke();
      c.LineWidth = 1;
    }
  };
  // The blockers go in before the callout, so the callout lies above them and its buttons still
  // get the pointer. Their rects are set in tourPlace.
  for (auto& b : tourBlocks) {
    b = ui::newEl("tblock");
    b->Listen("wheel", [](ui::Ev& e) { e.Prevent(); });
    b->Listen("contextmenu", [](ui::Ev& e) { e.Prevent(); });
    b->Listen("pointerdown", [](ui::Ev& e) { e.StopNow(); });
    tourEl->Add(b);
  }
  tourCallout = ui::newEl("tcallout");
  // Must equal the width tourPlace passes to calloutAt; the text in tourBuild is wrapped to 340,
  // which leaves 20 on both sides.
  tourCallout->R.W = 380;
  tourCallout->Paint = [](ui::Ctx& c, ui::El& e) {
    c.shade(0, 0, e.R.W, e.R.H);
    c.plate("bar", 0, 0, e.R.W, e.R.H, 8);
  };
  tourCallout->Listen("wheel", [](ui::Ev& e) { e.Prevent(); });
  tourEl->Add(tourCallout);
}

// Finds the first digit in brackets, so "(2) clip" gives 2. Without one, first is left untouched.
// Comparing i + 2 with the size keeps short strings from wrapping the unsigned arithmetic.
bool hasToken(const std::string& s, int* first = nullptr) {
  for (size_t i = 0; i + 2 < s.size(); i++)
    if (s[i] == '(' && s[i + 1] >= '0' && s[i + 1] <= '9' && s[i + 2] == ')') {
      if (first) *first = s[i + 1] - '0';
      return true;
    }
  return false;
}

}  // namespace

// After title and text come the area, the number of parts, whether the step waits for playback,
// and the part whose hover opens the lanes (0 for none). A newline starts a paragraph, and the
// number in brackets must be a part number from 1 to the part count, because it links the
// paragraph to that part's frame and colour.
const std::vector<tourStepT>& tourSteps() {
  static const std::vector<tourStepT> t = {
      {"the rack",
       "this is the rack. sound flows down through it. each channel has its own rack.\n"
       "(1) instrument: makes the sound.\n(2) effects: change the sound, one after another.\n"
       "(3) master: the end of the channel, with its level and pan.",
       0, 3, false, 0},
      {"the clip grid",
       "this is the clip grid. use it to perform, or to jam and record a live session.\n"
       "(1) channel: one column per channel.\n"
       "(2) clip: click it to start it. it loops in time with the song. double click it to edit it.\n"
       "(3) scene: starts every clip in its row at once.\n"
       "(4) automation lanes: each one draws how a value, like volume or a filter, moves over time.",
       1, 4, false, 4},
      {"the arrangement",
       "this is the arrangement: the whole song, from start to end. time runs down the page. try ideas in "
       "the grid, then build the song here.\n(1) bars: one row per bar.\n"
       "(2) channel: the same channel as in the grid above it.\n(3) tools: snap, draw, loop, follow and more.",
       2, 3, false, 0},
      {"the clip editor: piano roll",
       "this is the clip editor. double click any clip to open it here.\n"
       "(1) views: piano roll, steps and tracker. all three edit the same notes.\n"
       "(2) piano roll: pitch goes up and down, time goes left to right. click to draw a note. drag it to "
       "move it. drag its end to make it longer.\n"
       "(3) tuning: how many notes each octave has. 12 is normal. try 19, 24 or 31.\n"
       "(4) snap: the grid that notes lock to.",
       2, 4, false, 0},
      {"the clip editor: steps",
       "(1) steps: the same notes as a grid. the fast way to write drums.\n"
       "(2) grid: one row per sound, one column per step. click a cell to turn it on or off. drag from the "
       "right edge of a lit cell to hold the note.\n(3) snap: the length of one step.",
       2, 3, false, 0},
      {"the clip editor: tracker",
       "(1) tracker: the same notes as a list.\n"
       "(2) rows: time runs down. type notes with the keyboard. move with the arrow keys.\n"
       "(3) snap: the length of one row.",
       2, 3, false, 0},
      {"the transport",
       "this is the transport.\n(1) record, play and stop.\n(2) position: bar, beat and step.\n"
       "(3) tempo and swing: drag up or down to change them.\n(4) time signature: click it to change it.\n"
       "> press play to hear the demo song.",
       3, 4, true, 0},
  };
  return t;
}

// The given opacity replaces whatever alpha the colour had. Channels are scaled from 0..1 and
// truncated, so 0.5 becomes 127.
std::string rgbaOf(const std::string& colour, double opacity) {
  ui::rgba c = ui::parseColor(colour);
  char b[96];
  std::snprintf(b, sizeof b, "rgba(%d,%d,%d,%.3f)", int(c.r * 255), int(c.g * 255), int(c.b * 255), opacity);
  return b;
}

// Cuts the element to its visible area first and only then divides by the zoom. A hidden element,
// or one with less than a pixel left, gives an empty rect, which callers detect by its zero width.
ui::Rect pageOf(const ui::El* e) {
  if (!e || !e->Shown()) return {};
  ui::Rect r = ui::Rect{e->ax, e->ay, e->R.W * e->ak, e->R.H * e->ak}.cut(e->vis);
  if (r.W < 1 || r.H < 1) return {};
  double z = zoomK();
  return {r.X / z, r.Y / z, r.W / z, r.H / z};
}

// A zero width marks an empty rect, which must not pull the union towards the origin.
// {10,10,20,20} with {50,0,10,10} gives {10,0,50,30}.
ui::Rect rUnion(const ui::Rect& a, const ui::Rect& b) {
  if (b.W == 0) return a;
  if (a.W == 0) return b;
  double x0 = std::min(a.X, b.X), y0 = std::min(a.Y, b.Y);
  double x1 = std::max(a.X + a.W, b.X + b.W), y1 = std::max(a.Y + a.H, b.Y + b.H);
  return {x0, y0, x1 - x0, y1 - y0};
}

// Tries right of the hole, then left, below and above, keeping 16 from the hole and the window
// edges. With a hole of {100,100,200,300}, a 380 by 200 callout and a 1280 by 800 window, the
// right side fits at {316,100}. An empty hole centres the callout.
ui::pt calloutAt(const ui::Rect& h, double cw, double ch, double wi, double hi, bool waitPlay,
                 const ui::Rect& play) {
  // Unlike std::clamp this allows an upper bound below the lower one: a callout taller than the
  // window is pinned to 16.
  auto cl = [](double v, double lo, double hi2) { return std::max(lo, std::min(hi2, v)); };
  if (h.W <= 0) return {(wi - cw) / 2, (hi - ch) / 2};
  auto fits = [&](double x, double y) { return x >= 16 && y >= 16 && x + cw <= wi - 16 && y + ch <= hi - 16; };
  double ys = cl(h.Y, 16, hi - 16 - ch), xs = cl(h.X, 16, wi - 16 - cw);
  if (fits(h.X + h.W + 16, ys)) return {h.X + h.W + 16, ys};
  if (fits(h.X - 16 - cw, ys)) return {h.X - 16 - cw, ys};
  if (fits(xs, h.Y + h.H + 16)) {
    // Below the hole, a waiting step starts the callout 40 left of the play button, so that it
    // stays near the button it talks about.
    double x = waitPlay && play.W > 0 ? cl(play.X - 40, 16, wi - 16 - cw) : xs;
    return {x, h.Y + h.H + 16};
  }
  if (fits(xs, h.Y - 16 - ch)) return {xs, h.Y - 16 - ch};
  // No side has room, so the callout overlaps the hole at its bottom right corner.
  return {cl(h.X + h.W - 16 - cw, 16, wi - 16 - cw), cl(h.Y + h.H - 16 - ch, 16, hi - 16 - ch)};
}

// Opacity falls from 1 to 0 along a smooth curve over 5 seconds: after 2.5 seconds s is 0.5 and
// the result 0.5. It reaches exactly 0, which tourPlace tests for.
double tourFade() {
  if (!tourFading) return 1;
  double s = std::min(1.0, (ui::now() - fadeStart) / 5000);
  return 1 - s * s * (3 - 2 * s);
}

// True while the picture changes by itself: the fade, the pulse of a waiting step, moving lanes,
// or a callout that is not built yet.
bool tourMoving() {
  if (tourFading) return true;
  if (!tourOn || tourStep < 0 || size_t(tourStep) >= tourSteps().size()) return false;
  return tourSteps()[size_t(tourStep)].waitPlay || lanesMoving || builtStep != tourStep;
}

void tourStart() {
  if (tourOn || !ui::ui.top) return;
  // tourKey ignores keys while a modal is open, so an open one is closed first.
  if (!modalKind.empty()) closeModal();
  makeEls();
  tourOn = true;
  tourFading = false;
  tourCallout->Hidden = false;
  ui::ui.top->Add(tourEl);
  tourGo(0);
}

// Does not check the range of i; tourNext and tourBack do that. The lanes are reset before the
// repaint hook runs, and builtStep -1 forces a rebuild even when the same step is entered again.
void tourGo(int i) {
  tourStep = i;
  laneOpen = 0;
  hoverPart = 0;
  if (tourH.repaint) tourH.repaint();
  if (tourH.enter) tourH.enter(i);
  builtStep = -1;
  stepStart = ui::now();
}

void tourNext() {
  if (tourStep + 1 < int(tourSteps().size())) tourGo(tourStep + 1);
}

void tourBack() {
  if (tourStep > 0) tourGo(tourStep - 1);
}

// The overlay stays attached and only begins to fade; tourPlace removes it later. The callout and
// blockers go at once, so the page is usable during the fade. A second call returns early and does
// not restart the fade.
void tourEnd() {
  if (!tourOn) return;
  tourOn = false;
  laneOpen = 0;
  hoverPart = 0;
  if (tourH.repaint) tourH.repaint();
  // An element inside the tour may hold the pointer capture, for instance while it is pressed, and
  // must not keep it once the callout is hidden.
  if (ui::ui.capture && tourEl && tourEl->Contains(ui::ui.capture.get())) ui::ui.capture->ReleaseCapture();
  tourFading = true;
  fadeStart = ui::now();
  if (tourCallout) tourCallout->Hidden = true;
  for (auto& b : tourBlocks)
    if (b) b->R = {};
  base::flagSet("tourDone");
  if (tourH.endView) tourH.endView();
}

// Swallows each key while the tour runs, except a play key on a step that waits for playback,
// which is passed on to start the song. Enter and the right arrow do not skip such a step, but are
// still swallowed.
void tourKey(ui::Ev& e) {
  if (!tourOn || !modalKind.empty()) return;
  const tourStepT& st = tourSteps()[size_t(tourStep)];
  if (e.Key == "Enter" || e.Key == "ArrowRight") {
    if (!st.waitPlay) tourNext();
  } else if (e.Key == "ArrowLeft") {
    tourBack();
  } else if (e.Key == "Escape") {
    tourEnd();
  } else if (st.waitPlay && tourH.isPlayKey && tourH.isPlayKey(e)) {
    return;
  }
  e.Prevent();
  e.StopNow();
}

// Lays the callout out from top to bottom with y as the running position. The final height is
// needed by tourPlace before it can choose a position.
void tourBuild() {
  if (!tourCallout) return;
  tourCallout->SetKids({});
  paras.clear();
  const tourStepT& st = tourSteps()[size_t(tourStep)];
  ui::ElP co = tourCallout;
  mText(co, st.title, dlgTitleFont, [] { return ui::pal[6]; }, "left", 20, 20, 250, 20);
  int n = int(tourSteps().size());
  auto dots = ui::newEl("tdots");
  dots->None = true;
  // The row ends at 360, the right edge of the text: seven steps make it 80 wide, starting at 280.
  dots->R = {360 - 12.0 * (n - 1) - 8, 20, 12.0 * (n - 1) + 8, 20};
  dots->Paint = [n](ui::Ctx& c, ui::El&) {
    for (int i = 0; i < n; i++) {
      if (i == tourStep)
        c.circleFill(ui::pal[6], 4 + 12 * i, 10, 3.5);
      else if (i < tourStep)
        c.circleFill(ui::pal[5], 4 + 12 * i, 10, 3);
      else
        c.circleStroke(ui::pal[5], 4 + 12 * i, 10, 3, 1);
    }
  };
  co->Add(dots);
  double y = 52;
  bool first = true, prevTok = false;
  size_t at = 0;
  while (at <= st.text.size()) {
    size_t nl = st.text.find('\n', at);
    if (nl == std::string::npos) nl = st.text.size();
    std::string line = st.text.substr(at, nl - at);
    at = nl + 1;
    int k = 0;
    bool tok = hasToken(line, &k);
    // Paragraphs are 6 apart, or 16 where plain text and numbered parts meet.
    if (!first) y += 6 + (tok != prevTok ? 10 : 0);
    first = false;
    prevTok = tok;
    if (line.rfind("> ", 0) == 0) line = line.substr(2);
    double top = y;
    for (const std::string& wl : rollWrap(line, bodyFont, 340)) {
      double x = 20;
      size_t i = 0;
      while (i < wl.size()) {
        size_t j = i;
        // Stops at the next bracketed digit or at the end of the line, so a line alternates
        // between text runs and number badges.
        while (j < wl.size() && !(j + 2 < wl.size() && wl[j] == '(' && wl[j + 1] >= '0' && wl[j + 1] <= '9' && wl[j + 2] == ')'))
          j++;
        if (j > i) {
          std::string run = wl.substr(i, j - i);
          double w = ui::textW(run, bodyFont);
          mText(co, run, bodyFont, [] { return ui::pal[6]; }, "left", x, y, w, 18);
          x += w;
        }
        if (j < wl.size()) {
          std::string t = wl.substr(j, 3);
          int kk = wl[j + 1] - '0';
          double w = ui::textW(t, bodyFont);
          auto te = ui::newEl("ttok");
          te->None = true;
          // The badge takes the width of the "(1)" text it replaces, so the line keeps the length
          // that rollWrap measured.
          te->R = {x, y, w, 18};
          te->Paint = [kk](ui::Ctx& c, ui::El& e) {
            c.circleFill(partCol(kk), e.R.W / 2, 9, kk == hoverPart ? 9 : 8);
            c.domText(std::to_string(kk), numFont, ui::pal[17], "center", 0, 0, e.R.W, 18);
          };
          co->Add(te);
          x += w;
          j += 3;
        }
        i = j;
      }
      y += 18;
    }
    if (tok) {
      auto p = ui::newEl("tpara");
      // Spans the wrapped lines of the paragraph with 3 to spare above and below: two lines of 18
      // give a height of 42.
      p->R = {14, top - 3, 352, y - top + 6};
      p->Paint = [k](ui::Ctx& c, ui::El& e) {
        if (e.Hot) c.box(rgbaOf(partCol(k), 0.1), "", 0, 0, e.R.W, e.R.H, 4);
      };
      co->Add(p);
      // Paragraph frames go under the text they hold.
      co->Kids.insert(co->Kids.begin() + 1, co->Kids.back());
      // The insert left the frame in the list twice, so the entry at the end is dropped.
      co->Kids.pop_back();
      paras.push_back({p.get(), k});
    }
    if (nl >= st.text.size()) break;
  }
  y += 16;
  // Buttons are laid out from the right edge leftwards; without "next", "back" takes the edge
  // itself.
  double right = 360;
  if (!st.waitPlay) {
    double w = ui::textW("next", uiFont) + 34;
    mBtn(co, "next", true, false, tourNext, right - w, y);
    right -= w + 8;
  }
  if (tourStep > 0) mBtn(co, "back", false, false, tourBack, right - (ui::textW("back", uiFont) + 34), y);
  tourCallout->R.H = y + 32 + 20;
  builtStep = tourStep;
}

// The order matters: the callout is rebuilt before the hover test, which needs the current
// paragraphs, and before calloutAt, which needs its height. During the fade nothing is placed, so
// the hole keeps its last rect.
void tourPlace() {
  if (tourFading && !tourOn) {
    if (tourFade() <= 0) {
      tourFading = false;
      if (tourEl && tourEl->Parent) tourEl->Parent->Remove(tourEl.get());
    }
    return;
  }
  if (!tourOn) return;
  // A panel put on the overlay root after the tour began (the analysis of audio that a step
  // selected) would be painted over the card: the tour stays on top of it.
  if (ui::El* root = tourEl->Parent; root && root->Kids.back() != tourEl) root->Add(tourEl);
  const tourStepT& st = tourSteps()[size_t(tourStep)];
  if (st.waitPlay && tourH.playing && tourH.playing()) {
    tourEnd();
    return;
  }
  if (builtStep != tourStep) tourBuild();
  hoverPart = 0;
  for (auto& [el, k] : paras)
    if (el->Hot || (ui::ui.hover && el->Contains(ui::ui.hover.get()))) hoverPart = k;
  double now = ui::now();
  // Capped at 0.1 seconds, so after a long pause the lanes move by at most about a third instead
  // of jumping.
  double dt = lastAdvance < 0 ? 0 : std::clamp((now - lastAdvance) / 1000, 0.0, 0.1);
  lastAdvance = now;
  double target = st.lanesPart > 0 && st.lanesPart == hoverPart ? 1 : 0;
  double was = laneOpen;
  // A full opening or closing takes 0.28 seconds. min and max land exactly on the target, so the
  // comparison for lanesMoving does end.
  if (laneOpen < target)
    laneOpen = std::min(target, laneOpen + dt / 0.28);
  else if (laneOpen > target)
    laneOpen = std::max(target, laneOpen - dt / 0.28);
  if (laneOpen != was && tourH.repaint) tourH.repaint();
  lanesMoving = laneOpen != target;
  tourEl->R = {};
  double wi = 0, hi = 0;
  winSize(wi, hi);
  tourHole = {};
  if (ui::El* a = areaEl(st.area); a && a->Shown()) {
    double z = zoomK();
    // The hole is 4 larger on each side: at zoom 2 an unscaled area at 200 and 400 wide gives X 96
    // and width 208.
    tourHole = {a->ax / z - 4, a->ay / z - 4, a->R.W * a->ak / z + 8, a->R.H * a->ak / z + 8};
  }
  ui::El* play = playEl();
  ui::Rect pr = st.waitPlay && play ? pageOf(play) : ui::Rect{};
  ui::pt at = calloutAt(tourHole, 380, tourCallout->R.H, wi, hi, st.waitPlay, pr);
  tourCallout->R.X = at.x;
  tourCallout->R.Y = at.y;
  // The blockers leave a gap the size of the play button so that it can be clicked. Otherwise the
  // first one covers the window and the rest are emptied, which also clears a gap left by an
  // earlier step.
  if (st.waitPlay && pr.W > 0) {
    tourBlocks[0]->R = {0, 0, wi, pr.Y};
    tourBlocks[1]->R = {0, pr.Y + pr.H, wi, hi - pr.Y - pr.H};
    tourBlocks[2]->R = {0, pr.Y, pr.X, pr.H};
    tourBlocks[3]->R = {pr.X + pr.W, pr.Y, wi - pr.X - pr.W, pr.H};
  } else {
    tourBlocks[0]->R = {0, 0, wi, hi};
    for (int i = 1; i < 4; i++) tourBlocks[i]->R = {};
  }
}

}  // namespace screens
