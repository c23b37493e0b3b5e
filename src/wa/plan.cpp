// The planner hook of the quantum: rebuilt plans for parallel rendering start here.
#include "wa/context.h"
#include "wa/node.h"

namespace wa {

void Context::replan() {
  planGen = gen.load(std::memory_order_relaxed);
  for (AudioNode* n : planned) n->par = nullptr;
  planned.clear();
  // No worker pool yet: every node renders its inputs serially on the rendering thread.
}

}  // namespace wa
