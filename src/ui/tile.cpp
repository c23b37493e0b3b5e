// The parameter tile: a sunken box with name, value and value bar, dragged, wheeled, reset with a
// double click and stepped with the arrow keys.
#include <algorithm>

#include "ui/kit.h"
#include "ui/widgets.h"

namespace ui {

namespace {

struct tileState {
  Param* p = nullptr;
  std::function<double()> scale;
  std::function<void(double)> set;
  double lx = 0, ly = 0;
  double acc = 0;  // the dragged value, never clamped: past an end the pointer must come back
  bool hot = false;
};

}  // namespace

const ctlTag* tagOf(const El& e) { return std::any_cast<ctlTag>(&e.Data); }

Tile kitTile(const ElP& parent, Param& p, std::function<double()> scale,
             std::function<void(Param&)> changed) {
  auto st = std::make_shared<tileState>();
  st->p = &p;
  st->scale = std::move(scale);
  st->set = [pp = &p, changed = std::move(changed)](double v) {
    pp->V = clampF(v, 0, 1);
    if (changed) changed(*pp);
  };
  auto box = newEl("tile");
  box->Tab = true;
  box->Cursor = "move";
  El* me = box.get();  // listeners of the box itself: a plain pointer keeps nothing alive

  box->Listen("pointerdown", [st, me](Ev& e) {
    if (e.Button != 0) return;
    me->SetCapture();
    st->lx = e.X;
    st->ly = e.Y;
    st->acc = st->p->V;
    st->hot = true;
    e.Stop();
  });
  box->Listen("pointermove", [st, me](Ev& e) {
    if (!me->HasCapture()) return;
    double s = st->scale ? st->scale() : 1;
    st->acc += ((e.X - st->lx) - (e.Y - st->ly)) * fineK(e) / (240 * s);
    st->lx = e.X;
    st->ly = e.Y;
    st->set(st->acc);
  });
  box->Listen("wheel", [st](Ev& e) {
    e.Prevent();
    st->set(st->p->V - e.Fine);
  });
  box->Listen("dblclick", [st](Ev&) {
    // A parameter without a default keeps its value: handing on "not a number" would store it.
    if (st->p->NoDef) return;
    st->set(st->p->Def);
  });
  box->Listen("keydown", [st](Ev& e) {
    double d = 0.02 * fineK(e);
    if (e.Key == "ArrowUp" || e.Key == "ArrowRight")
      st->set(st->p->V + d);
    else if (e.Key == "ArrowDown" || e.Key == "ArrowLeft")
      st->set(st->p->V - d);
    else
      return;
    e.Prevent();
    e.Stop();
  });
  for (const char* on : {"pointerenter", "focus"}) box->Listen(on, [st](Ev&) { st->hot = true; });
  box->Listen("pointerleave", [st, me](Ev&) {
    if (!me->HasCapture()) st->hot = false;
  });
  for (const char* off : {"lostpointercapture", "blur"})
    box->Listen(off, [st](Ev&) { st->hot = false; });

  box->Data = ctlTag{[pp = &p] { return pp->Name; }, [pp = &p] { return pp->V; }, st->set};
  parent->Add(box);

  Tile t;
  t.s.el = box;
  t.box = box;
  t.p = &p;
  t.set = st->set;
  t.hot = [st] { return st->hot; };
  return t;
}

tileArea tileFrame(Ctx& c, Tile& t, const std::string& name, const std::string& color,
                   const std::string& value, double frac, double top, double bottom) {
  t.s.begin(c);
  double W = t.s.w, H = t.s.h;
  bool hot = t.hot && t.hot();
  c.down(hot ? color : pal[4], 0, 0, W, H, 2);
  double y = top >= 40 ? 24 : 20;
  kitText(c, name, color, 12, y);
  kitText(c, value, color, W - 12, y, "right");
  c.FillStyle = pal[4];
  c.FillRect(16, H - 12, W - 32, 2);
  c.FillStyle = color;
  c.FillRect(16, H - 12, std::max(2.0, (W - 32) * frac), 2);
  return {&c, 16, W - 16, top, H - bottom, W - 32, H - bottom - top};
}

}  // namespace ui
