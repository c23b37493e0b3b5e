// Which device object stands behind a rack instance. A kind keeps its live devices in one list so
// that its panels, its helpers and the tests reach the device from the instance the rack holds;
// the list holds them weakly, the instance owns its device.
#pragma once
#include <memory>
#include <utility>
#include <vector>

#include "devices/contract.h"

namespace devices {

template <class D>
class MadeList {
 public:
  // Called once per created instance; entries of devices already gone are dropped here.
  void add(const Inst* in, const std::shared_ptr<D>& d) {
    std::erase_if(rows_, [](const auto& e) { return e.second.expired(); });
    rows_.emplace_back(in, d);
  }
  std::shared_ptr<D> of(const Inst& in) const {
    for (const auto& [i, w] : rows_)
      if (i == &in) return w.lock();
    return nullptr;
  }
  std::vector<std::shared_ptr<D>> live() const {
    std::vector<std::shared_ptr<D>> v;
    for (const auto& e : rows_)
      if (auto d = e.second.lock()) v.push_back(std::move(d));
    return v;
  }

 private:
  std::vector<std::pair<const Inst*, std::weak_ptr<D>>> rows_;
};

// The one list of D's devices, for a kind that keeps no list of its own.
template <class D>
MadeList<D>& madeOf() {
  static MadeList<D> m;
  return m;
}

}  // namespace devices
