// Whole models: a phrase on every kind of every chip (chords, bends, kind, voice and wave
// changes, panic) is played through the driver; every call the driver makes on the chip and
// every block it reads are logged, and the reference models replay the log.
#include "rig.h"

using namespace chiptest;
using qvtest::num;
using qvtest::runModel;
using qvtest::writeF64;

namespace {

// Wraps a model: each call becomes one row of 40 numbers (operation, then its arguments), and
// each read's left and right samples are kept.
class Recorder final : public xnChip {
 public:
  // Takes ownership of the wrapped chip but only refers to meta, which has to outlive the
  // recorder.
  Recorder(xnChipP c, const xnMeta& m) : in(std::move(c)), meta(m) {}
  xnADSR* adsr() override { return in->adsr(); }
  void begin() override {
    row({0});
    in->begin();
  }
  double clockHz() const override { return in->clockHz(); }
  double curT() const override { return in->curT(); }
  xnTune drive(int ch, std::string_view kind, const xnSt& st, bool trig, const xnPatch& p) override {
    // A changed wave table gets its own row, 7 and then 32 levels, ahead of the drive row, so the
    // replay has the new table before the call that uses it.
    if (p.Wave != wave) {
      wave = p.Wave;
      std::array<double, 40> r{7};
      for (int i = 0; i < 32; i++) r[size_t(1 + i)] = double(wave[size_t(i)]);
      log.push_back(r);
    }
    // On a trigger the envelope registers are logged as they stand before the wrapped chip sees
    // the call. Chips without an envelope return null and get no row.
    if (trig)
      if (xnADSR* a = in->adsr()) row({8, double(a->Ad), double(a->Sr)});
    row({3, double(ch), kindIndex(kind), st.m, double(st.pit), double(st.l2), double(st.vol), double(st.gate),
         double(trig)});
    return in->drive(ch, kind, st, trig, p);
  }
  xnExtra extra() override { return in->extra(); }
  void global(const xnPatch& p, std::string_view kind) override {
    row({2, p.Tone, kindIndex(kind)});
    in->global(p, kind);
  }
  bool isStereo() const override { return in->isStereo(); }
  void mute(int ch) override {
    row({4, double(ch)});
    in->mute(ch);
  }
  // The n left samples are stored first and then the n right ones, not interleaved. The row
  // carries n, so the replay can cut the stream into the same blocks.
  void read(double* L, double* R, int n) override {
    row({6, double(n)});
    in->read(L, R, n);
    out.insert(out.end(), L, L + n);
    out.insert(out.end(), R, R + n);
  }
  std::span<const int64_t> regList() const override { return in->regList(); }
  void run(double t) override {
    row({1, t});
    in->run(t);
  }
  void setWaveDirty() override {
    row({5});
    in->setWaveDirty();
  }
  std::span<xnChView> view(std::vector<xnChView>& b) override { return in->view(b); }
  // Passed on without a row, so a direct write would not appear in the replay.
  void write(int64_t a, int64_t v) override { in->write(a, v); }

  double kindIndex(std::string_view k) const {
    for (size_t i = 0; i < meta.kinds.size(); i++)
      if (k == meta.kinds[i].id) return double(i);
    // -1 marks a name that is not among the chip's kinds.
    return -1;
  }
  // Unused places stay 0. The list must not hold more than the 40 numbers of a row, since the copy
  // does not check.
  void row(std::initializer_list<double> v) {
    std::array<double, 40> r{};
    std::copy(v.begin(), v.end(), r.begin());
    log.push_back(r);
  }

