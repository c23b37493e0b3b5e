// Drives one modulator for the reference models: a JSON script on stdin (saved settings, a seed,
// and calls: ["tick", now, dt], ["note", on, time], ["song", playing, pos], ["bpm", x],
// ["sig", num, den]), and on stdout the source's value and span after each tick, the uniform
// numbers the run may consume, and the saved settings, as one JSON record. A JSON list of scripts
// runs each on a modulator of its own and prints the list of their records.
#include <iostream>
#include <iterator>
#include <string>

#include "base/json.h"
#include "base/random.h"
#include "builtin/notes/mods.h"
#include "song/hooks.h"
#include "song/song.h"
#include "wa/context.h"

namespace {

double at(const base::List& l, size_t i) {
  if (i >= l.size()) return 0;
  if (auto* d = l[i].num()) return *d;
  if (auto* b = l[i].boolean()) return *b ? 1 : 0;
  return 0;
}

// One script's run: its record, or null when the script names no modulator.
base::ObjP one(const base::Obj* s) {
  uint64_t seed = uint64_t(s->Num("seed").first);
  base::rndSeed(seed);
  auto rands = base::newList();
  for (int i = 0; i < int(s->Num("nrand").first); i++) rands->push_back(base::rnd());
  // What a device with a source of its own draws: seeded by the process's first number.
  base::rndSeed(seed);
  auto owns = base::newList();
  notes::ownDraws own;
  own.seedFromProcess();
  for (int i = 0; i < int(s->Num("nrand").first); i++) owns->push_back(own());
  base::rndSeed(seed);

  double bpm = 120, pos = 0;
  bool playing = false;
  song::Sig sig;
  devices::Host h;
  h.ac = wa::NewOffline(2, 48000, 48000);
  h.bpm = [&] { return bpm; };
  h.sig = [&] { return sig; };
  h.preset = s->Rec("set").first;
  song::hooks.songPos = [&](double& p) {
    p = pos;
    return playing;
  };
  std::shared_ptr<notes::xl6Dev> lfo;
  std::shared_ptr<notes::xa4Dev> env;
  notes::modPeek.xl6 = [&](std::shared_ptr<notes::xl6Dev> d) { lfo = d; };
  notes::modPeek.xa4 = [&](std::shared_ptr<notes::xa4Dev> d) { env = d; };
  std::string code = s->Str("dev").first;
  devices::InstP in = code == "xl-6" ? notes::xl6Create(h) : code == "xa-4" ? notes::xa4Create(h) : nullptr;
  if (!in) {
    std::cerr << "unknown device\n";
    return nullptr;
  }
  mod::modSrc& src = lfo ? *lfo->src : *env->src;
  auto out = base::newList();
  if (auto [ops, ook] = s->Arr("ops"); ook)
    for (auto& op : *ops) {
      base::List* l = op.list();
      if (!l || l->empty() || !(*l)[0].str()) continue;
      const std::string& k = *(*l)[0].str();
      if (k == "tick") {
        src.tick(at(*l, 1), at(*l, 2));
        auto e = base::newList();
        for (double x : {src.val, src.span[0], src.span[1]}) e->push_back(x);
        out->push_back(e);
      } else if (k == "note") {
        src.note(at(*l, 1) != 0, at(*l, 2));
      } else if (k == "song") {
        playing = at(*l, 1) != 0;
        pos = at(*l, 2);
      } else if (k == "bpm") {
        bpm = at(*l, 1);
      } else if (k == "sig") {
        sig.num = int(at(*l, 1));
        sig.den = int(at(*l, 2));
      }
    }
  auto r = base::newObj();
  r->Set("out", out);
  r->Set("rand", rands);
  r->Set("own", owns);
  r->Set("params", in->getParams());
  song::hooks.songPos = nullptr;
  notes::modPeek = {};
  return r;
}

}  // namespace

int main() {
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto [v, ok] = base::parseJSON(text);
  if (ok && v.list()) {
    auto res = base::newList();
    for (auto& x : *v.list()) {
      auto r = x.obj() ? one(x.obj()) : nullptr;
      if (!r) {
        std::cerr << "bad script\n";
        return 2;
      }
      res->push_back(r);
    }
    std::cout << base::toJSON(base::Value(res)) << "\n";
    return 0;
  }
  base::Obj* s = ok ? v.obj() : nullptr;
  auto r = s ? one(s) : nullptr;
  if (!r) {
    std::cerr << "bad script\n";
    return 2;
  }
  std::cout << base::toJSON(base::Value(r)) << "\n";
  return 0;
}
