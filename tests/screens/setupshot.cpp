// Test helper for the window grabs of the dialogs. "render OUT MARKS": renders the booted page of
// a first start headless (the welcome dialog over the blurred page) into a PNG and writes the
// marked points to check, one "x y what" a line, in window pixels. "appearance OUT MARKS SEND":
// the same for a returning user's settings dialog on its appearance page, and into SEND the key
// sender's steps that pick that page once the dialog is open. "tour OUT MARKS PROJECT SEND": the
// guided tour of a first start on the project moved on to the clip grid (the key press a person
// gives), marking its numbers' badges, the clear grid pane, the shaded page and the callout, with
// the key sender's steps for that press into SEND. "points A B MARKS": compares the two PNGs at
// the marked points and fails when a point differs by more than 32 levels (a one-pixel line may
// be covered a little differently by another renderer).
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <algorithm>

#include "base/store.h"
#include "ui/kit.h"
#include "shell/boot.h"
#include "shell/page.h"
#include "shell/painter.h"
#include "song/song.h"
#include "ui/timers.h"

namespace {

void findAll(ui::El& e, const std::string& cls, std::vector<ui::El*>& out) {
  if (e.Class == cls) out.push_back(&e);
  for (auto& k : e.Kids) findAll(*k, cls, out);
}

bool load(const char* path, png_image& im, std::vector<uint8_t>& px) {
  im = {};
  im.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&im, path)) return false;
  im.format = PNG_FORMAT_RGBA;
  px.resize(PNG_IMAGE_SIZE(im));
  return png_image_finish_read(&im, nullptr, px.data(), 0, nullptr) != 0;
}

// The headless screen's colour at a pixel, as 0xrrggbb.
unsigned colourAt(int x, int y) {
  uint8_t p[4] = {};
  plat::headless::screen()->sub(x, y, 1, 1)->readPixels(p);
  return unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2];
}

// The key sender's step that waits until the window's pixel (x, y) shows the colour.
std::string untilStep(int x, int y, unsigned colour) {
  char b[48];
  std::snprintf(b, sizeof b, "until %d %d %06x", x, y, colour & 0xffffffu);
  return b;
}

// Writes the headless screen as a PNG and stops the headless platform.
int writeScreen(const char* out) {
  plat::Image* s = plat::headless::screen();
  std::vector<uint8_t> rgba(size_t(s->width()) * size_t(s->height()) * 4);
  s->readPixels(rgba.data());
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  im.width = png_uint_32(s->width());
  im.height = png_uint_32(s->height());
  im.format = PNG_FORMAT_RGBA;
  int ok = png_image_write_to_file(&im, out, 0, rgba.data(), 0, nullptr);
  plat::headless::stop();
  return ok ? 0 : 4;
}

int render(const char* out, const char* marks, const char* send) {
  tempHome();
  // Stored but empty settings: a first start, which the page tests' boot would skip.
  base::storeSet("settings", send ? R"({"setupDone":true,"tourDone":true})" : "{}");
  if (!bootHeadless().empty()) return 2;
  shell::game g;
  plat::headless::Input in;
  passSplash(g, in);
  if (send) screens::openSettings("appearance");
  for (int i = 0; i < 4; i++) {
    shell::wake();
    ui::fixedNow += 16;
    plat::headless::step(g, in);
  }
  const char* want = send ? "settings" : "setup";
  if (screens::modalKind != want) {
    std::fprintf(stderr, "the %s dialog did not open (%s)\n", want, screens::modalKind.c_str());
    return 3;
  }
  std::ofstream m(marks);
  if (send) {
    std::vector<ui::El*> cats, sliders;
    findAll(*screens::modalEl, "scat", cats);
    findAll(*screens::modalEl, "slider", sliders);
    if (cats.size() > 3) {
      // What a person does, as the key sender's steps: wait until the dialog is on the screen (it
      // opens on its first page: that page's marker shows picked, the next one's not), press the
      // page, wait until its marker shows it picked. Without the first wait, a busy program can
      // take the press in the frame before the key. The headless render shows the fourth page
      // picked and the others not.
      auto mx = [](const ui::El& e) { return int(e.ax + 14); };
      auto my = [](const ui::El& e) { return int(e.ay + 18); };
      const unsigned picked = colourAt(mx(*cats[3]), my(*cats[3])), other = colourAt(mx(*cats[1]), my(*cats[1]));
      std::ofstream(send) << untilStep(mx(*cats[0]), my(*cats[0]), picked) << " "
                          << untilStep(mx(*cats[1]), my(*cats[1]), other) << " click "
                          << int(cats[3]->ax + cats[3]->R.W / 2) << " " << int(cats[3]->ay + cats[3]->R.H / 2) << " "
                          << untilStep(mx(*cats[3]), my(*cats[3]), picked) << "\n";
    }
    for (ui::El* sl : sliders) m << int(sl->ax + 100) << " " << int(sl->ay + 14) << " contrast track\n";
  }
  const ui::El& panel = *screens::modalEl;
  m << int(panel.ax + 12) << " " << int(panel.ay + 120) << " panel\n";
  m << 20 << " " << int(panel.ay + panel.R.H + 100) << " scrim over the blurred page\n";
  std::vector<ui::El*> cards, buttons;
  findAll(*screens::modalEl, "tcard", cards);
  findAll(*screens::modalEl, "tb", buttons);
  if (cards.size() > 12) cards.resize(12);  // the rest may lie below the page's fold
  for (ui::El* c : cards) {
    if (c->ay + c->R.H > screens::modalEl->ay + screens::modalEl->R.H - 60) continue;
    double s = (c->R.W - 2) / 152;
    // The a4 dot of the art's header is wide enough that any renderer covers its centre fully.
    m << int(c->ax + 1 + 70 * s) << " " << int(c->ay + 1 + 8 * s) << " a4 dot of " << c->Title << "\n";
    m << int(c->ax + 1 + 2 * s) << " " << int(c->ay + 1 + 40 * s) << " art background of " << c->Title << "\n";
    m << int(c->ax + c->R.W / 2) << " " << int(c->ay + c->R.H - 4) << " label band of " << c->Title << "\n";
  }
  for (ui::El* b : buttons) m << int(b->ax + 3) << " " << int(b->ay + 3) << " face of a button\n";
  return writeScreen(out);
}

