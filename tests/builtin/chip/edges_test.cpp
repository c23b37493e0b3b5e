// Each chip's edge cases, as the driver reaches them: a table of drive, global and mute calls on a
// fresh model, checked through the registers the model wrote, its channel views, its noise
// register and its settled output.
#include <functional>

#include "rig.h"

using namespace chiptest;

namespace {

// A fresh model and the calls the driver makes on it.
struct Bench {
  // Holds the model at 48000 Hz, the rate after() counts its samples in, with the patch of the
  // same chip. `file` is true for the FM chip and the S-DSP and decides where reg() looks.
  explicit Bench(const char* key) : c(xnMakeChip(key, 48000)), p(patchOf(key)), file(std::string_view(key) == "gen" || std::string_view(key) == "snes") {}
  // Only four fields of the state are set; the rest keep their defaults. Note 69 is A at 440 Hz,
  // so a row that leaves `m` out tests that pitch.
  xnTune drive(int ch, std::string_view kind, int64_t vol, int64_t l2 = 0, bool trig = false, bool gate = true,
               double m = 69) {
    xnSt st;
    st.m = m, st.vol = vol, st.l2 = l2, st.gate = gate;
    return c->drive(ch, kind, st, trig, p);
  }
  void mute(int ch) { c->mute(ch); }
  void global(double tone, std::string_view kind = "") {
    // The Tone stays in the patch, so later drives of the same row see it too.
    p.Tone = tone;
    c->global(p, kind);
  }
  // The last value written to a register: the shadow of the models that write through it, the
  // register file of the others (the FM and the S-DSP keep a file for the register view).
  int64_t reg(int64_t addr) const {
    // The shadow is looked up by the register's own address, such as 0x4001. With `file` set, or
    // for a model that is no xnBase, `addr` is a position in the register list instead, so the two
    // kinds of number must not be mixed within a chip's rows.
    if (auto* b = dynamic_cast<xnBase*>(c.get()); b && !file) return b->shadow(addr);
    return c->regList()[size_t(addr)];
  }
  // Returned by value, so two views in one comparison do not depend on the buffer `vb` that both
  // calls are handed.
  xnChView view(int ch) { return c->view(vb)[size_t(ch)]; }
  // Runs `s` seconds of chip time and returns the last left and right samples. A fresh model's
  // first block starts at 0.
  std::pair<double, double> after(double s) {
    // 0.05 s is 2400 samples, run as blocks of 1024, 1024 and 352. A time shorter than one sample
    // runs nothing and returns 0, 0.
    const int n = int(s * 48000);
    std::vector<double> L(4096), R(4096);
    double l = 0, r = 0;
    for (int done = 0; done < n;) {
      const int k = std::min(1024, n - done);
      // run() takes an end time on the chip's own clock, not a duration, so the block's length is
      // converted from samples and added to the current time. It comes before read(), which
      // collects the k samples of that stretch.
      c->run(c->curT() + k * c->clockHz() / 48000);
      c->read(L.data(), R.data(), k);
      // The next block starts here: writes made before the next call land at this time.
      c->begin();
      l = L[size_t(k - 1)], r = R[size_t(k - 1)];
      done += k;
    }
    return {l, r};
  }
  xnChipP c;
  xnPatch p;
  bool file;
  std::vector<xnChView> vb;
};

// One row of the table. The check gets a Bench of its own, so it relies on no other row and its
// place in the table does not matter.
struct Edge {
  const char* chip;
  const char* what;
  std::function<void(Bench&)> check;
};

// The table is built before the test body runs, so anything that needs the chip tables belongs
// inside the lambdas, which run after tables().
const Edge edges[] = {
    // NES
    {"nes", "Tone 0.5 holds the sweep register at 8 and the pitch stays",
     [](Bench& b) {
       b.global(0.5);
       b.drive(0, "pulse", 15, 2, true);
       // 8 is the negate bit alone, with the sweep off. With that bit clear, shift 0 would make
       // the target twice the period, and the hardware silences a pulse whose target passes 0x7FF
       // even when the sweep is off.
       EXPECT_EQ(b.reg(0x4001), 8);
       b.after(1);
       EXPECT_EQ(b.view(0).p, 253);
       EXPECT_EQ(b.view(0).v, 15);
     }},
    {"nes", "Tone 1 sweeps up with shift 1 every fourth half frame until the pulse falls silent",
     [](Bench& b) {
       b.global(1);
       b.drive(0, "pulse", 15, 2, true);
       // 0xB9 taken apart: 0x80 enables the sweep, 0x30 is a divider of 3, so one step in 3 + 1
       // half frames, 8 negates and 1 is the shift. Each step takes about half off the period, so
       // 253 drops below 8 within six steps; at some 30 steps a second, the 1 s below is ample.
       EXPECT_EQ(b.reg(0x4001), 0xB0 + 8 + 1);
       b.after(0.05);
       EXPECT_LT(b.view(0).p, 253) << "the period falls";
       b.after(1);
       EXPECT_EQ(b.view(0).v, 0) << "below period 8 it is silent";
     }},
    {"nes", "noise duty 1 selects the 93-step sequence, 0 the long one",
     [](Bench& b) {
       b.drive(3, "noise", 15, 1, true, true, 60);
       EXPECT_EQ(b.reg(0x400E) & 0x80, 0x80);
       // Not a trigger: the mode bit has to follow the duty on a held note as well.
       b.drive(3, "noise", 15, 0, false, true, 60);
       EXPECT_EQ(b.reg(0x400E) & 0x80, 0);
     }},
    {"nes", "mute: pulses to constant volume 0, the triangle's linear counter halted at 0",
     [](Bench& b) {
       b.drive(0, "pulse", 15, 2, true);
       b.drive(2, "triangle", 15, 0, true);
       b.mute(0), b.mute(2);
       // 0x30 is the length halt (0x20) and constant volume (0x10) with level 0. In 0x4008, 0x80
       // is the control bit with a reload value of 0.
       EXPECT_EQ(b.reg(0x4000), 0x30);
       EXPECT_EQ(b.reg(0x4008), 0x80);
       b.after(0.05);
       EXPECT_EQ(b.view(0).v, 0);
     }},
    // Game Boy
    {"gb", "Tone 1 routes pulse 1 to the left only and pulse 2 to the right only",
     [](Bench& b) {
       b.global(1);
       // The high nibble is the left side and the low one the right, with bit 0 of each for pulse
       // 1. 0xDE is 1101 1110: pulse 1 is missing on the right, pulse 2 on the left, and the wave
       // and noise channels play on both. 0x0F below puts all four on the right only.
       EXPECT_EQ(b.reg(0xFF25), 0xDE);
       b.global(1.0 / 3);
       EXPECT_EQ(b.reg(0xFF25), 0xFF);
       b.global(0.5);
       EXPECT_EQ(b.reg(0xFF25), 0x0F);
     }},
    {"gb", "a level from 12 to 11 retriggers the pulse at 11",
     [](Bench& b) {
       b.global(0.5);
       b.drive(0, "pulse", 12, 2, true);
       b.after(0.02);
       b.drive(0, "pulse", 12, 2, false);
       EXPECT_EQ(b.reg(0xFF14) & 0x80, 0) << "the same level does not retrigger";
       b.drive(0, "pulse", 11, 2, false);
       // The level sits in the high nibble, 11 x 16 = 0xB0, and the hardware loads it only at a
       // trigger. That is why a changed level needs the trigger bit although the drive asked for
       // none.
       EXPECT_EQ(b.reg(0xFF12), 16 * 11);
       EXPECT_EQ(b.reg(0xFF14) & 0x80, 0x80) << "the trigger bit";
       b.after(0.01);
       EXPECT_EQ(b.view(0).v, 11);
     }},
    {"gb", "a changed user wave rewrites the wave memory on the next drive",
     [](Bench& b) {
       b.global(0.5);
       // Two cells share a byte, so this ramp 0, 0, 1, 1 up to 15, 15 packs to 0x00, 0x11 up to
       // 0xFF. The list starts at 0xFF10, which puts the wave memory (0xFF30) at entries 0x20 to
       // 0x2F.
       for (int i = 0; i < 32; i++) b.p.Wave[size_t(i)] = i / 2;
       b.drive(2, "wave", 15, 0, true);
       EXPECT_EQ(b.c->regList()[0x20], 0x00);
       EXPECT_EQ(b.c->regList()[0x2F], 0xFF);
       for (int i = 0; i < 32; i++) b.p.Wave[size_t(i)] = 15 - i / 2;
       b.c->setWaveDirty();
       b.drive(2, "wave", 15, 0, false);
       EXPECT_EQ(b.c->regList()[0x20], 0xFF);
       EXPECT_EQ(b.c->regList()[0x2F], 0x00);
       EXPECT_EQ(b.reg(0xFF1A), 0x80) << "the DAC is back on";
       EXPECT_EQ(b.reg(0xFF1E) & 0x80, 0x80) << "and the channel retriggered";
     }},
    {"gb", "mute leaves the DAC powered at level 0",
     [](Bench& b) {
       b.global(0.5);
       b.drive(0, "pulse", 15, 2, true);
       b.mute(0);
       // 8 is level 0 with the envelope direction set to up. The DAC is powered while any of the
       // top five bits is set, so writing 0 would switch it off.
       EXPECT_EQ(b.reg(0xFF12), 8);
       b.after(0.01);
       EXPECT_EQ(b.view(0).v, 0);
     }},
    // SID
    {"6581", "Tone 0.99 and above routes nothing through the filter and sets no mode",
     [](Bench& b) {
       b.global(0.995, "pulse");
       EXPECT_EQ(b.reg(23), 0);
       EXPECT_EQ(b.reg(24), 15);
       b.global(0.5, "pulse");
       // 167 is 0xA7: resonance 10 and all three voices through the filter. 31 is the low-pass
       // mode (16) plus volume 15.
       EXPECT_EQ(b.reg(23), 167);
       EXPECT_EQ(b.reg(24), 31);
     }},
    {"6581", "ring and sync filter voice 1 alone and switch voice 3 off",
     [](Bench& b) {
       b.global(0.5, "ring");
       // 0xA1 keeps resonance 10 but filters voice 1 only; the 128 in the next check disconnects
       // voice 3, which serves here as the modulator and is not meant to be heard.
       EXPECT_EQ(b.reg(23), 161);
       EXPECT_EQ(b.reg(24), 128 | 31);
       xnTune t = b.drive(0, "ring", 15, 2, true);
       EXPECT_EQ(b.reg(14) | b.reg(15) << 8, int64_t(std::floor(double(t.P) * 1.5 + 0.5))) << "voice 3 at 1.5 x";
       EXPECT_EQ(b.reg(18), 0x10) << "voice 3 a triangle, gate off";
       // Triangle (0x10), ring modulation (4) and gate (1).
       EXPECT_EQ(b.reg(4), 0x15);
     }},
    {"6581", "a trigger writes the fitted envelope, then the gate; mute clears the gate",
     [](Bench& b) {
       *b.c->adsr() = xnADSR{3, 4, 10, 6, 3 * 16 + 4, 10 * 16 + 6};
       // Channel 1 is the second voice, whose registers run from 7 to 13. The envelope's last two
       // fields are the packed bytes expected in 12 and 13.
       b.drive(1, "pulse", 15, 3, true);
       EXPECT_EQ(b.reg(12), 0x34);
       EXPECT_EQ(b.reg(13), 0xA6);
       EXPECT_EQ(b.reg(11), 0x41);
       EXPECT_EQ(b.reg(9) | b.reg(10) << 8, 3 * 256 + 128) << "pulse width from the duty";
       b.mute(1);
       // The pulse bit stays and only the gate goes, so the voice enters its release instead of
       // being cut.
       EXPECT_EQ(b.reg(11), 0x40);
     }},
    {"8580", "the noise kind's duty picks noise, pulse, saw or triangle",
     [](Bench& b) {
       const int64_t bits[4] = {0x80, 0x40, 0x20, 0x10};
       for (int l2 = 0; l2 < 4; l2++) {
         // Only the first pass triggers; the others change the waveform under a held gate.
         b.drive(0, "noise", 15, l2, l2 == 0);
         EXPECT_EQ(b.reg(4), bits[l2] | 1) << l2;
       }
     }},
    {"8580", "a trigger at level 255 wraps the counter to 0 and the attack runs again",
     [](Bench& b) {
       *b.c->adsr() = xnADSR{0, 0, 15, 0, 0, 0xF0};  // fastest attack, sustain at the top
       b.drive(0, "pulse", 15, 8, true);
       b.after(0.02);
       EXPECT_EQ(b.view(0).env, 255);
       b.drive(0, "pulse", 15, 8, true);
       // The fastest attack takes a step every 9 cycles, so 40 cycles allow about four steps up
       // from 0. A counter that had stayed at 255 would fail the check. The full climb takes about
       // 2.3 ms, well inside the 0.01 s that follows.
       b.c->run(b.c->curT() + 40);
       EXPECT_LT(b.view(0).env, 10);
       b.after(0.01);
       EXPECT_EQ(b.view(0).env, 255);
     }},
    {"6581", "a voice at frequency 0 never clocks its noise register",
     [](Bench& b) {
       // Noise with the gate on, written by bus address and not through drive(), so the frequency
       // is still 0. The later write to 0xD401 sets the frequency's high byte and starts the
       // clock.
       b.c->write(0xD404, 0x81);
       b.after(0.05);
       EXPECT_EQ(b.c->extra().lfsr, 0x7FFFF8);
       b.c->write(0xD401, 0x40);
       b.after(0.01);
       EXPECT_NE(b.c->extra().lfsr, 0x7FFFF8);
     }},
    // FM
    {"gen", "bright 8 keeps the modulators' levels, 0 darkens them by 16, 15 brightens by 14",
     [](Bench& b) {
       // "fm bass" is algorithm 4: operators 1 and 3 modulate (levels 24 and 38).
       for (auto [l2, d] : {std::pair{8, 0}, std::pair{0, 16}, std::pair{15, -14}}) {
         b.drive(0, "fm bass", 15, l2, l2 == 8);
         // Levels are attenuation, so a larger number is darker. The three offsets fit 2 x (8 -
         // duty): operator 1 goes from 24 to 40 at duty 0 and to 10 at duty 15.
         EXPECT_EQ(b.reg(3), 24 + d) << l2;
         EXPECT_EQ(b.reg(5), 38 + d) << l2;
       }
     }},
    {"gen", "a carrier at vol 0 sits at level 127 and is silent; vol 15 adds nothing",
     [](Bench& b) {
       b.drive(0, "fm bass", 15, 8, true);
       // Entries 4 and 6 are the carriers, operators 2 and 4, with levels of their own of 0 and 8.
       // At vol 0 both end at 127, the top of the 7-bit range, and not above it.
       EXPECT_EQ(b.reg(4), 0);
       EXPECT_EQ(b.reg(6), 8);
       b.drive(0, "fm bass", 0, 8, false);
       EXPECT_EQ(b.reg(4), 127);
       EXPECT_EQ(b.reg(6), 127);
     }},
    {"gen", "a channel keyed off in its attack releases from the level it reached",
     [](Bench& b) {
       b.drive(0, "fm brass", 15, 8, true);  // attack rates 18..22: a slow rise
       b.after(0.004);
       const int64_t mid = b.view(0).v;
       // Guards the checks below, which a channel that never rose would pass as well.
       EXPECT_GT(mid, 0);
       b.drive(0, "fm brass", 15, 8, false, false);
       b.after(0.0005);
       EXPECT_LE(b.view(0).v, mid);
       EXPECT_GE(b.view(0).v, mid - 2) << "no jump to the top or to silence";
       b.after(3);
       EXPECT_EQ(b.view(0).v, 0);
     }},
    {"gen", "channels whose operators are all off add nothing",
     [](Bench& b) {
       auto [l, r] = b.after(0.05);
       EXPECT_EQ(l, 0);
       EXPECT_EQ(r, 0);
     }},
    {"gen", "psg channels drive the square-wave chip and copy its registers",
     [](Bench& b) {
       b.drive(6, "psg", 15, 0, true);
       // These are attenuations, so 0 is the loudest. The sms mute row finds the same register at
       // entry 1 of that chip's list; here the copy lies 48 entries further on.
       EXPECT_EQ(b.reg(49), 0) << "tone 1 at full level";
       EXPECT_EQ(b.view(6).v, 15);
       b.mute(6);
       EXPECT_EQ(b.view(6).v, 0);
     }},
    // S-DSP
    {"snes", "Tone 1 gives the longest echo and feedback 80; below 0.02 no echo",
     [](Bench& b) {
       b.global(1);
       EXPECT_EQ(b.reg(66), 6);
       EXPECT_EQ(b.reg(67), 80);
       EXPECT_EQ(b.reg(68), 52);
       b.global(0.015);
       EXPECT_EQ(b.reg(66), 0);
       EXPECT_EQ(b.reg(68), 0);
     }},
    {"snes", "all noise voices share one clock, set by the latest drive",
     [](Bench& b) {
       b.drive(0, "noise", 15, 0, true, true, 60);
       b.drive(1, "noise", 15, 0, true, true, 70);
       EXPECT_EQ(b.view(0).hz, b.view(1).hz);
       // One bit per voice: 1 for voice 0 plus 2 for voice 1.
       EXPECT_EQ(b.reg(65), 3);
       // Repeating note 70 on voice 1 returns the shared clock's value without changing it, so the
       // order in which the two arguments are evaluated does not matter.
       EXPECT_EQ(b.view(0).p, b.drive(1, "noise", 15, 0, false, true, 70).P);
     }},
    {"snes", "an odd duty sends a sample voice to the echo; noise never goes",
     [](Bench& b) {
       b.drive(0, "saw", 15, 1, true);
       b.drive(1, "noise", 15, 1, true);
       EXPECT_EQ(b.reg(64), 1);
     }},
    {"snes", "a muted voice falls 8 a sample and is off within 256 samples",
     [](Bench& b) {
       b.drive(0, "saw", 15, 0, true);
       b.after(0.05);
       EXPECT_GT(b.view(0).v, 0);
       b.mute(0);
       EXPECT_EQ(b.reg(0), 0);
       // This chip's time counts samples. The envelope tops out at 2047, and 2047 / 8 rounds up to
       // 256 steps.
       b.c->run(b.c->curT() + 256);
       EXPECT_EQ(b.view(0).v, 0);
     }},
    // SN76489
    {"sms", "Tone across 0.5 switches between the 16- and 15-bit noise and resets it",
     [](Bench& b) {
       b.global(0.4);
       EXPECT_EQ(b.c->extra().bits, 16);
       // A reset leaves only the top bit set: bit 15 of the 16-bit register, bit 14 of the 15-bit
       // one.
       EXPECT_EQ(b.c->extra().lfsr, 0x8000);
       b.global(0.6);
       EXPECT_EQ(b.c->extra().bits, 15);
       EXPECT_EQ(b.c->extra().lfsr, 0x4000);
     }},
    {"sms", "the same noise control each frame does not reset the register",
     [](Bench& b) {
       b.global(0.4);
       b.drive(3, "white", 15, 0, true);
       b.after(0.01);
       const int64_t was = b.c->extra().lfsr;
       // Shows that the register has moved on; were it still at its reset value, the last check
       // could not tell a reset from none.
       EXPECT_NE(was, 0x8000);
       // On this chip any write to the noise control resets the register, so an unchanged control
       // must not be written again.
       b.drive(3, "white", 15, 0, false);
       EXPECT_EQ(b.c->extra().lfsr, was);
     }},
    {"sms", "noise on the ch3 rate silences tone 3 and follows its period",
     [](Bench& b) {
       b.drive(3, "white", 15, 3, true, true, 57);
       EXPECT_EQ(b.view(2).v, 0);
       EXPECT_EQ(b.view(3).hz, b.view(2).hz);
       EXPECT_GT(b.view(3).v, 0);
     }},
    {"sms", "mute sets attenuation 15",
     [](Bench& b) {
       b.drive(0, "square", 15, 0, true);
       EXPECT_EQ(b.view(0).v, 15);
       b.mute(0);
       // A second mute must leave the same state as the first.
       b.mute(0);
       EXPECT_EQ(b.view(0).v, 0);
       EXPECT_EQ(b.c->regList()[1], 15);
     }},
    // AY
    {"ay", "the mixer: duty 0 tone, 1 tone and noise, 2 noise alone",
     [](Bench& b) {
       for (auto [l2, tone, noise] : {std::tuple{0, 1, 0}, std::tuple{1, 1, 1}, std::tuple{2, 0, 1}}) {
         b.drive(1, "tone", 15, l2, true);
         // The mixer bits are active low, bits 0 to 2 for tone and 3 to 5 for noise. Channel 1
         // uses bits 1 and 4, and duty 2, noise alone, gives 1 and 0.
         EXPECT_EQ((b.reg(7) >> 1) & 1, 1 - tone) << l2;
         EXPECT_EQ((b.reg(7) >> 4) & 1, 1 - noise) << l2;
       }
     }},
    {"ay", "a buzzer at vol 0 writes amplitude 0, at any other the envelope",
     [](Bench& b) {
       b.drive(0, "buzzer", 0, 0, true);
       EXPECT_EQ(b.reg(8), 0);
       b.drive(0, "buzzer", 3, 0, false);
       // 16 is the envelope bit. With it set the chip ignores the 4-bit level, so the vol of 3
       // does not appear in the register.
       EXPECT_EQ(b.reg(8), 16);
     }},
    {"ay", "Tone sets the noise period on the tone kind only",
     [](Bench& b) {
       const int64_t was = b.c->regList()[6];
       b.global(0.6, "noise");
       EXPECT_EQ(b.c->regList()[6], was);
       b.global(0.6, "tone");
       EXPECT_EQ(b.reg(6), 19);
     }},
    {"ay", "mute writes amplitude 0",
     [](Bench& b) {
       b.drive(2, "tone", 12, 0, true);
       EXPECT_EQ(b.reg(10), 12);
       b.mute(2);
       EXPECT_EQ(b.reg(10), 0);
     }},
    // TIA
    {"tia", "a duty past the class's length picks its last AUDC",
     [](Bench& b) {
       b.drive(0, "pure", 15, 9, true);
       EXPECT_EQ(b.reg(0), tiaClass("pure").back());
       // The other end: a negative duty picks the class's first AUDC.
       b.drive(1, "noise", 15, -3, true);
       EXPECT_EQ(b.reg(1), tiaClass("noise").front());
     }},
    {"tia", "below Tone 0.5 the channels add linearly; from 0.5 small sums are louder, full still 1",
     [](Bench& b) {
       b.c->write(0, 0), b.c->write(1, 0);  // AUDC 0: the bit held high
       b.c->write(4, 3), b.c->write(5, 0);
       b.global(0.4);
       const double lin = b.after(0.01).first;
       // The two volumes add up to at most 15 + 15 = 30, so 3 alone gives 0.1.
       EXPECT_NEAR(lin, 3 / 30.0, 1e-9);
       b.global(0.5);
       b.c->write(4, 3);
       EXPECT_GT(b.after(0.01).first, lin * 1.5);
       b.c->write(4, 15), b.c->write(5, 15);
       EXPECT_NEAR(b.after(0.01).first, 1, 1e-9);
     }},
    {"tia", "mute writes volume 0",
     [](Bench& b) {
       b.drive(1, "buzz", 9, 0, true);
       EXPECT_EQ(b.reg(5), 9);
       b.mute(1);
       EXPECT_EQ(b.reg(5), 0);
     }},
    // HuC6280
    {"pce", "Tone 0.5 writes both balance nibbles 15; Tone 0 silences the right side",
     [](Bench& b) {
       // A flat wave makes the output constant, so the last sample shows the level whatever the
       // phase.
       for (int i = 0; i < 32; i++) b.p.Wave[size_t(i)] = 15;
       b.global(0.5);
       b.drive(0, "wave", 15, 0, true);
       EXPECT_EQ(b.reg(3), 0xFF);
       EXPECT_EQ(b.reg(30), 0xFF);
       b.global(0);
       b.drive(0, "wave", 15, 0, false);
       // The left nibble stays at 15 and the right one drops to 0.
       EXPECT_EQ(b.reg(3), 0xF0);
       auto [l, r] = b.after(0.01);
       EXPECT_NEAR(l, 0.25, 1e-9) << "cell 15 plays as 31: full level";
       // Balance 0 is 45 dB down on that side.
       EXPECT_NEAR(r, 0.25 * std::pow(10, -45 / 20.0), 1e-9);
     }},
    {"pce", "a wave cell of 0 plays as 1",
     [](Bench& b) {
       b.p.Wave.fill(0);
       b.global(0.5);
       b.drive(0, "wave", 15, 0, true);
       // Both ends fit 2 x cell + 1, giving 1 and 31, centred on 15.5. Cell 0 therefore gives 0.25
       // x -14.5 / 15.5, about -0.234, just short of the full negative level.
       EXPECT_NEAR(b.after(0.01).first, 0.25 * (1 - 15.5) / 15.5, 1e-9);
     }},
    {"pce", "lfo fm at depth off: channel 2 runs at volume 0 and nothing modulates",
     [](Bench& b) {
       b.global(0.5);
       b.drive(0, "lfo fm", 15, 0, true);
       EXPECT_EQ(b.reg(31), 0);
       // 128 is the channel's enable bit with volume 0. The next check shows channel 2 at channel
       // 1's own frequency.
       EXPECT_EQ(b.reg(6), 128);
       EXPECT_EQ(b.reg(4) | b.reg(5) << 8, b.reg(0) | b.reg(1) << 8);
       b.drive(0, "lfo fm", 15, 2, false);
       EXPECT_EQ(b.reg(31), 2);
       // The kind occupies two channels, so muting channel 0 must also stop channel 2 and clear
       // the depth.
       b.mute(0);
       EXPECT_EQ(b.reg(2), 0);
       EXPECT_EQ(b.reg(31), 0);
       EXPECT_EQ(b.reg(6), 0);
     }},
    {"pce", "a noise channel driven with a wave kind turns its noise off",
     [](Bench& b) {
       b.global(0.5);
       b.drive(5, "noise", 15, 0, true, true, 60);
       EXPECT_EQ(b.reg(25) & 0x80, 0x80);
       // Not a trigger: the noise bit must go even when the kind changes in the middle of a note.
       b.drive(5, "wave", 15, 0, false);
       EXPECT_EQ(b.reg(25), 0);
     }},
};

// tables() comes first, ahead of any Bench. The trace names the chip and the row, and since the
// rows use EXPECT checks, a failing one does not keep the rest from running.
TEST(Edges, EveryChipsDriveGlobalAndMute) {
  tables();
  for (const Edge& e : edges) {
    SCOPED_TRACE(std::string(e.chip) + ": " + e.what);
    Bench b(e.chip);
    e.check(b);
  }
}

}  // namespace
