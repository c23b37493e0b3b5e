// The about page: the splash animation replayed in a header band, the facts of the build, and a
// credits roll that recedes towards a horizon.
#include <algorithm>
#include <cmath>
#include <memory>

#include "base/platform.h"
#include "base/store.h"
#include "screens/screens.h"
#include "screens/splash.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"

#ifndef QV_MACHINE
#define QV_MACHINE "unknown"
#endif
#ifndef QV_SITE
#define QV_SITE "quorvane.invalid"
#endif
#ifndef QV_SUPPORT
#define QV_SUPPORT "support@quorvane.invalid"
#endif

namespace screens {

const char* const siteHost = QV_SITE;
const char* const supportMail = QV_SUPPORT;

namespace {

// Depth of the roll in text units, from the bottom edge (z = 1) to the horizon row (z = 0.35).
// rollPaint uses the same 520 to turn z into a depth, so the two must change together.
constexpr double depthRange = 6760.0 / 7;  // 520 (1 / 0.35 - 1)

struct aboutS {
  std::unique_ptr<splashT> anim;
  // Both in seconds. A negative heroStart means not painted yet: the first heroPaint sets it, so
  // the animation starts at t = 0.
  double heroStart = -1, prevT = 0;
  bool licences = false;
  double scroll = 0, rollClock = 0;
  double copiedAt = 0;
  bool built = false;
  // Ordered by rising y: rollPaint stops at the first line below the view, so later ones are not
  // looked at.
  std::vector<rollLine> lines;
  double total = 0;
  int parts = 0;
  // img and ictx are made and dropped together, because rollPaint tests only img before it uses
  // ictx.
  std::unique_ptr<plat::Image> img;
  std::unique_ptr<ui::Ctx> ictx;
  std::vector<plat::Vertex> vs;
  std::vector<uint32_t> is;
};
aboutS ab;

const std::string& accent() { return ui::pal[3]; }

// Runs once and keeps the lines when the dialog closes. They hold colour functions, not colours,
// so a changed palette still shows.
void rollBuild() {
  if (ab.built) return;
  ab.built = true;
  ab.lines = rollFrom(creditsText ? creditsText : "", ab.total, ab.parts);
}

void ensureKind() {
  auto& k = modalKinds["about"];
  if (!k.render) {
    k.render = aboutRender;
    k.beforeClose = aboutClosed;
  }
}

void heroPaint(ui::Ctx& c, ui::El&) {
  if (!ab.anim) return;
  double now = ui::now() / 1000;
  if (ab.heroStart < 0) {
    ab.heroStart = now;
    ab.prevT = 0;
  }
  double t = now - ab.heroStart;
  // The first frame has t = 0, so the lower bound keeps the speeds below from dividing by zero;
  // the upper one turns a long pause into one step of 0.05 s.
  double dt = std::clamp(t - ab.prevT, 0.001, 0.05);
  ab.prevT = t;
  spNow = t;
  spMouseT& m = spMouse;
  // Speed needs two frames with the pointer inside. On entry lin is still false, so the jump from
  // the last known position counts as no motion.
  m.vx = m.in && m.lin ? (m.x - m.lx) / dt : 0;
  m.vy = m.in && m.lin ? (m.y - m.ly) / dt : 0;
  c.Save();
  c.ClipRect(0, 0, 638, 224);
  c.k *= 638 / spW;
  c.LineWidth = 1;
  c.LineCap = "butt";
  c.LineJoin = "miter";
  c.TextAlign = "left";
  c.Font = ui::defaultFont;
  c.FillStyle = "#000000";
  c.FillRect(0, 0, spW, spH);
  // A failing or untidy animation must not take the rest of the dialog with it.
  spRunDraw(c, *ab.anim, t, dt);
  c.flush();
  spPrepTitle(c.k);
  spDrawTitle(c, -1);
  c.Restore();
  c.FillStyle = ui::pal[4];
  c.FillRect(0, 223, 638, 1);
  m.lx = m.x;
  m.ly = m.y;
  m.lin = m.in;
  c.live = true;
}

// Maps screen pixels to stage units: take off the element's origin, divide by its scale, then
// widen from 638 to spW. With ax = 100, ak = 2 and X = 738 that is 638 / 2 = 319, times 900 / 638,
// so 450, the middle. A zero scale gives the corner.
ui::pt heroPoint(const ui::El& e, const ui::Ev& ev) {
  if (e.ak == 0) return {0, 0};
  return {(ev.X - e.ax) / e.ak * (spW / 638), (ev.Y - e.ay) / e.ak * (spW / 638)};
}

void aboutHero(double y) {
  auto h = ui::newEl("hero");
  h->R = {1, y, 638, 224};
  h->Cursor = "crosshair";
  h->Paint = heroPaint;
  // A raw pointer, since the element owns these handlers: a shared one held inside them would keep
  // it alive for good.
  ui::El* self = h.get();
  h->Listen("pointermove", [self](ui::Ev& e) {
    ui::pt p = heroPoint(*self, e);
    if (!spMouse.in) {
      spMouse.lx = p.x;
      spMouse.ly = p.y;
    }
    spMouse.x = p.x;
    spMouse.y = p.y;
    spMouse.in = true;
  });
  h->Listen("pointerdown", [self](ui::Ev& e) {
    if (e.Button != 0 || !ab.anim) return;
    self->SetCapture();
    ui::pt p = heroPoint(*self, e);
    spMouse.x = p.x;
    spMouse.y = p.y;
    spMouse.in = spMouse.down = true;
    if (ab.anim->down) ab.anim->down(p.x, p.y);
  });
  auto release = [](ui::Ev&) {
    if (!spMouse.down) return;
    spMouse.down = false;
    if (ab.anim && ab.anim->up) ab.anim->up();
  };
  h->Listen("pointerup", release);
  h->Listen("pointercancel", release);
  h->Listen("pointerleave", [](ui::Ev&) {
    // While the button is held the drag goes on outside the band, so in stays true. Without a
    // press, leaving calls up as well.
    if (spMouse.down) return;
    spMouse.in = false;
    if (ab.anim && ab.anim->up) ab.anim->up();
  });
  h->Listen("wheel", [](ui::Ev& e) {
    e.Prevent();
    if (ab.anim && ab.anim->wheel) ab.anim->wheel(e.DY);
  });
  modalEl->Add(h);
}

// Draws the lines in view flat into img, then stretches img over the band in strips one unit high,
// each as wide as its z, which gives the perspective.
void rollPaint(ui::Ctx& c, ui::El& e) {
  double now = ui::now() / 1000;
  double step = std::clamp(now - ab.rollClock, 0.0, 0.05);
  ab.rollClock = now;
  ab.scroll += 30 * step;
  // By now the last line has passed the horizon too, as total is its lower edge. At 0 the first
  // line waits just under the bottom edge.
  if (ab.scroll > ab.total + depthRange) ab.scroll = 0;
  double k = c.k;
  int iw = int(std::ceil(600 * k)), ih = int(std::ceil((depthRange + 24) * k));
  if (!ab.img || ab.img->width() != iw || ab.img->height() != ih) {
    ab.img = std::make_unique<plat::Image>(iw, ih);
    ab.img->setSmooth(true);
    ab.ictx = ui::newCtx();
  }
  ab.img->clear();
  ui::Ctx& ic = *ab.ictx;
  ic.begin(*ab.img);
  ic.setTransform(k, 0, 0);
  // Scroll rounded down to whole image pixels, so that glyphs keep the same sub-pixel position
  // from frame to frame. The rest, scroll - u, goes into v below and keeps the motion smooth: with
  // k = 1 and scroll = 12.4, u is 12 and v shifts by 0.4.
  double u = std::floor(ab.scroll * k) / k;
  for (const rollLine& l : ab.lines) {
    // How far the line's top has risen above the bottom edge. Under -24 it lies below the image,
    // as do all lines after it; over l.h + depthRange it is wholly past the horizon.
    double w = u - l.y;
    if (w < -24) break;
    if (w > l.h + depthRange) continue;
    ic.drawText(l.s, l.f, l.col ? l.col() : ui::pal[6], l.center ? "center" : "left", l.center ? 300 : 10,
                depthRange - w);
  }
  ic.flush();
  c.Save();
  c.ClipRect(0, 0, e.R.W, e.R.H);
  c.FillStyle = ui::pal[7];
  c.FillRect(0, 0, e.R.W, e.R.H);
  // The strips go straight to c.screen, so the fill has to be sent first to end up beneath them.
  c.flush();
  double H = e.R.H, W = 638;
  ab.vs.clear();
  ab.is.clear();
  for (double y = 40; y <= H; y += 1) {
    double z = rollZ(y, H);
    double o = std::clamp((z - 0.35) / 0.2, 0.0, 1.0);
    double v = k * (depthRange + (ab.scroll - u) - 520 * (1 / z - 1));
    float fo = float(o);
    // Straight-alpha vertex colours: the opacity alone fades the text.
    ab.vs.push_back({float(c.tx + c.k * (W / 2 - 300 * z)), float(c.ty + c.k * y), 0, float(v), 1, 1, 1, fo});
    ab.vs.push_back({float(c.tx + c.k * (W / 2 + 300 * z)), float(c.ty + c.k * y), float(iw), float(v), 1, 1, 1, fo});
    uint32_t n = uint32_t(ab.vs.size());
    // From the second row on, two triangles join each row to the one before. With H = 440, 401
    // rows give 802 vertices and 400 quads.
    if (n >= 4) {
      uint32_t pl = n - 4, pr = n - 3, l = n - 2, r = n - 1;
      for (uint32_t q : {pl, pr, r, pl, r, l}) ab.is.push_back(q);
    }
  }
  if (c.screen && !ab.is.empty())
    c.screen->drawTriangles(ab.vs.data(), int(ab.vs.size()), ab.is.data(), int(ab.is.size()), ab.img.get(),
                            plat::Blend::SourceOver, c.clipRect());
  c.live = true;
  c.Restore();
}

void aboutRoll(double y) {
  rollBuild();
  auto r = ui::newEl("roll");
  r->R = {1, y, 638, 440};
  r->Listen("wheel", [](ui::Ev& e) {
    e.Prevent();
    ab.scroll = std::max(-200.0, ab.scroll + e.DY);
  });
  r->Paint = rollPaint;
  modalEl->Add(r);
}

}  // namespace

// Scale of row y, linear in y: 1 at the bottom edge and 0.35 at y = 40. yh is where it would reach
// zero. For H = 440 that is -175.4, and y = 40 gives 215.4 / 615.4 = 0.35. H must be more than 40,
// where the divisor is zero.
double rollZ(double y, double H) {
  double yh = (40 - 0.35 * H) / 0.65;
  return (y - yh) / (H - yh);
}

double aboutClock() { return ab.heroStart; }

splashT* aboutAnim() { return ab.anim.get(); }

std::string platformText() { return std::string("linux ") + QV_MACHINE; }

// Times are in milliseconds, and copiedAt = 0 means never. After a copy at 10000 the label changes
// back at 11500.
std::string copyLabel(double now, double copiedAt) {
  return copiedAt > 0 && now - copiedAt < 1500 ? "copied" : "copy version info";
}

// Text that fits comes back untouched. Otherwise it breaks between words, each line keeps the
// leading indent, and runs of spaces between words shrink to one. A word wider than the limit gets
// a line to itself and sticks out.
std::vector<std::string> rollWrap(const std::string& text, const ui::Font& f, double width) {
  if (ui::textW(text, f) <= width) return {text};
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) i++;
  std::string ind = text.substr(0, i);
  std::vector<std::string> out;
  std::string cur;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) i++;
    size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) j++;
    if (j == i) break;
    std::string word = text.substr(i, j - i);
    i = j;
    if (!cur.empty() && ui::textW(ind + cur + " " + word, f) > width) {
      out.push_back(ind + cur);
      cur = word;
    } else {
      cur = cur.empty() ? word : cur + " " + word;
    }
  }
  if (!cur.empty()) out.push_back(ind + cur);
  return out;
}