// The tour's clip grid step: the badges of its framed parts, points in the hole and in the shade.
int tour(const char* out, const char* marks, const char* project, const char* send) {
  tempHome();
  base::storeSet("settings", R"({"setupDone":true})");
  shell::startArg = project;
  if (!bootHeadless().empty()) return 2;
  shell::game g;
  plat::headless::Input in;
  passSplash(g, in);
  auto frames = [&](int n) {
    for (int i = 0; i < n; i++) {
      shell::wake();
      ui::fixedNow += 16;
      plat::headless::step(g, in);
    }
  };
  frames(40);
  if (!screens::tourOn) {
    std::fprintf(stderr, "the tour did not start\n");
    return 3;
  }
  // What a person does, as the key sender's steps: wait until the tour's callout shows its first
  // step (the step dots: the first one filled, the second one not), press Enter, wait until the
  // second dot is the filled one. Without the first wait, a busy program can take the key before
  // the tour has begun.
  auto dot = [](int i) {
    std::vector<ui::El*> d;
    findAll(*screens::tourCallout, "tdots", d);
    if (d.empty()) return std::string();
    const double k = d[0]->ak;
    const int x = int(d[0]->ax + (4 + 12 * i) * k), y = int(d[0]->ay + 10 * k);
    return untilStep(x, y, colourAt(x, y));
  };
  const std::string first = dot(0), second = dot(1);
  ui::ui.key("keydown", "Enter", false);
  ui::ui.key("keyup", "Enter", false);
  frames(4);
  const std::string next = dot(1);
  if (first.empty() || next.empty()) {
    std::fprintf(stderr, "the tour shows no step dots\n");
    return 3;
  }
  std::ofstream(send) << first << " " << second << " key Return " << next << "\n";
  if (screens::tourStep != 1) {
    std::fprintf(stderr, "the tour is on step %d\n", screens::tourStep);
    return 3;
  }
  std::ofstream m(marks);
  double z = ui::uiKit.zoom > 0 ? ui::uiKit.zoom : 1;
  double wi = ui::ui.window->R.W / z, hi = ui::ui.window->R.H / z;
  int framed = 0;
  for (int k = 1; k <= screens::tourSteps()[1].parts; k++) {
    ui::Rect r = screens::tourH.part(1, k);
    if (r.W <= 0) continue;
    framed++;
    double bx = std::clamp(r.X + 2, 10.0, wi - 10), by = std::clamp(r.Y + 2, 10.0, hi - 10);
    // Beside the digit, inside the disc.
    m << int((bx - 6) * z) << " " << int((by + 1) * z) << " badge " << k << "\n";
  }
  if (framed < 3) {
    ui::Rect gp = screens::pageOf(shell::pg.gridPane.get());
    std::fprintf(stderr, "only %d parts framed (channel %d of %zu, grid pane %g %g %g %g)\n", framed, song::selTrack,
                 song::tracks.size(), gp.X, gp.Y, gp.W, gp.H);
    return 3;
  }
  const ui::Rect& h = screens::tourHole;
  m << int((h.X + h.W / 2) * z) << " " << int((h.Y + h.H - 20) * z) << " inside the hole\n";
  m << int(10 * z) << " " << int((hi - 10) * z) << " shade over the blurred page\n";
  const ui::El& co = *screens::tourCallout;
  m << int(co.ax + 8) << " " << int(co.ay + co.R.H - 8) << " callout panel\n";
  return writeScreen(out);
}

int points(const char* a, const char* b, const char* marks) {
  png_image ia, ib;
  std::vector<uint8_t> pa, pb;
  if (!load(a, ia, pa) || !load(b, ib, pb) || ia.width != ib.width || ia.height != ib.height) {
    std::printf("cannot read the images, or their sizes differ\n");
    return 2;
  }
  std::ifstream m(marks);
  int x, y, n = 0, bad = 0;
  std::string what;
  while (m >> x >> y && std::getline(m, what)) {
    if (x < 0 || y < 0 || x >= int(ia.width) || y >= int(ia.height)) continue;
    n++;
    const uint8_t* p = &pa[(size_t(y) * ia.width + size_t(x)) * 4];
    const uint8_t* q = &pb[(size_t(y) * ib.width + size_t(x)) * 4];
    int d = std::max({std::abs(p[0] - q[0]), std::abs(p[1] - q[1]), std::abs(p[2] - q[2])});
    if (d > 32) {
      bad++;
      std::printf("at %d %d (%s): %d %d %d against %d %d %d\n", x, y, what.c_str() + 1, p[0], p[1], p[2], q[0],
                  q[1], q[2]);
    }
  }
  std::printf("%d of %d marked points match\n", n - bad, n);
  return n > 0 && bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "render" && argc > 3) return render(argv[2], argv[3], nullptr);
  if (mode == "appearance" && argc > 4) return render(argv[2], argv[3], argv[4]);
  if (mode == "tour" && argc > 5) return tour(argv[2], argv[3], argv[4], argv[5]);
  if (mode == "points" && argc > 4) return points(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "setupshot render OUT MARKS | appearance OUT MARKS SEND | tour OUT MARKS PROJECT SEND | points A B MARKS\n");
  return 2;
}
