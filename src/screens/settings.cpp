// The settings dialog, its pages and row helpers, the look of a settings record, the zoom steps
// and the application of the live settings.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/audio.h"
#include "base/settings.h"
#include "base/store.h"
#include "export/export.h"
#include "screens/screens.h"
#include "song/song.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/ui.h"

namespace screens {

// Builds the settings dialog and puts its choices into effect. Opening it clones the live record
// into a draft, which the row controls read and write; each pick marks the dialog dirty, and a
// render rebuilds all its elements from the draft. Saving clones the draft back into the live
// record, stores it and applies it, while cancelling only restores the look of the live record.
// Appearance picks are shown at once through the same look function that zoom stepping and the
// full apply use.
base::ObjP draftSET;
// Id of the page on show. It outlives the dialog, so opening settings without naming a page
// returns to the last one.
std::string setCat = "audio";
double fpsCap = 0;
// Must stay in ascending order with 1.0 at index 2: zoomStep moves by index and uses 2 both as its
// first guess and as its reset target.
const double zoomSteps[6] = {0.8, 0.9, 1.0, 1.1, 1.25, 1.5};

// The appearance page (appearance.cpp).
void appearanceRows(ui::El& page, double& y, double rowW);

namespace {

// Scroll offset per page id. It is kept for the whole run, so a page comes back where it was left
// even after the dialog was closed.
std::map<std::string, double> setScroll;
ui::ElP pageEl;
// Names the page that pageEl was built for. It can differ from setCat between a click in the list
// and the next render.
std::string pageId;

// Called on opening, on every page change and on a reset, so that a key capture does not run on
// after its page is gone.
void endCapture() {
  if (hooks.keyCaptureStop) hooks.keyCaptureStop();
}

// Registers the dialog once, with the render callback as the sign that it is done. On close the
// shared working copy is cleared only if it is still this draft, so one set by another dialog
// survives.
void ensureKind() {
  auto& k = modalKinds["settings"];
  if (!k.render) {
    k.render = settingsRender;
    k.outside = "save";
    k.afterClose = [] {
      if (base::workCopy == draftSET) base::workCopy = nullptr;
    };
  }
}

// Changes ASCII letters only; the bytes of accented or other UTF-8 letters pass through as they
// are.
std::string lower(std::string s) {
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  return s;
}

std::string numText(double v) { return base::jsNum(v); }

// The suffix goes into the label alone. The value stays a plain number, so it can be compared with
// the stored one.
std::vector<optT> nums(std::initializer_list<double> vals, const std::string& suffix) {
  std::vector<optT> o;
  for (double v : vals) o.push_back({base::Value(v), numText(v) + suffix});
  return o;
}

std::vector<optT> texts(std::initializer_list<std::pair<const char*, const char*>> vals) {
  std::vector<optT> o;
  for (auto& [v, l] : vals) o.push_back({base::Value(v), l});
  return o;
}

// Callers wrap this in a lambda instead of keeping the string, so the colour is looked up when
// asked for and follows a change of theme.
const std::string& lineCol() { return ui::pal[5]; }

// Choices of endpoints: "system default", each endpoint, and the stored one when it is gone.
std::vector<optT> endpoints(const std::string& key, const std::vector<std::pair<std::string, std::string>>& eps) {
  std::vector<optT> o{{base::Value("default"), "system default"}};
  std::string cur = draftSET ? draftSET->Str(key).first : "";
  // "default" is already the first entry, so it counts as found and gets no extra line.
  bool found = cur == "default";
  for (auto& [id, name] : eps) {
    o.push_back({base::Value(id), lower(name)});
    if (id == cur) found = true;
  }
  // Keeps a stored device selectable while it is unplugged. With endpoints A and B and a stored C,
  // the list is system default, a, b, not connected, and the last one shows as selected.
  if (!found) o.push_back({base::Value(cur), "not connected"});
  return o;
}

// Without an audio context 48000 stands in, so the buffer time below always has a rate to divide
// by.
double runningRate() { return song::ac ? song::ac->SampleRate : 48000; }

// Adds its rows top to bottom; y is passed by reference and each row moves it down, as in the
// other page builders.
void audioRows(ui::El& page, double& y, double rw) {
  auto row = [&](const std::string& label, const Control& c) { addRow(page, y, rw, label, c, 200); };
  row("sample rate",
      selCtl(page, "sampleRate",
             {{base::Value("system"), "system"}, {base::Value(44100.0), "44.1 khz"},
              {base::Value(48000.0), "48 khz"}, {base::Value(96000.0), "96 khz"}},
             [&page](std::vector<flowItem>& items) {
               // Compares the draft with the boot record, not with the live one, so the note stays
               // after a save for as long as the two rates differ.
               const base::Value* boot = base::bootSET ? base::bootSET->find("sampleRate") : nullptr;
               if (base::jsonEq(draftSET->find("sampleRate"), boot)) return;
               auto [el, w] = noteEl(page, "applies after reload", uiFont, [] { return ui::pal[3]; });
               items.push_back({el, w, 15.4, 8});
             }));
  std::vector<std::pair<std::string, std::string>> outs, ins;
  for (auto& d : audio::outDevs) outs.push_back({d.id, d.name});
  for (auto& d : audio::inDevs) ins.push_back({d.id, d.name});
  row("output", selCtl(page, "outDevice", endpoints("outDevice", outs)));
  // A non-empty text replaces the input drop-down with a fixed line, so no input device can be
  // picked here in that case.
  std::string asioIn = audio::asioInText();
  if (!asioIn.empty())
    row("input", textCtl(page, asioIn, uiFont, [] { return lineCol(); }));
  else
    row("input", selCtl(page, "inDevice", endpoints("inDevice", ins)));
  // With no extra modes there would be nothing to choose, so the row is left out. Otherwise
  // "shared" is put in front of the listed modes.
  std::vector<std::string> modes = audio::outModes();
  if (!modes.empty()) {
    std::vector<optT> o{{base::Value("shared"), audio::outModeLabel("shared")}};
    for (auto& m : modes) o.push_back({base::Value(m), audio::outModeLabel(m)});
    row("driver", selCtl(page, "driver", o));
  }
  row("buffer", selCtl(page, "buffer", nums({64, 128, 256, 512, 1024, 2048}, ""),
                       [&page](std::vector<flowItem>& items) {
                         char b[64];
                         // Buffer frames over the running rate: 512 / 48000 * 1000 shows "10.7
                         // ms". The size comes from the draft, so the note follows a pick before
                         // it is saved, but the rate is the one in use now.
                         std::snprintf(b, sizeof b, "%.1f ms", draftSET->Num("buffer").first / runningRate() * 1000);
                         auto [el, w] = noteEl(page, b, uiFont, [] { return lineCol(); });
                         items.push_back({el, w, 15.4, 8});
                       }));
  row("now running", textCtl(page, audio::outLine(), numFont, [] { return lineCol(); }));
  row("input running", textCtl(page, audio::inLine(), numFont, [] { return lineCol(); }));
  if (audio::outCur && !audio::outNow.note.empty())
    row("notice", textCtl(page, audio::outNow.note + ". using " + audio::outNow.driver, uiFont,
                          [] { return ui::pal[3]; }));
}

void midiRows(ui::El& page, double& y, double rw) {
  auto row = [&](const std::string& label, const Control& c) { addRow(page, y, rw, label, c, 200); };
  // Without the hook the port list is empty, which leaves "all devices" as the input choice and
  // "none" plus any stored port for the clock.
  std::vector<std::string> ports = hooks.midiPorts ? hooks.midiPorts() : std::vector<std::string>{};
  std::vector<optT> in{{base::Value("all"), "all devices"}};
  for (auto& p : ports) in.push_back({base::Value(p), lower(p)});
  row("input", selCtl(page, "midiIn", in));
  if (hooks.fbOpts) {
    std::vector<optT> fb;
    for (auto& [v, l] : hooks.fbOpts()) fb.push_back({v, l});
    row("feedback to", selCtl(page, "fbOut", fb));
  }
  row("velocity", selCtl(page, "velocity",
                         texts({{"soft", "soft"}, {"linear", "linear"}, {"hard", "hard"}, {"fixed", "fixed"}})));
  std::vector<optT> clk{{base::Value("none"), "none"}};
  std::string cur = draftSET->Str("clockIn").first;
  // Works like the endpoint list: "none" is already present, and a stored port that is not among
  // the current ones is added at the end so the selection is not lost.
  bool found = cur == "none";
  for (auto& p : ports) {
    clk.push_back({base::Value(p), lower(p)});
    if (p == cur) found = true;
  }
  if (!found) clk.push_back({base::Value(cur), lower(cur) + " (not connected)"});
  row("clock in", selCtl(page, "clockIn", clk));
  if (hooks.clockOutDrop)
    row("clock out", [&page](double x, double yy, double w) {
      // The hook may return null; the row then keeps its height of 28 with no control in it.
      ui::ElP el = hooks.clockOutDrop(page);
      if (!el) return 28.0;
      page.Add(el);
      return flow({{el, std::min(el->R.W, w), 28, 0}}, x, yy, w, 4, 28);
    });
  if (hooks.clockOffsetLabel) {
    std::vector<optT> off;
    for (double v : {-50, -40, -30, -20, -15, -10, -5, 0, 5, 10, 15, 20, 30, 40, 50, 75, 100})
      off.push_back({base::Value(v), hooks.clockOffsetLabel(v)});
    row("clock offset", selCtl(page, "clockOffset", off));
  }
  if (hooks.surfRows) hooks.surfRows(page, y, rw);
}

// Numerator and denominator pairs. The drop-down works with indexes into this table, so labels and
// picks both depend on its order.
const std::vector<std::pair<double, double>> sigs = {{4, 4}, {3, 4}, {6, 8}, {5, 4}, {7, 8}};

void projectRows(ui::El& page, double& y, double rw) {
  auto row = [&](const std::string& label, const Control& c) { addRow(page, y, rw, label, c, 200); };
  row("tempo", selCtl(page, "tempo", nums({90, 120, 128, 140, 174}, " bpm")));
  row("time signature", [&page](double x, double yy, double w) {
    std::vector<std::string> labels;
    int cur = -1;
    // A signature spans two keys, so selCtl, which handles one, cannot be used. A draft of 6 and 8
    // selects index 2; a pair that is not in the table leaves -1 and an empty box.
    double n = draftSET->Num("num").first, d = draftSET->Num("den").first;
    for (size_t i = 0; i < sigs.size(); i++) {
      labels.push_back(numText(sigs[i].first) + " / " + numText(sigs[i].second));
      if (sigs[i].first == n && sigs[i].second == d) cur = int(i);
    }
    ui::ElP dd = dropEl(labels, cur, [](int i) {
      if (i < 0 || size_t(i) >= sigs.size()) return;
      draftSET->Set("num", sigs[size_t(i)].first);
      draftSET->Set("den", sigs[size_t(i)].second);
      modalDirty = true;
    });
    page.Add(dd);
    return flow({{dd, std::min(dd->R.W, w), 28, 0}}, x, yy, w, 4, 28);
  });
  row("clip length", selCtl(page, "clipBars",
                            {{base::Value(1.0), "1 bar"}, {base::Value(2.0), "2 bars"},
                             {base::Value(4.0), "4 bars"}, {base::Value(8.0), "8 bars"}}));
  row("clip tuning", selCtl(page, "clipEdo", nums({12, 17, 19, 22, 24, 31, 41, 53}, " edo")));
}

void interfaceRows(ui::El& page, double& y, double rw) {
  auto row = [&](const std::string& label, const Control& c) { addRow(page, y, rw, label, c, 200); };
  row("clip editor opens in",
      selCtl(page, "clipView", texts({{"roll", "piano roll"}, {"steps", "steps"}, {"tracker", "tracker"}})));
  row("count in before recording", selCtl(page, "countIn",
                                          {{base::Value(0.0), "off"}, {base::Value(1.0), "1 bar"},
                                           {base::Value(2.0), "2 bars"}}));
  row("scroll snapping",
      selCtl(page, "scrollSnap", {{base::Value(true), "snap to cells"}, {base::Value(false), "free"}}));
  row("scrollbars",
      selCtl(page, "fade", {{base::Value(true), "fade out"}, {base::Value(false), "always show"}}));
  row("tutorial", [&page](double x, double yy, double) {
    chipT* ch = mChip(page.self(), "start the tour", chipFont, false, [] {
      // Saving comes first because it closes the dialog on all its paths, so the tour starts with
      // the edits kept and no settings dialog in the way.
      settingsSave();
      tourStart();
    });
    ch->el->R.X = x;
    ch->el->R.Y = yy;
    return 28.0;
  });
}

void exportRows(ui::El& page, double& y, double rw) {
  auto row = [&](const std::string& label, const Control& c) { addRow(page, y, rw, label, c, 200); };
  row("source", selCtl(page, "exWhat", texts({{"mix", "mix"}, {"stems", "stems"}, {"both", "mix + stems"}})));
  row("format", selCtl(page, "exFmt",
                       texts({{"wav", "wav"}, {"aif", "aiff"}, {"flac", "flac"}, {"ogg", "ogg opus"}})));
  row("depth", selCtl(page, "exBits", {{base::Value(16.0), "16 bit"}, {base::Value(24.0), "24 bit"}}));
  row("tail", selCtl(page, "exTail", nums({0, 2, 4}, " s")));
}

// Resets just the keys that setCats lists for the current page, and only in the draft, so
// cancelling still undoes it. A key without a default gets an empty value.
void pageReset() {
  base::ObjP fresh = base::defaults();
  for (const catT& c : setCats()) {
    if (c.id != setCat) continue;
    for (const std::string& k : c.keys) {
      const base::Value* v = fresh->find(k);
      draftSET->Set(k, v ? base::cloneJSON(*v) : base::Value());
    }
  }
  if (setCat == "appearance") look(*draftSET);
  endCapture();
  modalDirty = true;
}

}  // namespace

// The order here is the order of the list on the left. The keys of an entry are what the defaults
// button resets, so a new setting has to be added to its page here to be covered. The table is
// built once, so references into it stay valid.
const std::vector<catT>& setCats() {
  static const std::vector<catT> t = {
      {"audio", "audio device", {"sampleRate", "outDevice", "driver", "buffer", "inDevice"}},
      {"midi", "midi", {"midiIn", "fbOut", "velocity", "clockIn", "clockOut", "clockOffset"}},
      {"project", "new projects", {"tempo", "num", "den", "clipBars", "clipEdo"}},
      {"appearance", "appearance", {"skin", "theme", "contrast", "zoom", "fps"}},
      {"interface", "interface", {"clipView", "countIn", "scrollSnap", "fade"}},
      {"export", "export defaults", {"exWhat", "exFmt", "exBits", "exTail"}},
      {"plugins", "plugins", {"plugDirs"}},
      {"browser", "browser", {"browseHide", "sampleDirs", "autoPreview", "previewLvl"}},
      {"keys", "keybindings", {"keys"}},
  };
  return t;
}

// The draft and the page id must be in place before the modal opens, since rendering reads both.
// An empty category keeps the previous page, and with no live record the draft starts empty.
void openSettings(const std::string& cat) {
  ensureKind();
  draftSET = base::settings ? base::cloneObj(base::settings) : base::newObj();
  base::workCopy = draftSET;
  if (!cat.empty()) setCat = cat;
  endCapture();
  if (hooks.rescan) hooks.rescan();
  openModal("settings");
}

// Places one row at y and moves y past it. A control of height 28 at y 24 is drawn at 36, its rule
// at 76, and y becomes 77: 12 above, 12 below and 1 for the rule.
void addRow(ui::El& page, double& y, double rowW, const std::string& label, const Control& control,
            double labelW) {
  ui::ElP p = page.self();
  // The control runs first because its returned height centres the label and places the rule. Its
  // width makes it end at 32 + rowW, level with the rule.
  double h = control(48 + labelW, y + 12, rowW - labelW - 16);
  mText(p, label, uiFont, [] { return ui::pal[6]; }, "left", 32, y + 12 + (h - 15.4) / 2, labelW, 15.4);
  auto rule = ui::newEl("rule");
  rule->None = true;
  rule->R = {32, y + h + 24, rowW, 1};
  rule->Paint = [](ui::Ctx& c, ui::El& e) {
    c.FillStyle = ui::pal[10];
    c.FillRect(0, 0, e.R.W, e.R.H);
  };
  page.Add(rule);
  y += h + 25;
}

// Returns the measured width with the element because a flow item needs both; the position 0, 0 is
// only a start value.
std::pair<ui::ElP, double> noteEl(ui::El& page, const std::string& text, const ui::Font& f,
                                  std::function<std::string()> col) {
  double w = ui::textW(text, f);
  return {mText(page.self(), text, f, std::move(col), "left", 0, 0, w, 15.4), w};
}

// Builds a closed drop-down; the list itself is opened through the menu hook, and without that
// hook a click does nothing.
ui::ElP dropEl(const std::vector<std::string>& labels, int cur, std::function<void(int)> pick) {
  auto e = ui::newEl("drop");
  e->Cursor = "pointer";
  e->Tab = e->Button = true;
  double widest = 0;
  for (auto& l : labels) widest = std::max(widest, ui::textW(l, chipFont));
  // Measured over all labels, so the box keeps its width whichever is chosen. The 42 leaves room
  // for the left inset and the arrow: a widest label of 150 gives 192, one of 100 gives the
  // minimum of 160.
  e->R.W = std::max(160.0, widest + 42);
  e->R.H = 28;
  // Copied when the element is built, so a pick shows only after a new render, which is why the
  // pick handlers set modalDirty. An index out of range gives an empty box.
  std::string label = cur >= 0 && size_t(cur) < labels.size() ? labels[size_t(cur)] : "";
  e->Paint = [label](ui::Ctx& c, ui::El& el) {
    double w = el.R.W, h = el.R.H;
    c.up(el.Hot ? ui::pal[5] : ui::pal[4], 0, 0, w, h, 2);
    if (!label.empty()) c.domText(label, chipFont, ui::pal[6], "left", 11, 0, w - 42, h);
    ui::rgba k = ui::parseColor(ui::pal[5]);
    c.fillPoly({{w - 20, h / 2 - 2}, {w - 12, h / 2 - 2}, {w - 16, h / 2 + 3}}, k.r, k.g, k.b, k.a);
  };
  // A raw pointer, because a listener holding the shared one would keep its own element alive.
  ui::El* self = e.get();
  e->Listen("click", [labels, cur, pick, self](ui::Ev&) {
    if (!hooks.openMenu) return;
    double z = ui::uiKit.zoom > 0 ? ui::uiKit.zoom : 1;
    // Opens the menu under the box: the height is scaled by ak and the gap of 4 by the zoom, so at
    // zoom 1.25 the gap is 5.
    hooks.openMenu(labels, cur, self->ax, self->ay + self->R.H * self->ak + 4 * z, pick);
  });
  return e;
}

// Ties a drop-down to one key of the draft. The returned control keeps a reference to the page, so
// it must run while the page exists; addRow runs it at once.
Control selCtl(ui::El& page, const std::string& key, std::vector<optT> choices,
               std::function<void(std::vector<flowItem>&)> extra) {
  return [&page, key, choices = std::move(choices), extra](double x, double y, double w) {
    const base::Value* v = draftSET ? draftSET->find(key) : nullptr;
    int cur = -1;
    std::vector<std::string> labels;
    for (size_t i = 0; i < choices.size(); i++) {
      labels.push_back(choices[i].label);
      // Matches by value, not by label. If the stored value is none of the choices, cur stays -1
      // and the box is empty until something is picked.
      if (base::jsonEq(&choices[i].val, v)) cur = int(i);
    }
    ui::ElP dd = dropEl(labels, cur, [key, choices](int i) {
      // The pick arrives later, from the menu, so the draft and the index are checked again here.
      if (!draftSET || i < 0 || size_t(i) >= choices.size()) return;
      draftSET->Set(key, base::cloneJSON(choices[size_t(i)].val));
      // Previews the pick straight away, before any save; settingsCancel takes it back.
      if (setCat == "appearance") look(*draftSET);
      modalDirty = true;
    });
    page.Add(dd);
    std::vector<flowItem> items{{dd, std::min(dd->R.W, w), 28, 0}};
    if (extra) extra(items);
    return flow(items, x, y, w, 4, 28);
  };
}

// Returns the line height of 15.4, which makes the centring offset in addRow zero and puts label
// and text on one line.
Control textCtl(ui::El& page, const std::string& text, const ui::Font& f,
                std::function<std::string()> col) {
  return [&page, text, f, col](double x, double y, double w) {
    mText(page.self(), text, f, col, "left", x, y, w, 15.4);
    return 15.4;
  };
}

// Edits live only in the draft, so the look is all there is to undo. It is read again from the
// live record.
void settingsCancel() {
  if (base::settings) look(*base::settings);
  closeModal();
}

// Rebuilds the dialog from nothing on each call. What must survive, such as scroll offsets, page
// id and draft, is therefore kept outside the elements.
void settingsRender() {
  ensureKind();
  if (!draftSET) draftSET = base::settings ? base::cloneObj(base::settings) : base::newObj();
  double wi = 0, hi = 0;
  if (ui::hooks.winSize) ui::hooks.winSize(wi, hi);
  double z = ui::uiKit.zoom > 0 ? ui::uiKit.zoom : 1;
  // Takes 80% of the window in unzoomed units, rounded: a width of 1920 at zoom 1.25 gives 1228.8,
  // so 1229.
  double W = modalW = std::floor(0.8 * wi / z + 0.5);
  double H = modalH = std::floor(0.8 * hi / z + 0.5);
  // Has to happen before pageEl and pageId are replaced below, or the offset would be lost or
  // filed under the new page.
  if (pageEl) setScroll[pageId] = pageEl->SY;
  modalEl->SetKids({});

  std::string label;
  for (auto& c : setCats())
    if (c.id == setCat) label = c.label;
  mHead(
      [label](ui::El& bar, double x) {
        ui::ElP b = bar.self();
        auto crumb = ui::newEl("crumb");
        crumb->Cursor = "pointer";
        double w = ui::textW("settings", dlgTitleFont);
        crumb->R = {x, 0, w, 47};
        crumb->Paint = [](ui::Ctx& c, ui::El& e) {
          c.domText("settings", dlgTitleFont, e.Hot ? ui::pal[6] : ui::pal[5], "left", 0, 0, e.R.W, e.R.H);
        };
        crumb->Listen("click", [](ui::Ev&) {
          setCat = "audio";
          endCapture();
          modalDirty = true;
        });
        b->Add(crumb);
        x += w + 8;
        double sw = ui::textW("/", dlgTitleFont);
        mText(b, "/", dlgTitleFont, [] { return ui::pal[5]; }, "left", x, 0, sw, 47);
        x += sw + 8;
        double lw = ui::textW(label, dlgTitleFont);
        mText(b, label, dlgTitleFont, [] { return ui::pal[6]; }, "left", x, 0, lw, 47);
        return x + lw;
      },
      settingsCancel, false);

  double listW = 0.25 * (W - 2);
  auto list = ui::newEl("scats");
  // The 106 is 49 for the top and 57 for the foot, so list and page end where the foot begins.
  list->R = {1, 49, listW, H - 106};
  list->Clip = list->Scroll = true;
  // Rows are 40 apart and 36 high, starting at 16; the 28 leaves 16 below the last one. Nine rows
  // give 388.
  list->CH = 40 * double(setCats().size()) + 28;
  list->Paint = [](ui::Ctx& c, ui::El& e) {
    c.FillStyle = ui::pal[4];
    // Starts at the scroll offset so that the line keeps covering the visible part of a scrolled
    // list.
    c.FillRect(e.R.W - 1, e.SY, 1, e.R.H);
  };
  modalEl->Add(list);
  for (size_t i = 0; i < setCats().size(); i++) {
    const catT& cat = setCats()[i];
    auto it = ui::newEl("scat");
    it->Cursor = "pointer";
    it->R = {16, 16 + 40 * double(i), listW - 33, 36};
    std::string id = cat.id, lab = cat.label;
    it->Paint = [id, lab](ui::Ctx& c, ui::El& e) {
      bool cur = setCat == id;
      c.FillStyle = cur ? ui::pal[6] : ui::pal[4];
      c.FillRect(12, 16, 4, 4);
      c.domText(lab, dlgTitleFont, cur || e.Hot ? ui::pal[6] : ui::pal[5], "left", 28, 0, e.R.W - 40, e.R.H);
    };
    it->Listen("click", [id](ui::Ev&) {
      setCat = id;
      endCapture();
      modalDirty = true;
    });
    list->Add(it);
  }

  pageId = setCat;
  pageEl = ui::newEl(pageId);
  pageEl->R = {listW + 1, 49, 0.75 * (W - 2), H - 106};
  pageEl->Clip = pageEl->Scroll = true;
  modalEl->Add(pageEl);
  // The 64 is a margin of 32 on each side, matching the left edge that addRow uses.
  double y = 24, rw = pageEl->R.W - 64;
  ui::El& pg = *pageEl;
  if (setCat == "audio")
    audioRows(pg, y, rw);
  else if (setCat == "midi")
    midiRows(pg, y, rw);
  else if (setCat == "project")
    projectRows(pg, y, rw);
  else if (setCat == "appearance")
    appearanceRows(pg, y, rw);
  else if (setCat == "interface")
    interfaceRows(pg, y, rw);
  else if (setCat == "export")
    exportRows(pg, y, rw);
  else if (setCat == "plugins") {
    if (hooks.plugSettingsRows) hooks.plugSettingsRows(pg, y, rw);
  } else if (setCat == "browser") {
    if (hooks.browserSettings) hooks.browserSettings(pg, y, rw);
  } else if (hooks.keymapPage) {
    // Any id that names no page shows the key bindings.
    hooks.keymapPage(pg, y, rw);
  }
  pageEl->CW = pageEl->R.W;
  // Known only now, because the page builder has moved y past its last row.
  pageEl->CH = y + 24;
  double keep = setScroll.count(pageId) ? setScroll[pageId] : 0;
  // The page may be shorter than when its offset was kept. An offset of 300 with content 700 in a
  // view of 600 becomes 100, and content that fits gives 0.
  pageEl->SY = std::min(keep, std::max(0.0, pageEl->CH - pageEl->R.H));

  ui::ElP foot = mFoot(H - 57);
  ui::ElP def = mBtn(foot, "defaults", false, false, pageReset, 24, 12);
  def->Title = "reset this page to its defaults";
  // Buttons are placed from the right edge, each as wide as its text plus 34. At W 1000 a text of
  // 30 puts save at 918, with cancel 8 to its left.
  double saveX = W - 18 - (34 + ui::textW("save", uiFont));
  mBtn(foot, "save", true, false, settingsSave, saveX, 12);
  mBtn(foot, "cancel", false, false, settingsCancel, saveX - 8 - (ui::textW("cancel", uiFont) + 34), 12);
}

// Compares the two records as JSON text and only closes when they are equal, so an unchanged draft
// is neither stored nor applied.
void settingsSave() {
  if (!draftSET) {
    closeModal();
    return;
  }
  std::string a, b;
  base::writeJSON(a, base::Value(draftSET));
  if (base::settings) base::writeJSON(b, base::Value(base::settings));
  if (a == b) {
    closeModal();
    return;
  }
  // The live record is replaced before storing and applying, as those calls take no record. The
  // clone keeps later edits of the draft out of it.
  base::settings = base::cloneObj(draftSET);
  base::storeSettings();
  base::applySettings();
  if (hooks.applied) hooks.applied();
  closeModal();
}

// Works on whichever record it is given, so it serves drafts as well as live settings, and writes
// nothing back to it.
void look(const base::Obj& s) {
  std::string theme = s.Str("theme").first;
  double contrast = s.Num("contrast").first;
  ui::uiKit.skin = ui::skinOf(s.Str("skin").first);
  ui::uiKit.theme(theme, contrast);
  fpsCap = base::fpsOf(s);
  double zoom = base::zoomOf(s);
  // Layout is redone only when the zoom really changes, and after the new value is set.
  if (zoom != ui::uiKit.zoom) {
    ui::uiKit.zoom = zoom;
    if (hooks.relayout) hooks.relayout();
  }
}

// Finds the step nearest to the stored zoom and moves from there, so a value between steps works:
// 1.07 is nearest to 1.1, and one step up gives 1.25. A step of 0 returns to 1.0.
void zoomStep(int step) {
  if (!base::settings) return;
  double cur = base::settings->Num("zoom").first;
  int near = 2;
  for (int i = 0; i < 6; i++)
    if (std::abs(zoomSteps[i] - cur) < std::abs(zoomSteps[near] - cur)) near = i;
  int target = step == 0 ? 2 : std::clamp(near + step, 0, 5);
  // At either end the clamp gives the current step again, and nothing is written.
  if (zoomSteps[target] == cur) return;
  base::setWrite("zoom", base::Value(zoomSteps[target]));
  look(*base::settings);
}

// Needs base::settings to be set, as it is dereferenced here. The sync runs before the mirror is
// read.
void applyAll() {
  static std::string lastView;
  base::syncSET();
  if (hooks.browserMark) hooks.browserMark();
  const base::Obj& s = *base::settings;
  // Only an explicit false stops a preview; a missing or non-boolean value leaves it playing.
  if (const base::Value* ap = s.find("autoPreview"); ap && ap->boolean() && !*ap->boolean())
    if (hooks.previewStop) hooks.previewStop();
  // Remembers the last view applied, so that saving some other setting does not switch the clip
  // editor back from a view chosen since.
  if (base::mirror.clipView != lastView) {
    lastView = base::mirror.clipView;
    if (!lastView.empty() && hooks.setClipView) hooks.setClipView(lastView);
  }
  look(s);
  exporter::exApplySettings(s);
  audio::outApply();
  if (hooks.browserApply) hooks.browserApply();
  audio::inApply();
}

}  // namespace screens
