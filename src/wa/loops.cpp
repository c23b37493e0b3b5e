// The feedback cycles of the graph as the main side edits it: which delays close one, and which
// of the nodes they feed lie on the way back to them (AudioNode::loopBack), so that the pull can
// break a cycle at its delay's read side wherever it comes in.
#include <algorithm>

#include "wa/context.h"
#include "wa/node.h"
#include "wa/param.h"

namespace wa {

void Context::loopMayClose(const AudioNode* src, AudioNode* dst) {
  if (loopsDirty) return;
  // A new connection closes a cycle only where something feeds its source and its destination
  // feeds something: most edits (a fresh node wired in, a chain built towards the output) are
  // neither, and cost no walk.
  bool fed = false;
  for (const auto& l : src->ins) fed = fed || !l.empty();
  for (const Param* p : src->params) fed = fed || !p->ins.empty();
  if (!fed || dst->asleep || dst->outs.empty()) return;
  // Otherwise it does where the source lies downstream of the destination: a walk over what the
  // destination feeds, which for a node of a channel is the rest of the channel and the buses.
  const uint64_t mk = ++loopSeq;
  loopStack.clear();
  loopStack.push_back(dst);
  dst->cycMark = mk;
  while (!loopStack.empty()) {
    const AudioNode* n = loopStack.back();
    loopStack.pop_back();
    if (n == src) {
      loopsDirty = true;
      return;
    }
    if (n->asleep) continue;  // its connections are not attached
    for (const OutEdge& e : n->outs) {
      AudioNode* d = e.param ? e.param->owner : e.dst;
      if (!d || d->cycMark == mk || (!e.param && (e.in < 0 || e.in >= int(d->ins.size())))) continue;
      d->cycMark = mk;
      loopStack.push_back(d);
    }
  }
}

void Context::loopMayOpen(const AudioNode* src, const AudioNode* dst) {
  if (!loopsDirty && src->cyc != 0 && src->cyc == dst->cyc) loopsDirty = true;
}

namespace {
bool feedsItself(const AudioNode& v, const std::vector<AudioNode*>& srcs, size_t from, size_t to) {
  return std::find(srcs.begin() + ptrdiff_t(from), srcs.begin() + ptrdiff_t(to), &v) != srcs.begin() + ptrdiff_t(to);
}
}  // namespace

void Context::findLoops(LoopList& changed) {
  loopsDirty = false;
  // Tarjan's strongly connected parts over "is fed by", audio and parameter inputs alike;
  // iterative, as graphs may be deep. A part is a cycle when it holds two nodes or more, or one
  // that feeds itself.
  const uint64_t mk = ++loopSeq;
  int at = 0;
  loopStack.clear();
  loopFrames.clear();
  loopSucc.clear();
  auto open = [&](AudioNode* w) {
    w->cycMark = mk;
    w->cycIdx = w->cycLow = at++;
    w->cycOn = true;
    loopStack.push_back(w);
    const size_t b = loopSucc.size();
    for (const auto& l : w->ins)
      for (const Edge& e : l) loopSucc.push_back(e.src);
    for (const Param* p : w->params)
      for (const Edge& e : p->ins) loopSucc.push_back(e.src);
    loopFrames.push_back({w, b, b, loopSucc.size()});
  };
  for (const NodeP& root : nodes) {
    if (root->cycMark == mk) continue;
    open(root.get());
    while (!loopFrames.empty()) {
      LoopFrame& f = loopFrames.back();
      AudioNode* v = f.n;
      if (f.cur < f.end) {
        AudioNode* w = loopSucc[f.cur++];
        if (w->cycMark != mk)
          open(w);
        else if (w->cycOn)
          v->cycLow = std::min(v->cycLow, w->cycIdx);
        continue;
      }
      if (v->cycLow == v->cycIdx) {
        size_t top = loopStack.size();
        while (loopStack[--top] != v) {
        }
        const bool cycle = loopStack.size() - top > 1 || feedsItself(*v, loopSucc, f.begin, f.end);
        const uint64_t id = cycle ? ++loopIds : 0;
        for (size_t i = top; i < loopStack.size(); i++) {
          loopStack[i]->cyc = id;
          loopStack[i]->cycOn = false;
        }
        loopStack.resize(top);
      }
      loopSucc.resize(f.begin);
      loopFrames.pop_back();
      if (!loopFrames.empty()) {
        AudioNode* u = loopFrames.back().n;
        u->cycLow = std::min(u->cycLow, v->cycLow);
      }
    }
  }
  // Each delay's consumers in its own cycle, once each, in the order it feeds them.
  std::vector<AudioNode*> back;
  for (const NodeP& np : nodes) {
    AudioNode& d = *np;
    if (d.kind_ != Kind::Delay) continue;
    back.clear();
    if (d.cyc != 0 && !d.asleep)
      for (const OutEdge& e : d.outs) {
        AudioNode* c = e.param ? e.param->owner : e.dst;
        if (!c || c->cyc != d.cyc) continue;
        if (!e.param && (e.in < 0 || e.in >= int(c->ins.size()))) continue;
        if (std::find(back.begin(), back.end(), c) == back.end()) back.push_back(c);
      }
    if (back == d.loopBackM) continue;
    d.loopBackM = back;
    changed.emplace_back(&d, back);
  }
}

}  // namespace wa
