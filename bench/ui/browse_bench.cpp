// The browser over a generated sample folder of 10,000 files (20 kits of 500) and of 200,000 (400
// kits), listed through the browser's own file-system hook so the disk does not weigh in: a frame
// of the list's placement and painting with every folder open, and a keystroke's search over the
// walked index (a word that matches one file, and one that matches none, so that the whole index
// is read). Prints the medians against the 60 Hz frame; exits 1 when a target is missed: the frame
// within a tenth of a frame, the search within a quarter frame over 10,000 files and within one
// over 200,000, and no allocation while painting after the first frame.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "base/settings.h"
#include "browse/browse.h"
#include "shell/boot.h"
#include "shell/drain.h"
#include "shell/shell.h"
#include "ui/gfx.h"
#include "ui/timers.h"

namespace {

using clk = std::chrono::steady_clock;
constexpr double kFrame = 1000.0 / 60;
const std::string kRoot = "/bench-samples";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double ms(F&& f) {
  auto t0 = clk::now();
  f();
  return std::chrono::duration<double, std::milli>(clk::now() - t0).count();
}

// A folder of `kits` kits of 500 files each, none of it on disk.
void generated(int kits) {
  browse::bs.fsList = [kits](const std::string& p) -> std::pair<std::vector<browse::fsEntry>, bool> {
    std::vector<browse::fsEntry> out;
    uint64_t ino = std::hash<std::string>{}(p);
    if (p == kRoot) {
      for (int k = 0; k < kits; k++) out.push_back({"kit " + std::to_string(k), true, false, 1, ino + uint64_t(k) + 1});
      return {out, true};
    }
    for (int f = 0; f < 500; f++) out.push_back({"hit" + std::to_string(f) + ".wav", false, true, 1, ino + uint64_t(f) + 1});
    return {out, true};
  };
  auto l = base::newList();
  l->push_back(base::Value(kRoot));
  base::settings->Set("sampleDirs", base::Value(l));
  browse::bs.index.clear();
  browse::bs.idxBusy.clear();
  browse::bs.query.clear();
  browse::bs.open = {"s:samples"};
  browse::bRefresh();
}

bool settled() {
  for (auto& [p, n] : browse::bs.dirs)
    if (n->busy) return false;
  for (auto& [k, b] : browse::bs.idxBusy)
    if (b) return false;
  return true;
}

struct result {
  double frame = 0, hit = 0, none = 0;
  long allocs = 0;
  size_t rows = 0;
};

result run(int kits) {
  auto& bs = browse::bs;
  generated(kits);
  browse::bFlatten();
  drainUntil(settled);
  // Every folder open: the samples root, then each kit.
  for (int pass = 0; pass < 2; pass++) {
    for (auto& [p, n] : bs.dirs) bs.open.insert(n->key);
    browse::bFlatten();
    drainUntil(settled);
  }
  browse::bFlatten();
  result r;
  r.rows = bs.rows.size();

  ui::Ctx& c = *shell::ctx;
  ui::El& cv = *bs.canvas;
  plat::Image target(int(std::max(1.0, cv.R.W)), 900);
  auto frame = [&] {
    browse::bFlatten();
    c.begin(target);
    ui::ui.enter(c, cv);
    browse::bPaintList(c, cv);
    c.flush();
  };
  frame();
  std::vector<double> f;
  for (int i = 0; i < 60; i++) f.push_back(ms(frame));
  r.frame = median(f);
  qvtest::allocCountStart();
  for (int i = 0; i < 10; i++) {
    c.begin(target);
    ui::ui.enter(c, cv);
    browse::bPaintList(c, cv);
    c.flush();
  }
  r.allocs = qvtest::allocCountStop();

  // The index walked once; each keystroke then searches it.
  bs.query = "hit";
  browse::bFlatten();
  drainUntil(settled);
  std::vector<double> hit, none;
  for (int i = 0; i < 15; i++) {
    bs.query = "kit " + std::to_string(kits - 1) + " hit499";
    hit.push_back(ms([] { browse::bFlatten(); }));
    bs.query = "zzz";
    none.push_back(ms([] { browse::bFlatten(); }));
  }
  r.hit = median(hit);
  r.none = median(none);
  bs.query.clear();
  return r;
}

}  // namespace

int main() {
  if (!bootHeadless().empty()) return 2;
  shell::game g;
  plat::headless::Input in;
  passSplash(g, in);
  if (!browse::bs.on) browse::toggleBrowser();
  plat::headless::step(g, in);
  if (!browse::bs.canvas) {
    std::printf("the browser has no list\n");
    return 2;
  }
  bool ok = true;
  for (int kits : {20, 400}) {
    result r = run(kits);
    const int files = kits * 500;
    const double searchCap = files <= 10000 ? kFrame / 4 : kFrame;
    std::printf("%d files, %zu rows open: frame %.3f ms (target %.3f), search %.3f ms one found, %.3f ms none "
                "(target %.3f), %ld allocations painting\n",
                files, r.rows, r.frame, kFrame / 10, r.hit, r.none, searchCap, r.allocs);
    if (files <= 10000 && r.frame > kFrame / 10) ok = false;
    if (std::max(r.hit, r.none) > searchCap) ok = false;
    if (r.allocs != 0) ok = false;
  }
  plat::headless::stop();
  return ok ? 0 : 1;
}
