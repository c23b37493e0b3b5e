// The custom processing node: ports as views of its own quanta, the silence test, KeepAlive.
#include "wa/processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "wa/dsp.h"

namespace wa {

namespace {
// An output is silent unless some sample is above this (NaN is not).
constexpr float kSilent = 1e-12f;
const float kAboveSilent = std::nextafter(kSilent, 1.f);

}  // namespace

Processor::Processor(Context& c, std::shared_ptr<Proc> p, int inputs, std::vector<int> oc)
    : AudioNode(c, Kind::Processor, inputs, int(oc.size())), proc(std::move(p)), outCh(std::move(oc)) {
  // A quantum holds at most two channels.
  for (int& n : outCh) n = std::clamp(n, 0, 2);
  ins2.resize(in.size());
  outs2.resize(out.size());
  tailQ = (!in.empty() && !out.empty()) ? int64_t(4 * c.SampleRate / Quantum) : -1;
}

ProcessorP Context::CreateProcessor(std::shared_ptr<Proc> proc, int inputs, std::vector<int> outChannels) {
  inputs = std::max(inputs, 0);
  EditLock g(*this);
  auto n = std::shared_ptr<Processor>(new Processor(*this, std::move(proc), inputs, std::move(outChannels)));
  // Instruments (no input) and taps (no output) are pulled by nobody: they run every quantum.
  adopt(n, inputs == 0 || n->out.empty());
  return n;
}

void Processor::KeepAlive() {
  if (!ctx) return;
  Context::EditLock g(*ctx);
  g.run([this] { tailQ = -1; });
  ctx->joinAuto(this);
}

void Processor::process() {
  for (size_t p = 0; p < in.size(); p++) {
    Buf& m = mixInto(int(p));  // a Proc may write into its inputs
    Port& pt = ins2[p];
    pt.n = m.N;
    pt.ch[0] = m.N > 0 ? m.C[0] : nullptr;
    pt.ch[1] = m.N > 1 ? m.C[1] : nullptr;
  }
  for (size_t i = 0; i < out.size(); i++) {
    Buf& o = out[i];
    Port& pt = outs2[i];
    o.N = outCh[i];
    pt.n = o.N;
    for (int c = 0; c < 2; c++) {
      if (c < o.N) {
        std::memset(o.C[c], 0, sizeof o.C[c]);
        pt.ch[c] = o.C[c];
      } else {
        pt.ch[c] = nullptr;
      }
    }
  }
  if (proc) proc->Process(ins2, outs2, quantumTime());
  // Output this quiet counts as silence downstream and for the tail rule, without the Proc's help.
  for (Buf& o : out) {
    bool any = false;
    for (int c = 0; c < o.N && !any; c++) any = Reaches(o.C[c], kAboveSilent);
    if (!any) o.N = 0;
  }
}

}  // namespace wa
