// The audio clip editor painted headless in a palette of distinct colours and read back as
// pixels: the hint, the loading dots, the length, wave columns in the colours the analysis cache
// holds, markers and their hover, fade curves cut at the clip's end, fade handles, the play line
// and the columns a scrolled pane leaves out.
#include "aclip/aclip.h"
#include "edit/edit.h"
#include "song/fixture.h"
#include "ui/paint.h"
#include "ui/widgets.h"

using namespace song;
using namespace qvtest;

namespace {

const std::string early = "#ff8000", late = "#8000ff";

// 2.5 s of audio in a clip of 4 beats (2 s at 120 bpm). The first half of the file is coloured
// `early`, the second `late`; peaks are 0.5 except a silent stretch at 30-40 % of the file.
ClipP waveClip() {
  auto c = clipOfLen(4);
  c->isAudio = true;
  c->audio = wa::CreateBuffer(1, 48000 * 5 / 2, 48000);
  c->peaks.assign(1000, 0.5f);
  for (size_t k = 300; k < 400; k++) c->peaks[k] = 0;
  std::vector<std::string> cols(512, early);
  for (size_t k = 256; k < 512; k++) cols[k] = late;
  aclip::waveColorsPut(c->audio, cols);
  return c;
}

struct EditorPaint : PaintFixture {
  ClipP clip;
  // The pane of 1000 x 400: 16 steps of 57 px, the wave between 40 and 376 around 208.
  const double step = 57, beatPx = 4 * 57, top = 40, bottom = 376, mid = 208, half = 168;

  void SetUp() override {
    PaintFixture::SetUp();
    resetSong();
    registerTestKinds();
    bpm = baseBpm = 120;
    aclip::audEd = {};
    aclip::waveReset();
    edit::hooks.scroller = nullptr;
    edit::hooks.canvas = nullptr;
    ui::pal[0] = "#ff2020";
    ui::pal[1] = "#20ffff";
    ui::pal[3] = "#20ff20";
    ui::pal[5] = "#2020ff";
    ui::pal[6] = "#ffff20";
    ui::pal[8] = "#808080";
  }
  void TearDown() override {
    isPlaying = false;
    heardSrc.clear();
    edit::hooks.scroller = nullptr;
    aclip::waveReset();
    resetSong();
    PaintFixture::TearDown();
  }
  Pixels draw(const Clip* k, int w = 1100, int h = 420) {
    return paint(w, h, [k](ui::Ctx& x) { aclip::drawAudEdit(x, k); });
  }
  static double xOf(double beat) { return 64 + 4 * 57 * beat; }
  // The rows of column x that show the colour, as [first, last]; {-1, -1} when none do.
  static std::pair<int, int> rows(const Pixels& p, int x, const std::string& col) {
    int a = -1, b = -1;
    for (int y = 0; y < p.h; y++)
      if (p.is(x, y, col)) {
        if (a < 0) a = y;
        b = y;
      }
    return {a, b};
  }
  // Whether two pictures agree in a rectangle.
  static bool same(const Pixels& a, const Pixels& b, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++)
        if (a.at(x, y) != b.at(x, y)) return false;
    return true;
  }
};

}  // namespace

TEST_F(EditorPaint, HintDotsAndLength) {
  // The words are the kit's own text at the editor's places: compared with the text painted alone.
  auto text = [this](const std::string& s, double x, double y) {
    return paint(1100, 420, [s, x, y](ui::Ctx& k) {
      k.Font = ui::defaultFont;
      ui::kitText(k, s, ui::pal[5], x, y);
    });
  };
  struct Case {
    const char* name;
    std::function<ClipP()> clip;
    std::string words;
    double x, y;
  } cases[] = {
      {"no clip", [] { return ClipP(); }, "drop an audio file on an empty slot, or double click one", 16, 40},
      {"audio not decoded yet",
       [] {
         auto k = clipOfLen(4);
         k->isAudio = true;
         return k;
       },
       "...", 8, 212},
      {"the audio's length", [] { return waveClip(); }, "2.50 s", 8, 212},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    ClipP shown = k.clip();
    Pixels got = draw(shown.get());
    Pixels want = text(k.words, k.x, k.y);
    // The words' band left of the wave: exactly the text, nothing else.
    EXPECT_GT(want.count(0, int(k.y) - 16, 60, int(k.y) + 6, ui::pal[5]), 0);
    EXPECT_TRUE(same(got, want, 0, int(k.y) - 16, shown ? 60 : 1100, int(k.y) + 6));
    if (!shown || !shown->audio) {
      EXPECT_EQ(got.count(64, 100, 1100, 300, early) + got.count(64, 100, 1100, 300, late), 0);
    }
  }
}

