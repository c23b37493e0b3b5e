// The plain first-device panel of return and multi-output channels: a title, the channel's name
// and one canvas the owner paints.
#include "audio/mixer.h"
#include "ui/kit.h"

namespace audio {

namespace {

struct panelT {
  std::shared_ptr<ui::Dev> dev;
  ui::TxtP name;
  ui::ElP box, cv;
  std::weak_ptr<song::Track> t;
};

}  // namespace

devices::InstP channelPanel(song::Track& t, const std::string& code, const std::string& title,
                            std::function<void(ui::Ctx&, double, double)> paint) {
  auto p = std::make_shared<panelT>();
  p->t = t.weak_from_this();
  p->dev = ui::newDev(code, true);
  auto& d = *p->dev;
  d.items.push_back(ui::span(d.bar, title, ui::Font{false, 14, 0, true}));
  std::weak_ptr<panelT> w = p;
  p->name = ui::span(d.bar, t.name, ui::Font{false, 11, 0, false}, [] { return ui::cLine(); });
  p->name->Fn = [w] {
    auto s = w.lock();
    auto tt = s ? s->t.lock() : nullptr;
    return tt ? tt->name : std::string();
  };
  d.items.push_back(p->name);
  p->box = ui::mkBox(d.body, "box");
  p->cv = ui::mkCanvas(p->box);
  p->cv->None = true;
  p->cv->Paint = [paint = std::move(paint)](ui::Ctx& c, ui::El& el) {
    if (paint) paint(c, el.R.W, el.R.H);
  };
  auto in = std::make_shared<devices::Inst>();
  in->el = d.el;
  in->label = p->name;
  in->bar = p->dev;
  in->draw = [] {};
  // The instance keeps the panel alive; its closures hold it weakly.
  in->resize = [p] {};
  in->layout = [w] {
    auto s = w.lock();
    if (!s) return;
    auto& dd = *s->dev;
    dd.el->R.H = 300;
    dd.body->R.H = 258;
    ui::flexRow(dd.items, 16, 0, 866, 39, 16);
    double bh = dd.body->R.H - 32;
    s->box->R = {16, 16, 866, bh};
    s->cv->R = {1, 1, 864, bh - 2};
  };
  return in;
}

}  // namespace audio
