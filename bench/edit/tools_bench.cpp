// The note tools dialog's live preview on 10,000 selected notes: what a value drag re-runs on every
// pointer move (snapshot back, the tool, the selection, the sort). Prints the median preview of
// each tool and its share of a 60 Hz frame; exits 1 when one takes longer than a frame.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "clip.h"
#include "edit/edit.h"
#include "edit/tooldlg.h"
#include "screens/screens.h"
#include "ui/ui.h"

using bench::clk;
using bench::median;
using bench::msSince;

int main() {
  ui::ui.init();
  // Every third note joins the chord before it.
  song::ClipP c = benchclip::showClip(10000, 3);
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
