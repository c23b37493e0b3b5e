// The export dialog through its element tree: chips write the options, the list estimates the
// files, the footer starts and stops, and nothing moves while an export runs.
#include "export/dialog.h"

#include <cstdlib>

#include "base/platform.h"
#include "export/fixture.h"
#include "plat/plat.h"
#include "ui/gfx.h"
#include "ui/kit.h"

using namespace xtest;
using exporter::ex;

namespace {

// Elements of a class in the tree, in tree order.
void collect(const ui::ElP& e, const std::string& cls, std::vector<ui::ElP>& out) {
  if (e->Class == cls) out.push_back(e);
  for (auto& k : e->Kids) collect(k, cls, out);
}

struct DialogTest : ::testing::Test {
  ui::ElP root;
  double rate = 48000;
  void SetUp() override {
    resetOn(wa::NewContext(48000));
    ui::fixedNow = 5000;
    exporter::dlgOpen = false;
    auto a = qvtest::addTrack("lead", "");
    auto b = qvtest::addTrack("bass", "");
    song::buildTrack(*a);
    song::buildTrack(*b);
    render();
  }
  void TearDown() override {
    media::exporting = false;
    qvtest::resetSong();
    ui::fixedNow = -1;
  }
  void render() { root = exporter::exRender(900, rate); }
  std::vector<ui::ElP> all(const std::string& cls) {
    std::vector<ui::ElP> v;
    collect(root, cls, v);
    return v;
  }
  std::vector<std::string> texts(const std::string& cls = "mtext") {
    std::vector<std::string> v;
    for (auto& e : all(cls)) v.push_back(std::any_cast<exporter::dlgText&>(e->Data).text);
    return v;
  }
  bool hasText(const std::string& s) {
    for (auto& cls : {"mtext", "xname", "xsum"})
      for (auto& t : texts(cls))
        if (t == s) return true;
    return false;
  }
  // The right column's heading: "will save" or "saved", and where to once the dialog knows.
  bool hasHead(const std::string& s) {
    for (auto& t : texts())
      if (t == s || t.rfind(s + " to ", 0) == 0) return true;
    return false;
  }
  // The chip with the label (the n-th of that label), clicked; the tree is rebuilt after.
  ui::ElP chip(const std::string& label, int nth = 0) {
    for (auto& e : all("chip"))
      if (std::any_cast<exporter::dlgChip&>(e->Data).label == label && nth-- == 0) return e;
    ADD_FAILURE() << "no chip " << label;
    return nullptr;
  }
  bool on(const std::string& label) { return std::any_cast<exporter::dlgChip&>(chip(label)->Data).on; }
  void click(const ui::ElP& e) {
    ASSERT_TRUE(e);
    ui::Ev ev;
    ev.Name = "click";
    if (auto* l = e->On.find("click"))
      for (auto& f : *l) f(ev);
    render();
  }
  exporter::dlgBtn& btn(const std::string& label) {
    for (auto& e : all("mbtn"))
      if (std::any_cast<exporter::dlgBtn&>(e->Data).label == label) return std::any_cast<exporter::dlgBtn&>(e->Data);
    throw std::runtime_error("no button " + label);
  }
};

TEST_F(DialogTest, SizesAndRates) {
  struct Case {
    std::string fmt;
    int bits;
    double rate, secs;
    std::string text;
  };
  for (auto& c : std::vector<Case>{{"wav", 24, 48000, 10, "2.7 mb"},
                                   {"flac", 24, 48000, 10, "1.5 mb"},
                                   {"ogg", 24, 48000, 10, "0.2 mb"},
                                   {"aif", 16, 44100, 60, "10.1 mb"}})
    EXPECT_EQ(exporter::mbText(exporter::estimateBytes(c.fmt, c.bits, c.rate, c.secs)), c.text) << c.fmt;
  EXPECT_EQ(exporter::estimateBytes("ogg", 16, 44100, 2), 32000);
  EXPECT_TRUE(hasText("48 khz"));
  rate = 44100;
  render();
  EXPECT_TRUE(hasText("44.1 khz"));
}

TEST_F(DialogTest, TheListShowsWhatWillBeSaved) {
  ex.what = "both";
  ex.fmt = "flac";
  render();
  EXPECT_EQ(texts("xname"), (std::vector<std::string>{"demo-mix.flac", "demo-01-lead.flac", "demo-02-bass.flac"}));
  EXPECT_TRUE(hasHead("will save"));
  // "ogg" hides the depth chips.
  click(chip("ogg opus"));
  EXPECT_EQ(ex.fmt, "ogg");
  EXPECT_TRUE(hasText("set by the codec"));
  for (auto& e : all("chip")) EXPECT_NE(std::any_cast<exporter::dlgChip&>(e->Data).label, "16 bit");
  // Written files replace the estimates until an option changes.
  ex.files = {{"demo-mix.ogg", 3 * 1048576}};
  render();
  EXPECT_TRUE(hasHead("saved"));
  EXPECT_TRUE(hasText("3.0 mb"));
  click(chip("wav"));
  EXPECT_TRUE(ex.files.empty());
  EXPECT_TRUE(hasHead("will save"));
}

TEST_F(DialogTest, ChannelPicksAndNoTarget) {
  ex.what = "stems";
  render();
  EXPECT_TRUE(on("lead"));
  EXPECT_TRUE(on("bass"));
  // The first pick with none stored keeps the others picked and unpicks the clicked one.
  click(chip("lead"));
  EXPECT_FALSE(on("lead"));
  EXPECT_TRUE(on("bass"));
  click(chip("bass"));
  EXPECT_TRUE(hasText("pick at least one channel"));
  EXPECT_TRUE(btn("export").disabled);
  click(chip("bass"));
  EXPECT_FALSE(btn("export").disabled);
  // "mix" hides the channel row.
  click(chip("mix"));
  EXPECT_EQ(ex.what, "mix");
  for (auto& e : all("chip")) EXPECT_NE(std::any_cast<exporter::dlgChip&>(e->Data).label, "lead");
}

TEST_F(DialogTest, CustomEndsStepAndClamp) {
  click(chip("bars"));
  EXPECT_EQ(ex.range, "custom");
  ex.from = 7;
  ex.to = 2;
  render();
  // The lower end shows first; each pair of steppers moves its own end.
  EXPECT_EQ(texts("xsum")[0].substr(0, 8), "bars 3-8");
  click(chip("+", 0));
  EXPECT_EQ(ex.from, 8);
  click(chip("-", 1));
  EXPECT_EQ(ex.to, 1);
  ex.from = 0;
  ex.to = 103;
  render();
  click(chip("-", 0));
  click(chip("+", 1));
  EXPECT_EQ(ex.from, 0);
  EXPECT_EQ(ex.to, 103);
  EXPECT_EQ(texts("xsum")[0].substr(0, 10), "bars 1-104");
}

TEST_F(DialogTest, ReopeningResetsOnlyTheRange) {
  song::loopA = 2;
  song::loopB = 5;
  ex.what = "both";
  ex.range = "custom";
  ex.from = 40;
  ex.to = 50;
  ex.fmt = "aif";
  ex.bits = 16;
  ex.tail = 4;
  ex.status = "saved 1 file";
  ex.progress = 1;
  exporter::openExport();
  EXPECT_TRUE(exporter::dlgOpen);
  EXPECT_EQ(ex.from, 2);
  EXPECT_EQ(ex.to, 5);
  EXPECT_EQ(ex.status, "");
  EXPECT_EQ(ex.progress, 0);
  EXPECT_EQ(ex.what, "both");
  EXPECT_EQ(ex.range, "custom");
  EXPECT_EQ(ex.fmt, "aif");
  EXPECT_EQ(ex.bits, 16);
  EXPECT_EQ(ex.tail, 4);
  render();
  EXPECT_FALSE(on("loop 3-6"));
  EXPECT_TRUE(on("bars"));
  EXPECT_EQ(texts("xsum")[0].substr(0, 8), "bars 3-6");
}

// The heading says where the files go: the folder the export writes into, learned when the dialog
// opens, written from "~" under the home folder, and cut at its start when the column is too
// narrow for it; the Downloads folder when nothing else is set.
TEST_F(DialogTest, TheHeadingSaysWhereTheFilesGo) {
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/tmp";
  struct Case {
    std::string dir, want;
  } cases[] = {
      {home + "/Music/renders", "will save to ~/Music/renders"},
      {"/srv/audio", "will save to /srv/audio"},
      {home + "x/elsewhere", "will save to " + home + "x/elsewhere"},
  };
  for (auto& c : cases) {
    exporter::hooks.folder.replace([d = c.dir] { return d; });
    exporter::dlgOpen = false;
    exporter::openExport();
    render();
    EXPECT_TRUE(hasText(c.want)) << c.dir;
  }
  // A long folder keeps its end, where the files are.
  const std::string deep = "/srv/" + std::string(60, 'a') + "/" + std::string(40, 'b') + "/takes";
  exporter::hooks.folder.replace([deep] { return deep; });
  exporter::dlgOpen = false;
  exporter::openExport();
  render();
  std::string head;
  for (auto& t : texts())
    if (t.rfind("will save to ", 0) == 0) head = t;
  ASSERT_FALSE(head.empty());
  EXPECT_LE(ui::textW(head, ui::Font{false, 11, 0.02, false}), 256 + 1e-9);
  EXPECT_EQ(head.rfind("will save to \u2026", 0), 0u) << head;
  EXPECT_EQ(head.substr(head.size() - 6), "/takes");
  // Once written, the files were saved there.
  ex.files = {{"demo-mix.wav", 1048576}};
  render();
  std::string saved;
  for (auto& t : texts())
    if (t.rfind("saved to ", 0) == 0) saved = t;
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved.substr(saved.size() - 6), "/takes");
  EXPECT_LE(ui::textW(saved, ui::Font{false, 11, 0.02, false}), 256 + 1e-9);
  // Nothing set: the Downloads folder, as the export's save finds it.
  exporter::hooks.folder = nullptr;
  exporter::dlgOpen = false;
  exporter::openExport();
  ex.files.clear();
  render();
  EXPECT_TRUE(hasText("will save to " + exporter::folderText(base::downloadsDir())));
}

