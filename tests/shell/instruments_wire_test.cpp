// Every instrument kind of the booted program, on a channel of its own, heard through the export
// engine: a note at the start of the range and another one after a quiet stretch longer than the
// audio graph's tail (4 s), after which the graph stops running a quiet node that has an input.
// A clip that starts late in a song, as most of the demo's do, is only heard when the second
// note sounds as the first one did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "devices/devices.h"
#include "shell/demo_boot.h"
#include "song/channels.h"
#include "song/song.h"

namespace {

using Booted = DemoBoot;

// The level in dB of the stem's seconds [from, from + 1).
double levelAt(const std::vector<float>& x, double rate, double from) {
  size_t a = std::min(x.size(), size_t(from * rate)), b = std::min(x.size(), size_t((from + 1) * rate));
  double s = 0;
  for (size_t i = a; i < b; i++) s += double(x[i]) * x[i];
  return b > a ? 10 * std::log10(s / double(b - a) + 1e-30) : -300;
}

// One clip of whole-beat notes on the first channel, placed at bar 0.
void clipOf(song::Track& t, const std::vector<std::pair<double, double>>& atNote, double bars) {
  song::ClipP c = std::make_shared<song::Clip>();
  c->name = "notes";
  c->q = bars * song::SIG().qpb;
  for (auto [at, n] : atNote) {
    song::Note nt;
    nt.t = at, nt.d = 1, nt.n = n, nt.v = 0.9;
    c->notes.push_back(nt);
  }
  t.slots.assign(1, c);
  if (song::places.size() < song::tracks.size()) song::places.resize(song::tracks.size());
  auto blk = std::make_shared<song::Placement>();
  blk->bar = 0;
  blk->slot = 0;
  song::places[0] = {blk};
}

// A note the instrument plays: its first pad, else middle C's octave below within its range.
double playable(const devices::Inst& in) {
  if (!in.notes) return 48;
  if (!in.notes->names.empty()) return in.notes->lo;
  return std::clamp(48, in.notes->lo, in.notes->hi);
}

TEST_F(Booted, EveryInstrumentSoundsAsLateInTheSongAsAtItsStart) {
  // The kinds that make no sound of their own: they send their notes out of the program.
  const std::set<std::string> mute = {"ru-1"};
  song::clearProject();
  pageFrames(g, in, 1);
  if (song::tracks.empty()) song::addChannel(0, false);
  pageFrames(g, in, 1);
  ASSERT_FALSE(song::tracks.empty());
  const double beat = 60 / song::bpm, rate = song::ac->SampleRate;
  // The second note starts 16 beats in, more than 6 s at the song's tempo.
  ASSERT_GT(16 * beat, 6.0);
  std::vector<std::string> codes;
  for (auto& d : devices::devDefs)
    if (d->kind == "instrument") codes.push_back(d->code);
  ASSERT_FALSE(codes.empty());
  for (const std::string& code : codes) {
    SCOPED_TRACE(code);
    auto& t = *song::tracks[0];
    song::bSwapSource(t, code);
    pageFrames(g, in, 2);
    ASSERT_TRUE(t.inst);
    const double n = playable(*t.inst);
    clipOf(t, {{0, n}, {16, n}}, 5);
    auto x = stem(0, 0, 4, 1);
    ASSERT_FALSE(x.empty());
    const double first = levelAt(x, rate, 0), second = levelAt(x, rate, 16 * beat);
    if (mute.count(code)) continue;
    EXPECT_GT(first, -70) << "note " << n << " at the start";
    EXPECT_GT(second, first - 10) << "note " << n << " after " << 16 * beat << " s: " << second << " dB, at the start "
                                  << first << " dB";
  }
}

// The piano has the 88 keys from 21 to 108 and nothing below or above them: a drum clip's pad
// notes 0..7 play no key, where its lowest and highest keys sound.
TEST_F(Booted, ThePianoPlaysItsEightyEightKeysAndNothingOutsideThem) {
  song::clearProject();
  pageFrames(g, in, 1);
  if (song::tracks.empty()) song::addChannel(0, false);
  pageFrames(g, in, 1);
  auto& t = *song::tracks[0];
  song::bSwapSource(t, "xk-88");
  pageFrames(g, in, 2);
  ASSERT_TRUE(t.inst && t.inst->notes);
  EXPECT_EQ(t.inst->notes->lo, 21);
  EXPECT_EQ(t.inst->notes->hi, 108);
  const double rate = song::ac->SampleRate;
  const struct {
    std::vector<double> notes;
    bool heard;
  } cases[] = {{{0, 1, 2, 3, 4, 5, 6, 7}, false}, {{21}, true}, {{108}, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::PrintToString(k.notes));
    std::vector<std::pair<double, double>> at;
    for (size_t i = 0; i < k.notes.size(); i++) at.push_back({0.5 * double(i), k.notes[i]});
    clipOf(t, at, 2);
    auto x = stem(0, 0, 1, 1);
    ASSERT_FALSE(x.empty());
    const double db = levelAt(x, rate, 0);
    if (k.heard)
      EXPECT_GT(db, -70);
    else
      EXPECT_LT(db, -120) << "no key sounds";
  }
}

}  // namespace
