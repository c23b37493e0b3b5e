// The effect picker popup.
#include <algorithm>
#include <cmath>

#include "devices/catalog.h"
#include "devices/frames.h"
#include "devices/pickers.h"
#include "ui/kit.h"

namespace devices {

// Runs the popup list from which a device is added to a track, drawn by hand in one element.
// build() flattens categories, plug-ins and two actions into items, with their tops in ys;
// painting, hit tests and scrolling all work from that pair. cur is the selected row: it feeds the
// detail pane on the right, and pick() passes its code to the callback given to show(). init()
// must come before show(), since it creates the element. Keys and outside presses arrive through
// fxPickKey and fxPickDown, which do nothing while the picker is closed.
fxPicker fxPick;

namespace {

const ui::Font uiF{false, 11, 0.02, false};
const ui::Font smallF{true, 11, 0.02, false};
const ui::Font titleF{false, 24, 0, false};
const ui::Font bigMonoF{true, 14, 0, false};
const ui::Font descF{false, 13, 0, false};

std::string trimLower(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(uint8_t(s[a]))) a++;
  while (b > a && std::isspace(uint8_t(s[b - 1]))) b--;
  std::string r = s.substr(a, b - a);
  // Changes A to Z alone, byte by byte, which leaves multi-byte UTF-8 characters intact.
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

std::vector<plugInfo> effectPlugs() {
  std::vector<plugInfo> out;
  if (!hooks.plugs) return out;
  for (auto& p : hooks.plugs())
    if (!p.missing && p.kind == "effect") out.push_back(p);
  return out;
}

std::string scanText() { return hooks.scanStatus ? hooks.scanStatus() : ""; }

double zoom() { return ui::hooks.zoom ? ui::hooks.zoom() : 1.0; }

ui::pt local(const ui::El& e, const ui::Ev& ev) {
  // A scale of zero would divide by zero below. Otherwise window units become element units: X =
  // 540 with ax = 100 and ak = 2 gives 220, just inside the detail pane.
  if (e.ak == 0) return {0, 0};
  return {(ev.X - e.ax) / e.ak, (ev.Y - e.ay) / e.ak};
}

// Cuts whole characters off the end until the text with "…" fits.
std::string shorten(const std::string& s, const ui::Font& f, double w) {
  if (ui::textW(s, f) <= w) return s;
  std::u32string u = ui::utf32(s);
  while (!u.empty()) {
    u.pop_back();
    std::string t = ui::utf8(u) + "\u2026";
    if (ui::textW(t, f) <= w) return t;
  }
  // Returned even when the ellipsis itself is wider than w, so the result can still overflow.
  return "\u2026";
}

std::vector<std::string> wrap(const std::string& text, const ui::Font& f, double w) {
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') i++;
    size_t b = i;
    while (i < text.size() && text[i] != ' ') i++;
    if (i == b) break;
    std::string word = text.substr(b, i - b);
    std::string next = line.empty() ? word : line + " " + word;
    // An empty line takes the word whatever its width, so a word wider than w gets a line to
    // itself and isn't split.
    if (line.empty() || ui::textW(next, f) <= w) {
      line = next;
    } else {
      lines.push_back(line);
      line = word;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

std::string fpPlugKey() {
  // Asked on every painted frame while the picker is open: the list is read in place.
  std::string k;
  if (hooks.plugs)
    for (auto& p : hooks.plugs())
      if (!p.missing && p.kind == "effect") {
        k += p.code;
        // The separator keeps lists apart that would otherwise join alike, such as "ab", "c" and
        // "a", "bc".
        k += '\0';
      }
  // The scan status is part of the key, so a change in it also makes paint() rebuild.
  return k + scanText();
}

std::string fxPicker::name(const fpItem& it) const {
  if (it.act == "scan") return "scan for plugins";
  if (it.act == "dirs") return "plugin folders";
  if (it.plug) {
    std::string n = trimLower(it.plug->name);
    return n.empty() ? "plugin" : n;
  }
  if (auto d = findDef(it.code)) return d->label;
  return it.code;
}

void fxPicker::init() {
  el = ui::newEl("fxpick");
  el->Hidden = true;
  el->Scale = 1;
  el->Paint = [this](ui::Ctx& c, ui::El& e) { paint(c, e.R.W, e.R.H); };
  el->Listen("pointermove", [this](ui::Ev& e) {
    auto p = local(*el, e);
    hotBtn = btnAt(p.x, p.y);
    // Hovering selects, but only over the list: the selection holds while the pointer crosses to
    // the buttons, and over a heading, where rowAt gives -1.
    if (p.x < 216) {
      int r = rowAt(p.y);
      if (r >= 0) cur = r;
    }
  });
  el->Listen("pointerleave", [this](ui::Ev&) { hotBtn = -1; });
  el->Listen("wheel", [this](ui::Ev& e) {
    e.Prevent();
    auto p = local(*el, e);
    if (p.x < 216) {
      sy += e.DY;
      clamp();
    }
  });
  el->Listen("click", [this](ui::Ev& e) {
    auto p = local(*el, e);
    int b = btnAt(p.x, p.y);
    // Button 1 adds at the start, as Shift does for a click on a row. btnAt gives -1 over the
    // list, so the two areas don't compete.
    if (b >= 0) {
      pick(cur, b == 1);
      return;
    }
    if (p.x < 216) {
      int r = rowAt(p.y);
      if (r >= 0) pick(r, e.Shift);
    }
  });
}

void fxPicker::build() {
  std::string keep;
  // Remembers the selection by content, since row numbers change when plug-ins come or go. A
  // device row has only a code and an action row only an act, so the joined text identifies
  // either.
  if (cur >= 0 && cur < int(items.size())) keep = items[size_t(cur)].code + items[size_t(cur)].act;
  items.clear();
  std::vector<std::string> codes;
  for (auto& d : devDefs)
    if (d->kind == "effect" && !d->fixed) codes.push_back(d->code);
  if (hasInst)
    for (auto& d : devDefs)
      if (d->kind == "note") codes.push_back(d->code);
  // Marks codes already placed under a category, so each entry is listed once and what remains
  // falls under "other".
  std::vector<bool> taken(codes.size());
  for (auto& [key, head] : fxCats()) {
    bool first = true;
    for (size_t i = 0; i < codes.size(); i++) {
      if (taken[i] || fxInfoOf(codes[i]).cat != key) continue;
      // The heading waits for its first device, so an empty category shows nothing.
      if (first) items.push_back({head, "", nullptr, ""});
      first = false;
      items.push_back({"", codes[i], nullptr, ""});
      taken[i] = true;
    }
  }
  bool other = true;
  for (size_t i = 0; i < codes.size(); i++) {
    if (taken[i]) continue;
    if (other) items.push_back({"other", "", nullptr, ""});
    other = false;
    items.push_back({"", codes[i], nullptr, ""});
  }
  items.push_back({"plugins", "", nullptr, ""});
  // Each row owns a copy of the plug-in's data and doesn't point into the hook's list.
  for (auto& p : effectPlugs()) items.push_back({"", p.code, std::make_shared<plugInfo>(p), ""});
  items.push_back({"", "", nullptr, "scan"});
  items.push_back({"", "", nullptr, "dirs"});
  // Must be refreshed with every build, because paint() compares against it and would otherwise
  // rebuild on each frame.
  plugKey = fpPlugKey();
  ys.clear();
  // A heading followed by two rows gives tops 4, 28 and 50, then a closing entry of 76: the end at
  // 72 plus a margin of 4. ys thus has one entry more than items.
  double y = 4;
  for (auto& it : items) {
    ys.push_back(y);
    y += it.head.empty() ? 22 : 24;
  }
  ys.push_back(y + 4);
  cur = -1;
  for (size_t i = 0; i < items.size(); i++)
    if (items[i].head.empty() && !keep.empty() && items[i].code + items[i].act == keep) cur = int(i);
  // With nothing to restore, stepping from -1 lands on the first row that isn't a heading; the two
  // action rows guarantee there is one.
  if (cur < 0) step(1);
}

void fxPicker::show(const std::shared_ptr<song::Track>& tr, bool inst, const ui::ElP& op,
                    std::function<void(const std::string&, bool)> fn) {
  // Asking again for the same track closes the picker, which makes the opener a toggle. Another
  // track goes on and reopens it there.
  if (open && !t.expired() && t.lock() == tr) {
    close();
    return;
  }
  t = tr;
  hasInst = inst;
  opener = op;
  add = std::move(fn);
  build();
  double z = zoom(), W = 800, H = 600;
  if (ui::hooks.winSize) ui::hooks.winSize(W, H);
  double top0 = op ? op->ay : 0, h0 = op ? op->R.H * op->ak : 0, w0 = op ? op->R.W * op->ak : 0;
  double left0 = op ? op->ax : 0;
  double bottom = top0 + h0, right = left0 + w0;
  double m = std::max(280.0, std::min(400.0, contentH()));
  // Dividing by the zoom turns window pixels into popup units; each 12 is a gap of 4 plus a margin
  // of 8. In a window 800 high at zoom 1, an opener from 700 to 720 leaves 68 below and 688 above,
  // so a popup of 400 goes above, at 296.
  double top = bottom / z + 4, room = H / z - bottom / z - 12, above = top0 / z - 12, h;
  if (room < m && room < above) {
    h = std::min(m, above);
    top = top0 / z - 4 - h;
  } else {
    h = std::min(m, room);
  }
  // Lines up the right edges, then keeps 8 from the window's sides; in a narrow window the left
  // margin wins.
  double left = std::max(8.0, std::min(W / z - 560 - 8, right / z - 560));
  el->R = {left, top, 560, h};
  el->Hidden = false;
  open = true;
  sy = 0;
  // Comes after the new size is set, so that a selection kept from last time is scrolled into
  // view.
  reveal();
}

void fxPicker::close() {
  open = false;
  if (el) el->Hidden = true;
  hotBtn = -1;
}

void fxPicker::step(int d) {
  int i = cur;
  for (;;) {
    i += d;
    // Running off either end leaves cur as it was, so stepping up from the first row, past its
    // heading, changes nothing.
    if (i < 0 || i >= int(items.size())) return;
    if (items[size_t(i)].head.empty()) break;
  }
  cur = i;
  reveal();
}

// The outer max wins when the content is shorter than the view, giving 0 and not a negative
// offset.
void fxPicker::clamp() { sy = std::max(0.0, std::min(contentH() - height(), sy)); }

void fxPicker::reveal() {
  if (cur >= 0 && cur < int(items.size())) {
    double a = ys[size_t(cur)], b = a;
    // For the first row of a group the heading counts as its top, so scrolling up shows both.
    if (cur > 0 && !items[size_t(cur - 1)].head.empty()) b = ys[size_t(cur - 1)];
    if (b < sy)
      sy = b - 4;
    else if (a + 22 > sy + height())
      sy = a + 22 - height() + 4;
  }
  clamp();
}

void fxPicker::jump(char letter) {
  int n = int(items.size());
  for (int k = 1; k <= n; k++) {
    // The search starts after the current row and wraps, trying the current row last, so repeating
    // a letter walks through its matches. With cur = -1 it starts at row 0.
    int i = ((cur < 0 ? -1 : cur) + k) % n;
    if (!items[size_t(i)].head.empty()) continue;
    std::string nm = name(items[size_t(i)]);
    if (!nm.empty() && nm[0] == letter) {
      cur = i;
      reveal();
      return;
    }
  }
}

void fxPicker::pick(int i, bool atStart) {
  if (i < 0 || i >= int(items.size()) || !items[size_t(i)].head.empty()) return;
  // A copy, because the hooks and the callback below may lead to items being rebuilt.
  const fpItem it = items[size_t(i)];
  if (it.act == "dirs") {
    close();
    if (hooks.openSettings) hooks.openSettings("plugins");
    return;
  }
  // The picker stays open during a scan, so paint() can show the status and any plug-ins found.
  if (it.act == "scan") {
    if (hooks.rescanAll) hooks.rescanAll();
    return;
  }
  // Closes first, so that the callback finds the picker shut and may open it again.
  close();
  if (add) add(it.code, atStart);
}

int fxPicker::rowAt(double y) const {
  double cy = sy + y;
  for (size_t i = 0; i < items.size(); i++)
    if (items[i].head.empty() && cy >= ys[i] && cy < ys[i] + 22) return int(i);
  return -1;
}

int fxPicker::btnAt(double x, double y) const {
  if (x < 216 || cur < 0 || cur >= int(items.size())) return -1;
  double H = height();
  // These bounds must match the button boxes drawn at the end of paint().
  if (y >= H - 44 && y < H - 16) {
    if (x >= 232 && x < 384) return 0;
    // The action rows have a single button, so the second area is dead for them.
    const std::string& a = items[size_t(cur)].act;
    if (a != "scan" && a != "dirs" && x >= 392 && x < 544) return 1;
  }
  return -1;
}

void fxPicker::paint(ui::Ctx& c, double W, double H) {
  // Plug-in changes are noticed here. The rebuild has to precede drawing, as the rows are drawn
  // from items and ys together.
  if (fpPlugKey() != plugKey) {
    build();
    clamp();
  }
  c.pop(0, 0, W, H, 4);
  std::string scan = scanText();
  c.Save();
  c.ClipRect(1, 1, 215, H - 2);
  for (size_t i = 0; i < items.size(); i++) {
    const fpItem& it = items[i];
    double y = ys[i] - sy, rh = it.head.empty() ? 22 : 24;
    if (y + rh < 0 || y > H) continue;
    if (!it.head.empty()) {
      c.domText(it.head, uiF, ui::pal[9], "left", 16, y + 4, 184, 20);
      continue;
    }
    bool isCur = int(i) == cur;
    if (isCur) c.box(ui::pal[8], "", 6, y, 204, 22, 2);
    // A plug-in shows its format, a device its code, and the scan row dots while a status text is
    // present.
    std::string tag = it.plug ? it.plug->format : it.act == "scan" ? (scan.empty() ? "" : "...")
                                              : it.act.empty() ? it.code : "";
    double tw = tag.empty() ? 0 : ui::textW(tag, smallF);
    bool action = !it.act.empty();
    // Of the 184 available, the tag takes tw and 8 stay free as a gap, so name and tag don't
    // touch.
    c.domText(shorten(name(it), uiF, 176 - tw), uiF, ui::pal[action ? 5 : 6], "left", 16, y, 184, 22);
    if (!tag.empty()) c.domText(tag, smallF, ui::pal[isCur ? 5 : 9], "right", 16, y, 184, 22);
  }
  c.Restore();
  double ch = contentH();
  if (ch > H) {
    // With H = 300 and ch = 600 the thumb is 150; at the bottom, sy = 300 puts it at 152, ending
    // at 298. The test above also keeps ch - H from being zero.
    double th = std::max(24.0, H * H / ch);
    c.FillStyle = ui::pal[8];
    c.FillRect(212, 2 + (H - th) * sy / (ch - H), 2, th - 4);
  }
  c.FillStyle = ui::pal[4];
  c.FillRect(216, 8, 1, H - 16);
  if (cur < 0 || cur >= int(items.size())) return;
  const fpItem& it = items[size_t(cur)];
  double w = W - 248;
  std::string tag, text, glyph, words;
  std::vector<std::string> btns = {"add at end", "add at start"};
  if (it.act == "scan") {
    // Linux has no audio unit plug-ins: the scan names the two formats it looks for.
    text = "look again in every plugin folder for clap and vst3 effects.";
    glyph = "scan";
    size_t n = effectPlugs().size();
    words = !scan.empty() ? scan : n == 1 ? "1 effect plugin found" : std::to_string(n) + " effect plugins found";
    btns = {"scan now"};
  } else if (it.act == "dirs") {
    text = "add folders to scan, in settings. the standard folders are always scanned.";
    glyph = "dirs";
    words = "settings, plugins";
    btns = {"open settings"};
  } else if (it.plug) {
    tag = it.plug->format;
    text = "a " + it.plug->format + " effect";
    std::string v = trimLower(it.plug->vendor);
    if (!v.empty()) text += " by " + v;
    text += ".";
    glyph = "plug";
    words = trimLower(it.plug->version);
  } else {
    tag = it.code;
    const fxInfo& f = fxInfoOf(it.code);
    text = f.desc;
    glyph = it.code;
    for (auto& [k, h] : fxCats())
      if (k == f.cat) words = h;
    if (!f.tags.empty()) words += "  " + f.tags;
    // A device without a category shows no words at all, not even its tags.
    if (f.cat.empty()) words.clear();
  }
  double tagW = tag.empty() ? 0 : ui::textW(tag, bigMonoF);
  c.domText(shorten(name(it), titleF, w - tagW - 16), titleF, ui::pal[6], "left", 232, 14, w, 30);
  if (!tag.empty()) c.domText(tag, bigMonoF, ui::pal[5], "right", 232, 14, w, 30);
  // Leaves room for the text and buttons: a height of 400 gives the full 120, while 200 gives the
  // minimum of 48.
  double g = std::max(48.0, std::min(120.0, H - 172));
  c.box(ui::pal[10], ui::pal[4], 232, 56, w, g, 2);
  if (hasGlyph(glyph)) fxGlyphDraw(c, glyph, ui::pal[6], 232 + 0.2 * w, 56 + 0.15 * g, 0.6 * w, 0.7 * g, 1.5);
  double y = 56 + g + 12;
  bool stopped = false;
  for (auto& line : wrap(text, descF, w)) {
    // Lines stop short of the buttons. At H = 280 the text starts at 176 with a limit of 206, so
    // two lines fit; a third is dropped and the words below with it.
    if (y > H - 74) {
      stopped = true;
      break;
    }
    c.domText(line, descF, ui::pal[6], "left", 232, y, w, 18);
    y += 18;
  }
  if (!words.empty() && !stopped && y <= H - 74)
    c.domText(shorten(words, smallF, w), smallF, ui::pal[9], "left", 232, y + 4, w, 15.4);
  for (size_t b = 0; b < btns.size(); b++) {
    double bx = b == 0 ? 232 : 392;
    c.up(ui::pal[hotBtn == int(b) ? 6 : 4], bx, H - 44, 152, 28, 2);
    c.domText(btns[b], uiF, ui::pal[6], "center", bx, H - 44, 152, 28);
  }
}

bool fxPickKey(ui::Ev& e) {
  fxPicker& p = fxPick;
  if (!p.open || e.Meta || e.Ctrl) return false;
  // While open, the picker consumes every key that comes without Meta or Ctrl, even one with no
  // action here, so it doesn't reach handlers further on.
  e.Prevent();
  e.StopNow();
  const std::string& k = e.Key;
  if (k == "Enter")
    p.pick(p.cur, e.Shift);
  else if (k == "Escape")
    p.close();
  else if (k == "ArrowUp")
    p.step(-1);
  else if (k == "ArrowDown")
    p.step(1);
  else if (k == "PageUp")
    for (int i = 0; i < 8; i++) p.step(-1);
  else if (k == "PageDown")
    for (int i = 0; i < 8; i++) p.step(1);
  else if (k.size() == 1 && std::isalpha(uint8_t(k[0])))
    p.jump(char(std::tolower(uint8_t(k[0]))));
  return true;
}

void fxPickDown(ui::Ev& e) {
  fxPicker& p = fxPick;
  if (!p.open) return;
  ui::El* t = e.Target.get();
  // A press on the opener is left alone because its click calls show(), which does the closing;
  // closing here first would make that click open the picker again.
  if (p.el->Contains(t) || (p.opener && p.opener->Contains(t))) return;
  p.close();
}

}  // namespace devices
