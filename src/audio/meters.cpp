// Level meters: the master meter with its peak and loudness readout, and the mixer strips' taps.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/mixer.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "wa/dsp.h"

namespace audio {


namespace {

// One buffer for every tap read: taps are read one after another on the main thread.
std::vector<float> tapBuf(1024);

// The floor of 1e-5 makes silence read -100 dB, so callers get a finite number instead of minus
// infinity.
double dbOf(double x) { return 20 * std::log10(std::max(x, 1e-5)); }

// Maps -48 dB to 0 and +6 dB to 220, clamped at both ends; 0 dB lands at 220 * 48 / 54, about
// 195.6.
double scaleX(double db) { return 220 * ui::clampF((db + 48) / 54, 0, 1); }

}  // namespace

double peakOf(std::span<const float> s) {
  // The windows are whole quanta long, scanned in the engine's own block kernel; a remainder
  // (never in the meters' windows) frame by frame. Both pass NaN over as a plain max would.
  float m = 0;
  size_t i = 0;
  for (; i + wa::Quantum <= s.size(); i += wa::Quantum) m = std::max(m, wa::PeakAbs(s.data() + i));
  for (; i < s.size(); i++) m = std::max(m, std::fabs(s[i]));
  return m;
}

// Hangs two branches on comp: the plain signal split into the pk analysers for peaks, and a
// filtered copy split into the kw analysers for loudness. Assigning a fresh meterT first also
// discards the old holds and history.
void buildMeter(wa::Context& c, const wa::NodeP& comp) {
  masterMeter = meterT{};
  auto mk = [&] {
    auto a = c.CreateAnalyser(2048);
    a->SetFftSize(2048);
    a->SetSmoothing(0);
    return a;
  };
  auto sp = c.CreateChannelSplitter(2);
  comp->Connect(sp);
  for (int j = 0; j < 2; j++) {
    masterMeter.pk[j] = mk();
    sp->Connect(masterMeter.pk[j], j, 0);
  }
  auto shelf = c.CreateBiquadFilter();
  shelf->SetType("highshelf");
  shelf->Frequency.SetValue(1500);
  shelf->Gain.SetValue(4);
  auto hp = c.CreateBiquadFilter();
  hp->SetType("highpass");
  hp->Frequency.SetValue(38);
  // The biquad's high-pass Q is in dB: a plain quality factor of 0.5, as the loudness weighting
  // has it, is 20·log10(0.5) dB. Q 0.5 dB would resonate and read low notes several LU hot.
  hp->Q.SetValue(20 * std::log10(0.5));
  comp->Connect(shelf);
  shelf->Connect(hp);
  auto ks = c.CreateChannelSplitter(2);
  hp->Connect(ks);
  for (int j = 0; j < 2; j++) {
    masterMeter.kw[j] = mk();
    ks->Connect(masterMeter.kw[j], j, 0);
  }
}

std::string meterNum(double v) {
  if (std::isinf(v) && v < 0) v = -99;
  std::string s;
  // Written as a negation so that NaN also ends up as dashes. -3.24 becomes "-3.2" and is padded
  // to six characters.
  if (!(v >= -60)) {
    s = "  --";
  } else {
    char b[32];
    std::snprintf(b, sizeof b, "%s%.1f", v > 0 ? "+" : "", v);
    s = b;
  }
  if (s.size() < 6) s.insert(0, 6 - s.size(), ' ');
  return s;
}

// Advances the meter by one step. Decay and the 180-slot history count calls, not time, so the
// call rate sets how fast the bars fall and how long the loudness window is.
void meterPass(double now, bool playing) {
  auto& m = masterMeter;
  if (!m.pk[0]) return;
  double sum = 0, big = 0;
  for (int j = 0; j < 2; j++) {
    m.pk[j]->GetFloatTimeDomainData(m.td);
    const double d = peakOf(m.td);
    big = std::max(big, d);
    m.disp[j] = std::max(d, 0.9 * m.disp[j]);
    if (d >= m.hold[j]) {
      m.hold[j] = d;
      m.holdAt[j] = now;
    } else if (now - m.holdAt[j] > 1500) {
      // An expired hold shrinks by a tenth per pass until it meets the current peak, which then
      // restarts the wait. From 1.0 over a steady 0.5 that takes seven passes.
      m.hold[j] = std::max(d, 0.9 * m.hold[j]);
      if (m.hold[j] <= d) m.holdAt[j] = now;
    }
    // Overwrites m.td, so the peak above has to be taken first.
    m.kw[j]->GetFloatTimeDomainData(m.td);
    double sq = 0;
    for (float x : m.td) sq += double(x) * double(x);
    // The divisor is the window length set in buildMeter; the two must change together.
    sum += sq / 2048;
  }
  m.ring[size_t(m.ri)] = sum;
  m.pring[size_t(m.ri)] = big;
  m.ri = (m.ri + 1) % 180;
  double mean = 0, top = 0;
  for (size_t i = 0; i < 180; i++) mean += m.ring[i], top = std::max(top, m.pring[i]);
  mean /= 180;
  // Ungated loudness over the whole ring: a mean of 0.1 gives about -10.7. Near silence yields
  // minus infinity, which meterNum prints as dashes and drawMeter leaves unmarked.
  m.lufs = mean > 1e-9 ? -0.691 + 10 * std::log10(mean) : -INFINITY;
  // The maximum never falls during playback; when stopped it sinks 2% per pass, but not below the
  // largest peak still in the ring.
  m.max = std::max((playing ? 1.0 : 0.98) * m.max, top);
  m.pkLine = "pk " + meterNum(dbOf(m.max));
  m.luLine = "lufs" + meterNum(m.lufs);
}

void drawMeter(ui::Ctx& c, ui::El& el) {
  el.R.W = 220;
  el.R.H = 24;
  // Drawing is what drives the measurement, so an extra draw also advances the decay and history.
  meterPass(ui::now(), mixHooks.playing ? mixHooks.playing() : song::isPlaying);
  auto& m = masterMeter;
  const auto& pal = ui::pal;
  double o = scaleX(0);
  for (int j = 0; j < 2; j++) {
    double y = j == 0 ? 4 : 15;
    c.FillStyle = pal[4];
    c.FillRect(0, y, 220, 5);
    double x = scaleX(dbOf(m.disp[j]));
    c.FillStyle = pal[6];
    c.FillRect(0, y, std::min(x, o), 5);
    if (x > o) {
      c.FillStyle = pal[3];
      c.FillRect(o, y, x - o, 5);
    }
    if (m.hold[j] > 0.003) {
      c.FillStyle = m.hold[j] > 1 ? pal[3] : pal[6];
      // Capped at 218 so the mark, 2 wide, stays inside the 220 strip.
      c.FillRect(std::min(218.0, scaleX(dbOf(m.hold[j]))), y, 2, 5);
    }
  }
  c.FillStyle = pal[9];
  for (double db : {-36.0, -24.0, -12.0, -6.0, 0.0}) c.FillRect(std::floor(scaleX(db) + 0.5), 10, 1, 4);
  if (std::isfinite(m.lufs)) {
    c.FillStyle = pal[1];
    c.FillRect(std::floor(scaleX(m.lufs) + 0.5) - 1, 9, 3, 6);
  }
}

// Shows the text left by the last meterPass and measures nothing itself.
void drawOutNum(ui::Ctx& c, ui::El& el) {
  el.R.W = 88;
  el.R.H = 26;
  const std::string& col = masterMeter.max > 1 ? ui::pal[3] : ui::pal[6];
  ui::Font f{true, 11, 0, false};
  c.domText(masterMeter.pkLine, f, col, "right", 0, 0, 88, 13);
  c.domText(masterMeter.luLine, f, col, "right", 0, 13, 88, 13);
}

// ---- taps ----

mixTap& mixTapOf(const wa::NodeP& n) {
  auto it = mixTaps.find(n.get());
  if (it != mixTaps.end()) return *it->second;
  auto t = std::make_unique<mixTap>();
  t->src = n;
  auto& c = *song::ac;
  // Nodes created between Begin and End are registered under the tap's address, the same key
  // mixDropTaps passes to Drop.
  c.Begin(t.get());
  t->sp = c.CreateChannelSplitter(2);
  for (int j = 0; j < 2; j++) {
    t->an[j] = c.CreateAnalyser(1024);
    t->an[j]->SetFftSize(1024);
    t->an[j]->SetSmoothing(0);
    t->sp->Connect(t->an[j], j, 0);
  }
  c.End();
  n->Connect(t->sp);
  // The reference outlives the move below, since moving the unique_ptr leaves the tap at its
  // address.
  auto& r = *t;
  mixTaps[n.get()] = std::move(t);
  return r;
}

// When not live, the level counts as zero and the bars simply decay.
void mixTap::read(bool live, double now) {
  for (int j = 0; j < 2; j++) {
    double c = 0;
    if (live) {
      an[j]->GetFloatTimeDomainData(tapBuf);
      c = peakOf(tapBuf);
    }
    lv[j] = std::max(c, 0.88 * lv[j]);
    // Latches: nothing here clears it.
    if (c >= 1) clip = true;
    // Unlike the master meter, an expired hold jumps straight to the current level.
    if (c >= hold[j] || now - holdAt[j] > 1500) hold[j] = c, holdAt[j] = now;
  }
}

void mixDropTaps(const std::vector<const wa::AudioNode*>& keep) {
  for (auto it = mixTaps.begin(); it != mixTaps.end();) {
    if (std::find(keep.begin(), keep.end(), it->first) != keep.end()) {
      ++it;
      continue;
    }
    mixTap& t = *it->second;
    // Cuts only the edge to this splitter, leaving the source's other connections in place.
    if (t.src) t.src->Disconnect(t.sp);
    t.sp->Disconnect();
    if (song::ac) {
      song::ac->Drop(&t);
      song::ac->ForgetOwner(&t);
    }
    // Erasing destroys the tap, so every use of its address has to come before this.
    it = mixTaps.erase(it);
  }
}

}  // namespace audio
