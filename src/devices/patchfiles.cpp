// The factory patch files built into the program, by device code.
#include <unordered_map>

#include "devices/patches.h"

namespace devices {
namespace patchdata {
// Serves patch texts from parallel arrays that share one index below fileCount.
extern const char* const fileNames[];
extern const unsigned char* const fileData[];
extern const size_t fileSizes[];
extern const size_t fileCount;
}  // namespace patchdata

const std::string* embeddedPatches(const std::string& code) {
  // Built on the first call and never changed after, so returned pointers stay valid while the
  // program runs. Sizes are passed explicitly, so a zero byte would not cut a text short.
  static const std::unordered_map<std::string, std::string> files = [] {
    std::unordered_map<std::string, std::string> m;
    for (size_t i = 0; i < patchdata::fileCount; i++)
      m[patchdata::fileNames[i]] =
          std::string(reinterpret_cast<const char*>(patchdata::fileData[i]), patchdata::fileSizes[i]);
    return m;
  }();
  auto it = files.find(code);
  return it == files.end() ? nullptr : &it->second;
}

// Keeps the order of the arrays.
std::vector<std::string> embeddedPatchCodes() {
  std::vector<std::string> codes;
  for (size_t i = 0; i < patchdata::fileCount; i++) codes.push_back(patchdata::fileNames[i]);
  return codes;
}

}  // namespace devices
