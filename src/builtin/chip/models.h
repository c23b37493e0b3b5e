// The chip models' makers and start-up tables, and the square-wave chip that the FM model embeds.
#pragma once
#include "builtin/chip/chip.h"

namespace chip {

xnChipP newXnNES(double sr);
xnChipP newXnGB(double sr);
xnChipP newXnSN(double sr);
xnChipP newXnTIA(double sr);
xnChipP newXnPCE(double sr);
xnChipP newXnGEN(double sr);
xnChipP newXnSNES(double sr);
xnChipP newXnSID(int model, double sr);
xnChipP newXnAY(double sr);

void initTia();
void initSidCache();
void initFmPresets();
void initSnesGauss();

// SID pieces shared with the panel and the tests.
struct xnSidV;
int64_t xnSidWave(int64_t ctl, int64_t acc, int64_t pw, int64_t srcAcc, int64_t lfsr, bool m6);
std::vector<double> xnFirLP(int n, double fc);
std::vector<double> xnSidCurve(const xnADSR& a, int count, double rate);

// BRR decoding of one nibble and the coding pass (s_dsp.cpp).
int64_t xnBrrDec(int64_t nibble, int64_t shift, int64_t filter, int64_t p1, int64_t p2);
std::vector<int64_t> xnBrr(const std::vector<double>& x);

// Panel pictures: one period of a kind's sound, n points (FM and S-DSP in -1..1, normalised; the
// SID in 0..1); an FM kind without a preset gives an empty list.
std::vector<double> xnFmShape(std::string_view kind, int64_t l2, int n);
std::vector<double> xnSnesShape(std::string_view kind, int n);
std::vector<double> xnSidShape(std::string_view kind, int64_t l2, int model, int n);

// FM tables (fm.cpp), filled at start.
extern int logSin[256];
extern double expTab[256];
// The FM envelope's step for rate r (0..63) at envelope counter egn, and one attack tick of an
// attenuation env by that step.
int xnFmInc(int r, int egn);
int xnFmAttack(int env, int r, int c);

// The S-DSP's interpolation rows (s_dsp.cpp) and the TIA's bit sequences (tia.cpp), filled at start.
extern double snesGauss[256][4];
extern std::array<uint8_t, 15> poly4;
extern std::array<uint8_t, 31> poly5;
extern std::array<uint8_t, 511> poly9;

// Cleans a frame state from outside: level 0..15, level-2 value 0..15, a bounded pit.
xnSt cleanSt(const xnSt& st);

// The SN76489: three tones and a noise channel behind the chip's latch and data bytes.
class xnSN final : public xnBase {
 public:
  explicit xnSN(double sr);
  void run(double t) override;
  void write(int64_t, int64_t value) override { byte(value); }
  void global(const xnPatch& p, std::string_view kind) override;
  xnTune drive(int ch, std::string_view kind, const xnSt& st, bool trig, const xnPatch& p) override;
  void mute(int ch) override;
  std::span<xnChView> view(std::vector<xnChView>& buf) override;
  xnExtra extra() override { return {lfsr, ti ? 15 : 16, true}; }
  std::span<const int64_t> regList() const override { return r; }

  void byte(int64_t b);
  void setTone(int ch, int64_t period);
  void mix(double t);
  xnTune driveSN(int ch, std::string_view kind, int64_t pit, int64_t l2, int64_t vol, double m);
  // Views into a fixed span of four (the FM model's own storage).
  void viewInto(std::span<xnChView> out) const;

  std::array<int64_t, 8> r{};
  std::array<int, 3> o{};
  std::array<double, 4> nx{};
  int nt = 0;
  bool ti = false;
  int64_t lfsr = 0x8000;
  int latch = 0;
};

}  // namespace chip
