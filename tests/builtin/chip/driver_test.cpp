// The frame-table driver: frames against a reference model at several rates and block splits,
// the voice rules and the message timing as a table of cases, the output stage against lfilter,
// the snapshot's lock, and a render path that neither allocates nor makes chips.
#include <fstream>
#include <random>
#include <sstream>

#include "alloc_count.h"
#include "rig.h"

using namespace chiptest;
using qvtest::num;
using qvtest::runModel;
using qvtest::writeF64;

namespace {

// A chip that records what every frame drives: one row per drive call.
struct Tally final : xnChip {
  // The FramesMatchTheModelAtAnyRateAndSplit test gives the model this same clock as a literal, so
  // the two have to change together.
  double clock = 1789773, cur = 0;
  // The columns are chip time, channel, pitch, pit, l2, volume, gate and trigger. Tests pick them
  // by number, with [2] for the pitch, [5] for the volume and [7] for the trigger, and the Python
  // model gets the rows in this order.
  std::vector<std::array<double, 8>> log;
  std::vector<int> mutes;
  int globals = 0;
  bool waveDirty = false;
  void begin() override {}
  double clockHz() const override { return clock; }
  double curT() const override { return cur; }
  xnTune drive(int ch, std::string_view, const xnSt& s, bool trig, const xnPatch&) override {
    log.push_back({cur, double(ch), s.m, double(s.pit), double(s.l2), double(s.vol), double(s.gate), double(trig)});
    return {};
  }
  xnExtra extra() override { return {}; }
  void global(const xnPatch&, std::string_view) override { globals++; }
  bool isStereo() const override { return false; }
  void mute(int ch) override { mutes.push_back(ch); }
  void read(double* L, double* R, int n) override {
    for (int i = 0; i < n; i++) L[i] = R[i] = 0;
  }
  std::span<const int64_t> regList() const override { return {}; }
  // Time never runs backwards: a call with an earlier time leaves the clock where it is.
  void run(double t) override { cur = std::max(cur, t); }
  void setWaveDirty() override { waveDirty = true; }
  std::span<xnChView> view(std::vector<xnChView>& b) override { return {b.data(), 0}; }
  void write(int64_t, int64_t) override {}
};

// A processor on the NES patch whose chip is replaced by a tally.
struct TallyRig {
  std::unique_ptr<xn2Proc> proc;
  Tally* t;
  explicit TallyRig(const xnPatch& p, double sr = 48000) {
    proc = prepared(p, sr);
    auto c = std::make_unique<Tally>();
    // The processor owns the tally after the move and t just looks at it. It stays valid as long
    // as the processor keeps this chip, so tests here must not switch the rig to another one.
    t = c.get();
    proc->chip = std::move(c);
    // The tally's clock starts at 0, so the next frame time is set to 0 as well; left over from
    // the replaced chip, it could lie elsewhere on the time line.
    proc->nf = 0;
  }
  // handle acts at once, without the queue that send uses for later times, so a note's first row
  // is in the log before anything is rendered.
  void on(double n, double v = 1) { proc->handle(msg("on", n, v)); }
  void off(double n) { proc->handle(msg("off", n)); }
  // Renders until the next frame has been driven.
  void frames(int k) {
    int want = int(t->log.size()) + k * std::max(1, proc->nv);
    (void)want;
    // Each round notes when the next frame is due and renders until the chip's clock has passed
    // that time. The 16-sample steps keep the overshoot small: at 48000 Hz and 60 frames a second
    // a frame is 800 samples, or 50 steps.
    for (int i = 0; i < k; i++) {
      double end = proc->nf;
      while (t->cur <= end) proc->render(16);
    }
  }
};

std::string tablesJson(const xnT& T) {
  std::ostringstream o;
  o << "[";
  for (int i = 0; i < 4; i++) {
    const xnTable& t = T.at(i);
    o << (i ? "," : "") << "{\"D\":[";
    // All 32 cells are written, including those past Len, so the model sees the table just as the
    // driver does.
    for (int j = 0; j < 32; j++) o << (j ? "," : "") << t.D[size_t(j)];
    o << "],\"Len\":" << t.Len << ",\"Loop\":" << t.Loop << "}";
  }
  o << "]";
  return o.str();
}

TEST(Driver, FramesMatchTheModelAtAnyRateAndSplit) {
  QV_NEED_MODELS();
  struct {
    double sr, rate;
    std::vector<int> split;
  } runs[] = {{48000, 60, {128}}, {44100, 60, {128}}, {96000, 50, {37, 128, 1, 500}}, {48000, 240, {3000, 7}},
              {44100, 12, {128, 64}}, {48000, 73.3, {1, 2, 3, 4096}}};
  for (auto& r : runs) {
    SCOPED_TRACE(r.sr);
    xnPatch p = patchOf("nes");
    p.Rate = r.rate;
    p.Voices = 2;
    int64_t arp[] = {0, 12, 7, -5};
    // Four cells looping from cell 1: the offsets run 0, 12, 7, -5 and then 12, 7, -5 again, so
    // the loop point is exercised and not just the first pass.
    p.T.Arp = xnTbl(arp, 4, 1);
    TallyRig rig(p, r.sr);
    std::mt19937 g(7);
    std::ostringstream msgs;
    int blocks = 300;
    // kind 0 is a note-on and kind 1 a note-off; blk is the block before which the message is
    // handled.
    struct M {
      int blk, kind;
      double n, v;
    };
    std::vector<M> ms;
    for (int b = 0; b < blocks; b += 7) {
      // The braces fix the order of the two draws, pitch first and then velocity, which a plain
      // function call would not. Few pitches are used, so repeated notes and offs for silent notes
      // both turn up, and the velocities are exact quarters.
      ms.push_back({b, 0, double(60 + int(g() % 5)), 0.25 + (g() % 4) * 0.25});
      if (b % 3 == 0) ms.push_back({b, 1, double(60 + int(g() % 5)), 0});
    }
    size_t mi = 0;
    for (int b = 0; b < blocks; b++) {
      // The messages were made in block order, so one index walking forward finds them all. They
      // are handled before their block is rendered, and the order is part of what is compared with
      // the model.
      for (; mi < ms.size() && ms[mi].blk == b; mi++)
        rig.proc->handle(ms[mi].kind == 0 ? msg("on", ms[mi].n, ms[mi].v) : msg("off", ms[mi].n));
      rig.proc->render(r.split[size_t(b) % r.split.size()]);
    }
    for (size_t i = 0; i < ms.size(); i++)
      msgs << (i ? "," : "") << "[" << ms[i].blk << "," << ms[i].kind << "," << num(ms[i].n) << "," << num(ms[i].v) << "]";
    std::ostringstream cfg;
    // The channels, the l2 limit and the voice count are written out by hand to fit the patch
    // above. Changing that patch means changing them too.
    cfg << "{\"sr\":" << num(r.sr) << ",\"clock\":1789773,\"rate\":" << num(r.rate) << ",\"tables\":" << tablesJson(p.T)
        << ",\"chans\":[0,1],\"l2hi\":3,\"voices\":2,\"blocks\":" << blocks << ",\"split\":[";
    for (size_t i = 0; i < r.split.size(); i++) cfg << (i ? "," : "") << r.split[i];
    cfg << "],\"msgs\":[" << msgs.str() << "]}";
    std::string cfgPath = qvtest::tmpFile("cfg");
    std::ofstream(cfgPath) << cfg.str();
    std::vector<double> flatLog;
    for (auto& row : rig.t->log) flatLog.insert(flatLog.end(), row.begin(), row.end());
    EXPECT_TRUE(runModel("driver.py", {"driver", cfgPath, writeF64(flatLog)}));
  }
}

TEST(Driver, SixtyFramesASecondOnTheNesClock) {
  for (double sr : {44100.0, 48000.0, 96000.0})
    for (int split : {128, 3, 77, 4096}) {
      xnPatch p = patchOf("nes");
      auto proc = prepared(p, sr);
      // Off any frame boundary, ten seconds hold exactly 600 frames.
      proc->render(37);
      int frames = 0;
      // Hooked in after the first 37 samples, so the frame at the very start is not counted.
      proc->onFrame = [&](xn2Proc&) { frames++; };
      int64_t total = int64_t(10 * sr);
      for (int64_t done = 0; done < total;) {
        // The last piece is cut to what is left, so exactly ten seconds are rendered for every
        // split. At 44100 Hz a frame is 735 samples, and 441000 / 735 = 600.
        int n = int(std::min<int64_t>(split, total - done));
        proc->render(n);
        done += n;
      }
      EXPECT_EQ(frames, 600) << sr << " " << split;
    }
}

TEST(Driver, VoiceRulesAndTables) {
  {
    SCOPED_TRACE("two voices take channels 0 and 1; a third steals the oldest's");
    xnPatch p = patchOf("nes");
    p.Voices = 2;
    TallyRig r(p);
    // 60 takes channel 0 and 64 channel 1; 67 then finds both in use and takes channel 0 from 60,
    // the oldest. The list is kept oldest first, so 64 moves up to vs[0]. A stolen channel is
    // taken over directly and is not muted.
    r.on(60), r.on(64), r.on(67);
    ASSERT_EQ(r.proc->nv, 2);
    EXPECT_EQ(r.proc->vs[0].ch, 1);
    EXPECT_EQ(r.proc->vs[0].n, 64);
    EXPECT_EQ(r.proc->vs[1].ch, 0);
    EXPECT_EQ(r.proc->vs[1].n, 67);
    EXPECT_TRUE(r.t->mutes.empty());
  }
  {
    SCOPED_TRACE("the same note twice mutes the first at once and restarts on the first free channel");
    xnPatch p = patchOf("nes");
    TallyRig r(p);
    // The second 60 ends the first one, which mutes channel 0 and frees it. The new voice takes
    // that channel and goes to the end of the list, behind 64.
    r.on(60), r.on(64), r.on(60);
    ASSERT_EQ(r.t->mutes.size(), 1u);
    EXPECT_EQ(r.t->mutes[0], 0);
    ASSERT_EQ(r.proc->nv, 2);
    EXPECT_EQ(r.proc->vs[1].n, 60);
    EXPECT_EQ(r.proc->vs[1].ch, 0);
    EXPECT_EQ(r.t->log.back()[7], 1);  // a trigger
  }
  {
    SCOPED_TRACE("a released note fades over six frames, then its channel is muted");
    xnPatch p = patchOf("nes");
    flat(p.T.Vol, 12);
    TallyRig r(p);
    r.on(60);
    r.frames(2);
    r.off(60);
    // Marks where the release starts in the log. Eight frames are rendered for a fade of six, so a
    // row driven after the end would make the list too long and show up.
    size_t from = r.t->log.size();
    r.frames(8);
    std::vector<double> vols;
    for (size_t i = from; i < r.t->log.size(); i++) vols.push_back(r.t->log[i][5]);
    std::vector<double> want{10, 8, 6, 4, 2, 0};  // 12 × 5/6 … 0/6
    EXPECT_EQ(vols, want);
    EXPECT_EQ(r.proc->nv, 0);
    ASSERT_FALSE(r.t->mutes.empty());
    EXPECT_EQ(r.t->mutes.back(), 0);
  }
  struct {
    const char* name;
    std::vector<int64_t> cells;
    int64_t len, loop;
    std::vector<double> vols;
  } tables[] = {
      {"15, 8 looping from 1 holds 8", {15, 8}, 2, 1, {15, 8, 8, 8, 8}},
      {"15, 8 looping from 0 alternates", {15, 8}, 2, 0, {15, 8, 15, 8, 15}},
      {"a negative loop counts as 0", {15, 8}, 2, -3, {15, 8, 15, 8, 15}},
      {"a loop past the end holds the last", {15, 8, 3}, 3, 9, {15, 8, 3, 3, 3}},
      {"length 0 plays the first cell", {9, 8}, 0, 0, {9, 9, 9, 9, 9}},
  };
  for (auto& c : tables) {
    SCOPED_TRACE(c.name);
    xnPatch p = patchOf("nes");
    p.T.Vol = xnTbl(c.cells, 2, 0);
    p.T.Vol.D[2] = c.cells.size() > 2 ? c.cells[2] : p.T.Vol.D[2];
    // Len and Loop are set directly after the table is built, so values out of range reach the
    // driver as they are and its own handling of them is tested.
    p.T.Vol.Len = c.len;
    p.T.Vol.Loop = c.loop;
    TallyRig r(p);
    r.on(60);
    r.frames(4);
    std::vector<double> vols;
    for (auto& row : r.t->log) vols.push_back(row[5]);
    // The note-on drives the first row and the four frames bring the others; a further row is cut
    // off. Were there too few, the added zeros would not match any of the expected lists.
    vols.resize(5);
    EXPECT_EQ(vols, c.vols);
  }
  {
    SCOPED_TRACE("a Wave change keeps voices and marks the wave; a Kind change drops them");
    xnPatch p = patchOf("nes");
    TallyRig r(p);
    r.on(60), r.on(62);
    // Cleared after the notes, so that a true value later can come from the patch change alone.
    r.t->waveDirty = false;
    xnPatch q = p;
    q.Wave[3] = 1;
    r.proc->setPatch(q, false);
    EXPECT_EQ(r.proc->nv, 2);
    EXPECT_TRUE(r.t->waveDirty);
    xnPatch k = q;
    k.Kind = 1;
    r.proc->setPatch(k, false);
    EXPECT_EQ(r.proc->nv, 0);
    EXPECT_EQ(r.t->mutes.size(), 2u);
  }
  {
    SCOPED_TRACE("Voices 0 or less uses one channel; a Kind past the list the last kind");
    xnPatch p = patchOf("nes");
    p.Voices = 0;
    TallyRig r(p);
    r.on(60), r.on(62);
    EXPECT_EQ(r.proc->nv, 1);
    xnPatch k = patchOf("nes");
    k.Kind = 99;
    TallyRig s(k);
    s.on(60);
    ASSERT_EQ(s.proc->nv, 1);
    // Kind 99 is taken as the last kind of the chip, whose voice plays on channel 3.
    EXPECT_EQ(s.proc->vs[0].ch, 3);
  }
  {
    SCOPED_TRACE("bend adds to every voice; off for a note nobody plays changes nothing");
    xnPatch p = patchOf("nes");
    TallyRig r(p);
    // Bent before the note starts, so the new voice has to pick up a bend that is already there:
    // 60 + 2 = 62.
    r.proc->handle(msg("bend", 0, 2));
    r.on(60);
    EXPECT_EQ(r.t->log.back()[2], 62);
    r.off(61);
    EXPECT_TRUE(r.proc->vs[0].held);
    // A bend that is not a number sets the bend to 0; the earlier 2 is not kept.
    r.proc->handle(msg("bend", 0, std::nan("")));
    EXPECT_EQ(r.proc->bend, 0);
    r.proc->handle(msg("on", std::nan(""), 1));
    r.proc->handle(msg("on", 60, -1));
    EXPECT_EQ(r.proc->nv, 1);
  }
}

TEST(Driver, MessageTiming) {
  xnPatch p = patchOf("nes");
  auto proc = prepared(p, 48000);
  Render r;
  int64_t block = 0;
  renderInto(*proc, 2, r, block);
  double now = blockTime(*proc, block);
  struct {
    const char* name;
    double at;  // samples after now
    // Counted in blocks of 128 samples. 60 samples ahead falls inside the first block and 200
    // inside the second, which covers 128 to 255.
    int64_t handledAfterBlocks;  // 0: at once
  } cases[] = {
      {"at or before now acts at once", 0, 0},
      {"inside the next block acts at its start", 60, 1},
      {"two blocks on waits for them", 200, 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the voice of the case before, since the loop below watches for nv to leave 0.
    proc->handle(msg("panic"));
    proc->send(msg("on", 60, 1, now + c.at / 48000), now);
    int64_t b = 0;
    while (proc->nv == 0 && b < 5) {
      Render x;
      renderInto(*proc, 1, x, block);
      b++;
    }
    EXPECT_EQ(b, c.handledAfterBlocks);
    // The times in the table are relative to now, so it has to follow the blocks that were just
    // rendered.
    now = blockTime(*proc, block);
  }
  {
    SCOPED_TRACE("panic empties the queue of pending notes and note-offs");
    proc->handle(msg("panic"));
    proc->send(msg("on", 62, 1, now + 1), now);
    proc->send(msg("off", 62, 0, now + 2), now);
    EXPECT_EQ(proc->q.size(), 2u);
    proc->handle(msg("panic"));
    EXPECT_TRUE(proc->q.empty());
    EXPECT_EQ(proc->nv, 0);
  }
  {
    SCOPED_TRACE("equal times keep their arrival order");
    proc->send(msg("on", 62, 1, now + 1), now);
    proc->send(msg("off", 62, 0, now + 1), now);
    // Arrives last but is due first, so it goes to the front. The two messages for the same moment
    // stay as sent; swapped, the off would come before its on and the note would hang.
    proc->send(msg("on", 64, 1, now + 0.5), now);
    ASSERT_EQ(proc->q.size(), 3u);
    EXPECT_EQ(proc->q[0].n, 64);
    EXPECT_EQ(proc->q[1].t, "on");
    EXPECT_EQ(proc->q[2].t, "off");
  }
  {
    SCOPED_TRACE("a full queue drops a note-on, never a note-off");
    proc->handle(msg("panic"));
    for (size_t i = 0; i < kQueueCap; i++) proc->send(msg("on", 40 + double(i % 40), 1, now + 10 + double(i)), now);
    EXPECT_EQ(proc->q.size(), kQueueCap);
    proc->send(msg("on", 90, 1, now + 5), now);
    EXPECT_EQ(proc->dropped, 1u);
    // The queue is full and its size stays the same, so a waiting message gives up its place to
    // the off. Losing an on costs one note, while losing an off would leave one sounding.
    proc->send(msg("off", 41, 0, now + 5), now);
    EXPECT_EQ(proc->q.size(), kQueueCap);
    bool offQueued = false;
    for (auto& m : proc->q) offQueued |= m.t == "off";
    EXPECT_TRUE(offQueued);
    proc->handle(msg("panic"));
  }
}

TEST(Driver, OutputStageMatchesLfilter) {
  QV_NEED_MODELS();
  tables();
  std::mt19937 g(5);
  std::uniform_real_distribution<double> u(-1, 1);
  for (const char* key : {"nes", "gb", "ay", "6581"})
    for (double sr : {44100.0, 96000.0})
      for (double o : {0.0, 0.5, 1.0}) {
        const xnMeta* m = metaOf(key);
        xnStage s(sr, m->out);
        s.amt(o);
        std::vector<double> x(4096), L(4096), R(4096);
        // Noise that switches between full and a tenth of its level every 150 samples, on an
        // offset of 0.3 that gives the high-pass something to remove.
        for (size_t i = 0; i < x.size(); i++) x[i] = 0.3 + u(g) * (i % 300 < 150 ? 1 : 0.1);
        // The stage works in place, so x is kept untouched as the model's input.
        L = x;
        R = x;
        // Two blocks of different lengths: the state carries over.
        s.run(L.data(), R.data(), 1000, m->stereo);
        s.run(L.data() + 1000, R.data() + 1000, 3096, m->stereo);
        auto join = [](const std::vector<double>& v) {
          std::string t;
          for (double d : v) t += (t.empty() ? "" : ",") + num(d);
          return t;
        };
        EXPECT_TRUE(runModel("driver.py", {"stage", num(sr), "'" + join(m->out.hp) + "'", "'" + join(m->out.lp) + "'",
                                           num(m->out.cap), num(o), writeF64(x), writeF64(L)}))
            << key << " " << sr << " " << o;
        EXPECT_EQ(L, R) << "a side without its own input copies the left";
      }
}

TEST(Driver, GainThenClampAndTheSnapshotLock) {
  xnPatch p = patchOf("nes");
  flat(p.T.Vol, 15);
  auto proc = prepared(p, 48000);
  proc->on(60, 1);
  proc->on(67, 1);
  Render r;
  int64_t block = 0;
  renderInto(*proc, 24, r, block);
  float peak = 0;
  for (float v : r.L) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.05f);
  EXPECT_LE(peak, 1.f);
  xnSnap s;
  proc->copySnap(s);
  EXPECT_EQ(s.key, "nes");
  EXPECT_TRUE(s.has);
  EXPECT_EQ(s.regs.size(), 24u);
  EXPECT_EQ(s.chs.size(), 4u);
  ASSERT_EQ(s.act.size(), 2u);
  // The last of the snapshot's samples equals the newest one rendered, which holds because a
  // refresh falls on the last of these 24 blocks.
  EXPECT_EQ(s.post[1023], r.L.back());
  // While the panel holds the lock the processor skips the snapshot and never waits.
  {
    // This thread both holds the lock and renders, so a processor that waited for the lock would
    // never return. The panic happens meanwhile and cannot show in the snapshot until a later
    // refresh.
    std::lock_guard<std::mutex> hold(proc->mu);
    proc->handle(msg("panic"));
    renderInto(*proc, 12, r, block);
  }
  proc->copySnap(s);
  EXPECT_TRUE(s.has) << "the held snapshot was not refreshed";
  renderInto(*proc, 6, r, block);
  proc->copySnap(s);
  EXPECT_FALSE(s.has);
}

TEST(Driver, RealTime) {
  tables();
  xnPatch first = patchOf("nes");
  auto proc = prepared(first, 48000);
  // Prepared processors for chip changes, made here as the device makes them.
  std::vector<std::unique_ptr<xn2Proc>> ready;
  std::vector<xnPatch> patches;
  for (auto& m : chipTable()) {
    xnPatch p = patchOf(m.key, int(m.kinds.size()) - 1);
    // Far above any channel count and past 32 bits, where a careless narrowing would give 0. The
    // voice count has to be limited without making anything larger.
    p.Voices = int64_t(1) << 40;
    patches.push_back(p);
    ready.push_back(prepared(p, 48000));
  }
  Render r;
  int64_t block = 0;
  // Room for all the output, so that appending to it does not allocate while allocations are
  // counted. Each chip needs 4 × 42 × 128 = 21504 samples, and 1 << 22 is about 4.2 million.
  r.L.reserve(1 << 22), r.R.reserve(1 << 22);
  renderInto(*proc, 1, r, block);
  long made = chipsMade.load();
  std::mt19937 g(11);
  qvtest::allocCountStart();
  for (size_t c = 0; c < patches.size(); c++) {
    xnMsg pm = msg("p");
    pm.p = &patches[c];
    pm.c = ready[c].get();
    proc->send(pm, blockTime(*proc, block));
    for (int k = 0; k < 4; k++) {
      // The copy is made inside the counted stretch, so copying a patch must not allocate either.
      // The message holds a pointer to this local, which works because the message is due at once
      // and q lives until the round ends.
      xnPatch q = patches[c];
      q.Kind = k;
      q.Voices = 1 + k;
      q.Wave[size_t(k)] = 15 - q.Wave[size_t(k)];
      xnMsg qm = msg("p");
      qm.p = &q;
      proc->send(qm, blockTime(*proc, block));
      for (int n = 0; n < 40; n++) {
        double now = blockTime(*proc, block);
        // The delay is 0, 1 or 2 ms. At most that is 96 samples, so a note is handled at once or
        // with the next block, and both paths are covered.
        proc->send(msg("on", 36 + double(g() % 60), 1, now + (g() % 3) * 0.001), now);
        if (n % 3 == 0) proc->send(msg("off", 36 + double(g() % 60), 0, now), now);
        if (n % 7 == 0) proc->send(msg("bend", 0, (g() % 5) - 2.0), now);
        renderInto(*proc, 1, r, block);
      }
      proc->send(msg("panic"), blockTime(*proc, block));
      renderInto(*proc, 2, r, block);
    }
  }
  // Counting stops before the checks, because the test macros may allocate themselves.
  int allocs = qvtest::allocCountStop();
  EXPECT_EQ(allocs, 0);
  EXPECT_EQ(chipsMade.load(), made) << "no chip is made on the audio side";
  // Each old chip went back in the processor that brought the new one.
  for (size_t c = 1; c < ready.size(); c++) EXPECT_TRUE(ready[c]->chip) << c;
}

TEST(Driver, ANewChipWithoutAPreparedProcessorStaysSilentAndAsks) {
  xnPatch p = patchOf("nes");
  auto proc = prepared(p, 48000);
  std::string asked;
  // Called with the name of the chip the processor needs and was not given. It runs during send,
  // so asked is filled by the time send returns.
  proc->lack = [&](std::string_view k) { asked = std::string(k); };
  proc->on(60, 1);
  xnPatch q = patchOf("gb");
  long made = chipsMade.load();
  xnMsg m = msg("p");
  m.p = &q;
  proc->send(m, 0);
  EXPECT_EQ(asked, "gb");
  EXPECT_EQ(proc->nv, 0);
  EXPECT_EQ(chipsMade.load(), made);
  Render r;
  int64_t block = 0;
  renderInto(*proc, 4, r, block);
  EXPECT_EQ(rms(r.L), 0);
  // Notes that arrive while the processor waits for its chip are dropped and not saved up for
  // later.
  proc->on(60, 1);
  EXPECT_EQ(proc->nv, 0);
  // The prepared one arrives: the chip swaps in and sounds.
  auto ready = prepared(q, 48000);
  xnMsg m2 = msg("p");
  m2.p = &q;
  m2.c = ready.get();
  proc->send(m2, 0);
  EXPECT_FALSE(proc->waiting);
  EXPECT_EQ(proc->key, "gb");
  proc->on(72, 1);
  renderInto(*proc, 20, r, block);
  // The first four blocks in r are the silent ones from before the swap, so they are left out of
  // the measurement.
  EXPECT_GT(rms(r.L, 4 * 128), 1e-3);
}

}  // namespace
