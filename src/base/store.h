// The data folder and the key-value store: one file per key.
#pragma once
#include <string>
#include <utility>

namespace base {

// The data folder, created with its parents when missing (a failure to create is ignored).
// Any thread.
std::string dataDir();
// The key's file content and true, or "" and false when it cannot be read. Main thread.
std::pair<std::string, bool> storeGet(const std::string& key);
// Replaces the key's file in one step; failures are silent and leave the old content. Main thread.
void storeSet(const std::string& key, const std::string& text);
void storeDel(const std::string& key);

}  // namespace base
