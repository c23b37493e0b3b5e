// The modal layer and the dialog kit.
#include <algorithm>
#include <cmath>

#include "screens/screens.h"
#include "ui/gfx.h"
#include "ui/glyphs.h"
#include "ui/input.h"
#include "ui/kit.h"
#include "ui/ui.h"

namespace screens {

// Keeps one dialog layer, a scrim with a panel inside it, and builds the parts that dialogs are
// made of. Opening only records a kind and sets a mark; placeModal later sees the mark and has
// renderModal run that kind's renderer, which fills the panel through the m... builders. Closing
// runs the kind's handlers around emptying the panel. All of it shares modalSt, and an empty
// modalKind means that no dialog is open.
modalStateT modalSt;
const ui::Font dlgTitleFont{false, 14, 0, false};
const ui::Font uiFont{false, 11, 0.02, false};
const ui::Font chipFont{false, 11, 0, false};
const ui::Font numFont{true, 11, 0.02, false};

namespace {

const ui::Font& uiF = uiFont;
const ui::Font& titleF = dlgTitleFont;
const ui::Font crossF{false, 18, 0, false};

double zoomK() { return ui::uiKit.zoom > 0 ? ui::uiKit.zoom : 1; }

// The window size in interface pixels: 1200 wide at zoom 1.5 gives 800. Without the hook both
// sizes are 0.
void winSize(double& w, double& h) {
  w = 0;
  h = 0;
  if (ui::hooks.winSize) ui::hooks.winSize(w, h);
  double z = zoomK();
  w /= z;
  h /= z;
}

}  // namespace

void initModal() {
  modalKind.clear();
  modalDirty = modalStale = false;
  modalBack = ui::newEl("mback");
  modalBack->Hidden = true;
  modalEl = ui::newEl("modal");
  modalEl->Clip = true;
  modalBack->Add(modalEl);
  // The listeners capture a raw pointer: a shared one, stored in the element's own listener, would
  // keep the scrim alive for good.
  ui::El* back = modalBack.get();
  modalBack->Paint = [](ui::Ctx& c, ui::El& e) {
    c.flush();
    ui::rgba col = ui::parseColor(ui::pal[15]);
    if (modalKind == "setup") col.a = 0.86f;
    c.FillStyle = "rgba(" + std::to_string(int(std::lround(col.r * 255))) + ", " +
                  std::to_string(int(std::lround(col.g * 255))) + ", " +
                  std::to_string(int(std::lround(col.b * 255))) + ", " + std::to_string(col.a) +
                  ")";
    c.FillRect(0, 0, e.R.W, e.R.H);
  };
  modalEl->Paint = [](ui::Ctx& c, ui::El& e) {
    c.shade(0, 0, e.R.W, e.R.H);
    c.plate("bar", 0, 0, e.R.W, e.R.H, 8);
  };
  modalBack->Listen("pointerdown", [back](ui::Ev& e) {
    // Presses on the panel or its contents have another target and must not close the dialog.
    if (e.Target.get() != back) return;
    auto it = modalKinds.find(modalKind);
    std::string rule = it == modalKinds.end() ? "close" : it->second.outside;
    if (rule == "ignore") return;
    if (rule == "save")
      settingsSave();
    else
      closeModal();
  });
  modalBack->Listen("wheel", [back](ui::Ev& e) {
    if (e.Target.get() == back) e.Prevent();
  });
  ui::ui.top->Add(modalBack);
  // Tab and Enter keep to the open dialog.
  ui::hooks.modalRoot = modalRoot;
}

ui::El* modalRoot() { return modalKind.empty() || !modalBack ? nullptr : modalBack.get(); }

void openModal(const std::string& kind) {
  // Must come before the kind is set, because initModal clears modalKind.
  if (!modalBack) initModal();
  modalKind = kind;
  modalBack->Hidden = false;
  modalDirty = true;
  // Mended: the element under a resting pointer stays the hovered one until the pointer moves,
  // and its tooltip (a device's, say) stood over the dialog just opened, covering its buttons.
  ui::ui.hideTip();
}

void closeModal() {
  if (modalKind.empty()) return;
  if (modalKind == "export" && hooks.exporting && hooks.exporting()) return;
  auto it = modalKinds.find(modalKind);
  // A copy, so the handlers stay valid even if one of them changes modalKinds.
  modalKindT k = it == modalKinds.end() ? modalKindT{} : it->second;
  if (k.beforeClose) k.beforeClose();
  if (modalBack) modalBack->Hidden = true;
  // Focus is dropped while the panel still has its children; once they are removed, Contains could
  // no longer find the focused element.
  if (ui::ui.focus && modalEl && (ui::ui.focus == modalEl || modalEl->Contains(ui::ui.focus.get())))
    ui::ui.setFocus(nullptr);
  if (modalEl) modalEl->SetKids({});
  // Cleared between the two handlers: beforeClose still sees the kind that is closing, while
  // afterClose finds no dialog open and may open the next one.
  modalKind.clear();
  if (k.afterClose) k.afterClose();
}


void closeByUser() {
  modalByUser = true;
  closeModal();
  modalByUser = false;
}

void renderModal() {
  if (!modalBack) return;
  auto it = modalKinds.find(modalKind);
  // Runs first because it sets modalW and modalH, which the placement below reads. The panel is
  // not emptied here, so a renderer that adds elements has to clear the old ones itself.
  if (it != modalKinds.end() && it->second.render) it->second.render();
  double wi = 0, hi = 0;
  winSize(wi, hi);
  // Leaves 16 on either side: in a window 500 wide the panel gets at most 468 and starts at x 16.
  if (modalW > wi - 32) modalW = wi - 32;
  modalBack->R = {0, 0, wi, hi};
  modalEl->R = {std::floor((wi - modalW) / 2 + 0.5), std::floor((hi - modalH) / 2 + 0.5), modalW,
                modalH};
}

void placeModal(double w, double h) {
  if (modalKind.empty() || !modalBack) return;
  const bool stale = modalStale && ui::ui.buttons == 0;
  if (modalDirty || stale || modalBack->R.W != w || modalBack->R.H != h) {
    // Cleared before rendering, so a mark set by the renderer itself survives and causes another
    // rebuild on the next call.
    modalDirty = modalStale = false;
    renderModal();
  }
}

// Needs modalW to be final, since the bar and the cross are placed from it. With noClose the cross
// is still drawn, but it neither lights up nor reacts to a click.
ui::ElP mHead(PaintTitle title, std::function<void()> close, bool noClose) {
  auto bar = ui::newEl("mhead");
  bar->R = {1, 1, modalW - 2, 48};
  bar->Paint = [](ui::Ctx& c, ui::El& e) {
    c.FillStyle = ui::pal[4];
    c.FillRect(0, 47, e.R.W, 1);
  };
  modalEl->Add(bar);
  if (title) title(*bar, 24);
  auto x = ui::newEl("mx");
  x->Cursor = "pointer";
  // Ends 16 short of the bar's right edge: with modalW 600 the bar is 598 wide and the cross spans
  // 550 to 582.
  x->R = {modalW - 2 - 16 - 32, 8, 32, 32};
  x->Paint = [noClose](ui::Ctx& c, ui::El& e) {
    c.domText("\u00d7", crossF, e.Hot && !noClose ? ui::pal[6] : ui::pal[5], "center", 0, 0, 32,
              32);
  };
  if (!noClose && close) x->Listen("click", [close](ui::Ev&) { close(); });
  bar->Add(x);
  return bar;
}

// Returns the x behind what it drew. A title 100 wide starting at 24 puts the subtitle at 140.
PaintTitle headTitle(const std::string& title, const std::string& sub) {
  return [title, sub](ui::El& bar, double x) {
    ui::ElP b = bar.self();
    double w = ui::textW(title, titleF);
    mText(b, title, titleF, [] { return ui::pal[6]; }, "left", x, 0, w, 47);
    x += 16 + w;
    if (sub.empty()) return x;
    double sw = ui::textW(sub, uiF);
    mText(b, sub, uiF, [] { return ui::pal[5]; }, "left", x, 0, sw, 47);
    return x + sw + 16;
  };
}

ui::ElP mFoot(double y) {
  auto f = ui::newEl("mfoot");
  f->R = {1, y, modalW - 2, 56};
  f->Paint = [](ui::Ctx& c, ui::El& e) {
    c.FillStyle = ui::pal[4];
    c.FillRect(0, 0, e.R.W, 1);
  };
  modalEl->Add(f);
  return f;
}

// The colour is a function called on each paint, so the text follows a palette change without a
// rebuild; an empty one gives pal[6].
ui::ElP mText(const ui::ElP& parent, const std::string& text, const ui::Font& f,
              std::function<std::string()> col, const std::string& align, double x, double y,
              double w, double h) {
  auto e = ui::newEl("mtext");
  e->None = true;
  e->R = {x, y, w, h};
  e->Paint = [text, f, col, align](ui::Ctx& c, ui::El& el) {
    c.domText(text, f, col ? col() : ui::pal[6], align, 0, 0, el.R.W, el.R.H);
  };
  if (parent) parent->Add(e);
  return e;
}

// Sets only the chip's size; its position is left to the caller, for example through flow. The
// returned record lives inside the element, so it is valid only while the parent keeps that
// element.
chipT* mChip(const ui::ElP& parent, const std::string& text, const ui::Font& f, bool on,
             std::function<void()> click) {
  auto e = ui::newEl("chip");
  e->Cursor = "pointer";
  e->Tab = true;
  e->Button = true;
  e->R.W = ui::textW(text, f) + 22;
  e->R.H = 28;
  e->Data = chipT{e.get(), on, false, false};
  // Taken after Data is assigned, as it points into it; assigning Data again would leave this
  // pointer and the painter's copy dangling. Changes made through it show at the next paint.
  chipT* ch = std::any_cast<chipT>(&e->Data);
  e->Paint = [ch, text, f](ui::Ctx& c, ui::El& el) {
    std::string rim = ui::pal[4], col = ui::pal[5];
    // The order is the precedence: cap beats on, and on beats hover.
    if (ch->cap) {
      rim = col = ui::pal[3];
    } else if (ch->on) {
      rim = col = ui::pal[6];
    } else if (el.Hot) {
      rim = ui::pal[5];
      col = ui::pal[6];
    }
    double w = el.R.W, h = el.R.H;
    c.up(rim, 0, 0, w, h, 2);
    if (text == "-" || text == "+") {
      c.Save();
      // The offset centres a 16 x 16 glyph and is scaled by c.k because it goes straight into the
      // context's translation.
      c.tx += c.k * std::floor((w - 16) / 2);
      c.ty += c.k * std::floor((h - 16) / 2);
      c.LineWidth = 1;
      c.LineCap = "square";
      c.LineJoin = "miter";
      if (text == "-")
        ui::gMinus(c, col);
      else
        ui::gPlus(c, col);
      c.Restore();
      return;
    }
    c.domText(text, f, col, "center", 0, 0, w, h);
  };
  if (click) e->Listen("click", [click](ui::Ev&) { click(); });
  if (parent) parent->Add(e);
  return ch;
}

ui::ElP mBtn(const ui::ElP& parent, const std::string& text, bool primary, bool disabled,
             std::function<void()> click, double x, double y) {
  auto e = ui::newEl("tb");
  e->Cursor = "pointer";
  // A disabled button leaves the Tab order, gets no click listener and is drawn dim even when
  // primary.
  e->Tab = !disabled;
  e->Button = true;
  e->R = {x, y, ui::textW(text, uiF) + 34, 32};
  e->Paint = [text, primary, disabled](ui::Ctx& c, ui::El& el) {
    c.up(primary && !disabled ? ui::pal[6] : ui::pal[4], 0, 0, el.R.W, el.R.H, 2);
    c.domText(text, uiF, disabled ? ui::pal[4] : ui::pal[6], "center", 0, 0, el.R.W, el.R.H);
  };
  if (!disabled && click) e->Listen("click", [click](ui::Ev&) { click(); });
  if (parent) parent->Add(e);
  return e;
}

double flow(const std::vector<flowItem>& items, double x0, double y0, double width, double gap,
            double rowH) {
  double x = x0, y = y0;
  for (const flowItem& it : items) {
    // The first item of a row is placed even if it is too wide, so no empty row appears. With
    // width 100 and gap 8, a second item 50 wide after one of 50 would end at 108 and wraps; the
    // 0.5 absorbs fractional text widths.
    if (x > x0 && x + it.margin + it.w > x0 + width + 0.5) {
      y += rowH + gap;
      x = x0;
    }
    // An item without an element still takes up its space.
    if (it.el) it.el->R = {x + it.margin, y + (rowH - it.h) / 2, it.w, it.h};
    x += it.margin + it.w + gap;
  }
  // The height used, without a trailing gap: two rows of 28 with gap 8 give 64. An empty list
  // still counts as one row.
  return y + rowH - y0;
}

}  // namespace screens
