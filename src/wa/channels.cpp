// Channel splitter and merger.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "wa/nodes.h"

namespace wa {

namespace {
// Web Audio allows 1 to 32 ports.
int portCount(int n) { return std::clamp(n, 1, 32); }
}  // namespace

ChannelSplitterNode::ChannelSplitterNode(Context& c, int outputs)
    : AudioNode(c, Kind::ChannelSplitter, 1, outputs) {
  canSleep = true;
  asleep = true;
  tailQ = 0;
}

ChannelSplitterP Context::CreateChannelSplitter(int outputs) {
  EditLock g(*this);
  // The count is clamped before construction, so 0 outputs gives 1 and 40 gives 32.
  auto n = std::shared_ptr<ChannelSplitterNode>(new ChannelSplitterNode(*this, portCount(outputs)));
  adopt(n, false);
  return n;
}

// Output i carries input channel i as mono. Outputs past the channels present are marked empty
// with N = 0: a stereo input on six outputs leaves 2 to 5 silent.
void ChannelSplitterNode::process() {
  const Buf& m = mix(0);
  for (size_t i = 0; i < out.size(); i++) {
    Buf& o = out[i];
    if (int(i) < m.N) {
      o.N = 1;
      std::memcpy(o.C[0], m.C[i], sizeof o.C[0]);
    } else {
      o.N = 0;
    }
  }
}

ChannelMergerNode::ChannelMergerNode(Context& c, int inputs)
    : AudioNode(c, Kind::ChannelMerger, inputs, 1) {
  canSleep = true;
  asleep = true;
  tailQ = 0;
}

ChannelMergerP Context::CreateChannelMerger(int inputs) {
  EditLock g(*this);
  auto n = std::shared_ptr<ChannelMergerNode>(new ChannelMergerNode(*this, portCount(inputs)));
  adopt(n, false);
  return n;
}

void ChannelMergerNode::process() {
  Buf& o = out[0];
  bool any = false;
  const int n = std::min<int>(2, int(in.size()));
  for (int i = 0; i < 2; i++) {
    float* d = o.C[i];
    // Just the first two inputs are mixed; with a single input the right side has no source.
    const Buf* m = i < n ? &mix(i) : nullptr;
    if (!m || m->N == 0) {
      // Once either side sounds the output counts as stereo, so a silent side must be cleared or
      // stale samples would be heard.
      std::memset(d, 0, sizeof o.C[i]);
      continue;
    }
    any = true;
    if (m->N == 1) {
      std::memcpy(d, m->C[0], sizeof o.C[i]);
    } else {
      // A stereo input is averaged to mono: 0.8 and 0.4 give 0.6.
      for (int j = 0; j < Quantum; j++) d[j] = (m->C[0][j] + m->C[1][j]) * 0.5f;
    }
  }
  o.N = any ? 2 : 0;
}

}  // namespace wa
