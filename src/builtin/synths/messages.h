// What a synthesiser's device tells its processor, and the one dispatch both processors share.
// The kind is a small enumeration, so the audio thread compares a byte, never a text.
#pragma once
#include <cstdint>

namespace synths {

enum class msgT : uint8_t {
  sound,  // a newly compiled sound (the old one goes back with the message, freed off the audio thread)
  on,     // note n at velocity v
  off,    // note n
  bend,   // the pitch bend, as each processor reads it (see its `bend`)
  table,  // a cached wavetable's samples for oscillator o
  panic,  // silence every voice and forget what is queued
};

// Hands a message to the processor member its kind names. P has takeSound(M&), on(n, v), off(n),
// bend(M&), panic() and, when it plays loaded tables, table(M&). Where the processor runs; no
// allocation.
template <class P, class M>
void dispatch(P& p, M& m) {
  switch (m.t) {
    case msgT::sound: p.takeSound(m); break;
    case msgT::on: p.on(m.n, m.v); break;
    case msgT::off: p.off(m.n); break;
    case msgT::bend: p.bend(m); break;
    case msgT::table:
      if constexpr (requires { p.table(m); }) p.table(m);
      break;
    case msgT::panic: p.panic(); break;
  }
}

}  // namespace synths
