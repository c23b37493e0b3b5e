// The platform's worker crew: a few threads that run plain functions over memory handed to them
// (pixel loops of stretches and pictures). They never call SDL, so the renderer stays on the main
// thread while they work. Any thread may post and wait; a job must not wait on its own batch.
#pragma once
#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace plat::detail {

// Jobs posted under one batch; `left` is guarded by the crew's lock.
struct Batch {
  int left = 0;
};
// How many worker threads there are (0 on a one-processor machine: jobs then run at once).
int crewSize();
// Queues fn(ctx) for a worker; ctx must stay valid until the batch is waited for.
void crewPost(Batch& b, void (*fn)(void*), void* ctx);
// Returns once every job of the batch ran, running queued jobs meanwhile.
void crewWait(Batch& b);

// f(lo, hi) over [0, n) in pieces of at least minRows, shared by the crew and the caller; returns
// when every piece is done. There are more pieces than threads, so a thread the system holds back
// delays only a small part.
template <class F>
void crewRows(int n, int minRows, F&& f) {
  using Fn = std::remove_reference_t<F>;
  struct Part {
    Fn* f;
    int lo, hi;
  };
  Part part[16];
  int parts = std::clamp(n / std::max(1, minRows), 1, std::min(16, 2 * (crewSize() + 1)));
  Batch b;
  for (int i = 0; i < parts; i++) part[i] = {&f, int(int64_t(n) * i / parts), int(int64_t(n) * (i + 1) / parts)};
  for (int i = 1; i < parts; i++)
    crewPost(b, [](void* c) {
      auto* q = static_cast<Part*>(c);
      (*q->f)(q->lo, q->hi);
    }, &part[i]);
  f(part[0].lo, part[0].hi);
  crewWait(b);
}

}  // namespace plat::detail

namespace plat {
using detail::crewRows;
using detail::crewSize;
}  // namespace plat
