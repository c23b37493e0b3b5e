// Runs the main thread's posted jobs until a condition holds. The bound is generous on purpose:
// work done on other threads (a write with its flushes, a spawned helper) can take many seconds
// on a busy machine, and a test that gives up early fails for the machine, not for the program.
#pragma once
#include <chrono>
#include <thread>

#include "base/jobs.h"

template <class F>
bool drainUntil(F done, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    base::drainMain();
    if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  base::drainMain();
  return done();
}