TEST_F(DialogTest, WhileExportingChipsAndCrossAreInertAndStopCancels) {
  // The cross and "cancel" ask the modal layer to close the dialog; it refuses while exporting.
  int asked = 0;
  exporter::hooks.closeModal.replace([&asked] {
    asked++;
    if (!media::exporting) exporter::closeExport();
  });
  exporter::openExport();
  media::exporting = true;
  render();
  click(chip("stems"));
  EXPECT_EQ(ex.what, "mix");
  EXPECT_TRUE(btn("export").disabled);
  ASSERT_NO_THROW(btn("stop"));
  click(all("mclose")[0]);
  EXPECT_TRUE(exporter::dlgOpen) << "the dialog stays open while exporting";
  EXPECT_FALSE(exporter::closeExport());
  for (auto& e : all("mbtn"))
    if (std::any_cast<exporter::dlgBtn&>(e->Data).label == "stop") click(e);
  EXPECT_TRUE(ex.cancel);
  media::exporting = false;
  ex.cancel = false;
  render();
  for (auto& e : all("mbtn"))
    if (std::any_cast<exporter::dlgBtn&>(e->Data).label == "cancel") click(e);
  EXPECT_FALSE(exporter::dlgOpen);
  EXPECT_EQ(asked, 2) << "the cross and cancel close through the modal layer";
  exporter::openExport();
  render();
  click(all("mclose")[0]);
  EXPECT_EQ(asked, 3);
  EXPECT_FALSE(exporter::dlgOpen);
  exporter::hooks.closeModal = nullptr;
}