// Reads the credits and lays them out from top to bottom. A %% line is a part and is placed at
// once; a @@ line opens a section, and other lines add to the text of the latest one. Sections are
// placed after all the parts, so A only grows, whatever the input order. Two parts take 182 and
// 202, and the first heading then lands at 222 + 56 = 278.
std::vector<rollLine> rollFrom(const std::string& credits, double& total, int& parts) {
  std::vector<rollLine> L;
  parts = 0;
  auto white = [] { return ui::pal[6]; };
  auto line = [] { return ui::pal[5]; };
  const ui::Font title{false, 44, -1.0 / 44, true};
  const ui::Font f16{false, 16, 0, false}, f13{false, 13, 0, false}, mono{true, 12, 0, false};
  std::string ver = hooks.versionText ? hooks.versionText() : "";
  L.push_back({"quorvane", title, white, true, 0, 56});
  L.push_back({"by vexmora", f16, line, true, 56, 26});
  L.push_back({"version " + ver, f13, accent, true, 82, 22});
  L.push_back({"made with", f16, white, true, 152, 30});
  struct sec {
    std::string kind, names;
    std::vector<std::string> text;
  };
  std::vector<sec> secs;
  double A = 182;
  size_t at = 0;
  while (at < credits.size()) {
    size_t nl = credits.find('\n', at);
    if (nl == std::string::npos) nl = credits.size();
    std::string s = credits.substr(at, nl - at);
    at = nl + 1;
    if (s.rfind("%% ", 0) == 0) {
      std::vector<std::string> f;
      size_t p = 3;
      for (;;) {
        size_t t = s.find('\t', p);
        f.push_back(s.substr(p, t == std::string::npos ? std::string::npos : t - p));
        if (t == std::string::npos) break;
        p = t + 1;
      }
      // A part without exactly three fields is neither shown nor counted.
      if (f.size() != 3) continue;
      std::string txt = f[0] + (f[1].empty() ? "" : " " + f[1]) + "   " + f[2];
      L.push_back({txt, mono, line, true, A, 20});
      A += 20;
      parts++;
    } else if (s.rfind("@@ ", 0) == 0) {
      size_t t = s.find('\t', 3);
      secs.push_back({s.substr(3, t == std::string::npos ? std::string::npos : t - 3),
                      t == std::string::npos ? "" : s.substr(t + 1), {}});
    } else if (!secs.empty()) {
      secs.back().text.push_back(s);
    }
  }
  for (const sec& x : secs) {
    A += 56;
    L.push_back({x.kind, f16, white, true, A, 26});
    A += 26;
    if (!x.names.empty())
      for (const std::string& w : rollWrap(x.names, f13, 580)) {
        L.push_back({w, f13, accent, true, A, 20});
        A += 20;
      }
    A += 16;
    for (const std::string& b : x.text) {
      if (b.find_first_not_of(" \t\r") == std::string::npos) {
        A += 10;
        continue;
      }
      for (const std::string& w : rollWrap(b, mono, 580)) {
        L.push_back({w, mono, line, false, A, 17});
        A += 17;
      }
    }
  }
  A += 26;
  L.push_back({siteHost, f13, line, true, A, 22});
  total = A + 22;
  return L;
}