  xnChipP in;
  const xnMeta& meta;
  // Starts as all zeros, so the first drive logs the table unless the patch's wave is all zeros
  // too.
  std::array<int64_t, 32> wave{};
  std::vector<std::array<double, 40>> log;
  std::vector<double> out;
};

void phrase(const xnMeta& meta, double sr, int blocksPerStep) {
  SCOPED_TRACE(std::string(meta.key) + " at " + std::to_string(sr));
  xnPatch p = patchOf(meta.key);
  auto proc = std::make_unique<xn2Proc>(sr);
  // The chip starts fresh under the recorder (no pre-roll), so the model replays from its start.
  proc->setPatch(p, true);
  auto rec = std::make_unique<Recorder>(xnMakeChip(meta.key, sr), meta);
  // A plain pointer for reading the log at the end. The driver owns the recorder from the next
  // line on, so it is valid only while proc keeps that chip.
  Recorder* r = rec.get();
  proc->chip = std::move(rec);
  proc->nf = 0;
  // The new chip has not seen the patch's wave, so it is marked as changed. The call goes through
  // the recorder and is the first row of the log.
  proc->chip->setWaveDirty();
  Render out;
  int64_t block = 0;
  auto send = [&](const xnPatch& q) {
    xnMsg m = msg("p");
    m.p = &q;
    proc->send(m, blockTime(*proc, block));
  };
  double base = meta.kinds[0].low || meta.kinds[0].noise ? 48 : 60;
  for (size_t k = 0; k < meta.kinds.size(); k++) {
    xnPatch q = p;
    q.Kind = int64_t(k);
    // One voice for each channel of the kind, so the chord can spread over all of them.
    q.Voices = int64_t(meta.kinds[k].ch.size());
    // Even kinds play three tone steps above the default, capped at 1, and odd kinds at the
    // default, so the tone changes between kinds.
    q.Tone = k % 2 ? meta.toneDef : std::min(1.0, meta.toneDef + 3 * meta.toneSt);
    send(q);
    // A major chord that climbs a semitone with each kind: from base 60 the second kind plays 61,
    // 65 and 68.
    for (double d : {0.0, 4.0, 7.0}) proc->send(msg("on", base + d + double(k), 0.9), blockTime(*proc, block));
    renderInto(*proc, blocksPerStep, out, block);
    proc->send(msg("bend", 0, 1.5), blockTime(*proc, block));
    renderInto(*proc, blocksPerStep, out, block);
    // 15 - v differs from v for every whole number, so this cell is certain to change and the wave
    // is sent again while notes sound.
    q.Wave[3] = 15 - q.Wave[3];
    q.Wave[20] = 0;
    send(q);
    renderInto(*proc, blocksPerStep, out, block);
    // The voices drop to one while the chord is held, and a new note then arrives on top.
    q.Voices = 1;
    send(q);
    proc->send(msg("on", base + 12, 1), blockTime(*proc, block));
    renderInto(*proc, blocksPerStep, out, block);
    proc->send(msg("bend", 0, 0), blockTime(*proc, block));
    // Only the last note is released. The chord stays held, so the next kind's patch arrives over
    // sounding notes.
    proc->send(msg("off", base + 12), blockTime(*proc, block));
    renderInto(*proc, blocksPerStep, out, block);
  }
  proc->send(msg("on", base, 1), blockTime(*proc, block));
  renderInto(*proc, blocksPerStep, out, block);
  proc->send(msg("panic"), blockTime(*proc, block));
  renderInto(*proc, blocksPerStep, out, block);
  // Guards the comparison below: two silent outputs would agree without proving anything.
  EXPECT_GT(rms(out.L), 1e-4) << "the phrase sounds";
  std::vector<double> flatLog;
  // The rows have a fixed length, so the flat list can be split again every 40 numbers.
  for (auto& row : r->log) flatLog.insert(flatLog.end(), row.begin(), row.end());
  bool sid = std::string_view(meta.key) == "6581" || std::string_view(meta.key) == "8580";
  EXPECT_TRUE(runModel("chips.py", {meta.key, num(sr), writeF64(flatLog), writeF64(r->out), sid ? "1e-4" : "1e-5"}));
}

class Replay : public ::testing::TestWithParam<const char*> {};

TEST_P(Replay, EveryKindAgreesWithTheModel) {
  QV_NEED_MODELS();
  tables();
  const xnMeta* m = metaOf(GetParam());
  ASSERT_TRUE(m);
  std::string_view k = m->key;
  // These chips play shorter steps and at one rate only. With five steps a kind and two at the
  // end, the three kinds of the nes take 17 * 24 = 408 blocks at 48000.
  bool slow = k == "6581" || k == "8580" || k == "gen" || k == "snes";
  phrase(*m, 48000, slow ? 12 : 24);
  if (!slow) phrase(*m, 44100, 16);
}

INSTANTIATE_TEST_SUITE_P(Chips, Replay,
                         ::testing::Values("nes", "gb", "sms", "ay", "tia", "pce", "6581", "8580", "gen", "snes"),
                         [](const auto& i) { return std::string(i.param); });

}  // namespace
