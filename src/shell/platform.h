// Platform services: clipboard, file dialogs, opening files.
#pragma once
#include <string>
#include <utility>

namespace shell {

// The clipboard text and true, or "" and false when it cannot be read.
std::pair<std::string, bool> clipboardRead();

}  // namespace shell
