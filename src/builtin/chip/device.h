// The device "xn-2": the sound record's saved form, the device with its bar tiles and note
// input, randomize, and the panel's editing state. Main thread only; sound leaves through
// messages to the processor (driver.cpp).
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "builtin/chip/chip.h"
#include "devices/contract.h"
#include "devices/frames.h"
#include "ui/keep.h"

namespace chip {

// ---- the saved form (sound.cpp) ----

// The record as compact JSON text, keys in field order, numbers in their shortest form.
std::string xnStateText(const xnPatch& p);
// Reads a state text over a fresh default record and cleans it into out; on success "" and
// out replaced, else a short reason and out untouched.
std::string xnReadState(std::string_view text, xnPatch& out);
// Rate into 12..240, Tone and Out into 0..1, table lengths and loops into range, cells into their
// lane's range.
void xnClean(xnPatch& p);
extern const int64_t laneLo[4], laneHi[4];

// The cell of a table played at frame f.
int64_t tblPos(const xnTable& t, int64_t f);

// A note the device may play: its pitch 0 < f < 1,000,000 Hz and a velocity of at least 0.
bool notePlayable(double n, double v);

// ---- the device (device.cpp) ----

// One bar tile's binding: position 0..1, its text, its default and one wheel step.
struct barT {
  std::function<double()> get;
  std::function<void(double)> set;
  std::function<std::string()> fmt;
  std::function<void()> def;
  std::function<double()> step;
};

// The active panel drag (panel_edit.cpp).
struct dragT {
  std::string kind;
  int li = 0, last = 0;
  double ly = 0;
  bool end = false;
  double x0 = 0, u0 = 0;
  int aud = -1;
};

struct rr {
  double x = 0, y = 0, w = 0, h = 0;
};
struct tabR {
  rr r;
  std::string k;
};
struct laneL {
  int k = 0;
  int64_t lo = 0, hi = 15;
  double px = 3;
  std::string label;
};
struct laneR {
  laneL L;
  double hy = 0, y = 0, h = 0, x = 256, w = 416;
};

// What a test sees of every message: its type, time, note, value, the record copy sent and
// whether a prepared processor rode along.
struct xnTapMsg {
  std::string t;
  double at = 0, n = 0, v = 0;
  std::shared_ptr<const xnPatch> p;
  bool prepared = false;
};

// The register view's layout of a chip and its control register's bits row.
struct xnRegRow {
  std::string lab;
  std::vector<size_t> idx;
  double pitch = 0;
};
struct regLayout {
  std::string title;
  std::vector<xnRegRow> rows;
  int digits = 2;
  double cellW = 22;
  std::vector<size_t> toneRegs;
  std::function<int(size_t)> digitsOf;
};
// Folds the theme's palette into a kept part's key.
uint64_t xnPalKey(uint64_t h);

struct xnDev {
  std::weak_ptr<xnDev> self;
  wa::ContextP ac;
  std::function<double()> scaleF;
  std::function<bool()> playingF;
  std::function<void()> edited;

  xnPatch p = xnDefault();
  bool dirty = true;
  std::string lastChip;
  std::set<double> heldNotes;
  std::map<int64_t, int> heldKeys;

  std::shared_ptr<xn2Proc> proc;
  wa::ProcessorP node;
  wa::GainP gain;
  devices::instShellP sh;
  std::array<barT, 4> tiles;
  devices::flatT flat;

  // panel state (panel_edit.cpp, panel.cpp)
  std::optional<dragT> drag;
  std::vector<tabR> tabs;
  std::vector<rr> kindRs;
  std::optional<rr> waveR, outR;
  std::vector<laneR> lanes;
  rr tickR;
  xnSnap snap;
  double frames = 0, lastPaint = 0;
  int64_t lfsr = 1;
  std::string lastStatus;  // the status text of the last paint
  int64_t previewTimer = 0;

  std::function<void(const xnTapMsg&)> tap;

  // ---- sound record (sound.cpp / device.cpp) ----
  const xnMeta& curMeta() const;
  const xnKind& curKind() const;
  bool isSid() const;
  int sidModel() const;
  double baseNote() const;
  void markDirty();
  void settle();
  void refreshTiles();
  void toProc(std::string_view t, std::shared_ptr<const xnPatch> pc, std::shared_ptr<xn2Proc> c, double at, double n,
              double v);
  base::ObjP getParams() const;
  base::ObjP defaults() const;
  void setParams(const base::Obj& s);

  // ---- notes ----
  void resume();
  void startNote(double n, double v);
  void stopNote(double n);
  void trigger(double n, double v, double at, double dur);
  void playAt(double n, double v, double at, double dur);
  void panic();
  void bend(double x);
  void audition();
  void previewNote();
  void playDemo(int count);
  double now() const;