TEST_F(EditorPaint, WaveColumnsInTheCachesColours) {
  clip = waveClip();
  Pixels p = draw(clip.get());
  // Column p of 912 is at 2 p / 912 s, a fraction of it / 2.5 s into the file: the colour turns at
  // half the file (column 570) and the silent stretch covers columns 342 to 455.
  struct Case {
    int col;
    std::string colour;
    int first, last;
  } cases[] = {
      {100, early, int(mid - half * 0.5), int(mid + half * 0.5) - 1},
      {500, early, int(mid - half * 0.5), int(mid + half * 0.5) - 1},
      {600, late, int(mid - half * 0.5), int(mid + half * 0.5) - 1},
      {900, late, int(mid - half * 0.5), int(mid + half * 0.5) - 1},
      // A silent column is one pixel high.
      {400, early, int(mid), int(mid)},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.col);
    auto [a, b] = rows(p, 64 + k.col, k.colour);
    EXPECT_EQ(a, k.first);
    EXPECT_EQ(b, k.last);
    EXPECT_EQ(rows(p, 64 + k.col, k.colour == early ? late : early).first, -1);
  }
  // Nothing of the wave left of the pane's 64 px or past the clip's 4 beats.
  EXPECT_EQ(p.count(0, 100, 64, 320, early), 0);
  EXPECT_EQ(p.count(int(xOf(4)) + 1, 100, 1100, 320, late), 0);
}

TEST_F(EditorPaint, FadesShapeTheWaveAndTheirCurvesEndAtTheClip) {
  clip = waveClip();
  clip->a = std::make_shared<AudioEdit>();
  // A linear fade in of one beat; a fade out of two beats ending at the audio's end (beat 5),
  // past the clip's end at beat 4: its curve and handle stop at beat 4.
  clip->a->fi = 0.5, clip->a->fo = 1;
  Pixels p = draw(clip.get());
  // Half way through the fade in the wave is at half height.
  auto [a, b] = rows(p, int(xOf(0.5)) + 1, early);
  EXPECT_NEAR(a, mid - half * 0.25, 2);
  EXPECT_NEAR(b, mid + half * 0.25, 2);
  // The fade in's line passes half height there.
  EXPECT_GT(p.count(int(xOf(0.5)) - 2, int(mid) - 3, int(xOf(0.5)) + 3, int(mid) + 4, ui::pal[1], 40), 0);
  // The fade out's line runs from the top at beat 3 down to three quarters of the way at beat 4, and
  // nothing of it is past the clip's end.
  EXPECT_GT(p.count(int(xOf(3.5)) - 2, int(bottom - 0.75 * (bottom - top)) - 3, int(xOf(3.5)) + 3,
                    int(bottom - 0.75 * (bottom - top)) + 4, ui::pal[1], 40),
            0);
  EXPECT_GT(p.count(int(xOf(4)) - 3, int(bottom - 0.5 * (bottom - top)) - 3, int(xOf(4)) + 1,
                    int(bottom - 0.5 * (bottom - top)) + 4, ui::pal[1], 40),
            0);
  EXPECT_EQ(p.count(int(xOf(4)) + 2, 44, 1100, 420, ui::pal[1], 40), 0);

  // Handles: 8 px squares centred on the fade ends on the top line, lit when hovered.
  struct Case {
    std::string hover;
    std::string in, out;
  } cases[] = {{"", ui::pal[1], ui::pal[1]}, {"fi", ui::pal[6], ui::pal[1]}, {"fo", ui::pal[1], ui::pal[6]}};
  for (auto& k : cases) {
    SCOPED_TRACE(k.hover);
    aclip::audEd.hoverFade = k.hover;
    Pixels h = draw(clip.get());
    EXPECT_TRUE(h.is(int(xOf(1)) - 3, int(top) - 3, k.in));
    EXPECT_TRUE(h.is(int(xOf(1)) + 3, int(top) + 3, k.in));
    EXPECT_TRUE(h.is(int(xOf(3)) - 3, int(top) - 3, k.out));
    EXPECT_TRUE(h.is(int(xOf(3)) + 3, int(top) + 3, k.out));
    EXPECT_FALSE(h.is(int(xOf(3)) + 5, int(top) + 5, k.out));
  }
}

