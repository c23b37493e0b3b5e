// Platform services.
#include "shell/platform.h"

#include "plat/plat.h"

namespace shell {

// Fetches the clipboard text through plat, discarding anything left in `s` on failure.
std::pair<std::string, bool> clipboardRead() {
  std::string s;
  if (!plat::clipboardText(s)) return {"", false};
  return {s, true};
}

}  // namespace shell
