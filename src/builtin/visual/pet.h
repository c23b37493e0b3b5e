// The pet room "xm-3": pets with genomes who live in one room per device, eat what the music
// drops, sleep, fight, fall in love, lay eggs and visit the rooms of other channels.
//
// Design note. One world on the main thread: every live room (`xm3Rooms`, in channel order) and
// every pet of every room (`xm3Pets`). Pets are shared records; the links between them (mate,
// fight, feed) and a pet's wanted snack are weak, so a pet or snack that leaves the world is
// never reached through a link, even before the next step tidies up. The step (`xm3Tick`,
// pet_world.cpp for the rooms, their sound and snacks, pet_life.cpp for the pets) has no timer:
// every painted stage calls it and it runs at most once per 4 ms. The pen (pet_pen.cpp) places
// shapes in a pet's own coordinates; pet_drawing.cpp draws eggs and creatures from their genes;
// pet_room.cpp is the device with its panel, buttons and saved settings.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "devices/contract.h"
#include "ui/gfx.h"
#include "ui/widgets.h"

namespace wa {
class AnalyserNode;
}

namespace visual {

// ---- genes and pets (pet_genes.cpp) ----

struct xm3Gene {
  double Hue = 0, Sat = 0, BW = 0, BH = 0, Sq = 2, Taper = 0, Eye = 0, Gap = 0, Leg = 0, Energy = 0, Social = 0,
         Mouth = 0;
  int64_t Eyes = 1, Top = 0, Legs = 0, Arms = 0, Tail = 0, Pat = 0;
  uint32_t PSeed = 0;
  bool operator==(const xm3Gene&) const = default;
};

extern const std::array<const char*, 6> xm3Tops;
extern const std::array<const char*, 4> xm3Pats;
extern const std::array<const char*, 20> xm3Syllables;

using xm3RngFn = std::function<double()>;

struct xm3Room;
struct xm3Pet;
struct xm3Snack;
using xm3RoomP = std::shared_ptr<xm3Room>;
using xm3PetP = std::shared_ptr<xm3Pet>;
using xm3SnackP = std::shared_ptr<xm3Snack>;

struct xm3Pet {
  int64_t uid = 0;
  xm3Gene g;
  std::string name;
  xm3RoomP home, room;
  double x = 0, vx = 0, dir = 1;
  int64_t stage = 2;
  double grow = 0, food = 0.6, joy = 0.6, en = 0.8;
  std::string st = "idle";
  double hatch = 0, t = 0, blink = 0, quiet = 0;
  bool sleep = false;
  std::vector<int64_t> parents;
  double loveCd = 20, fightCd = 10, visitT = 0, chomp = 0, pulse = 0, look = 0, love = 0, wander = 0;
  bool hasWander = false;
  int dirOut = 1;
  std::weak_ptr<xm3Pet> mate, fight, feed;
  double fightT = 0;
  bool carry = false;
  std::weak_ptr<xm3Snack> want;

