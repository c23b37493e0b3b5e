// The widget kit: labels, buttons, spacers, groups, canvases, device frames, parameter tiles, the
// key row and draggable values.
//
// Design note. A widget is its own element: `Txt`, `Btn`, `Ib`, `Seg`, `Sp` and `KeyRow` derive
// from `El`, so the tree that holds the element holds the widget, and painters and listeners
// reach their widget through `this` without keeping anything alive. Callers add a widget like any
// element (`parent->Add(w)` or by naming the parent when creating it) and change its plain fields
// (text, colours, flags) at any time; the next painted frame shows them. Records that span several
// elements (`Dev`, `Surface`, `Tile`) hold their elements and are kept by their owner.
//
// Layout is one row function: `flexRow` places widgets by their natural size (`nat` of `Wd`) and
// shares the spare width among those that grow (spacers). Colours are read from the palette when a
// widget paints, so a new look shows at once.
//
// Note on names: a button's latched state `On` hides the element's listener map of the same name;
// listeners are still added with `Listen` and `Capture`.
//
// One file per widget: label.cpp (Txt, Sp), button.cpp (Btn, Ib), seg.cpp, row.cpp (flexRow),
// surface.cpp (Surface, boxes, canvases, small drawing helpers), devframe.cpp (Dev), tile.cpp
// (tiles), keyrow.cpp (KeyRow, pads, note names, kitAt), valdrag.cpp (dragVal, bindDrag).
// Main thread only.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/gfx.h"
#include "ui/glyphs.h"
#include "ui/ui.h"

namespace ui {

// A colour or text computed when painted.
using ColorFn = std::function<std::string()>;
using TextFn = std::function<std::string()>;

// Natural width and height, and the share of spare width it takes (0: fixed).
struct natSize {
  double w = 0, h = 0, grow = 0;
};

// The widget interface.
struct Wd {
  virtual ~Wd() = default;
  virtual El& el() = 0;
  virtual natSize nat() = 0;
};
using WdP = std::shared_ptr<Wd>;

// A text label (class "span").
struct Txt : El, Wd {
  std::string S;
  TextFn Fn;  // used instead of S when set
  ui::Font F;
  ColorFn Col;  // cWhite when absent
  std::string Align = "left";
  double W = 0;  // fixed width when above 0
  double H = 0;  // fixed height when not 0
  double PadX = 0;

  Txt();
  El& el() override { return *this; }
  natSize nat() override;
  std::string text() const { return Fn ? Fn() : S; }
};
using TxtP = std::shared_ptr<Txt>;

// A spacer (class "sp"): grows, paints nothing, never hit.
struct Sp : El, Wd {
  Sp();
  El& el() override { return *this; }
  natSize nat() override { return {0, 0, 1}; }
};
using SpP = std::shared_ptr<Sp>;

// A text or glyph button (class "tb"): focusable, Enter clicks it.
struct Btn : El, Wd {
  std::string S;
  TextFn Fn;
  ui::Font F;
  bool On = false;         // latched or selected
  bool Go = false;         // call to action, painted in accent 4
  bool HoverLine = false;  // outline in the label colour while hovered
  bool Disabled = false;   // the click callback is not called and the label is dimmed
  double W = 0;            // fixed width when above 0
  double MinW = 0;
  double H = 24;
  double PadX = 8;
  std::string Align = "center";  // or "left"
  ColorFn Col, Border;
  GlyphFn Glyph;  // painted instead of the text when set

  Btn();
  El& el() override { return *this; }
  natSize nat() override;
  std::string text() const { return Fn ? Fn() : S; }
};
using BtnP = std::shared_ptr<Btn>;

// An icon button (class "ib"), 32 x 32; its icon painter draws everything, background included.
struct Ib : El, Wd {
  bool On = false;
  std::function<void(Ctx&, Ib&)> Icon;

  Ib();
  El& el() override { return *this; }
  natSize nat() override { return {32, 32, 0}; }
};
using IbP = std::shared_ptr<Ib>;

// A segmented group (class "seg"): its items sit side by side inside it. The caller adds each
// item's element to the group and the item to `Items`.
struct Seg : El, Wd {
  std::vector<WdP> Items;
  double Gap = 0;