TEST_F(EditorPaint, MarkersAndTheirHover) {
  clip = waveClip();
  clip->a = std::make_shared<AudioEdit>();
  clip->a->warp = {{0, 0}, {1, 2}, {2, 4}};
  for (int hot : {-1, 1}) {
    SCOPED_TRACE(hot);
    aclip::audEd.hoverWarp = hot;
    Pixels p = draw(clip.get());
    for (int k = 0; k < 3; k++) {
      const int mx = int(xOf(2.0 * k));
      const std::string& col = ui::pal[k == hot ? 6 : 0];
      // The handle: 8 x 8 from x - 4 and y 26; the line from 34 to the wave's bottom.
      EXPECT_TRUE(p.is(mx - 4, 26, col)) << k;
      EXPECT_TRUE(p.is(mx + 3, 33, col)) << k;
      EXPECT_FALSE(p.is(mx - 4, 25, col)) << k;
      EXPECT_FALSE(p.is(mx - 5, 30, col)) << k;
      EXPECT_FALSE(p.is(mx + 1, 34, col)) << k;
      EXPECT_TRUE(p.is(mx, 34, col)) << k;
      EXPECT_TRUE(p.is(mx, int(mid), col)) << k;
      EXPECT_TRUE(p.is(mx, int(bottom) - 1, col)) << k;
      EXPECT_FALSE(p.is(mx, int(bottom), col)) << k;
    }
    // The line is drawn over the wave, which shows beside it.
    EXPECT_TRUE(p.is(int(xOf(2)) + 1, int(mid), late) || p.is(int(xOf(2)) + 1, int(mid), early));
  }
}

TEST_F(EditorPaint, ThePlayLineOnAPinnedTransport) {
  clip = waveClip();
  selTrack = 0, selSlot = 0;
  heardSrc.assign(1, std::nullopt);
  struct Case {
    bool playing;
    int slot;
    double cpos;
    int at;  // the column of the line, or -1 for none
  } cases[] = {
      {true, 0, 1.5, int(xOf(1.5))},
      {true, 0, 5.5, int(xOf(1.5))},  // the clip's position wraps at its length
      {false, 0, 1.5, -1},
      {true, 1, 1.5, -1},  // another slot of the channel plays
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.cpos);
    isPlaying = k.playing;
    heardSrc[0] = srcInfo{k.slot, k.cpos};
    heardTime = acNow();
    Pixels p = draw(clip.get());
    int n = p.count(64, 20, 1100, int(bottom), ui::pal[3]);
    if (k.at < 0) {
      EXPECT_EQ(n, 0);
      continue;
    }
    EXPECT_EQ(n, int(bottom) - 20);
    EXPECT_TRUE(p.is(k.at, 20, ui::pal[3]));
    EXPECT_TRUE(p.is(k.at, int(bottom) - 1, ui::pal[3]));
  }
}

TEST_F(EditorPaint, AScrolledPanePaintsOnlyItsColumns) {
  // 16 beats in a pane 300 px wide: 64 steps of 16 px; scrolled to 400, columns 400..699 show.
  auto sc = ui::newEl("box");
  sc->R = {0, 0, 300, 400};
  sc->SX = 400;
  edit::hooks.scroller = [&] { return sc.get(); };
  clip = waveClip();
  clip->q = 16;
  clip->audio = wa::CreateBuffer(1, 48000 * 8, 48000);
  std::vector<std::string> cols(512, early);
  aclip::waveColorsPut(clip->audio, cols);
  clip->peaks.assign(1000, 0.5f);
  Pixels p = draw(clip.get(), 1200, 420);
  std::vector<int> inked;
  for (int x = 0; x < 1200; x++)
    if (p.is(x, int(mid) + 20, early)) inked.push_back(x);
  ASSERT_FALSE(inked.empty());
  EXPECT_EQ(inked.front(), 400);
  EXPECT_EQ(inked.back(), 699);
  EXPECT_EQ(inked.size(), 300u);
}
