// The device frame: plate, title bar and body of every device panel.
#include "ui/widgets.h"

namespace ui {

DevP newDev(const std::string& code, bool fx) {
  auto d = std::make_shared<Dev>();
  double H = fx ? 300 : 600;
  d->code = code;
  d->fx = fx;
  d->el = newEl("dev");
  d->el->R = {0, 0, 900, H};
  d->el->Clip = true;
  d->el->Paint = [](Ctx& c, El& e) { c.plate("dev", 0, 0, e.R.W, e.R.H, 8); };
  d->bar = newEl("bar");
  d->bar->R = {1, 1, 898, 40};
  // The separator under the title row.
  d->bar->Paint = [](Ctx& c, El& e) { c.rule(0, 39, e.R.W); };
  d->body = newEl("body");
  d->body->R = {1, 41, 898, H - 42};
  d->el->Add(d->bar, d->body);
  return d;
}

void devAdd(Dev& d, const WdP& w) {
  if (auto b = std::dynamic_pointer_cast<Btn>(w)) {
    std::string t = b->text();
    if (t == "randomize" || t == "back") {
      b->Hidden = true;
      if (t == "randomize") d.rnd = b;
      return;
    }
  }
  d.items.push_back(w);
}

}  // namespace ui
