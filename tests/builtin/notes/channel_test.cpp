// Note devices in a real channel: the song builds the note path from saved settings and the
// notes reach the instrument through every device in order.
#include <gtest/gtest.h>

#include "builtin/notes/notes.h"
#include "song/fixture.h"

namespace {

using namespace qvtest;

base::ObjP obj(const std::string& s) {
  auto [v, ok] = base::parseJSON(s);
  return ok ? v.objP() : nullptr;
}

struct NoteChannel : SongTest {
  void SetUp() override {
    SongTest::SetUp();
    notes::registerNotes();
  }
  song::TrackP built(std::vector<std::pair<std::string, std::string>> fx) {
    auto t = addTrack("a", "tr-1");
    for (auto& [c, params] : fx) t->fxSpecs.push_back({c, nullptr, obj(params), ""});
    song::buildTrack(*t);
    return t;
  }
};

// Scale, then chord, then humanize at zero: 61 snaps to c minor's 60, the chord of a new device
// strums its five notes down (bar step 0) over 25.6 ms, humanize passes the times unchanged.
TEST_F(NoteChannel, scaleChordHumanizeInOrder) {
  auto t = built({{"xk-1", R"({"scale":"minor"})"},
                  {"xc-4", R"({"strum":0.4})"},
                  {"xh-1", R"({"time":0,"vel":0,"swing":0,"drift":0})"}});
  ASSERT_EQ(t->fx.size(), 3u);
  ASSERT_TRUE(t->head);
  song::stepInBar = 0;
  t->head->trigger(61, 1, 1, 0.25);
  const double want[][3] = {{36, 0.9, 1}, {52, 0.65, 1.0064}, {59, 0.65, 1.0128}, {60, 0.65, 1.0192}, {67, 0.65, 1.0256}};
  ASSERT_EQ(hits().size(), 5u);
  for (size_t i = 0; i < 5; i++) {
    EXPECT_EQ(hits()[i].p, want[i][0]) << i;
    EXPECT_NEAR(hits()[i].v, want[i][1], 1e-12) << i;
    EXPECT_NEAR(hits()[i].t, want[i][2], 1e-12) << i;
    EXPECT_EQ(hits()[i].d, 0.25) << i;
  }
  // The saved settings came back through the channel's setParams.
  auto s = t->fx[0]->inst->getParams();
  EXPECT_EQ(s->Str("scale").first, "minor");
}

// Bypassed devices pass notes unchanged along the whole path.
TEST_F(NoteChannel, bypassedPathPassesNotes) {
  auto t = built({{"xa-1", R"({"bypass":true})"}, {"xk-1", R"({"bypass":true})"}, {"xc-4", R"({"bypass":true})"},
                  {"xt-8", R"({"bypass":true})"}, {"xh-1", R"({"bypass":true})"}});
  ASSERT_TRUE(t->head);
  t->head->trigger(61.5, 0.4, 2, 0.5);
  ASSERT_EQ(hits().size(), 1u);
  EXPECT_EQ(hits()[0].p, 61.5);
  EXPECT_EQ(hits()[0].v, 0.4);
  EXPECT_EQ(hits()[0].t, 2);
  EXPECT_EQ(hits()[0].d, 0.5);
}

}  // namespace
