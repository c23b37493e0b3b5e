// The toast notice: one short message at a time.
#pragma once
#include <string>

namespace shell {

// Shows the message for 6000 ms, replacing any older one.
void notice(const std::string& msg);
// The message shown now, "" when none.
std::string noticeText();

}  // namespace shell