  Seg() { Class = "seg"; }
  El& el() override { return *this; }
  // Also places the items inside the group.
  natSize nat() override;
};
using SegP = std::shared_ptr<Seg>;

// A custom-painted canvas: `begin` at the start of its painter positions the context on it.
struct Surface {
  ElP el;
  double w = 0, h = 0;  // recorded by the last begin
  // Records the element's size, enters it and resets line width, caps, joins, alignment and
  // font; returns the context.
  Ctx& begin(Ctx& c);
};

// A device frame: the 900-wide plate with its 40-pixel title bar and the body under it.
struct Dev {
  BtnP rnd;                     // "randomize", set by device code
  std::function<void()> evolve;  // small random changes; device code sets it
  ElP el;                       // class "dev", clipped
  ElP bar;                      // class "bar", 898 x 40 at (1, 1)
  ElP body;                     // class "body" at (1, 41)
  std::vector<WdP> items;       // placed in the bar
  std::string code;
  bool fx = false;  // effects and note devices are half as tall
  TxtP nameTxt;
};
using DevP = std::shared_ptr<Dev>;

// Constructors. A given parent gets the element as its last child.
TxtP span(const ElP& parent, const std::string& text, const ui::Font& f, ColorFn col = {});
SpP spacer(const ElP& parent);
BtnP tb(const ElP& parent, const std::string& text, const ui::Font& f,
        std::function<void(Btn&)> click = {});
IbP ib(const ElP& parent, std::function<void(Ctx&, Ib&)> icon, std::function<void(Ib&)> click = {});
SegP seg(const ElP& parent, double gap);
// An element of the class painted as a sunken field.
ElP mkBox(const ElP& parent, const std::string& cls);
// A bare element of class "canvas".
ElP mkCanvas(const ElP& parent);
DevP newDev(const std::string& code, bool fx);
// The bar rule: a button reading exactly "randomize" or "back" is hidden and kept out of the
// items (a "randomize" one becomes the frame's `rnd`, the later one winning); every other widget
// is appended to the items. The widget's element must already sit in the bar.
void devAdd(Dev& d, const WdP& w);

// Row layout. The callback of rowMeasure receives, for each visible widget: its index, whether it
// is a spacer, its measured width, its height and its grow.
struct rowSize {
  double w = 0, grow = 0;
};
using rowFn = std::function<void(size_t, bool, double, double, double)>;
rowSize rowMeasure(const std::vector<WdP>& ws, const rowFn& each, double gap);
void flexRow(const std::vector<WdP>& ws, double x, double y, double w, double h, double gap);

// Drawing helpers for custom painters.
void kitText(Ctx& c, const std::string& s, const std::string& color, double x, double y,
             const std::string& align = "left");
// An open polyline with square caps; leaves the line width, caps and joins set.
void kitLine(Ctx& c, const std::vector<pt>& p, const std::string& color, double width = 2);
// 0.1 with Shift held, else 1.
double fineK(const Ev& e);
// "%02d"; the texts for 0..99 are made once.
std::string pad2(int64_t v);

// ---- parameter tiles (tile.cpp) ----

// A normalised device parameter; the device framework keeps them, tiles edit them.
struct Param {
  std::string Name;                  // shown on the tile; also its saved key
  const std::string* Color = nullptr;  // a palette slot, so the tile follows the look
  double V = 0, Def = 0;             // 0..1
  bool NoDef = false;                // no default to return to: a double click does nothing
  std::string Key;
  TextFn Txt;  // optional value text
};

// What mappings, modulation and press-and-hold find on a control, kept in its element's Data.
struct ctlTag {
  std::function<std::string()> name;
  std::function<double()> get;
  std::function<void(double)> set;
};
// The tag of an element, or null.
const ctlTag* tagOf(const El& e);

struct Tile {
  Surface s;  // on the tile element
  ElP box;    // class "tile", focusable, cursor "move"
  Param* p = nullptr;
  std::function<void(double)> set;  // stores the value clamped to 0..1, then tells the owner
  std::function<bool()> hot;
};

// The scale function gives the device's display scale (1 when absent). The tile keeps a plain
// pointer to the parameter, which its device keeps for as long as the panel lives.
Tile kitTile(const ElP& parent, Param& p, std::function<double()> scale = {},
             std::function<void(Param&)> changed = {});

// The area between a tile's text row and its value bar, for the device's own drawing.
struct tileArea {
  Ctx* c = nullptr;
  double l = 0, r = 0, t = 0, b = 0, w = 0, h = 0;
};
tileArea tileFrame(Ctx& c, Tile& t, const std::string& name, const std::string& color,
                   const std::string& value, double frac, double top = 40, double bottom = 24);

// ---- the key row (keyrow.cpp) ----

// One octave and one key (c to c) of class "key" inside the row (class "keys"). The owner lights
// keys through `dn` and attaches its own press and release listeners to the keys.
struct KeyRow : El {
  std::vector<ElP> keys;
  std::array<bool, 13> dn{};

  KeyRow();
  void layout(double x, double y, double w, double h);
};
using KeyRowP = std::shared_ptr<KeyRow>;
KeyRowP mkKeys(const ElP& parent);

// Arrow keys move two values of a pad: up and down the vertical one, left and right the
// horizontal one, by 0.02 (0.002 with Shift).
void padKeys(const ElP& el, int vert, int horiz, std::function<void(int, double)> set,
             std::function<double(int)> get);
// "c4", "c#4+30", "b-2" for MIDI pitches, fractions as cents.
std::string noteName(double pitch);
// Runs fn on the main thread when the audio clock, which reads `now` seconds, reaches `time`
// seconds; returns the timer id. The interface knows no audio engine: callers read the clock.
int64_t kitAt(double now, std::function<void()> fn, double time);

// ---- draggable values (valdrag.cpp) ----

// An empty centred label of the given width that drags sideways; the caller sets its text.
TxtP dragVal(const ElP& parent, ColorFn col, const std::string& tip, double width);
// Gives a label the drag, wheel, double-click and arrow-key behaviour on top of read and write
// functions (write clamps), and its control tag.
void bindDrag(Txt& label, std::function<double()> scale, std::function<double()> read,
              std::function<void(double)> write, double def, double step);

}  // namespace ui
