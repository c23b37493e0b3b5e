// Test helper for the audio clip editor's window screenshot. "render PROJECT MARKS" boots the page
// headless on the project, clicks the clip's slot on the session grid and then the "clip" tab,
// waits for the wave's colours, and writes the window points of the editor's marks (a wave column,
// a warp marker's handle and line, both fade handles, the empty band left of the wave, the audio's length) with the
// colour the headless render has there, and the two clicks to MARKS.clicks.
// "check GRAB MARKS" reads a PNG grabbed from the real window and fails unless every mark shows
// its colour there (within 24 levels a channel).
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "aclip/aclip.h"
#include "edit/edit.h"
#include "shell/hooks.h"
#include "shell/marks.h"
#include "shell/page.h"
#include "shell/shell.h"
#include "song/song.h"

namespace {

using qvtest::mark;

int render(const char* project, const char* out) {
  qvtest::bootedPage page(project);
  if (!page.ok) return 2;
  auto fail = [&](const char* why) {
    std::fprintf(stderr, "%s\n", why);
    return page.end(3);
  };
  auto click = [&](int x, int y) {
    page.in.cx = x;
    page.in.cy = y;
    page.frames(1);
    page.in.buttons[0] = true;
    page.frames(2);
    page.in.buttons[0] = false;
    page.frames(3);
  };
  // The clip's slot on the grid, found by the clip's colour.
  int sx = -1, sy = -1;
  {
    qvtest::screenPx s;
    for (int y = 0; y < s.h && sx < 0; y += 2)
      for (int x = 0; x < s.w; x += 2) {
        const uint8_t* p = s.px.data() + (size_t(y) * size_t(s.w) + size_t(x)) * 4;
        if (std::abs(p[0] - 0xE5) < 6 && std::abs(p[1] - 0x48) < 6 && std::abs(p[2] - 0x4D) < 6) {
          sx = x + 30;
          sy = y + 8;
          break;
        }
      }
  }
  if (sx < 0) return fail("the clip's slot is not on the screen");
  click(sx, sy);
  const ui::El* tab = nullptr;
  for (auto& b : shell::pg.tabs)
    if (b->S == "clip") tab = b.get();
  if (!tab) return fail("no clip tab");
  int tx = int(tab->ax + tab->ak * tab->R.W / 2), ty = int(tab->ay + tab->ak * tab->R.H / 2);
  click(tx, ty);
  song::ClipP c = edit::selClip();
  if (shell::ps.view != song::View::clip || !c || !c->audio) return fail("not on an audio clip's page");
  // The wave's colours come from a task: the editor paints them once it is done.
  for (int i = 0; i < 600 && !aclip::waveColors(c->audio); i++) page.frames(1);
  if (!aclip::waveColors(c->audio)) return fail("the wave's colours never came");
  page.frames(6);
  ui::El* cv = edit::hooks.canvas ? edit::hooks.canvas() : nullptr;
  if (!cv || !c->a || c->a->warp.size() < 3) return fail("no editor canvas or markers");
  const aclip::audGeom g = aclip::audGeomNow(c.get());
  auto xOf = [&](double beat) { return 64 + 4 * g.step * beat; };
  qvtest::screenPx s;
  std::vector<mark> marks;
  const double mx = std::floor(xOf(c->a->warp[1].b) + 0.5);
  marks.push_back(s.at("marker-handle", *cv, mx, 30));
  marks.push_back(s.at("marker-line", *cv, mx, g.mid + g.half * 0.5));
  auto [fi, fo] = aclip::audFadeX(*c, g);
  marks.push_back(s.at("fade-in-handle", *cv, std::floor(0.5 + fi), g.top));
  marks.push_back(s.at("fade-out-handle", *cv, std::floor(0.5 + fo), g.top));
  // A wave column a little past the first marker's neighbour sixteenth, at the middle line.
  marks.push_back(s.at("wave", *cv, std::floor(xOf(c->q * 0.3)) + 3, g.mid));
  marks.push_back(s.at("left-band", *cv, 40, g.mid - 30));
  // The audio's length, "4.00 s", left of the wave: the brightest pixel of its ink.
  marks.push_back(s.brightest("length", *cv, 8, g.mid - 8, 44, 14));
  qvtest::writeMarks(out, marks);
  std::ofstream(std::string(out) + ".clicks") << sx << " " << sy << " " << tx << " " << ty << "\n";
  return page.end(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "render" && argc == 4) return render(argv[2], argv[3]);
  if (mode == "check" && argc == 4) return qvtest::checkMarks(argv[2], argv[3], 7);
  std::fprintf(stderr, "aclip_shot render PROJECT MARKS | check GRAB MARKS\n");
  return 2;
}