  base::ObjP obj() const;
};

struct xm3Snack {
  double x = 0, y = 0, vy = 0, t = 0;
  bool land = false, gone = false;
};

struct xm3Fx {
  double x = 0, y = 0, t = 0;
  int k = 0;
  std::string c;
};

struct xm3Room {
  const devices::Inst* inst = nullptr;
  // The same instance, held weakly: once it is gone, a new instance made at its address is not
  // taken for it.
  std::weak_ptr<const devices::Inst> instW;
  // Held weakly: a room outlives its device by a grace time, its audio nodes need not.
  std::weak_ptr<wa::AnalyserNode> an;
  double rate = 48000;
  std::vector<float> spec = std::vector<float>(1024, 0.f);
  std::array<double, 32> bands{};
  double e = 0, avg = 0, lvl = 0, beat = 0, beatT = 0;
  std::vector<xm3SnackP> snacks;
  std::vector<xm3Fx> fx;
  std::weak_ptr<song::Track> track;
  bool found = false;
  double lost = 0;
  std::string code;
  bool seeded = false;
  int64_t idx = 0;
  base::List pendingObj;
  bool pending = false;  // pendingObj holds a saved list (possibly empty)
  std::string chanName;
};

// Mulberry32 from a seed.
xm3RngFn xm3Rng(uint32_t seed);
uint32_t xm3Hash(std::string_view text);
xm3Gene xm3Genome(const xm3RngFn& rnd);
std::string xm3Name(const xm3RngFn& rnd);
xm3Gene xm3Cross(const xm3Gene& a, const xm3Gene& b);
xm3PetP xm3NewPet(const xm3Gene& g, std::string name, const xm3RoomP& room, int64_t stage, std::vector<int64_t> parents);
double xm3Size(const xm3Pet& p);
bool xm3Related(const xm3Pet& a, const xm3Pet& b);
void xm3Fresh(xm3Pet& p, const std::vector<xm3PetP>& list);
// A pet from its saved form, or null when the record has no usable genome. Out-of-range numbers
// are repaired: counts bounded, float genes clamped, a bad uid or parent counts as missing, the
// name cut to 32 bytes on a character boundary.
xm3PetP xm3FromObj(const base::Obj& o, const xm3RoomP& room);
// The genes bounded so every drawn position stays finite.
xm3Gene xm3SaneGene(xm3Gene g);

// ---- the world (pet_world.cpp, pet_life.cpp) ----

// The pet world on the main thread, as one record with its defaults (a test resets it in one
// assignment); the names below are its fields under the names the program uses.
struct xm3StateT {
  std::vector<xm3RoomP> xm3Rooms;
  std::vector<xm3PetP> xm3Pets;
  double xm3W = 0, xm3H = 226, xm3Last = 0;
  // Draws of the process random source the step makes; tests may log or replace them.
  std::function<double()> draw;
};
extern xm3StateT xm3St;
inline std::vector<xm3RoomP>& xm3Rooms = xm3St.xm3Rooms;
inline std::vector<xm3PetP>& xm3Pets = xm3St.xm3Pets;
inline double& xm3W = xm3St.xm3W;
inline double& xm3H = xm3St.xm3H;
inline double& xm3Last = xm3St.xm3Last;
inline double xm3Ground() { return xm3H - 20; }
double xm3U();
int64_t xm3Below(int64_t n);
int64_t xm3U63();
// A new pet's uid: 63 random bits whose saved float reads back (drawn again otherwise).
int64_t xm3Uid();
uint32_t xm3U32();

// Finds the room's channel (the first whose effect chain holds its instance).
void xm3Locate(xm3Room& r);
// Clears links to pets that left the world.
void xm3Has();
// One step of the world at interface time now (seconds).
void xm3Tick(double now);
// The room half of a step, then the pets' half (pet_life.cpp).
void xm3Rooms1(double now, double dt);
void xm3Life(double now, double dt);
// Index of a room in xm3Rooms, 0 when it is not there.
size_t xm3Index(const xm3Room* r);
// Pets whose room is r.
size_t xm3Count(const xm3Room* r);
void xm3AddFx(xm3Room& r, int k, double x, double y, const std::string& c);
// Forgets the whole world (tests).
void xm3Reset();

// ---- pen, shapes and colours (pet_pen.cpp) ----

std::string xm3HSL(double h, double s, double l, double a);
std::string xm3Alpha(const std::string& colour, double a);
std::string xm3Col(const xm3Gene& g, double l);

struct xm3Pen {
  ui::Ctx* ctx = nullptr;
  double x = 0, y = 0, scale = 1, px = 0, py = 0, ca = 1, sa = 0;
  bool rot = false;
  ui::pt tp(ui::pt p) const;
  void path(const std::vector<ui::pt>& pts, bool close) const;
  void fill(const std::vector<ui::pt>& pts, const std::string& c) const;
  void stroke(const std::vector<ui::pt>& pts, const std::string& c, bool close, double width) const;
  void rotate(double angle, double pivotX, double pivotY);
};

std::vector<ui::pt> xm3Ell(int n, double cx, double cy, double rx, double ry);
std::vector<ui::pt> xm3Arc(int n, double cx, double cy, double r, double a0, double a1);
std::vector<ui::pt> xm3Quad(int n, double x0, double y0, double cx, double cy, double x1, double y1);
std::vector<ui::pt> xm3Cubic(int n, double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                             double y3);
std::vector<ui::pt> xm3Body(const xm3Gene& g, double sx, double sy);
void xm3Heart(ui::Ctx& c, const std::string& col, double x, double y, double size);
void xm3Star(ui::Ctx& c, const std::string& col, double x, double y, double r);
void xm3Note(ui::Ctx& c, const std::string& col, double x, double y);

// ---- drawing (pet_drawing.cpp) ----

void xm3DrawPet(ui::Ctx& c, const xm3Pet& p, const xm3Room& r, double now);

// ---- the device (pet_room.cpp) ----

devices::InstP xm3Create(devices::Host& h);

struct xm3Dev;
std::shared_ptr<xm3Dev> xm3Of(const devices::Inst& in);

struct xm3Dev {
  devices::Host* host = nullptr;
  xm3RoomP room;
  wa::NodeP gain;
  std::shared_ptr<wa::AnalyserNode> an;
  ui::DevP dev;
  ui::TxtP status;
  ui::BtnP snackB, eggB;
  ui::ElP stage, canvas;
  ui::Surface surf;
  std::function<void()> edited;
  bool listed = false;

  std::string statusText() const;
  static std::string petStatus(const xm3Pet& p);
  base::ObjP params() const;
  void set(const base::Obj& s);
  void paint(ui::Ctx& c);
  void pat(double lx, double ly);
  void snack();
  bool newEgg();
  void layout();
};

}  // namespace visual
