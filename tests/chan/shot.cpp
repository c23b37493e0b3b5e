// Test helper for the channel screenshot. "render PROJECT MARKS [PNG]" boots the page headless on
// the project (an audio channel with three effects, a folded group) and writes the window points
// of its marks with the colour the headless render has there: the group's band and folded header
// in the group's colour, the folded header's member count, the audio channel's device, its first
// effect's frame and the effect bar's three pills. "check GRAB MARKS" reads a PNG grabbed from the real window and
// fails unless every mark shows its colour there (within 24 levels a channel).
#include <cstdio>
#include <string>
#include <vector>

#include "chan/chan.h"
#include "devices/devices.h"
#include "shell/marks.h"
#include "song/song.h"
#include "views/geom.h"
#include "views/grid.h"

namespace {

using qvtest::mark;

constexpr int markCount = 8;

int render(const char* project, const char* out, const char* png) {
  qvtest::bootedPage page(project);
  if (!page.ok) return 2;
  auto& ts = song::tracks;
  if (ts.size() != 4 || !ts[0]->audio || ts[0]->fx.size() != 3 || !ts[1]->grp || !ts[1]->grp->fold ||
      ts[2]->grp != ts[1]->grp) {
    std::fprintf(stderr, "the project did not load as written (%zu channels)\n", ts.size());
    return page.end(3);
  }
  if (song::selTrack != 0) {
    std::fprintf(stderr, "the audio channel is not the selected one\n");
    return page.end(3);
  }
  qvtest::screenPx px;
  auto& ge = views::ge;
  const double x1 = views::colX(1), band = views::bandH();
  std::vector<mark> marks = {
      px.at("band", *ge.head, x1 + 60, 19),
      px.at("folded", *ge.head, x1 + 2, band + 25),
      px.brightest("count", *ge.head, x1 + 8, band + 8, 28, 12),
      px.brightest("device", *ts[0]->instDev->fr, 4, 2, 80, 18),
  };
  // The first effect's frame shows in the rack; the effect bar in the dock holds a pill for each.
  marks.push_back(px.brightest("frame", *ts[0]->fx[0]->fr, 4, 2, 80, 18));
  if (!ts[0]->fxbar || ts[0]->fxbar->pills.size() != 3) {
    std::fprintf(stderr, "the effect bar has no three pills\n");
    return page.end(3);
  }
  for (size_t k = 0; k < 3; k++) {
    const ui::El& pill = *ts[0]->fxbar->pills[k];
    marks.push_back(px.brightest("pill" + std::to_string(k + 1), pill, 2, 2, pill.R.W - 4, pill.R.H - 4));
  }
  qvtest::writeMarks(out, marks);
  if (png) qvtest::writePNG(png, px);
  page.end(0);
  bool bandOk = qvtest::sameRGB(marks[0], 0xE0, 0xA0, 0x30) && qvtest::sameRGB(marks[1], 0xE0, 0xA0, 0x30);
  if (!bandOk) std::fprintf(stderr, "the headless band or folded header is not the group's colour\n");
  return bandOk ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "render" && (argc == 4 || argc == 5)) return render(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
  if (mode == "check" && argc == 4) return qvtest::checkMarks(argv[2], argv[3], markCount);
  std::fprintf(stderr, "chan_shot render PROJECT MARKS [PNG] | check GRAB MARKS\n");
  return 2;
}
