// Draggable value labels: drag sideways or up, turn the wheel, double-click for the default, step
// with the arrow keys.
#include "ui/widgets.h"

namespace ui {

TxtP dragVal(const ElP& parent, ColorFn col, const std::string& tip, double width) {
  TxtP t = span(parent, "", ui::Font{false, 11, 0.02, false}, std::move(col));
  t->W = width;
  t->Align = "center";
  t->Cursor = "ew-resize";
  t->Tab = true;
  t->Title = tip;
  return t;
}

void bindDrag(Txt& label, std::function<double()> scale, std::function<double()> read,
              std::function<void(double)> write, double def, double step) {
  struct dragState {
    double last = 0;  // x - y at the previous event
    double acc = 0;   // the dragged value; the write function clamps, this does not
  };
  auto st = std::make_shared<dragState>();
  Txt* me = &label;  // the label's own listeners and tag: a plain pointer keeps nothing alive
  label.Listen("pointerdown", [st, me, read](Ev& e) {
    if (e.Button != 0) return;
    me->SetCapture();
    st->last = e.X - e.Y;
    st->acc = read();
  });
  label.Listen("pointermove", [st, me, scale, write](Ev& e) {
    if (!me->HasCapture()) return;
    double s = scale ? scale() : 1;
    st->acc += fineK(e) * ((e.X - e.Y) - st->last) / 200 / s;
    st->last = e.X - e.Y;
    write(st->acc);
  });
  label.Listen("wheel", [read, write, step](Ev& e) {
    e.Prevent();
    if (e.Step == 0) return;
    write(read() - step * e.Step);
  });
  label.Listen("dblclick", [write, def](Ev&) { write(def); });
  label.Listen("keydown", [read, write, step](Ev& e) {
    double d = step * fineK(e);
    if (e.Key == "ArrowUp" || e.Key == "ArrowRight")
      write(read() + d);
    else if (e.Key == "ArrowDown" || e.Key == "ArrowLeft")
      write(read() - d);
    else
      return;
    e.Prevent();
    e.Stop();
  });
  label.Data = ctlTag{[me] {
                        std::string s = me->text();
                        size_t end = s.find_last_not_of(" 0123456789.%+-");
                        return end == std::string::npos ? std::string() : s.substr(0, end + 1);
                      },
                      read, write};
}

}  // namespace ui