  // ---- randomize (randomize.cpp) ----
  void randomize();

  // ---- panel editing (panel_edit.cpp) ----
  void layoutLanes();
  std::pair<int, std::string> laneHit(double x, double y) const;
  void setCell(int lane, int c, double y);
  std::pair<int, int> waveCell(double x, double y) const;
  void setChip(const std::string& key);
  void down(double x, double y);
  void dragMove(double x, double y);
  void up();
  void dblclick(double x, double y);
  std::string cursorAt(double x, double y) const;
  bool isLive() const;
  bool sounding() const;

  // ---- painter (panel.cpp, output_views.cpp) ----
  void paint(ui::Ctx& c, double w, double h);
  void drawOutputViews(ui::Ctx& c);
  void paintOutputViews(ui::Ctx& c);
  void drawRegs(ui::Ctx& c, double x);
  void drawLanes(ui::Ctx& c);
  // Cell X of lane L showing table T (cur: the driver reads it now).
  void drawCell(ui::Ctx& c, const laneR& L, const xnTable& T, int X, bool cur, bool none, bool signedLane, double y0);
  void drawKinds(ui::Ctx& c);
  // The picture a kind card shows.
  enum class cardPic { wave, duty, triangle, fm, sample, lfo, square, sid, buzz, bits };
  cardPic picOf(const xnKind& kd) const;
  // Kind card k at y, h high: its frame, name, channel dots and picture.
  void drawCard(ui::Ctx& c, size_t k, double y, double h, bool sel, bool snd);
  // The card height of kind k, and the shift register picture's width, taps and set bits.
  double cardH(size_t k) const;
  struct bitsT {
    int n = 15;
    std::vector<int> taps;
    int64_t mask = 0;
  };
  bitsT noiseBits(const xnKind& k, bool selected) const;
  std::map<std::string, std::vector<double>> shapeCache;
  // The volume lane's caption and curve (32 values 0..15; empty for none).
  std::pair<std::string, std::vector<double>> volCaption() const;
  // A lane's right caption; whether its bracket carries "loop"; the level-2 value shown.
  std::string laneCaption(int lane) const;
  bool loopText(int lane) const;
  int64_t l2Now() const;
  // Change memory of the register view: the registers at the last paint and when each changed.
  std::vector<int64_t> regPrev;
  // The register layout of the chip last painted, made again only when the chip changes.
  std::string regLayoutOf;
  regLayout regLayoutNow;
  std::map<size_t, double> regChanged;
  // The parts of the panel that stand over silence, kept from paint to paint under a key of what
  // they show (ui::keepPart): the tabs, each kind card, each lane's cells and captions, the tick
  // strip, the register view and the output views. Only the frame counter's marks, the status
  // text and a noise card's bits are drawn afresh while the panel stands.
  struct keptT {
    ui::keptPart tabs, ticks, regs, outs;
    std::vector<ui::keptPart> cards, cells, ends;
  } kept;
  bool chActive(int64_t c) const;
  // The tuning line under the channel table.
  std::string tuningLine() const;
  // The channels the table lists, and each row's register and frequency texts ("-" unknown).
  std::vector<int> tableChannels() const;
  std::pair<std::string, std::string> channelTexts(int c) const;
  std::string panText(int c) const;
  // The output stage response: 61 points of y from 20 Hz to 20 kHz, and its captions.
  std::vector<double> stageCurve() const;
  std::vector<std::string> stageCaptions() const;
  // The detune of each of the 13 keys in cents, clamped to ±50 (0 for noise tunings).
  std::array<double, 13> detune() const;
};
using xnDevP = std::shared_ptr<xnDev>;

devices::InstP xn2Create(devices::Host& h);
xnDevP xnDevOf(const devices::Inst& in);
void registerDevice();

regLayout xnRegLayout(std::string_view key);
struct regBits {
  int64_t value = 0;
  std::string label, legend;
};
regBits xnRegBits(std::string_view key, std::span<const int64_t> regs, int64_t F);
// A register's text: lower-case hexadecimal of d digits (at least 1); "--", or "-" for one digit,
// when the register is not in the list.
std::string regText(std::span<const int64_t> regs, size_t i, int d);

// The first upward crossing of the mean from index 1 while j < count − 220, else 0.
size_t scopeTrigger(std::span<const float> x);

// Tile texts and the tone text (device.cpp).
std::string toneText(const xnPatch& p);
std::string xnKhz(double f);

// Shapes of randomize (randomize.cpp), drawing from the process's random source.
xnTable volShape(const xnKind& k, std::string_view chip);
xnTable dutyShape(const xnKind& k, std::string_view chip);
xnTable arpShape(const xnKind& k);
xnTable pitShape();
std::array<int64_t, 32> waveShape();
double tonePick(std::string_view chip);
xnPatch randomPatch();

}  // namespace chip
