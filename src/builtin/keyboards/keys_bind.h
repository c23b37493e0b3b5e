// The instance members the staged keyboard devices (the mallets and the FM keys) wire alike: the
// panel's element, bar, label and output, the laid-out stage, settings, settling and painting,
// the fresh start and disposal. Main thread.
#pragma once
#include <cstdint>
#include <memory>

#include "base/json.h"
#include "devices/contract.h"

namespace keyboards {

// T has dev, label, outG, cv, layout(), setParams(), settle(), morphStep(), dispose() and a
// processor `proc` with fresh(seed). The instance keeps the device; every other holder is weak.
template <class T>
void bindStaged(devices::Inst& in, const std::shared_ptr<T>& D) {
  std::weak_ptr<T> W = D;
  in.el = D->dev ? D->dev->el : nullptr;
  in.bar = D->dev;
  in.label = D->label;
  in.output = D->outG;
  in.notes = std::make_shared<devices::NoteRange>(devices::NoteRange{24, 108, {}});
  in.layout = [W] {
    if (auto d = W.lock()) d->layout();
  };
  in.resize = [] {};
  in.setParams = [W](const base::Obj& o) {
    if (auto d = W.lock()) d->setParams(o);
  };
  in.settle = [W] {
    if (auto d = W.lock()) d->settle();
  };
  // With the stage not laid out (0 wide) the panel neither paints nor applies anything; the page
  // settles a device whose panel it does not paint through `settle`.
  in.draw = [W] {
    if (auto d = W.lock()) {
      if (d->cv && d->cv->R.W <= 0) return;
      d->morphStep();
      d->settle();
    }
  };
  in.fresh = [W](uint64_t seed) {
    if (auto d = W.lock()) d->proc->fresh(seed);
  };
  in.dispose = [D] { D->dispose(); };
}

}  // namespace keyboards
