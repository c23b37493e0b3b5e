// MIDI clock in: clock bytes stamped on the port thread, the tempo fit and phase lock on the main
// thread, and Start, Continue, Stop and song position driving the transport.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/audio.h"
#include "base/jobs.h"
#include "base/settings.h"
#include "media/export.h"
#include "midi/midi.h"
#include "song/bars.h"
#include "song/hooks.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/timers.h"

namespace midi {

clockInState& cin = *new clockInState;  // never destroyed: the port thread may still deliver

namespace {

constexpr int64_t GapNs = 500'000'000;
constexpr size_t KeepTimes = 96, KeepTicks = 256, KeepSteps = 256;
// The tempo is fitted over the newest clocks kept, a beat and a half: that averages out the
// jitter of single clocks (a few ms move the fit by a few tenths of a percent), and a real change
// of tempo is the whole fit a beat and a half after it. The held tempo eases toward a fit within
// `FitEase` of it, which is what jitter does; a fit further off is a real change, taken at once.
constexpr size_t FitTimes = 36;
constexpr double FitEase = 0.01;

double pdcSecs() {
  const double rate = song::ac ? song::ac->SampleRate : 0;
  return rate > 0 ? song::pdcTotal / rate : 0;
}

int stepsIn(int bar) {
  song::Sig s = song::sigAt(bar);
  int n = s.den > 0 ? 16 * s.num / s.den : 16;
  return std::max(1, n);
}

// The song's tempo knob: the base tempo while the tempo lane drives the arrangement, else the
// current tempo (which then becomes the base tempo too).
double tempoKnob() {
  if (song::isPlaying && song::songMode && song::tempoLane() && song::baseBpm > 0) return song::baseBpm;
  song::baseBpm = song::bpm;
  return song::bpm;
}

void lead(bool on) {
  cin.leads = on;
  song::clockFollow = on;
}

void clearLaunch() {
  for (auto& t : song::tracks) {
    if (!t) continue;
    t->launched.reset();
    t->stopped = false;
    t->queued = -1;
    t->leftAt = -1;
  }
}

}  // namespace

// The output's smooth clock, as the recorder places a press and the output scheduler its sends:
// one late or jittering callback moves neither the followed phase nor a Start's first step.
double cinAc(int64_t arrival) { return audio::acAt(arrival); }

double extHeard(int64_t arrival) { return cinAc(arrival) - audio::outNow.delay - pdcSecs(); }

void clockInArm() {
  if (!clk.pollTimer) clk.pollTimer = ui::setIntervalQuiet(clockInPoll, 20);
}

namespace {
// Nothing is left to follow: the poll's timer stops until the next clock asks for it, unless a
// clock came since the poll looked (`seen`, the arrival it saw; -1: any).
void clockInRest(int64_t seen) {
  {
    std::lock_guard<std::mutex> l(cin.mu);
    if (seen >= 0 && cin.last != seen) return;
    cin.armed = false;
  }
  if (clk.pollTimer) ui::clearInterval(clk.pollTimer);
  clk.pollTimer = 0;
}
}  // namespace

void clockInSync() {
  std::string p;
  if (const base::Value* v = base::settings ? base::settings->find("clockIn") : nullptr)
    if (const std::string* s = v->str(); s && *s != "none") p = *s;
  cin.port = p;
  std::lock_guard<std::mutex> l(cin.mu);
  if (p != cin.portCb) {
    cin.portCb = p;
    cin.times.clear();
    cin.ticks.clear();
    cin.last = 0;
    cin.run = false;
  }
}

void midiSys(const std::string& port, int st, int d1, int d2, int64_t arrival) {
  if (arrival == 0) arrival = moNow();
  std::lock_guard<std::mutex> l(cin.mu);
  if (cin.portCb.empty() || port != cin.portCb) return;
  switch (st) {
    case 0xF8:
      if (arrival - cin.last > GapNs) cin.times.clear();
      cin.last = arrival;
      if (!cin.armed) {
        cin.armed = true;
        base::postMain(clockInArm);
      }
      cin.times.push_back(arrival);
      if (cin.times.size() > KeepTimes) cin.times.erase(cin.times.begin());
      if (cin.run) {
        cin.ticks.push_back({cin.count, arrival});
        if (cin.ticks.size() > KeepTicks) cin.ticks.erase(cin.ticks.begin());
        cin.count++;
      }
      break;
    case 0xFA:
      cin.run = true;
      cin.count = 0;
      cin.spp = 0;
      cin.ticks.clear();
      base::postMain([arrival] { extGo(0, arrival); });
      break;
    case 0xFB: {
      cin.run = true;
      cin.count = 0;
      cin.ticks.clear();
      int pos = cin.spp;
      base::postMain([pos, arrival] { extGo(pos, arrival); });
      break;
    }
    case 0xFC:
      cin.run = false;
      base::postMain([] { extStop(); });
      break;
    case 0xF2: {
      cin.spp = (d1 & 0x7F) | (d2 & 0x7F) << 7;
      int pos = cin.spp;
      bool run = cin.run;
      base::postMain([pos, arrival, run] { extMove(pos, arrival, run); });
      break;
    }
    default:
      break;
  }
}

double cinPeriod(const std::vector<int64_t>& t) {
  const size_t n = t.size();
  if (n == 0) return 0;
  double sx = 0, sy = 0, sxy = 0, sxx = 0;
  for (size_t i = 0; i < n; i++) {
    double x = double(i), y = double(t[i] - t[0]) / 1e9;
    sx += x;
    sy += y;
    sxy += x * y;
    sxx += x * x;
  }
  double den = n * sxx - sx * sx;
  if (den == 0) return 0;
  return (n * sxy - sx * sy) / den;
}

void clockInEnd() {
  lead(false);
  cin.phase = 0;
  if (cin.bpm >= 60 && cin.bpm <= 200)
    song::setBpm(cin.bpm);
  else if (cin.restore > 0)
    song::setBpm(cin.restore);
  if (hooks.calmWake) hooks.calmWake();
}

void cinSetBpm(double v) {
  if (std::isfinite(v)) cin.restore = std::round(std::clamp(v, 20.0, 300.0) * 100) / 100;
}

void clockInPoll() {
  if (media::exporting) return;
  if (cin.port.empty()) {
    if (cin.leads) clockInEnd();
    clockInRest(-1);
    return;
  }
  std::vector<int64_t> times;
  std::vector<cinTick> ticks;
  int64_t last = 0;
  bool run = false;
  {
    std::lock_guard<std::mutex> l(cin.mu);
    times = cin.times;
    ticks.swap(cin.ticks);
    last = cin.last;
    run = cin.run;
  }
  const bool quiet = last == 0 || moNow() - last > GapNs;
  if (quiet || times.size() < 12) {
    if (cin.leads) clockInEnd();
    if (quiet) clockInRest(last);
    return;
  }
  if (times.size() > FitTimes) times.erase(times.begin(), times.end() - FitTimes);
  double p = cinPeriod(times);
  if (!(p > 0)) return;
  double bpm = 60 / (24 * p);
  if (!(bpm >= 20 && bpm <= 400)) return;
  if (cin.leads && std::fabs(bpm - cin.bpm) / cin.bpm <= FitEase)
    cin.bpm += 0.1 * (bpm - cin.bpm);
  else
    cin.bpm = bpm;
  if (!cin.leads) {
    cin.restore = tempoKnob();
    lead(true);
    cin.shown = 0;
  }
  if (std::fabs(cin.bpm - cin.shown) > 0.6) {
    cin.shown = std::round(cin.bpm);
    song::clockBpm = int(cin.shown);
    if (hooks.calmWake) hooks.calmWake();
  }
  if (song::isPlaying && run) {
    for (auto& tk : ticks) {
      int64_t target = tk.k / 6 - cin.skip;
      const cinStepT* rec = nullptr;
      for (auto it = cin.steps.rbegin(); it != cin.steps.rend(); ++it) {
        if (it->g == target) {
          rec = &*it;
          break;
        }
        if (it->g < target) break;
      }
      if (!rec) continue;
      double own = rec->t + rec->sd * double(tk.k % 6) / 6;
      double err = own - extHeard(tk.wall);
      if (std::fabs(err) < 0.5) cin.phase += 0.1 * (err - cin.phase);
    }
    double c = std::clamp(cin.phase * 0.5, -0.05, 0.05);
    // The nudged tempo stays within what the song paces while the clock leads.
    song::bpm = std::clamp(cin.bpm * (1 + c), 20.0, 400.0);
  } else {
    cin.phase = 0;
    song::bpm = std::clamp(std::round(cin.bpm * 100) / 100, 20.0, 400.0);
  }
}

std::pair<int, int> sppSong(int s) {
  s = std::max(0, s);
  int bar = int(std::max(0.0, std::floor(song::qBar(s / 4.0) + 1e-9)));
  bar = std::min(bar, song::Bars - 1);
  int rest = int(std::max(0.0, std::round(s - 4 * song::barQ(bar))));
  while (rest >= stepsIn(bar) && bar < song::Bars - 1) {
    rest -= stepsIn(bar);
    bar++;
  }
  // A position past the arrangement's last bar lands on that bar.
  rest = std::min(rest, stepsIn(bar) - 1);
  return {bar, rest};
}

void extGo(int pos, int64_t arrival) {
  if (cin.port.empty() || media::exporting) return;
  if (song::isPlaying) song::stop();
  const double g = extHeard(arrival);
  const double c = 15 / song::safeBpm();
  const double rate = song::ac && song::ac->SampleRate > 0 ? song::ac->SampleRate : 48000;
  const double earliest = 0.015 + song::acNow() + audio::outNow.frames / rate;
  double first = g, second = 0;
  int y = 0;
  if (earliest <= g) {
    first = g;
  } else if (earliest - g < 0.75 * c) {
    first = earliest;
    second = g + c;
  } else {
    y = int(std::min(std::ceil((earliest - g) / c), 1e6));
    first = g + c * y;
  }
  cin.steps.clear();
  cin.phase = 0;
  cin.skip = y;
  cin.firstT = g + c * y;
  auto [bar, six] = sppSong(pos + y);
  // An outside start plays on the outside grid: no count-in before it.
  song::extStartStep = six;
  song::extFirstTime = first;
  song::extNextTime = second;
  song::play(bar, true, false);
  song::extStartStep = 0;
  song::extFirstTime = 0;
  cin.firstT = 0;
}

void extStop() {
  if (!cin.port.empty() && song::isPlaying && !media::exporting) song::stop();
}

void extMove(int pos, int64_t arrival, bool running) {
  if (cin.port.empty() || media::exporting) return;
  if (song::isPlaying && running) {
    double l = std::round((song::nextStepTime - extHeard(arrival)) * song::safeBpm() / 15);
    int ahead = std::isfinite(l) && l >= 1 ? int(std::min(l, 16384.0)) : 0;
    auto [bar, six] = sppSong(pos + ahead);
    clearLaunch();
    song::songMode = true;
    song::songPending = false;
    song::jumpBar = -1;
    if (bar != song::arrBar) {
      song::jumpCount++;
      for (auto& t : song::tracks) t->recGrow = false;
    }
    song::arrBar = bar;
    song::stepInBar = six;
    return;
  }
  auto [bar, six] = sppSong(pos);
  if (song::isPlaying) {
    song::resumeAt(bar);
    return;
  }
  song::startBar = bar;
  int d = std::max(1, 16 / std::max(1, song::sigAt(bar).den));
  song::posText = std::to_string(bar + 1) + "." + std::to_string(six / d + 1) + "." + std::to_string(six % d + 1);
  if (hooks.calmWake) hooks.calmWake();
}

void cinStep(double t) {
  cinStepT s{song::globalStep, t, 15 / song::safeBpm()};
  if (song::globalStep == 0) {
    if (cin.firstT > 0)
      s.t = cin.firstT;
    else
      cin.skip = 0;
  }
  cin.steps.push_back(s);
  if (cin.steps.size() > KeepSteps) cin.steps.erase(cin.steps.begin());
}

std::string tempoTitle() {
  if (!cin.leads) return "";
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", cin.bpm);
  return "tempo from the midi clock of " + lowName(cin.port, 32) + ": " + b + " bpm";
}

bool clockFollowing() { return cin.leads; }

}  // namespace midi
