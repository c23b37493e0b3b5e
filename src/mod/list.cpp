// The target list of one source, as modulator devices show it: amount, on switch and delete.
#include <cmath>

#include "base/jobs.h"
#include "devices/frames.h"
#include "mod/mod.h"
#include "ui/kit.h"

namespace mod {

// The heading takes 16 pixels and each row 20: a height of 100 gives 84 / 20, so 4 full rows.
// Heights below 16 give 0 instead of a negative count.
int modList::rows() const { return std::max(0, int(std::floor((h - 16) / 20))); }

// The outer max wins when the list is shorter than the view. With 10 targets and 4 rows, top stays
// within 0 to 6. scroll(0) moves nothing but pulls top back into range after a deletion or a
// resize.
void modList::scroll(int n) {
  auto s = this->s.lock();
  int count = s ? int(s->tg.size()) : 0;
  top = std::max(0, std::min(top + n, count - rows()));
}

std::pair<int, std::string> modList::at(double px, double py) {
  scroll(0);
  auto src = s.lock();
  if (!src || px < x || px >= x + w || py < y + 8) return {-1, ""};
  // Rows are hit from y + 8, because draw centres the first one on y + 16 with 10 pixels either
  // way.
  double r = std::floor((py - y - 8) / 20);
  if (r < 0 || r >= rows() || top + int(r) >= int(src->tg.size())) return {-1, ""};
  std::string cell = px < x + 14 ? "off" : px >= x + w - 14 ? "del" : "amt";
  return {top + int(r), cell};
}

bool modList::down(double px, double py) {
  auto [i, cell] = at(px, py);
  auto src = s.lock();
  // A press that hits no row still counts as taken when it falls inside the list, including the
  // heading above y.
  if (i < 0 || !src) return px >= x && px < x + w && py >= y - 8 && py < y + h;
  if (cell == "del") {
    src->tg.erase(src->tg.begin() + i);
    base::changeMark = true;
  } else if (cell == "off") {
    src->tg[size_t(i)].off = !src->tg[size_t(i)].off;
    base::changeMark = true;
  } else {
    // Only the start of the drag is stored. move works from x0 and a0 each time, so rounding does
    // not add up and the snap to zero cannot trap the value.
    drag = i;
    x0 = px;
    a0 = src->tg[size_t(i)].amt;
  }
  return true;
}

void modList::move(double px) {
  auto src = s.lock();
  // The index is checked again, since the list may have become shorter since the press.
  if (!src || drag < 0 || drag >= int(src->tg.size())) return;
  // A drag of w - 48 pixels covers the whole range of 2: with w 248, 50 pixels add 0.5. The floor
  // of 40 avoids a zero or negative divisor in narrow lists.
  double a = ui::clampF(a0 + (px - x0) / std::max(40.0, w - 48) * 2, -1, 1);
  src->tg[size_t(drag)].amt = std::abs(a) < 0.02 ? 0 : a;
}

void modList::dbl(double px, double py) {
  auto [i, cell] = at(px, py);
  auto src = s.lock();
  if (i < 0 || !src || cell != "amt") return;
  src->tg[size_t(i)].amt = 0.5;
  base::changeMark = true;
}

bool modList::wheel(const ui::Ev& e, double px, double py) {
  auto src = s.lock();
  if (!src) return false;
  bool inside = px >= x && px < x + w && py >= y - 8 && py < y + h;
  // When not all targets fit, the wheel scrolls and cannot change amounts; otherwise each step
  // over an amount changes it by 0.02 times fineK, downwards for a positive Step.
  if (rows() < int(src->tg.size()) && inside) {
    scroll(int(e.Step));
    return true;
  }
  auto [i, cell] = at(px, py);
  if (i < 0 || cell != "amt") return false;
  modTgt& g = src->tg[size_t(i)];
  g.amt = ui::clampF(g.amt - 0.02 * e.Step * ui::fineK(e), -1, 1);
  base::changeMark = true;
  return true;
}

void modList::draw(ui::Ctx& c, bool hover, double cw, double ch, double px, double py) {
  auto src = s.lock();
  if (!src) return;
  devices::fxD d{c, cw, ch};
  int n = rows(), count = int(src->tg.size());
  ui::kitText(c, "targets", ui::pal[9], x, y + 4);
  if (n >= count) ui::kitText(c, std::to_string(count), ui::pal[9], x + w, y + 4, "right");
  if (count == 0) {
    c.box("", ui::pal[4], x + 0.5, y + 10.5, w - 1, 11, 2);
    return;
  }
  // top must be in range before the "1-4 of 10" text and the loop use it.
  scroll(0);
  if (top >= 1 || n < count)
    ui::kitText(c,
                std::to_string(top + 1) + "-" + std::to_string(std::min(top + n, count)) + " of " +
                    std::to_string(count),
                ui::pal[9], x + w, y + 4, "right");
  auto [hr, hc] = hover ? at(px, py) : std::pair<int, std::string>{-1, ""};
  for (int i = top; i < count && i - top < n; i++) {
    const modTgt& g = src->tg[size_t(i)];
    double ry = y + 16 + (i - top) * 20;
    const std::string& acc = g.off ? ui::pal[9] : ui::pal[1];
    const std::string& txt = g.off ? ui::pal[9] : ui::pal[5];
    c.box("", acc, x + 0.5, ry - 5.5, 9, 9, 2);
    if (!g.off) c.box(acc, "", x + 3, ry - 3, 4, 4, 1);
    ui::kitText(c, cutToWidth(modTgtName(g), w - 80), txt, x + 16, ry + 4);
    ui::kitText(c, modAmtText(*src, g), acc, x + w - 18, ry + 4, "right");
    double a = x + 16, b = x + w - 18, yb = ry + 8;
    d.line(a, yb, b, yb, ui::pal[4], 1);
    // A macro's bar spans lo to hi across the line. The others grow from the middle: an amount of
    // 0.5 reaches three quarters of the way, and -1 the left end.
    if (src->kind == "macro") {
      d.line(a + (b - a) * g.lo, yb, a + (b - a) * g.hi, yb, acc, 2);
    } else {
      double cx = (a + b) / 2;
      d.line(cx, yb, cx + g.amt * (b - a) / 2, yb, acc, 2);
      d.line(cx, ry + 6, cx, ry + 10, ui::pal[9], 1);
    }
    const std::string& cross = hr == i && hc == "del" ? ui::pal[6] : ui::pal[9];
    d.line(x + w - 8, ry - 3, x + w - 2, ry + 3, cross, 1);
    d.line(x + w - 8, ry + 3, x + w - 2, ry - 3, cross, 1);
  }
}

}  // namespace mod
