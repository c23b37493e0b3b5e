// Every chip model and the driver under random register writes, frame states, patches and
// messages: no index out of range, no undefined conversion, no NaN or infinity out, levels
// inside each chip's range.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "builtin/chip/chip.h"
#include "builtin/chip/models.h"

using namespace chip;

namespace {

// A cursor over the input that never fails: past the end u8 gives 0, so i64 fills its low bytes
// with zeros, f64 returns NaN and wild returns -5. A short input can therefore still build a whole
// patch.
struct Bytes {
  const uint8_t* p;
  size_t n;
  uint8_t u8() {
    if (!n) return 0;
    n--;
    return *p++;
  }
  int64_t i64() {
    int64_t v = 0;
    for (int i = 0; i < 8; i++) v = (v << 8) | u8();
    return v;
  }
  // A first byte below 10 picks a special value. Otherwise two more bytes form a signed 16-bit
  // number, and dividing by 64 puts it between -512 and just under 512.
  double f64() {
    uint8_t k = u8();
    static const double special[] = {std::nan(""), 1e300, -1e300, std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(), 0, -0.0, 1e9, -1e9, 0.5};
    if (k < 10) return special[k];
    return double(int16_t(u8() << 8 | u8())) / 64.0;
  }
  // First bytes 0 to 9 pick an edge value, 10 to 19 read a full 64-bit number, and the rest take
  // one signed byte, so most results stay within -128 to 127.
  int64_t wild() {
    static const int64_t special[] = {-5, 99, 0, int64_t(1) << 40, -(int64_t(1) << 40), 255, -3, 40, 31, 32};
    uint8_t k = u8();
    if (k < 10) return special[k];
    if (k < 20) return i64();
    return int64_t(int8_t(u8()));
  }
};

// The isfinite test is needed because a NaN compares false against 64 and would pass the bound
// alone.
void check(const double* x, int n) {
  for (int i = 0; i < n; i++)
    if (!std::isfinite(x[i]) || std::fabs(x[i]) > 64) std::abort();
}

// The chip key comes from the table and so names a real chip; the other fields set here may be far
// out of range.
xnPatch wildPatch(Bytes& b) {
  xnPatch p = xnDefault();
  const auto& t = chipTable();
  p.Chip = xnKey(t[b.u8() % t.size()].key);
  p.Kind = b.wild();
  p.Voices = b.wild();
  p.Rate = b.f64() * 100;
  p.Tone = b.f64();
  p.Out = b.f64();
  for (auto& w : p.Wave) w = b.u8() & 1 ? b.wild() : b.u8() & 15;
  for (int i = 0; i < 4; i++) {
    xnTable& tb = p.T.at(i);
    tb.Len = b.wild();
    tb.Loop = b.wild();
    // Three bytes in four give a value from -16 to 15, as 37 % 32 - 16 = -11; the rest go wild.
    for (auto& c : tb.D) c = b.u8() & 3 ? int64_t(b.u8() % 32) - 16 : b.wild();
  }
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = (initTables(), true);
  (void)init;
  Bytes b{data, size};
  const auto& table = chipTable();
  // Must stay a reference into the table: the driver part finds its processor by subtracting
  // addresses.
  const xnMeta& meta = table[b.u8() % table.size()];
  if (b.u8() & 1) {
    // A model alone.
    auto c = xnMakeChip(meta.key, 44100 + 100 * double(b.u8()));
    xnPatch p = wildPatch(b);
    std::vector<double> L(4096), R(4096);
    std::vector<xnChView> views;
    for (int step = 0; step < 24 && b.n; step++) {
      c->begin();
      // 128 frames at 48000 Hz in chip clock ticks: a 4.8 MHz clock gives 12800.
      double end = c->curT() + 128 * c->clockHz() / 48000;
      for (int k = b.u8() % 6; k > 0; k--) {
        switch (b.u8() % 5) {
          case 0:
            c->write(b.wild() & 0xFFFF, b.wild());
            break;
          case 1: {
            xnSt st;
            st.m = b.f64();
            st.pit = b.wild();
            st.l2 = b.wild();
            st.vol = b.wild();
            st.gate = b.u8() & 1;
            const xnKind& kind = kindOf(meta, b.wild());
            // The remainder keeps its sign, so channels run from -11 to 11: 99 becomes 3, -5 stays
            // -5.
            c->drive(int(b.wild() % 12), kind.id, st, b.u8() & 1, p);
            break;
          }
          case 2:
            c->global(p, kindOf(meta, b.wild()).id);
            break;
          case 3:
            c->mute(int(b.wild() % 12));
            break;
          default:
            c->setWaveDirty();
        }
      }
      c->run(end);
      c->read(L.data(), R.data(), 128);
      check(L.data(), 128);
      check(R.data(), 128);
      for (auto& v : c->view(views))
        if (!std::isfinite(v.hz) || v.v < 0 || v.v > 15) std::abort();
      (void)c->extra();
      (void)c->regList();
    }
    return 0;
  }
  // The driver, with one prepared processor per chip kept between inputs.
  static std::vector<std::unique_ptr<xn2Proc>> procs;
  // Shares its index with procs and the table.
  static std::vector<xnPatch> first;
  if (procs.empty())
    for (auto& m : table) {
      xnPatch p = xnDefault();
      p.Chip = xnKey(m.key);
      first.push_back(p);
      procs.push_back(std::make_unique<xn2Proc>(48000));
      procs.back()->setPatch(p, true);
    }
  xn2Proc& proc = *procs[size_t(&meta - table.data())];
  std::vector<float> l(128), r(128);
  double t = 0;
  for (int step = 0; step < 32 && b.n; step++) {
    xnMsg m;
    xnPatch p;
    switch (b.u8() % 6) {
      case 0:
        m.t = "on";
        break;
      case 1:
        m.t = "off";
        break;
      case 2:
        m.t = "bend";
        break;
      case 3:
        m.t = "panic";
        break;
      case 4:
        m.t = "p";
        p = wildPatch(b);
        // Undoes the random chip choice, so each processor stays on its own chip.
        p.Chip = xnKey(meta.key);
        m.p = &p;
        break;
      default:
        m.t = "x";
    }
    m.n = b.f64();
    m.v = b.f64();
    // Due 0, 2, 4 or 6 ms ahead. A block lasts about 2.67 ms, so the later two fall beyond this
    // one.
    m.at = t + (b.u8() % 4) * 0.002;
    proc.send(m, t);
    wa::Port port;
    port.ch[0] = l.data();
    port.ch[1] = r.data();
    port.n = 2;
    std::fill(l.begin(), l.end(), 0.f);
    std::fill(r.begin(), r.end(), 0.f);
    proc.Process({}, std::span<const wa::Port>(&port, 1), t);
    for (int i = 0; i < 128; i++)
      if (!std::isfinite(l[size_t(i)]) || std::fabs(l[size_t(i)]) > 1 || !std::isfinite(r[size_t(i)])) std::abort();
    t += 128 / 48000.0;
  }
  // The processor outlives this input, so its starting patch is put back for the next one. That
  // patch lives in a static list, which keeps the pointer valid after return.
  proc.handle(xnMsg{"panic"});
  xnMsg back;
  back.t = "p";
  back.p = &first[size_t(&meta - table.data())];
  proc.handle(back);
  return 0;
}
