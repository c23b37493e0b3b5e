// The two pop-up pickers above the page: the effect picker (add an effect or note device to a
// channel's chain, by category, with a detail pane) and the patch picker (a device's patch list in
// pages of 48, a search field and the actions on the user's own patches). One of each exists for
// the whole program; the shell creates their elements at start (`init`), puts them in the top
// layer, offers them every pointer press (`fxPickDown`, `patchPickDown`) and every key press
// (`fxPickKey`) before the rest of the program.
// Main thread only.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/patches.h"
#include "ui/input.h"

namespace devices {

struct fpItem {
  std::string head, code;
  std::shared_ptr<plugInfo> plug;
  std::string act;  // "scan", "dirs" or empty
};

struct fxPicker {
  ui::ElP el;
  bool open = false;
  std::weak_ptr<song::Track> t;
  // Whether the channel the picker was opened for has an instrument.
  bool hasInst = false;
  ui::ElP opener;
  std::function<void(const std::string&, bool)> add;
  std::vector<fpItem> items;
  std::vector<double> ys;
  int cur = -1;
  double sy = 0;
  int hotBtn = -1;
  std::string plugKey;

  void init();
  void show(const std::shared_ptr<song::Track>& t, bool hasInst, const ui::ElP& opener,
            std::function<void(const std::string&, bool)> add);
  void close();
  void build();
  std::string name(const fpItem& it) const;
  void step(int d);
  void reveal();
  void clamp();
  void jump(char letter);
  void pick(int i, bool atStart);
  int rowAt(double y) const;
  int btnAt(double x, double y) const;
  void paint(ui::Ctx& c, double W, double H);
  double height() const { return el ? el->R.H : 0; }
  double contentH() const { return ys.empty() ? 0 : ys.back(); }
};
extern fxPicker fxPick;
std::string fpPlugKey();
bool fxPickKey(ui::Ev& e);
void fxPickDown(ui::Ev& e);

struct patchPicker {
  ui::ElP el;
  ui::TextInputP in;
  Device* d = nullptr;
  std::weak_ptr<char> life;  // the device's; the picker forgets a device that has gone
  std::weak_ptr<ui::El> opener;
  bool open = false;
  std::vector<patchEntry> all;
  std::vector<int> shown;
  int page = 0, cur = 0;
  int hot = -1, hotPage = 0, hotAct = -1;
  std::vector<ppAct> acts;

  void init();
  void show(Device& d, ui::El* opener);
  void close();
  void filter();
  int pages() const;
  void flip(int dir);
  int cellAt(double x, double y) const;
  int pageAt(double x, double y) const;
  int actAt(double x, double y) const;
  void load(int p);
  void paint(ui::Ctx& c);
  void key(ui::Ev& e);
};
extern patchPicker patchPick;
void patchPickDown(ui::Ev& e);

}  // namespace devices
