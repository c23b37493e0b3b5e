// The drum synth's panel records: the frame and its bar values, the step strip and the voice
// editor, shared by drum_panel.cpp, step_strip.cpp and voice_editor.cpp. Main thread only.
#pragma once
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "builtin/drums/drums.h"
#include "song/song.h"
#include "ui/keep.h"
#include "ui/widgets.h"

namespace drums {

struct rectT {
  double x = 0, y = 0, w = 0, h = 0;
  bool has(double px, double py) const { return x <= px && px < x + w && y <= py && py < y + h; }
};

struct laneT {
  double y = 0, h = 0;
  int col = -1;  // palette slot; -1: none
  const char* label = "";
  const char* key = "";
};
// "wave", "pe", "ae", "ne".
const laneT& laneOf(const std::string& key);
xd8Curve& curveOf(xd8V& v, const std::string& key);
const xd8Curve& curveOf(const xd8V& v, const std::string& key);
double timeX(double viewLen, double t);
double hzX(double f);
double xHz(double x);

struct dragT {
  std::string kind, k;
  int last = -1;
  double lv = 0;
};

struct editorT {
  ui::ElP box, cv;
  ui::Surface surf;
  ui::keptPart kept[2];  // the painting under the playheads and over them, sent again while their key holds
  double viewLen = 1;
  std::optional<rectT> morphBox, oscBox, modeBox, dotBox, pitchBox, noiseBox, lenBox;
  std::vector<rectT> modelBoxes;
  std::string oscKind;
  std::optional<dragT> drag;
  bool lenDrag = false, hover = false;
  double px = 0, py = 0;
  std::vector<std::array<double, 3>> snap;
};

struct stripT {
  ui::ElP el;
  int stepsPerPage = 16;
  double pageQ = 4;
  int groups = 4, perGroup = 4;
  int page = 0, playStep = -1;
  bool noClip = false;
  std::string barText = "bar 1/1";
  int hoverRow = -1, hoverStep = -1;
  std::optional<bool> paint;
  double W = 866;
  // The geometry of the last update.
  double gap = 16, groupW = 0, stepW = 0;
  ui::keptPart kept;  // the painted rows, sent again while their key holds
};

struct panelT {
  std::weak_ptr<xd8Dev> dev;
  ui::DevP frame;
  ui::TxtP title, name, pitch, morph, noise, length, barLabel;
  ui::BtnP rnd, clr;
  ui::SpP spacer;
  std::vector<ui::WdP> items;
  stripT strip;
  editorT ed;
};

std::shared_ptr<panelT> buildPanel(const xd8DevP& d);
// Fills el, bar, label, layout and draw of the instance.
void panelInst(panelT& p, devices::Inst& in);
void layoutPanel(panelT& p);

// The strip (step_strip.cpp).
void buildStrip(panelT& p, const xd8DevP& d);
void stripUpdate(panelT& p, xd8Dev& d);
double clipLen(const song::Clip& c);
int stepOf(const stripT& s, const song::Clip& c, const song::Note& n);
bool inClip(const stripT& s, const song::Clip& c, int step);
bool hasStep(const stripT& s, const song::Clip& c, int row, int step);
double stepX(const stripT& s, int i);
std::pair<int, int> stripHit(const stripT& s, double x, double y);
void setStep(panelT& p, xd8Dev& d, int row, int step, bool on);
void clearRow(panelT& p, xd8Dev& d);
void paintStrip(ui::Ctx& c, panelT& p, xd8Dev& d);

// The editor (voice_editor.cpp).
void buildEditor(panelT& p, const xd8DevP& d);
void drawEditor(ui::Ctx& c, panelT& p, xd8Dev& d);
std::optional<std::string> laneAt(double x, double y);
bool sounding(const editorT& e, int i);
void drawCurve(editorT& e, xd8Dev& d, const std::string& key, double x, double y);
void dragMove(editorT& e, xd8Dev& d, double x, double y);
void editorDown(editorT& e, xd8Dev& d, double x, double y);
void editorMove(editorT& e, xd8Dev& d, double x, double y);
void editorUp(editorT& e);
void editorDbl(editorT& e, xd8Dev& d, double x, double y);

}  // namespace drums
