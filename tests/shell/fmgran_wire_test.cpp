// The FM and granular synths through the booted program: the demo's "stabs", "lead" and "flock"
// channels get the real devices with the demo's settings; a file dropped on "xb-24" becomes its
// source; a saved project brings back the code, the per-note amount, the values and the file; a
// new channel of either kind is made by its code.
#include <gtest/gtest.h>

#include <cmath>

#include "base/json.h"
#include "boot.h"
#include "builtin/fm/fm.h"
#include "builtin/granular/granular.h"
#include "shell/keymap_run.h"
#include "shell/safe.h"
#include "song/channels.h"
#include "song/project.h"
#include "song/song.h"
#include "ui/ui.h"

namespace {

song::TrackP channel(const std::string& name) {
  for (auto& t : song::tracks)
    if (t->name == name) return t;
  return nullptr;
}

std::string saved(const song::Track& t) {
  return t.inst && t.inst->getParams ? base::toJSON(base::Value(t.inst->getParams())) : "";
}

std::vector<uint8_t> wav(int frames, int rate) {
  std::vector<uint8_t> b;
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  u32(36 + uint32_t(frames * 4));
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(16), u16(1), u16(2), u32(uint32_t(rate)), u32(uint32_t(rate * 4)), u16(4), u16(16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  u32(uint32_t(frames * 4));
  for (int i = 0; i < frames * 2; i++) u16(uint16_t(int16_t(9000 * std::sin(0.031 * i))));
  return b;
}

TEST(FmGranularWired, TheDemosChannelsPlayBothAndComeBackFromASavedProject) {
  shell::game g;
  plat::headless::Input in;
  ASSERT_EQ(bootHeadless(), "");
  passSplash(g, in, true);
  auto stabs = channel("stabs"), lead = channel("lead"), flock = channel("flock");
  ASSERT_TRUE(stabs && lead && flock) << "the demo song is open";
  auto fs = fm::xhOf(*stabs->inst), fl = fm::xhOf(*lead->inst);
  auto gr = granular::xbOf(*flock->inst);
  ASSERT_TRUE(fs && fl && gr);
  EXPECT_EQ(fm::xhCodeText(fs->g), "1080106040b048210070006058409090");
  EXPECT_EQ(fs->per, 0.06);
  EXPECT_EQ(gr->src->name, "reese");
  EXPECT_EQ(gr->p[0], 0.2);

  // Ctrl+V on the focused stage pastes the genes through the frame loop's paste event.
  plat::headless::setClipboard("7088908740cc43c0007f0080a531728f");
  for (size_t i = 0; i < song::tracks.size(); i++)
    if (song::tracks[i] == stabs) song::selectTrack(int(i));
  pageFrames(g, in, 2);
  ui::ui.setFocus(fs->sh->stage);
  in.held.push_back(plat::Key::ControlLeft);
  pageFrames(g, in, 1);
  in.held.push_back(plat::Key::V);
  pageFrames(g, in, 1);
  in.held.clear();
  pageFrames(g, in, 1);
  EXPECT_EQ(ui::ui.focus, fs->sh->stage) << "the stage keeps the focus";
  EXPECT_EQ(fm::xhCodeText(fs->g), "7088908740cc43c0007f0080a531728f");
  EXPECT_FALSE(shell::pasteDeferred);
  stabs->inst->setParams(*base::parseJSON(R"({"code":"1080106040b048210070006058409090"})").first.objP());

  // A file dropped on the device becomes its source.
  ui::Ev e = ui::ui.ev("drop");
  e.Drops.push_back({"My Take.WAV", wav(24000, 44100)});
  ui::ui.dispatch(e, flock->inst->el, true);
  ASSERT_FALSE(gr->src->gen);
  EXPECT_EQ(gr->src->name, "my take");
  auto fileData = gr->src->data;

  lead->inst->setParams(*base::parseJSON(R"({"code":"a098000000ff00c0002a0036bc1d0040","per":0.35})").first.objP());
  const std::string before[3] = {saved(*stabs), saved(*lead), saved(*flock)};
  EXPECT_EQ(before[2].find("kind"), std::string::npos);
  const std::string path = tempHome() + "/fmgran.quorvane";
  ASSERT_TRUE(shell::saveTo(path));
  song::replaceProject(path);
  stabs = channel("stabs"), lead = channel("lead"), flock = channel("flock");
  ASSERT_TRUE(stabs && lead && flock);
  EXPECT_EQ(saved(*stabs), before[0]);
  EXPECT_EQ(saved(*lead), before[1]);
  EXPECT_EQ(saved(*flock), before[2]);
  gr = granular::xbOf(*flock->inst);
  ASSERT_TRUE(gr);
  ASSERT_FALSE(gr->src->gen) << "the file is back from the project's samples";
  EXPECT_EQ(gr->src->name, "my take");
  ASSERT_EQ(gr->src->data.size(), fileData.size());
  double err = 0;
  for (size_t i = 0; i < fileData.size(); i++) err = std::max(err, double(std::fabs(gr->src->data[i] - fileData[i])));
  EXPECT_LT(err, 1e-6);

  // A new channel of each kind.
  song::clearProject();
  for (int i = int(song::tracks.size()); i < 2; i++) song::addChannel(i, false);
  song::bSwapSource(*song::tracks[0], "xh-16");
  song::bSwapSource(*song::tracks[1], "xb-24");
  EXPECT_TRUE(fm::xhOf(*song::tracks[0]->inst));
  EXPECT_TRUE(granular::xbOf(*song::tracks[1]->inst));
  song::releaseClaim();
  plat::headless::stop();
}

}  // namespace
