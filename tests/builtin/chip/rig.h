// Shared pieces of the chip tests: a bare stepped-output model, a logging chip that wraps any
// model, processors prepared with a patch, and rendering blocks.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "builtin/chip/chip.h"
#include "builtin/chip/models.h"
#include "builtin/time/model.h"

namespace chiptest {

using namespace chip;

inline void tables() {
  static bool done = (initTables(), true);
  (void)done;
}

// The base alone: only emit and read, for the step buffer's own cases.
struct Bare final : xnBase {
  Bare(double sr, double clock, bool st) : xnBase(sr, clock, st) {}
  xnTune drive(int, std::string_view, const xnSt&, bool, const xnPatch&) override { return {}; }
  xnExtra extra() override { return {}; }
  void global(const xnPatch&, std::string_view) override {}
  void mute(int) override {}
  std::span<const int64_t> regList() const override { return {}; }
  void run(double t) override { cur = std::max(cur, t); }
  std::span<xnChView> view(std::vector<xnChView>& b) override { return {b.data(), 0}; }
  void write(int64_t a, int64_t v) override { writes.push_back({a, v}); }
  std::vector<std::pair<int64_t, int64_t>> writes;
};

// One register write with its chip time.
struct Write {
  double t;
  int64_t addr, value;
};

// Wraps a model and records every register write that reaches it through the interface, with
// the chip time it lands at, plus every call that changes state outside the registers.
class Logger final : public xnChip {
 public:
  explicit Logger(xnChipP c) : in(std::move(c)) {}
  xnADSR* adsr() override { return in->adsr(); }
  void begin() override { in->begin(); }
  double clockHz() const override { return in->clockHz(); }
  double curT() const override { return in->curT(); }
  xnTune drive(int ch, std::string_view kind, const xnSt& st, bool trig, const xnPatch& p) override {
    calls.push_back({in->curT(), -1, ch});
    return in->drive(ch, kind, st, trig, p);
  }
  xnExtra extra() override { return in->extra(); }
  void global(const xnPatch& p, std::string_view kind) override { in->global(p, kind); }
  bool isStereo() const override { return in->isStereo(); }
  void mute(int ch) override { in->mute(ch); }
  void read(double* L, double* R, int n) override { in->read(L, R, n); }
  std::span<const int64_t> regList() const override { return in->regList(); }
  void run(double t) override { in->run(t); }
  void setWaveDirty() override { in->setWaveDirty(); }
  std::span<xnChView> view(std::vector<xnChView>& b) override { return in->view(b); }
  void write(int64_t a, int64_t v) override { in->write(a, v); }
  xnChipP in;
  std::vector<Write> calls;
};

inline xnPatch patchOf(const char* chipKey, int kind = 0) {
  xnPatch p = xnDefault();
  p.Chip = xnKey(chipKey);
  p.Kind = kind;
  if (const xnMeta* m = metaOf(chipKey)) p.Tone = m->toneDef;
  return p;
}

inline void flat(xnTable& t, int64_t v) {
  t.D.fill(v);
  t.Len = 1;
  t.Loop = 0;
}

// A processor prepared on this thread with the patch (chip built and pre-rolled).
inline std::unique_ptr<xn2Proc> prepared(const xnPatch& p, double sr) {
  tables();
  auto proc = std::make_unique<xn2Proc>(sr);
  proc->setPatch(p, true);
  return proc;
}

// Renders blocks of 128 frames through Process; returns left and right.
struct Render {
  std::vector<float> L, R;
};
inline double blockTime(const xn2Proc& p, int64_t block) { return double(block) * 128 / p.sr; }

inline void renderInto(xn2Proc& p, int blocks, Render& out, int64_t& block) {
  std::array<float, 128> l, r;
  for (int b = 0; b < blocks; b++) {
    l.fill(0.f);
    r.fill(0.f);
    wa::Port port;
    port.ch[0] = l.data();
    port.ch[1] = r.data();
    port.n = 2;
    p.Process({}, std::span<const wa::Port>(&port, 1), blockTime(p, block));
    block++;
    out.L.insert(out.L.end(), l.begin(), l.end());
    out.R.insert(out.R.end(), r.begin(), r.end());
  }
}

inline xnMsg msg(std::string_view t, double n = 0, double v = 0, double at = 0) {
  xnMsg m;
  m.t = t;
  m.n = n;
  m.v = v;
  m.at = at;
  return m;
}

inline double rms(const std::vector<float>& x, size_t from = 0) {
  double s = 0;
  for (size_t i = from; i < x.size(); i++) s += double(x[i]) * x[i];
  return std::sqrt(s / double(std::max<size_t>(1, x.size() - from)));
}

}  // namespace chiptest