void openAbout() {
  ensureKind();
  spW = 900;
  spH = 900 * 224.0 / 638;
  spMouse = spMouseT{};
  spMouse.x = spMouse.lx = 450;
  spMouse.y = spMouse.ly = spH / 2;
  // The old animation goes before the new one is made, so the two never exist together. An index
  // out of range leaves none, and heroPaint then draws nothing.
  ab.anim.reset();
  if (splashPicked >= 0 && size_t(splashPicked) < splashTable.size())
    ab.anim = std::make_unique<splashT>(splashTable[size_t(splashPicked)]());
  ab.heroStart = -1;
  ab.prevT = 0;
  ab.licences = false;
  openModal("about");
}

void aboutClosed() {
  ab.anim.reset();
  ab.licences = false;
  ab.img.reset();
  ab.ictx.reset();
  spDropTitle();
}

// Builds the page or the licence roll from nothing. The buttons set modalDirty and do not call
// this directly, because it removes the very button whose click is running.
void aboutRender() {
  modalW = 640;
  modalEl->SetKids({});
  if (!ab.licences) {
    mHead(headTitle("about", ""), closeModal, false);
    aboutHero(49);
    auto body = ui::newEl("mbody");
    modalEl->Add(body);
    // The credits row reads ab.parts, which is 0 until this has run.
    rollBuild();
    double y = 8;
    auto row = [&](const std::string& key, const std::string& val, bool dim, bool link) {
      mText(body, key, uiFont, [] { return ui::pal[5]; }, "left", 24, y + 12, 120, 15.4);
      ui::ElP v = mText(body, val, numFont, [dim] { return dim ? ui::pal[5] : ui::pal[6]; }, "left", 160, y + 12,
                        link ? ui::textW(val, numFont) : 454, 15.4);
      if (link) {
        v->None = false;
        v->Cursor = "pointer";
        v->Title = "open the website";
        v->Listen("click", [](ui::Ev&) { base::openPath(std::string("https://") + siteHost + "/"); });
      }
      auto rule = ui::newEl("rule");
      rule->None = true;
      rule->R = {24, y + 39.4, 590, 1};
      rule->Paint = [](ui::Ctx& c, ui::El& e) {
        c.FillStyle = ui::pal[10];
        c.FillRect(0, 0, e.R.W, 1);
      };
      body->Add(rule);
      y += 40.4;
    };
    std::string ver = hooks.versionText ? hooks.versionText() : "";
    auto [rev, date] = hooks.buildInfo ? hooks.buildInfo() : std::pair<std::string, std::string>{};
    if (!rev.empty()) ver += "   " + rev + "   " + date;
    row("version", ver, false, false);
    row("platform", platformText(), false, false);
    row("website", siteHost, false, true);
    row("support", supportMail, false, false);
    row("credits", std::to_string(ab.parts) + " open-source parts. see licenses", true, false);
    // 273 is the header's 49 plus the band's 224. Five rows of 40.4 bring y to 210, so the footer
    // starts at 491 and modalH is 548.
    body->R = {1, 273, 638, y + 8};
    double fy = 273 + y + 8;
    ui::ElP foot = mFoot(fy);
    double x = 24;
    ui::ElP b = mBtn(foot, copyLabel(ui::now(), ab.copiedAt), false, false,
                     [] {
                       base::clipboardWrite(hooks.versionInfo ? hooks.versionInfo() : "");
                       ab.copiedAt = ui::now();
                       modalDirty = true;
                       // Later than the 1500 ms in copyLabel, so this rebuild brings the usual
                       // label back.
                       ui::setTimeout([] { modalDirty = true; }, 1600);
                     },
                     x, 12);
    x += b->R.W + 8;
    b = mBtn(foot, "open data folder", false, false, [] { base::openPath(base::dataDir()); }, x, 12);
    x += b->R.W + 8;
    mBtn(foot, "tutorial", false, false, tourStart, x, 12);
    mBtn(foot, "licenses", true, false,
         [] {
           ab.licences = true;
           ab.scroll = 0;
           ab.rollClock = ui::now() / 1000;
           modalDirty = true;
         },
         640 - 2 - 16 - (ui::textW("licenses", uiFont) + 34), 12);
    modalH = fy + 56 + 1;
  } else {
    mHead(headTitle("about", "licenses"), closeModal, false);
    aboutRoll(49);
    ui::ElP foot = mFoot(489);
    mText(foot, "scroll to move through the text", uiFont, [] { return ui::pal[5]; }, "left", 24, 0, 300, 56);
    mBtn(foot, "back", true, false,
         [] {
           ab.licences = false;
           modalDirty = true;
         },
         640 - 2 - 16 - (ui::textW("back", uiFont) + 34), 12);
    modalH = 546;
  }
}

}  // namespace screens
