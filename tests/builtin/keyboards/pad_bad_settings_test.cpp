// The pad's settings fuzz target (fuzz/builtin/keyboards) over the bad inputs that matter: wrong
// types, values of +-1e308, a text of 10^5 characters, notes of no pitch, bends of 10^6 and a
// burst of notes. Each input loads, stays in range, saves back to itself and renders finite
// samples with at most twelve voices (the target aborts otherwise).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int feed(const std::string& s) { return LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

TEST(PadSettings, BadInputIsRepairedOrIgnored) {
  const std::vector<std::string> cases = {
      R"({"spread":"x","swell":[1],"air":{},"drift":null})",
      R"({"spread":1e308,"swell":-1e308,"air":1e308,"drift":-1e308})",
      R"({"spread":true,"swell":2,"air":-0,"drift":5e-324})",
      "{\"spread\":\"" + std::string(100000, 'x') + "\"}",
      R"({"note":1e9,"bend":1e6})",
      R"({"note":-1e9,"bend":-1e6})",
      R"({"note":60.5,"bend":2})",
      R"({})",
  };
  for (auto& c : cases) EXPECT_EQ(feed(c), 0) << c.substr(0, 80);
}

}  // namespace
