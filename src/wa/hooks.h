// What the graph engine asks of the program above it.
//
// wa knows nothing of notices or the main thread, but a node whose background work fails (a
// response too large for the memory left) must still be heard of. The shell fills this table at
// start (shell::installHooks); an unset member is skipped, which is what wa's own tests see.
#pragma once
#include <functional>
#include <string>

namespace wa {

struct Hooks {
  // A node could not do its work and stays silent; the text says what failed, in the program's
  // notice style. Any thread (the convolver calls it from its builder thread): the filler must
  // hand it over to the main thread itself.
  std::function<void(const std::string&)> trouble;
};
extern Hooks hooks;

// Any thread: reports through the hook, when set; never throws.
void trouble(const std::string& text);

}  // namespace wa
