// The engine's hook table.
#include "wa/hooks.h"

namespace wa {

Hooks hooks;

void trouble(const std::string& text) {
  try {
    if (hooks.trouble) hooks.trouble(text);
  } catch (...) {
    // Reporting is best effort: the caller is a thread body that must not end the process.
  }
}

}  // namespace wa
