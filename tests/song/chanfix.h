// The channel tests' song: the test kinds, a pass-through channel strip under "master" and two
// effect codes that stand for an echo and a delay.
#pragma once
#include "base/toast.h"
#include "song/channels.h"
#include "song/fixture.h"
#include "song/projfix.h"

namespace qvtest {

inline void registerPass(const std::string& code, const std::string& kind = "effect") {
  devices::registerKind(devices::DevDef{code, kind, code, 900, 300, false, [](devices::Host& h) {
                                          auto i = std::make_shared<devices::Inst>();
                                          auto g = h.ac->CreateGain();
                                          i->input = g;
                                          i->output = g;
                                          return i;
                                        }});
}

struct ChanTest : SongTest {
  void SetUp() override {
    SongTest::SetUp();
    registerDc();
    registerPass("xe-1");
    registerPass("xt-4");
    // Until the mixer's strip exists, a pass-through stands in for it.
    registerPass("master");
    base::noticeText.clear();
    song::chanSt = {};
    song::chanHooks();
  }
  void TearDown() override {
    song::chanSt = {};
    SongTest::TearDown();
  }
  // A built channel in the song.
  song::TrackP built(const std::string& name, const std::string& dev = "tr-1", std::vector<std::string> fx = {}) {
    auto t = addTrack(name, dev);
    for (auto& c : fx) t->fxSpecs.push_back({c, nullptr, nullptr, ""});
    song::buildTrack(*t);
    return t;
  }
};

}  // namespace qvtest
