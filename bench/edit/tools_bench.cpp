// The note tools dialog's live preview on 10,000 selected notes: what a value drag re-runs on every
// pointer move (snapshot back, the tool, the selection, the sort). Prints the median preview of
// each tool and its share of a 60 Hz frame; exits 1 when one takes longer than a frame.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "devices/devices.h"
#include "edit/edit.h"
#include "edit/tooldlg.h"
#include "screens/screens.h"
#include "ui/ui.h"

namespace {

using clk = std::chrono::steady_clock;

double msSince(clk::time_point t) { return std::chrono::duration<double, std::milli>(clk::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  ui::ui.init();
  auto t = std::make_shared<song::Track>();
  t->inst = std::make_shared<devices::Inst>();
  auto c = std::make_shared<song::Clip>();
  c->q = 64;
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> at(0, 64);
  for (int i = 0; i < 10000; i++) {
    song::Note n;
    // Every third note joins the chord before it.
    n.t = i % 3 && i ? c->notes.back().t : std::floor(at(rng) * 1000) / 1000;
    n.d = 0.05 + (i % 13) * 0.05;
    n.n = 36 + double(rng() % 60);
    n.v = 0.2 + (i % 8) * 0.1;
    c->notes.push_back(n);
  }
  edit::ceSort(*c);
  t->slots = {c};
  song::tracks = {t};
  song::places.assign(1, {});
  song::heardSrc.assign(1, std::nullopt);
  song::selTrack = 0;
  song::selSlot = 0;
  edit::ceEditable();
  edit::ntInstall();

  const double frame = 1000.0 / 60;
  bool slow = false;
  std::printf("note tool preview on 10000 selected notes (median of 30 value changes)\n");
  for (const edit::noteTool& tool : edit::noteTools()) {
    edit::ce.sel.clear();
    for (auto& n : c->notes) edit::ce.sel.insert(n.id);
    if (!edit::ntOpen(tool.key)) return 2;
    // The parameter a drag would move: the first number, or else the first option.
    size_t p = 0;
    while (p < edit::nt.params.size() && !edit::nt.params[p].opts.empty()) p++;
    if (p == edit::nt.params.size()) p = 0;
    const edit::ntParam& par = edit::nt.params[p];
    std::vector<double> ms;
    double v0 = edit::ntVals[tool.key][p];
    for (int i = 0; i < 30; i++) {
      double x = par.opts.empty() ? std::clamp(v0 + par.step * ((i % 2) ? 1 : -1), par.lo, par.hi)
                                  : double((i + 1) % par.opts.size());
      if (x == edit::ntVals[tool.key][p]) x = v0;
      auto t0 = clk::now();
      edit::ntSet(p, x);
      ms.push_back(msSince(t0));
    }
    double m = median(ms);
    slow = slow || m > frame;
    std::printf("  %-16s %-14s %7.3f ms  %5.1f%% of a 60 Hz frame, %zu notes after\n", tool.title.c_str(),
                par.name.c_str(), m, 100 * m / frame, c->notes.size());
    screens::closeModal();
  }
  return slow ? 1 : 0;
}
