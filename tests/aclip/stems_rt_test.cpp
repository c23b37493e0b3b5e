// The stem split with a runtime library of another architecture, in a process of its own since
// the runtime loads once per process: the split cannot run, and a good library put in its place
// later changes nothing until the program restarts.
#include "aclip/aclip.h"
#include "base/toast.h"
#include "shell/drain.h"
#include "song/chanfix.h"
#include "stems/fix.h"

using namespace song;
using namespace qvtest;

TEST(StemRuntimeOnce, AForeignRuntimeMeansTheSplitCannotRunUntilARestart) {
  NEED_ORT();
  struct F : ChanTest {
    void TestBody() override {}
  } f;
  f.SetUp();
  stemfix::tmpDir data;
  setenv("XDG_DATA_HOME", data.path.c_str(), 1);
  const std::string dir = stems::stemUserDir();
  stemfix::install(dir, "a");
  // The runtime with its machine field turned into ARM64's.
  stemfix::run("cp '" + dir + "/libonnxruntime.so' '" + dir + "/x' && printf '\\267\\000' | dd of='" + dir +
               "/x' bs=1 seek=18 conv=notrunc 2>/dev/null && mv '" + dir + "/x' '" + dir + "/libonnxruntime.so'");
  TrackP t = f.built("aud", "audio");
  auto c = clipOfLen(4);
  c->isAudio = true;
  c->audio = wa::CreateBuffer(2, 44100 * 2, 44100);
  for (size_t i = 0; i < c->audio->Ch[0].size(); i++) c->audio->Ch[0][i] = float(std::sin(0.01 * double(i)));
  t->slots = {c};
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    aclip::splitStems(0, 0, nullptr);
    ASSERT_TRUE(drainUntil([] { return !aclip::stemBusy() && aclip::stemTasks() == 0; }));
    EXPECT_EQ(base::noticeText, "stem split cannot run on this computer");
    EXPECT_EQ(tracks.size(), 1u);
    stemfix::install(dir, "a");  // a good one now: the first load's failure stays
  }
  f.TearDown();
  unsetenv("XDG_DATA_HOME");
}
