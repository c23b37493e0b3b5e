// The program's own instruments and effects exported again write the same bytes: in another run
// of the program (the process's random source elsewhere, the page and context clocks elsewhere),
// and after the same devices played live in between.
#include <map>

#include "base/random.h"
#include "builtin/distortion/distortion.h"
#include "builtin/dynamics/dynamics.h"
#include "builtin/keyboards/keyboards.h"
#include "builtin/keyboards/organ.h"
#include "builtin/keyboards/piano.h"
#include "builtin/notes/notes.h"
#include "builtin/synths/synths.h"
#include "builtin/time/time.h"
#include "export/fixture.h"
#include "media/codec.h"
#include "song/transport.h"

using namespace xtest;
using exporter::ex;

namespace {

using Files = std::map<std::string, std::vector<uint8_t>>;

// Where two decoded files part, for the failure message.
std::string parting(const media::pcm& a, const media::pcm& b) {
  if (a.ch.size() != b.ch.size()) return "channels differ";
  for (size_t k = 0; k < a.ch.size(); k++) {
    if (a.ch[k].size() != b.ch[k].size()) return "lengths differ";
    size_t j = 0;
    while (j < a.ch[k].size() && a.ch[k][j] == b.ch[k][j]) j++;
    if (j < a.ch[k].size()) {
      float worst = 0;
      for (size_t i = j; i < a.ch[k].size(); i++) worst = std::max(worst, std::fabs(a.ch[k][i] - b.ch[k][i]));
      return "channel " + std::to_string(k) + " from frame " + std::to_string(j) + ", by up to " + std::to_string(worst);
    }
  }
  return "";
}

// The songs: the synthesisers through the effects, the keyboards, the organ (its notes by
// chance, humanized), the piano behind the tumbler and a synthesiser behind an arpeggiator that
// picks its notes and steps at random, each through an effect with noise of its own.
enum Song { synthSong, keysSong, drawSong };

// What happens between the first export and the second, to which song.
struct Again {
  const char* name;
  Song song;
  bool rebuild;       // the song built anew on a new context, as opening it in another run
  uint64_t seed;      // the process's random source before the song is built anew
  double clock;       // the page clock (ms) for the second export
  int quanta;         // quanta the context renders on before it, besides what playing renders
  bool playLive;      // the song plays live first, stopped with notes and tails still sounding
  int frames = 0;     // frames an output renders on besides, in calls of 441 frames and a rest
};
std::ostream& operator<<(std::ostream& o, const Again& a) { return o << a.name; }

struct InstrumentsTest : ExportTest, ::testing::WithParamInterface<Again> {
  void SetUp() override {
    ExportTest::SetUp();
    synths::registerSynths();
    dyn::registerDynamics();
    timefx::registerTime();
    keyboards::registerKeyboards();
    keyboards::registerOrgan();
    keyboards::registerStringAndPiano();
    notes::registerNotes();
    distortion::registerDistortion();
  }
  // The two synthesisers on two channels each, through the compressor, the equaliser and the
  // echo, or the keyboards a channel each; two channels send to a return with the reverb.
  void build(Song which) {
    song::ac->Resume();
    const bool keys = which != synthSong;
    const std::vector<std::string> insts =
        which == keysSong   ? std::vector<std::string>{"ro-6", "xi-6", "xj-8"}
        : which == drawSong ? std::vector<std::string>{"xt-9", "xk-88", "xz-2"}
                            : std::vector<std::string>{"xz-2", "xy-3", "xz-2", "xy-3"};
    for (int k = 0; k < int(insts.size()); k++) {
      auto t = qvtest::addTrack("ch " + std::to_string(k + 1), insts[size_t(k)]);
      if (!keys) t->fxSpecs.push_back({k % 2 ? "xq-1" : "xc-1", nullptr, nullptr, ""});
      if (!keys && k == 1) t->fxSpecs.push_back({"xe-1", nullptr, nullptr, ""});
      // The organ's notes through the humanizer's jitter, the piano's through the tumbler's flips.
      if (which == drawSong && k < 2) t->fxSpecs.push_back({k == 0 ? "xh-1" : "xt-8", nullptr, nullptr, ""});
      if (which == drawSong && k == 2) {
        // Every step by chance, the held notes in random order, two octaves.
        std::string steps = "[";
        for (int i = 0; i < 16; i++) steps += std::string(i ? "," : "") + "[1,0,0,1,0.5]";
        auto [v, ok] = base::parseJSON(R"({"mode":3,"octaves":0.5,"rate":0.6,"steps":)" + steps + "]}");
        ASSERT_TRUE(ok);
        t->fxSpecs.push_back({"xa-1", nullptr, v.objP(), ""});
      }
      // Effects with noise of their own: the tape's hiss and dropouts, the dust's crackle, the
      // vapor tape's wow and its room drawn from noise.
      if (which == drawSong) t->fxSpecs.push_back({k == 0 ? "xc-60" : k == 1 ? "xn-1" : "xj-2", nullptr, nullptr, ""});
      song::buildTrack(*t);
      t->slots[0] = which == drawSong && k == 2 ? chords() : pattern(k + 3);
      // The organ's notes play by chance.
      if (which == drawSong && k == 0)
        for (auto& n : t->slots[0]->notes) n.p = 0.6;
      song::place(k, 0, 0);
      song::place(k, 0, 1);
    }
    auto r = qvtest::addTrack("room", "");
    r->fxSpecs.push_back({"xv-1", nullptr, nullptr, ""});
    song::buildTrack(*r);
    for (int k = 0; k < 2; k++) {
      song::tracks[size_t(k)]->send[0]->Gain.SetValue(0.4);
      song::tracks[size_t(k)]->send[0]->Connect(r->in);
    }
    options();
  }
  static void options() {
    ex.what = "both";
    ex.fmt = "wav";
    ex.bits = 24;
    ex.range = "custom";
    ex.from = 0;
    ex.to = 1;
    ex.tail = 0.5;
  }
  // Three-note chords a beat long, for the arpeggiator to pick from.
  static song::ClipP chords() {
    auto c = qvtest::clipOfLen(4);
    for (int i = 0; i < 4; i++)
      for (int n : {0, 4, 7}) c->notes.push_back(qvtest::note(i, 0.9, 52 + 2 * i + n, 0.7));
    return c;
  }
  // Renders the context on as an open output would, the transport ticking between.
  static void renderOn(int quanta) {
    std::vector<float> buf(2 * wa::Quantum);
    for (int i = 0; i < quanta; i++) {
      song::ac->Render(buf.data(), buf.size());
      if (i % 4 == 3) {
        if (song::isPlaying) song::tick();
        song::ac->Drain();
      }
    }
  }
  // Renders frames as an output asks for them, in calls that end inside quanta.
  static void renderFrames(int frames) {
    std::vector<float> buf(2 * 441);
    for (int left = frames; left > 0; left -= 441) {
      song::ac->Render(buf.data(), 2 * size_t(std::min(left, 441)));
      song::ac->Drain();
    }
  }
  Files exportOnce() {
    exporter::runExport();
    finishExport();
    EXPECT_EQ(ex.status, "saved " + std::to_string(song::tracks.size() + 1) + " files");
    Files out;
    for (auto& f : ex.files) {
      out[f.name] = readAll(dir + "/" + f.name);
      fs::remove(dir + "/" + f.name);
    }
    return out;
  }
};

TEST_P(InstrumentsTest, ExportedAgainTheFilesAreTheSame) {
  const Again a = GetParam();
  base::rndSeed(1);
  build(a.song);
  renderOn(40);
  const Files first = exportOnce();
  ASSERT_EQ(first.size(), song::tracks.size() + 1);

  if (a.rebuild) {
    resetOn(wa::NewContext(48000));
    exporter::hooks.folder = [this] { return dir; };
    base::rndSeed(a.seed);
    build(a.song);
  }
  if (a.playLive) {
    song::play(0, true);
    renderOn(600);
    song::stop();
  }
  ui::fixedNow = a.clock;
  renderOn(a.quanta);
  renderFrames(a.frames);
  const double live = song::ac->CurrentTime();
  const Files second = exportOnce();
  // The live clock came back ahead of where it stood, by at least what the export rendered.
  EXPECT_GE(song::ac->CurrentTime(), live + song::songSecs(0, 1) + ex.tail);

  ASSERT_EQ(second.size(), first.size());
  for (auto& [name, bytes] : first) {
    SCOPED_TRACE(name);
    auto it = second.find(name);
    ASSERT_NE(it, second.end());
    media::pcm p, q;
    ASSERT_EQ(media::decodePCM(media::byteView(bytes.data(), bytes.size()), p), "");
    ASSERT_EQ(media::decodePCM(media::byteView(it->second.data(), it->second.size()), q), "");
    float peak = 0;
    for (auto& ch : p.ch)
      for (float x : ch) peak = std::max(peak, std::fabs(x));
    // Equal silence would prove nothing; the room's channel is heard through the sends.
    EXPECT_GT(peak, 0.01f);
    EXPECT_TRUE(bytes == it->second) << "the second export's file differs: " << parting(p, q);
  }
}

INSTANTIATE_TEST_SUITE_P(Repeats, InstrumentsTest,
                         ::testing::Values(Again{"another run of the program", synthSong, true, 99, 123456, 700, false},
                                           Again{"another run that played first", synthSong, true, 7, 900, 3, true},
                                           Again{"keyboards in another run that played first", keysSong, true, 7, 900, 3,
                                                 true},
                                           // Devices that draw at random in their note path.
                                           Again{"random draws in another run", drawSong, true, 99, 123456, 700, false},
                                           Again{"random draws in another run that played first", drawSong, true, 42,
                                                 987654, 3, true, 4099}),
                         [](const auto& i) {
                           std::string n = i.param.name;
                           for (char& c : n)
                             if (!std::isalnum((unsigned char)c)) c = '_';
                           return n;
                         });

}  // namespace
