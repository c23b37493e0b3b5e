// The export dialog's element tree.
#include "export/dialog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/json.h"
#include "base/platform.h"
#include "export/export.h"
#include "export/internal.h"
#include "media/export.h"
#include "song/project.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/fit.h"
#include "ui/gfx.h"
#include "ui/kit.h"

namespace exporter {

// dlgDirty asks for a new element tree: openExport and each guarded chip set it, and exRender
// clears it once the tree is built.
bool dlgOpen = false, dlgDirty = false;

namespace {
// The file list's scroll offset, kept over the dialog's rebuilds while it is open.
double listSY = 0;
}  // namespace

const ui::Font numF{true, 11, 0.02, false};

namespace {

const ui::Font uiF{false, 11, 0.02, false};
const ui::Font chipF{false, 11, 0.02, false};
// A text centred beside a chip sits (28 - 15.4) / 2 = 6.3 down, the offset the stepper writes out.
constexpr double RowH = 28, TextH = 15.4;

// The colour is kept as a palette index and looked up at each paint, so a palette change needs no
// rebuild. Paint casts Data back to dlgText, so code that replaces Data must keep that type.
ui::ElP text(const std::string& s, bool mono, int slot, const std::string& align, double x, double y, double w,
             double h) {
  auto e = ui::newEl("mtext");
  e->None = true;
  e->R = {x, y, w, h};
  e->Data = dlgText{s, mono, slot, align};
  e->Paint = [](ui::Ctx& c, ui::El& el) {
    auto& t = std::any_cast<dlgText&>(el.Data);
    c.domText(t.text, t.mono ? numF : uiF, ui::pal[size_t(t.slot)], t.align, 0, 0, el.R.W, el.R.H);
  };
  return e;
}

// Every chip click goes through here: inert while exporting, else the change empties the result.
std::function<void()> guarded(std::function<void()> fn) {
  // Exporting is tested when the click comes, not when the chip is built. The choice is applied
  // first and the rebuild comes last, so the new tree shows the new choice with the old results
  // already gone.
  return [fn = std::move(fn)] {
    if (media::exporting) return;
    fn();
    ex.files.clear();
    ex.status.clear();
    dlgDirty = true;
    if (hooks.rebuild) hooks.rebuild();
  };
}

// The on state is fixed when the chip is built; a click doesn't flip it, the rebuild that follows
// makes a new chip. The width leaves 11 pixels on either side of the label.
ui::ElP chip(const std::string& label, bool on, std::function<void()> click) {
  auto e = ui::newEl("chip");
  e->Cursor = "pointer";
  e->Tab = true;
  e->Button = true;
  e->R = {0, 0, ui::textW(label, chipF) + 22, RowH};
  e->Data = dlgChip{label, on, click};
  e->Listen("click", [click](ui::Ev&) {
    if (click) click();
  });
  e->Paint = [](ui::Ctx& c, ui::El& el) {
    auto& d = std::any_cast<dlgChip&>(el.Data);
    c.box(d.on ? ui::pal[3] : "", ui::pal[d.on ? 3 : 4], 0, 0, el.R.W, el.R.H, 4);
    c.domText(d.label, chipF, ui::pal[d.on ? 7 : 6], "center", 0, 0, el.R.W, el.R.H);
  };
  return e;
}

// The 14 centres the 28-pixel button in the 56-pixel footer; the caller sets X once the width is
// known. The disabled state is captured here, so it changes only with a rebuild.
ui::ElP button(const std::string& label, bool primary, bool disabled, std::function<void()> click) {
  auto e = ui::newEl("mbtn");
  e->Cursor = disabled ? "default" : "pointer";
  e->Button = !disabled;
  e->Tab = !disabled;
  e->R = {0, 14, ui::textW(label, chipF) + 32, RowH};
  e->Data = dlgBtn{label, primary, disabled, click};
  e->Listen("click", [click, disabled](ui::Ev&) {
    if (!disabled && click) click();
  });
  e->Paint = [](ui::Ctx& c, ui::El& el) {
    auto& b = std::any_cast<dlgBtn&>(el.Data);
    const std::string& fill = b.primary && !b.disabled ? ui::pal[3] : "";
    c.box(fill, ui::pal[b.disabled ? 4 : 5], 0, 0, el.R.W, el.R.H, 4);
    c.domText(b.label, chipF, ui::pal[b.disabled ? 9 : b.primary ? 7 : 6], "center", 0, 0, el.R.W, el.R.H);
  };
  return e;
}

struct item {
  ui::ElP el;
  // Extra space before the item, on top of the gap; dropped when the item begins a line.
  double margin = 0;
};

// Places items left to right from (x, y), wrapping past x + w; returns the height used.
double flow(ui::El& parent, const std::vector<item>& items, double x, double y, double w, double gap, double rowH) {
  // Items need their size before they get here, since widths decide the wrapping. The first item
  // is never wrapped, even if it is wider than the line, and half a pixel of slack absorbs
  // rounding in the measured widths.
  double cx = x, top = y;
  bool first = true;
  for (auto& it : items) {
    double iw = it.el->R.W, ih = it.el->R.H;
    double lead = first ? 0 : it.margin;
    if (!first && cx + lead + iw > x + w + 0.5) {
      cx = x;
      top += rowH + gap;
      lead = 0;
    }
    cx += lead;
    it.el->R.X = cx;
    it.el->R.Y = top + (rowH - ih) / 2;
    parent.Add(it.el);
    cx += iw + gap;
    first = false;
  }
  // Three lines of 28 with a gap of 4 give 28 + 64 = 92. An empty list still takes one line's
  // height.
  return rowH + top - y;
}

bool picked(song::Track& t) {
  // No map at all means that every track is picked. Once there is a map, a track missing from it
  // counts as not picked.
  if (!ex.chans) return true;
  auto it = ex.chans->find(song::ensureId(t));
  return it != ex.chans->end() && it->second;
}

void togglePick(song::Track& t) {
  // The first toggle writes out the implied "all", so that it drops just the clicked track. With
  // three tracks, clicking the second leaves the first and third.
  if (!ex.chans) {
    ex.chans.emplace();
    for (auto& x : song::tracks) (*ex.chans)[song::ensureId(*x)] = true;
  }
  int64_t id = song::ensureId(t);
  auto it = ex.chans->find(id);
  // Unpicking erases the entry. When the last one goes, the map stays set but empty, which means
  // no tracks, unlike the unset map.
  if (it != ex.chans->end() && it->second)
    ex.chans->erase(it);
  else
    (*ex.chans)[id] = true;
}

// The custom range's stepper row: "-" lower "+" to "-" higher "+".
ui::ElP stepper() {
  auto row = ui::newEl("step");
  const int lo = std::min(ex.from, ex.to), hi = std::max(ex.from, ex.to);
  // Bars are stored from 0 and shown from 1, so the limits are 0 and Bars - 1. The pointer goes to
  // a field of the shared ex, which outlives the chips.
  auto bump = [](int* end, int d) { return guarded([end, d] { *end = std::clamp(*end + d, 0, song::Bars - 1); }); };
  std::vector<ui::ElP> parts = {chip("-", false, bump(&ex.from, -1)),
                                text(std::to_string(lo + 1), true, 6, "center", 0, 6.3, ui::textW(std::to_string(lo + 1), numF) + 4, TextH),
                                chip("+", false, bump(&ex.from, 1)),
                                text("to", false, 5, "center", 0, 6.3, ui::textW("to", uiF) + 4, TextH),
                                chip("-", false, bump(&ex.to, -1)),
                                text(std::to_string(hi + 1), true, 6, "center", 0, 6.3, ui::textW(std::to_string(hi + 1), numF) + 4, TextH),
                                chip("+", false, bump(&ex.to, 1))};
  double x = 0;
  for (auto& p : parts) {
    p->R.X = x;
    if (p->Class == "chip") p->R.Y = 0;
    x += p->R.W + 6;
    row->Add(p);
  }
  // Takes off the gap added after the last part, so flow measures the width that is really used.
  row->R = {0, 0, x - 6, RowH};
  return row;
}

std::string fmt1(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

}  // namespace

// Only an estimate, shown until real file sizes exist. Ten seconds at 48000 and 24 bits are 2 *
// 48000 * 10 * 3 = 2880000 bytes, shown as 2.7 mb; flac counts 0.55 of that. For ogg neither bits
// nor rate matters, just 16000 bytes a second.
double estimateBytes(const std::string& fmt, int bits, double rate, double secs) {
  if (fmt == "ogg") return 16000 * secs;
  double b = 2 * rate * secs * double(bits / 8);
  return fmt == "flac" ? b * 0.55 : b;
}

std::string mbText(double bytes) { return fmt1(bytes / 1048576) + " mb"; }

namespace {
// Where the files go, as the export will find it (`runExport` asks the same way), learned when the
// dialog opens.
std::string folderSeen;
}  // namespace

std::string folderText(const std::string& dir) {
  if (dir.empty()) return "";
  // getenv returns null for an unset variable, and a std::string must not be built from null.
  const char* h = std::getenv("HOME");
  const std::string home = h ? h : "";
  // The home folder has to end at a path separator or at the end of the path: with home "/home/u",
  // "/home/u/music" becomes "~/music" while "/home/u2" stays whole. An empty home or "/" shortens
  // nothing.
  if (!home.empty() && home != "/" && dir.compare(0, home.size(), home) == 0 &&
      (dir.size() == home.size() || dir[home.size()] == '/'))
    return "~" + dir.substr(home.size());
  return dir;
}

void openExport() {
  // Opening again while open changes nothing, so results on show and the chosen bars survive.
  if (dlgOpen) return;
  folderSeen = targetDir();
  if (folderSeen.empty()) folderSeen = base::downloadsDir();
  // The loop ends may be stored in either order. They only seed the custom range; source, format,
  // depth, tail and picked channels stay as they were last left.
  ex.from = std::min(song::loopA, song::loopB);
  ex.to = std::max(song::loopA, song::loopB);
  ex.files.clear();
  ex.status.clear();
  ex.progress = 0;
  dlgOpen = true;
  dlgDirty = true;
  listSY = 0;
}

bool closeExport() {
  // Refuses while an export runs; the caller has to heed the false and keep the dialog up.
  if (media::exporting) return false;
  dlgOpen = false;
  return true;
}

// Builds the whole tree anew from ex and the song. Labels, cursors and disabled states are fixed
// at this moment, while the progress bar and status read their values at each paint and can move
// on without a rebuild.
ui::ElP exRender(double winH, double rate) {
  auto [ra, rb] = exRange();
  const double secs = exSecs();
  auto targets = exTargets();
  auto root = ui::newEl("modal");

  // Title bar: the cross is inert while exporting.
  auto head = ui::newEl("mhead");
  head->R = {0, 0, dlgW, 48};
  head->Add(text("export audio", false, 6, "left", 24, 8, 400, 18));
  head->Add(text(song::projectName, false, 5, "left", 24, 26, 400, TextH));
  auto cross = ui::newEl("mclose");
  cross->R = {dlgW - 44, 10, 28, 28};
  cross->Cursor = media::exporting ? "" : "pointer";
  cross->Button = true;
  cross->Paint = [](ui::Ctx& c, ui::El& el) {
    c.domText("x", uiF, ui::pal[media::exporting ? 9 : 5], "center", 0, 0, el.R.W, el.R.H);
  };
  cross->Listen("click", [](ui::Ev&) { hooks.closeModal(); });
  head->Add(cross);
  root->Add(head);

  auto body = ui::newEl("mbody");
  body->Clip = body->Scroll = true;
  root->Add(body);

  // The divider's x. The right column starts 80 past it and is 256 wide, so it ends at dlgW - 26,
  // which is 24 short of the body's right edge.
  const double D = dlgW - 2 - 48 - 280 - 32;
  // The chips wrap 16 pixels short of the divider: a row of channel chips that ran up to 24
  // pixels past it put the last one over the line, towards the file list.
  const double chipX = 112, chipW = D - chipX - 16;
  double y = 32;
  auto row = [&](const std::string& label, const std::vector<item>& items) {
    // The chips are placed first, because the label is centred on the height they end up using:
    // two lines make 60, which puts the label 22.3 down. y is shared by all rows and moves on with
    // each.
    double h = flow(*body, items, chipX, y, chipW, 4, RowH);
    body->Add(text(label, false, 5, "left", 24, y + (h - TextH) / 2, 72, TextH));
    y += h + 16;
  };
  auto chips = [&](std::vector<std::pair<std::string, std::pair<bool, std::function<void()>>>> list) {
    std::vector<item> out;
    for (auto& [label, st] : list) out.push_back({chip(label, st.first, guarded(st.second)), 0});
    return out;
  };

  row("source", chips({{"mix", {ex.what == "mix", [] { ex.what = "mix"; }}},
                       {"stems", {ex.what == "stems", [] { ex.what = "stems"; }}},
                       {"mix + stems", {ex.what == "both", [] { ex.what = "both"; }}}}));
  if (ex.what != "mix") {
    std::vector<item> items;
    for (auto& t : song::tracks) {
      // A weak pointer, so the dialog doesn't keep a removed track alive; clicking its chip then
      // leaves the picks alone.
      std::weak_ptr<song::Track> w = t;
      items.push_back({chip(t->name, picked(*t), guarded([w] {
                              if (auto tp = w.lock()) togglePick(*tp);
                            })),
                       0});
    }
    row("channels", items);
  }
  {
    const int la = std::min(song::loopA, song::loopB), lb = std::max(song::loopA, song::loopB);
    auto items = chips({{"loop " + std::to_string(la + 1) + "-" + std::to_string(lb + 1),
                         {ex.range == "loop", [] { ex.range = "loop"; }}},
                        {"song 1-" + std::to_string(song::songEnd() + 1), {ex.range == "song", [] { ex.range = "song"; }}},
                        {"bars", {ex.range == "custom", [] { ex.range = "custom"; }}}});
    if (ex.range == "custom") items.push_back({stepper(), 12});
    row("range", items);
  }
  {
    static const std::pair<const char*, const char*> formats[] = {{"wav", "wav"}, {"aif", "aiff"}, {"flac", "flac"}, {"ogg", "ogg opus"}};
    std::vector<item> items;
    for (auto& [code, label] : formats) {
      std::string c = code;
      items.push_back({chip(label, ex.fmt == c, guarded([c] { ex.fmt = c; })), 0});
    }
    row("format", items);
  }
  {
    std::vector<item> items;
    // Bit depth is no choice for ogg. ex.bits is left alone, so going back to another format finds
    // the earlier depth.
    if (ex.fmt != "ogg") {
      items = chips({{"16 bit", {ex.bits == 16, [] { ex.bits = 16; }}}, {"24 bit", {ex.bits == 24, [] { ex.bits = 24; }}}});
    } else {
      std::string s = "set by the codec";
      items.push_back({text(s, false, 5, "left", 0, 0, ui::textW(s, uiF) + 2, TextH), 0});
    }
    std::string k = base::jsNum(rate / 1000) + " khz";
    items.push_back({text(k, false, 5, "left", 0, 0, ui::textW(k, uiF) + 2, TextH), 12});
    row("depth", items);
  }
  {
    auto items = chips({{"0 s", {ex.tail == 0, [] { ex.tail = 0; }}},
                        {"2 s", {ex.tail == 2, [] { ex.tail = 2; }}},
                        {"4 s", {ex.tail == 4, [] { ex.tail = 4; }}}});
    std::string s = "lets reverb and echo ring out";
    items.push_back({text(s, false, 5, "left", 0, 0, ui::textW(s, uiF) + 2, TextH), 12});
    row("tail", items);
  }
  // Takes off the gap after the last row and the 24-pixel top margin, leaving the height of the
  // left column's content.
  double E = y - 16 - 24;

  // The right column: what will be saved, or what was.
  const double R = D + 80;
  // The heading says where the files go once the folder is known; the list's width holds it, the
  // start of a long path cut off rather than its end.
  {
    std::string head = ex.files.empty() ? "will save" : "saved";
    if (!folderSeen.empty()) {
      std::string f = folderText(folderSeen);
      const std::string lead = head + " to ", dots = "\u2026";
      if (ui::textW(lead + f, uiF) > 256) {
        size_t i = 0;
        // Drops characters from the front until the line fits. The inner loop also skips UTF-8
        // continuation bytes, those of the form 10xxxxxx, so a two-byte letter goes as a whole and
        // the text stays valid.
        while (i < f.size() && ui::textW(lead + dots + f.substr(i), uiF) > 256)
          do i++;
          while (i < f.size() && (uint8_t(f[i]) & 0xC0) == 0x80);
        f = dots + f.substr(i);
      }
      head = lead + f;
    }
    body->Add(text(head, false, 5, "left", R, 24, 256, TextH));
  }
  auto list = ui::newEl("xfiles");
  list->Clip = list->Scroll = true;
  std::vector<std::pair<std::string, double>> rows;
  // After an export the list shows real names and sizes; before it, the names to come with
  // estimated sizes.
  if (!ex.files.empty())
    for (auto& f : ex.files) rows.push_back({f.name, double(f.size)});
  else
    for (auto& t : targets) rows.push_back({fileNameOf(t.name, ex.fmt), estimateBytes(ex.fmt, ex.bits, rate, secs)});
  double L = 0;
  if (rows.empty()) {
    list->Add(text("pick at least one channel", false, 5, "left", 0, 0, 256, TextH));
    L = TextH;
  }
  for (size_t k = 0; k < rows.size(); k++) {
    const double ry = 21.4 * double(k);
    // The size is measured first and the name gets what remains less a 12-pixel gap, clipped, so a
    // long name can't run under the size.
    std::string sz = mbText(rows[k].second);
    double sw = ui::textW(sz, numF);
    list->Add(text(sz, true, 5, "right", 256 - sw - 1, ry, sw + 1, TextH));
    auto name = text(rows[k].first, true, 6, "left", 0, ry, std::max(0.0, 256 - sw - 1 - 12), TextH);
    name->Class = "xname";
    name->Clip = true;
    list->Add(name);
    L = ry + TextH;
  }
  // R.H is what shows, at most 260, and CH is the full height; the difference is what can be
  // scrolled.
  list->R = {R, 51.4, 256, std::min(260.0, L)};
  list->CW = 256;
  list->CH = L;
  body->Add(list);
  // Twelve rows come to 11 * 21.4 + 15.4 = 250.8 and fit; thirteen make 272.2 and scroll.
  if (L > list->R.H) {
    // More files than the list shows: a bar beside it that stays (the overlay bars fade) says so
    // and where the list stands; the wheel scrolls it, and a rebuild (the progress, a choice)
    // keeps the offset.
    list->SetScroll(0, listSY);
    // The list holds its own listener, so a shared pointer captured there would keep the list
    // alive for good.
    std::weak_ptr<ui::El> wl = list;
    list->Listen("scroll", [wl](ui::Ev&) {
      if (auto l = wl.lock()) listSY = l->SY;
    });
    auto more = ui::newEl("xmore");
    more->None = true;
    more->R = {R + 256 + 6, list->R.Y, 4, list->R.H};
    more->Paint = [wl](ui::Ctx& c, ui::El& el) {
      auto l = wl.lock();
      if (!l || !(l->CH > 0)) return;
      // The thumb's share of the bar equals the visible share of the list, but never under 16
      // pixels. With 260 showing of 520 it is 130 high, and scrolled halfway it sits at 130 * 0.5
      // = 65. The MaxSY test avoids dividing by zero.
      const double h = el.R.H, th = std::max(16.0, h * h / l->CH);
      const double ty = l->MaxSY() > 0 ? (h - th) * l->SY / l->MaxSY() : 0;
      c.FillStyle = ui::pal[4];
      c.FillRect(1, 0, 2, h);
      c.FillStyle = ui::pal[5];
      c.FillRect(0, ty, 4, th);
    };
    body->Add(more);
  } else {
    // Forgets the offset once everything fits, so a list that grows long again starts at the top.
    listSY = 0;
  }
  // The right column may be the taller one. 66.8 is the 27.4 above the list, a 12-pixel gap and
  // the 27.4 of the summary. This has to come before the summary, divider and body, which all take
  // their place from E.
  E = std::max(E, std::min(260.0, L) + 66.8);
  char sum[160];
  std::snprintf(sum, sizeof sum, "bars %d-%d \xc2\xb7 %s s", ra + 1, rb + 1, fmt1(secs).c_str());
  // Under a 1-pixel rule in slot 4, on one line within the column. The export renders the graph
  // as fast as the machine goes, not in real time, and the line says so; a text that still does
  // not fit ends in "…" rather than at the column's edge.
  auto summary = ui::newEl("xsum");
  summary->None = true;
  summary->R = {R, 24 + E - 27.4, 256, 27.4};
  summary->Data = dlgText{ui::fitLine(std::string(sum) + " \xc2\xb7 offline render", numF, 256), true, 5, "left"};
  summary->Paint = [](ui::Ctx& c, ui::El& el) {
    c.FillStyle = ui::pal[4];
    c.FillRect(0, 0, el.R.W, 1);
    c.domText(std::any_cast<dlgText&>(el.Data).text, numF, ui::cLine(), "left", 0, 12, el.R.W, 15.4);
  };
  body->Add(summary);
  auto line = ui::newEl("xline");
  line->None = true;
  line->R = {D, 24, 1, E};
  line->Paint = [](ui::Ctx& c, ui::El& el) {
    c.FillStyle = ui::pal[4];
    c.FillRect(0, 0, 1, el.R.H);
  };
  body->Add(line);

  // The body takes its content's height up to 90% of the window less border, header and footer: a
  // window of 800 allows 720 - 106 = 614. CH keeps the full height, so the rest scrolls.
  const double bodyH = std::min(48 + E, winH * 0.9 - 2 - 48 - 56);
  body->R = {1, 49, dlgW - 2, bodyH};
  body->CW = dlgW - 2;
  body->CH = 48 + E;

  // Footer: progress, status, export and stop or cancel.
  auto foot = ui::newEl("mfoot");
  foot->R = {0, 49 + bodyH, dlgW, 56};
  auto bar = ui::newEl("xbar");
  bar->None = true;
  bar->R = {24, 27, 200, 2};
  bar->Paint = [](ui::Ctx& c, ui::El&) {
    c.FillStyle = ui::pal[4];
    c.FillRect(0, 0, 200, 2);
    c.FillStyle = ui::pal[3];
    // Rounded to whole percent like the status text, so the two agree: 0.506 shows as 51% and 102
    // pixels.
    c.FillRect(0, 0, std::floor(ex.progress * 100 + 0.5) / 100 * 200, 2);
  };
  foot->Add(bar);
  auto status = ui::newEl("xstatus");
  status->None = true;
  status->R = {232, 0, 300, 56};
  status->Paint = [](ui::Ctx& c, ui::El& el) {
    std::string s = ex.status;
    if (media::exporting) s += "  " + std::to_string(int(std::floor(ex.progress * 100 + 0.5))) + "%";
    c.domText(s, numF, ui::pal[5], "left", 0, 0, el.R.W, el.R.H);
  };
  foot->Add(status);
  // Disabled during an export and when no track is picked for stems, as there would be nothing to
  // write.
  auto go = button("export", true, media::exporting || targets.empty(), [] { runExport(); });
  go->R.X = dlgW - 18 - go->R.W;
  // The label is chosen at build time but the action at click time. Stopping only raises ex.cancel
  // and leaves the dialog open.
  auto stop = button(media::exporting ? "stop" : "cancel", false, false, [] {
    if (media::exporting)
      ex.cancel = true;
    else
      hooks.closeModal();
  });
  // Placed from the export button's left edge, so that button needs its final X first.
  stop->R.X = go->R.X - 8 - stop->R.W;
  foot->Add(go);
  foot->Add(stop);
  root->Add(foot);
  root->R = {0, 0, dlgW, 49 + bodyH + 56 + 1};
  dlgDirty = false;
  return root;
}

}  // namespace exporter
