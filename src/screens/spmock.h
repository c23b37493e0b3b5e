// The splash's mock song: five channels and seven automation lanes made up from fixed names and
// spHash, the same on every start, and the small drawing helpers of its two animations.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "screens/splash.h"

namespace screens {

struct apPt {
  double t = 0, v = 0;  // bars, 0..1
};
struct apNote {
  double n = 0, t = 0, d = 0;  // row 0..13; start and length as fractions of the clip
};
struct apSlot {
  std::string name, col;
  double q = 4;  // quarters
  std::vector<apNote> notes;
};
struct apPl {
  int64_t bar = 0;
  int span = 1, slot = 0;
  double q = 4;
  std::string col;
  std::vector<apNote> notes;
};
struct apCol {
  bool lane = false;
  std::string name, dev, p, col;
  double x = 0, w = 0;
  int i = 0;
  std::vector<apPt> pts;
  std::vector<std::optional<apSlot>> slots;
  int cur = -1, q = -1;
  double lv = 0;
  std::vector<apPl> pl;
};
// The 12 columns in order, and the indices of the channel and the lane columns among them.
struct apSong {
  std::vector<apCol> cols;
  std::vector<size_t> chans, lanes;
};

extern const char* const apClipColours[14];

apSong apLayout();
double apLaneVal(const apCol& lane, double t);
std::vector<apNote> apClipNotes(int a, int z);
void apPreview(ui::Ctx& c, const std::vector<apNote>& notes, const std::string& colour, double x, double y,
               double w, double h);
void apTri(ui::Ctx& c, const std::string& colour, double x1, double y1, double x2, double y2, double x3, double y3);
void apBox(ui::Ctx& c, const std::string& fill, const std::string& stroke, double x, double y, double w, double h,
           double r);
// The colour at 16 percent, "#RRGGBB" upper case.
std::string apBand(const std::string& colour);
// On for 250 ms, off for 250 ms, on the interface clock.
bool apBlink();

}  // namespace screens
