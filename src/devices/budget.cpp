// The devices' memory budget: the heap's size as the allocator knows it, and the count.
#include "devices/budget.h"

#include <malloc.h>

#include <algorithm>

// Under AddressSanitizer the heap is the sanitizer's, and mallinfo2 sees none of it. GCC says so
// with __SANITIZE_ADDRESS__, clang only through __has_feature: fault mended, a clang build
// weighed every device at nothing, so the budget never filled (a file of 1024 reverbs grew the
// heap to gigabytes).
#if defined(__SANITIZE_ADDRESS__)
#define QV_HEAP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_HEAP_ASAN 1
#endif
#endif

#if defined(QV_HEAP_ASAN)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace devices {

memBudget budget;

uint64_t heapInUse() {
#if defined(QV_HEAP_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 m = mallinfo2();
  return uint64_t(m.uordblks) + uint64_t(m.hblkhd);
#endif
}

bool budgetRoom(const std::string& code) {
  if (auto f = budget.full.find(code); f != budget.full.end()) {
    if (budget.used >= f->second) return false;
    budget.full.erase(f);  // devices were given back since
  }
  auto it = budget.least.find(code);
  const uint64_t need = it == budget.least.end() ? 0 : it->second;
  return budget.used < budget.limit && need <= budget.limit - budget.used;
}

void budgetRefuse(const std::string& label) { budget.refused[label]++; }

uint64_t budgetWeigh(const std::string& code, uint64_t before) {
  const uint64_t now = heapInUse();
  // Other threads allocate and free meanwhile: a heap that shrank cost this device nothing.
  const uint64_t cost = now > before ? now - before : 0;
  auto [it, fresh] = budget.least.try_emplace(code, cost);
  if (!fresh) it->second = std::min(it->second, cost);
  return cost;
}

bool budgetFits(uint64_t cost) { return budget.used < budget.limit && cost <= budget.limit - budget.used; }

void budgetTake(uint64_t cost) { budget.used += cost; }

void budgetFull(const std::string& code) { budget.full[code] = budget.used; }

void budgetGive(uint64_t cost) { budget.used -= std::min(cost, budget.used); }

std::string budgetRefusedText() {
  std::string out;
  for (auto& [label, n] : budget.refused)
    out += (out.empty() ? "" : ", ") + std::to_string(n) + " " + label + (n == 1 ? "" : "s");
  budget.refused.clear();
  return out;
}

}  // namespace devices