TEST_F(DialogTest, ExportStartsFromTheDialog) {
  std::string dir = freshDir("dialog");
  exporter::hooks.folder = [dir] { return dir; };
  ex.range = "custom";
  ex.from = ex.to = 0;
  ex.tail = 0;
  song::ac->Resume();
  for (auto& e : all("mbtn"))
    if (std::any_cast<exporter::dlgBtn&>(e->Data).label == "export") click(e);
  EXPECT_TRUE(media::exporting);
  EXPECT_EQ(ex.status, "rendering bars 1-1");
  finishExport();
  EXPECT_EQ(ex.status, "saved 1 file");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

// The summary under the file list: one element at the foot of the right column, whole on one
// line even for the longest range, painted under a 1-pixel rule in slot 4 with its text 12 below.
TEST_F(DialogTest, TheSummaryIsOneLineUnderItsRule) {
  click(chip("bars"));
  for (auto [from, to] : std::vector<std::pair<int, int>>{{0, 0}, {2, 7}, {0, 103}}) {
    ex.from = from;
    ex.to = to;
    render();
    auto sums = all("xsum");
    ASSERT_EQ(sums.size(), 1u);
    ui::El& e = *sums[0];
    const std::string& t = std::any_cast<exporter::dlgText&>(e.Data).text;
    const std::string range = "bars " + std::to_string(from + 1) + "-" + std::to_string(to + 1) + " \xc2\xb7 ";
    EXPECT_EQ(t.substr(0, range.size()), range) << t;
    // What the export does: it renders faster than real time; and the line fits the column
    // (it ran past the dialog's edge, cut mid-word there).
    const std::string tail = " \xc2\xb7 offline render";
    ASSERT_GT(t.size(), tail.size());
    EXPECT_EQ(t.substr(t.size() - tail.size()), tail) << t;
    EXPECT_LE(ui::textW(t, ui::Font{true, 11, 0.02, false}), e.R.W) << t;
    auto line = all("xline");
    ASSERT_EQ(line.size(), 1u);
    EXPECT_NEAR(e.R.Y, 24 + line[0]->R.H - 27.4, 1e-9);
    EXPECT_EQ(e.R.W, 256);
    EXPECT_NEAR(e.R.H, 27.4, 1e-12);
  }
  // Painted alone: the rule along the top, nothing under it down to the text.
  plat::headless::start(300, 40);
  ASSERT_EQ(ui::loadFonts(), "");
  auto c = ui::newCtx();
  plat::Image img(300, 40);
  c->begin(img);
  ui::El& e = *all("xsum")[0];
  e.Paint(*c, e);
  c->flush();
  std::vector<uint8_t> px(300 * 40 * 4);
  img.readPixels(px.data());
  auto at = [&](int x, int y) { return px.data() + (size_t(y) * 300 + size_t(x)) * 4; };
  const ui::rgba four = ui::parseColor(ui::pal[4]);
  int rule = 0, gap = 0, ink = 0;
  for (int x = 0; x < 256; x++) {
    const uint8_t* p = at(x, 0);
    rule += p[3] > 200 && std::abs(p[0] - four.r * 255) < 3 && std::abs(p[1] - four.g * 255) < 3 &&
            std::abs(p[2] - four.b * 255) < 3;
    for (int y = 1; y < 12; y++) gap += at(x, y)[3] > 0;
    for (int y = 12; y < 28; y++) ink += at(x, y)[3] > 0;
  }
  EXPECT_EQ(rule, 256) << "the rule runs the element's width";
  EXPECT_EQ(gap, 0);
  EXPECT_GT(ink, 100) << "the text in its box";
  c.reset();
  plat::headless::stop();
}
