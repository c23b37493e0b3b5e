// The browser pane: its elements, their placement on every frame, the list and information
// painters, the transport-bar button, showing and hiding, and the width grip.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "browse/browse.h"
#include "browse/cards.h"
#include "devices/devices.h"
#include "song/project.h"
#include "song/song.h"
#include "ui/fit.h"
#include "ui/kit.h"
#include "views/geom.h"
#include "views/hooks.h"

namespace browse {

namespace {

const ui::Font rowFont{false, 11, 0.02, false};
const ui::Font hintFont{true, 11, 0.02, false};
const ui::Font titleFont{false, 14, 0, false};

auto& headItems = bs.headItems;

// A line of text clipped to its box.
void boxText(ui::Ctx& c, const std::string& s, const ui::Font& f, const std::string& col,
             const std::string& align, double x, double y, double w, double h) {
  // A long hint can leave a name no width at all, and then nothing is drawn. Save and Restore keep
  // the clip from affecting later drawing.
  if (w <= 0) return;
  c.Save();
  c.ClipRect(x, y, w, h);
  c.domText(s, f, col, align, x, y, w, h);
  c.Restore();
}

// Needs a pane at least 360 high and a selected row that is neither a note nor a section, the same
// kinds for which infoLines returns nothing.
bool infoShown(double h) {
  if (h < 360) return false;
  int i = selRow();
  if (i < 0) return false;
  const std::string& k = bs.rows[size_t(i)].n->kind;
  return k != "note" && k != "sec";
}

}  // namespace

// Zero while the pane is off or not yet built, so the layout reserves no room for it.
double browserW() { return bs.built && bs.on ? bs.w : 0; }

// Must run after any change to the rows or the list's box. With 10 rows the content is 240 high;
// in a list 200 high the scroll is held to 40, so a list that shrank isn't left scrolled past its
// end. The canvas is at least as tall as the list, so it also covers the space below the last row.
void listHeight() {
  if (!bs.list) return;
  ui::El& l = *bs.list;
  l.CW = l.R.W;
  l.CH = 24.0 * double(bs.rows.size());
  if (l.SY > std::max(0.0, l.CH - l.R.H)) l.SY = std::max(0.0, l.CH - l.R.H);
  if (l.SY < 0) l.SY = 0;
  if (bs.canvas) bs.canvas->R = {0, 0, l.R.W, std::max(l.R.H, l.CH)};
}

// A second call does nothing. The pane starts hidden and placeBrowser shows it; the built flag is
// set last, once every element that placeBrowser positions exists.
void buildBrowser(const ui::ElP& parent) {
  if (bs.built) return;
  bLoadState();
  bs.pane = ui::newEl("browser");
  bs.pane->Hidden = true;
  bs.pane->Clip = true;
  bs.pane->Paint = [](ui::Ctx& c, ui::El& e) { c.plate("pane", 0, 0, e.R.W, e.R.H, 8); };
  bs.head = ui::newEl("bhead");
  bs.head->Paint = [](ui::Ctx& c, ui::El& e) { c.rule(0, e.R.H - 1, e.R.W); };
  bs.pane->Add(bs.head);
  headItems = {ui::span(bs.head, "browser", rowFont, [] { return ui::cWhite(); }), ui::spacer(bs.head)};
  bs.search = ui::newInput(false, false, 11, 0.02, 8);
  bs.search->Max = 64;
  bs.search->Placeholder = "search";
  bs.search->Title = "search every section. up and down pick, enter loads, esc clears";
  bs.search->Border = [] { return bs.search && bs.search->focused ? ui::pal[6] : ui::pal[4]; };
  // One edit can raise several of the events listened to below, and many keys change no text, so
  // an unchanged query is ignored. A new one scrolls to the top, since the old position means
  // nothing in the new results.
  auto follow = [](ui::Ev&) {
    std::string v = bs.search->value();
    if (v == bs.query) return;
    bs.query = v;
    if (bs.list) bs.list->SetScroll(0, 0);
    bFlatten();
  };
  for (const char* name : {"textinput", "keydown", "paste"}) bs.search->Listen(name, follow);
  bs.pane->Add(bs.search);
  bs.list = ui::newEl("blist");
  bs.list->Clip = bs.list->Scroll = true;
  bs.list->Tab = true;
  bs.canvas = ui::mkCanvas(bs.list);
  bs.canvas->Paint = bPaintList;
  bs.pane->Add(bs.list);
  bs.info = ui::newEl("binfo");
  bs.info->Paint = bPaintInfo;
  bs.pane->Add(bs.info);
  bs.grip = ui::newEl("bgrip");
  bs.grip->Cursor = "ew-resize";
  bs.grip->Title = "drag to resize the browser";
  bs.pane->Add(bs.grip);
  bs.grip->Listen("pointerdown", [](ui::Ev& e) {
    if (e.Button != 0) return;
    bs.grip->SetCapture();
    double z = ui::uiKit.zoom > 0 ? ui::uiKit.zoom : 1;
    // Keeps the distance between pointer and pane width, so the edge doesn't jump when grabbed. At
    // zoom 2, pointer 610 and width 300 the offset is 305 - 300 = 5; moving to 650 gives 325 - 5 =
    // 320.
    bs.gripOff = e.X / z - bs.w;
  });
  bs.grip->Listen("pointermove", [](ui::Ev& e) {
    if (!bs.grip->HasCapture()) return;
    double z = ui::uiKit.zoom > 0 ? ui::uiKit.zoom : 1;
    // The width stays within 200 to 480 and is rounded to a whole number, so small moves often
    // leave it unchanged and skip the layout below.
    double w = std::floor(std::clamp(e.X / z - bs.gripOff, 200.0, 480.0) + 0.5);
    if (w == bs.w) return;
    bs.w = w;
    // The song's layout step, not the views' alone: the device column narrows with the pane.
    song::relayout();
  });
  // Saved once when the drag ends, not on each move.
  bs.grip->Listen("lostpointercapture", [](ui::Ev&) { bSaveState(); });
  bindInput();
  if (parent) parent->Add(bs.pane);
  bs.built = true;
}

// Refresh and flatten come first because infoShown and listHeight both read bs.rows. The button's
// state is updated even when the pane is off, before the early return.
void placeBrowser(double x, double y, double h) {
  if (!bs.built) return;
  if (bs.btn) bs.btn->On = bs.on;
  bs.pane->Hidden = !bs.on;
  if (!bs.on) return;
  if (bs.roots.empty()) bRefresh();
  if (bs.dirty) bFlatten();
  double w = bs.w;
  bs.pane->R = {x, y, w, h};
  bs.head->R = {1, 1, w - 2, 40};
  ui::flexRow(headItems, 16, 0, w - 34, 39, 8);
  bs.search->R = {9, 49, w - 18, 24};
  bool info = infoShown(h);
  bs.info->Hidden = !info;
  // The 90 is the list's top at 81 plus a margin of 9; the 144 is the panel's 136 plus a gap of 8.
  // At h = 500 with the panel shown, the list is 266 high and ends at 347, and the panel runs from
  // 355 to 491.
  double L = h - 90 - (info ? 144 : 0);
  if (info) bs.info->R = {9, h - 145, w - 18, 136};
  bs.list->R = {9, 81, w - 18, std::max(24.0, L)};
  listHeight();
  bs.grip->R = {w - 6, 0, 6, h};
}

ui::WdP browserBtn(const ui::ElP& parent) {
  bs.btn = ui::tb(parent, "browser", rowFont, [](ui::Btn&) { toggleBrowser(); });
  bs.btn->TitleFn = [] {
    std::string key = views::hooks.keyLabel ? views::hooks.keyLabel("browser") : "";
    return "browser: samples, instruments, effects, patches and projects. drag them onto the song. key: " + key;
  };
  return bs.btn;
}

// Raising the token on closing makes a preview still being decoded give up when it arrives;
// bPrevStop ends only one that already plays. Opening rereads the entries.
void toggleBrowser() {
  bs.on = !bs.on;
  if (!bs.on) {
    bs.token++;
    bPrevStop();
    dragEnd();
  } else {
    bRefresh();
  }
  bSaveState();
  song::relayout();
}

// Hit test for the words bPaintList draws at the right of an empty samples section. The width
// formula must match the one there: at W = 280 and a text width of 70, x from 194 up to 272
// counts. During a search the words aren't painted, so nothing is hit.
bool onAddFolder(int row, double x, double W) {
  if (row < 0 || size_t(row) >= bs.rows.size() || !bs.query.empty()) return false;
  const bNode& nd = *bs.rows[size_t(row)].n;
  if (nd.key != "s:samples" || !nd.kids.empty()) return false;
  double o = std::min(W / 2, ui::textW("add a folder", hintFont) + 8);
  return x >= W - 8 - o && x < W - 8;
}

void bPaintList(ui::Ctx& c, ui::El& e) {
  double W = e.R.W;
  double sy = bs.list ? bs.list->SY : 0, lh = bs.list ? bs.list->R.H : e.R.H;
  int64_t n = int64_t(bs.rows.size());
  // Only rows that touch the visible part are drawn. Scrolled to 50 in a list 200 high, that is
  // rows 2 to 10.
  int64_t a = std::max<int64_t>(0, int64_t(std::floor(sy / 24)));
  int64_t b = std::min<int64_t>(n, int64_t(std::ceil((sy + lh) / 24)));
  bool focus = bs.list && ui::ui.focus.get() == bs.list.get();
  bool query = !bs.query.empty();
  static const std::string addText = "add a folder";
  for (int64_t i = a; i < b; i++) {
    const bRow& r = bs.rows[size_t(i)];
    const bNode& nd = *r.n;
    double y = 24.0 * double(i), x0 = 8 + 12.0 * r.depth;
    // Rows without a key are never marked, even when nothing is selected and bs.sel is empty too.
    // The two box calls differ so that the selection shows whether the list has the keyboard
    // focus.
    if (!nd.key.empty() && nd.key == bs.sel) {
      if (focus) c.box(ui::pal[8], "", 0, y, W, 24, 2);
      else c.box("", ui::pal[8], 0, y, W, 24, 2);
    }
    // The triangle points down when open and right when closed. Search results have none.
    if (!query && expandable(nd)) {
      c.FillStyle = ui::pal[5];
      c.BeginPath();
      if (bs.open.count(nd.key)) {
        c.MoveTo(x0 + 1, y + 10);
        c.LineTo(x0 + 9, y + 10);
        c.LineTo(x0 + 5, y + 15);
      } else {
        c.MoveTo(x0 + 3, y + 8);
        c.LineTo(x0 + 8, y + 12);
        c.LineTo(x0 + 3, y + 16);
      }
      c.ClosePath();
      c.Fill();
    }
    if (nd.kind == "file") {
      c.FillStyle = nd.key == bs.heard && !bs.heard.empty() ? ui::pal[3] : ui::pal[9];
      if (nd.key == bs.heard && !bs.heard.empty()) {
        c.FillRect(x0 + 2, y + 9, 6, 6);
      } else {
        c.FillRect(x0 + 1, y + 10, 1, 4);
        c.FillRect(x0 + 4, y + 8, 1, 8);
        c.FillRect(x0 + 7, y + 9, 1, 6);
      }
    }
    const std::string* right = &nd.hint;
    // In search results a patch shows its device's code in place of its own hint.
    if (query && nd.kind == "patch") right = &nd.code;
    if (nd.key == "s:samples" && nd.kids.empty() && !query) right = &addText;
    double o = 0;
    if (!right->empty()) {
      // The right text may take at most half the row. The name gets the rest: at W = 280, depth 1
      // and o = 60 it runs from 36 to 212, exactly where the right text's box begins.
      o = std::min(W / 2, ui::textW(*right, hintFont) + 8);
      boxText(c, *right, hintFont, ui::pal[9], "right", W - 8 - o, y, o, 24);
    }
    const std::string& col = nd.kind == "note" ? ui::pal[9] : nd.kind == "sec" ? ui::pal[5] : ui::pal[6];
    boxText(c, nd.name, rowFont, col, "left", x0 + 16, y, std::max(0.0, W - x0 - 24 - o), 24);
  }
}

// Sets artW above zero only for an instrument or one of its patches, which tells bPaintInfo to
// draw the picture; the text then starts to its right. The result is empty when nothing suitable
// is selected.
std::vector<infoLine> infoLines(double W, double H, double& artW) {
  std::vector<infoLine> out;
  artW = 0;
  int i = selRow();
  if (i < 0) return out;
  const bNode& n = *bs.rows[size_t(i)].n;
  if (n.kind == "note" || n.kind == "sec") return out;
  double x = 12;
  // Each line whole: the paint clips it at the panel's inner edge.
  auto line = [&](const std::string& s, int font, int slot, double y) { out.push_back({s, x, y, slot, font}); };
  (void)H;
  if (n.kind == "dir" || n.kind == "proj") {
    line(n.name, 0, 6, 10);
    line(n.path, 1, 5, 28);
    return out;
  }
  if (n.kind == "file") {
    line(n.name, 0, 6, 10);
    size_t at = n.path.rfind('/');
    std::string dir = at == std::string::npos ? "" : n.path.substr(0, at);
    size_t at2 = dir.rfind('/');
    // Only the nearest folder is named: "/a/drums/kick.wav" shows "drums".
    line(at2 == std::string::npos ? dir : dir.substr(at2 + 1), 1, 5, 28);
    // Length and channels appear only if the file is already in the cache; painting never starts a
    // read. The decoded samples are at the context's rate, not the file's, so 96000 of them at
    // 48000 make 2.00 s.
    if (const bAudP* a = cached(n.path); a && (*a)->buf && !(*a)->buf->Ch.empty()) {
      double rate = song::ac ? song::ac->SampleRate : 48000;
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.2f s  %s", double((*a)->buf->Ch[0].size()) / rate,
                    (*a)->buf->Ch.size() == 1 ? "mono" : "stereo");
      line(buf, 1, 5, 46);
    }
    return out;
  }
  if (n.kind != "dev" && n.kind != "patch") return out;
  auto def = devices::findDef(n.code);
  bool inst = def && def->kind == "instrument";
  if (inst) {
    // A panel 264 wide gives a picture of 118.8 with text from 138.8; from about 356 on, the
    // picture stays at 160.
    artW = std::min(0.45 * W, 160.0);
    x = artW + 20;
  }
  std::string title = n.name;
  if (n.kind == "patch") {
    auto nick = song::nicknames.find(n.code);
    title = nick != song::nicknames.end() ? nick->second : n.code;
    if (def && def->kind != "instrument") title = def->label;
  }
  line(title, 2, 6, 10);
  line(n.code, 1, 5, 30);
  if (n.kind == "patch") {
    line("patch " + n.name, 0, 6, 54);
    return out;
  }
  if (!def) return out;
  if (inst) {
    auto lines = cardLines(n.code);
    for (size_t k = 0; k < lines.size(); k++) line(lines[k], 0, 5, 54 + 16.0 * double(k));
  } else {
    line(def->kind == "note" ? "note effect" : "audio effect", 0, 5, 54);
  }
  return out;
}

void bPaintInfo(ui::Ctx& c, ui::El& e) {
  double W = e.R.W, H = e.R.H;
  c.down("", 0, 0, W, H, 2);
  double a = 0;
  auto lines = infoLines(W, H, a);
  if (a > 0) {
    // A width above zero means infoLines found a selected row, so the index needs no check here.
    int i = selRow();
    const std::string& code = bs.rows[size_t(i)].n->code;
    double ah = H - 16;
    c.box(ui::pal[10], "", 8, 8, a, ah, 3);
    c.Save();
    c.ClipRect(8, 8, a, ah);
    // Moves the origin to the picture's corner so instArt can draw from 0, 0. The offset is in
    // scaled units: k = 2 and tx = 100 give 116. The clip is set before this, in the panel's
    // coordinates.
    c.setTransform(c.k, c.tx + 8 * c.k, c.ty + 8 * c.k);
    instArt(c, code, a, ah);
    c.Restore();
  }
  for (auto& l : lines) {
    const ui::Font& f = l.font == 0 ? rowFont : l.font == 1 ? hintFont : titleFont;
    boxText(c, l.text, f, ui::pal[size_t(l.slot)], "left", l.x, l.y, W - l.x - 12, 19.6);
  }
}

}  // namespace browse
