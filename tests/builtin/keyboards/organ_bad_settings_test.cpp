// The organ's settings fuzz target (fuzz/builtin/keyboards) over the bad inputs that matter: a
// state that is no JSON, drawbar lists of 3 or 100 entries or entries 200, -5, 2.5 or texts, a
// rotor of 1000 and a drive of 1e300, a style of 10^5 characters, wrong types, notes of no pitch
// and bends of 10^6. Each input loads, stays in range, saves back to itself and renders finite
// samples (the target aborts otherwise).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int feed(const std::string& s) { return LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

std::string quoted(const std::string& inner) {
  std::string o = "\"";
  for (char c : inner) {
    if (c == '"' || c == '\\') o += '\\';
    o += c;
  }
  return o + "\"";
}

TEST(OrganSettings, BadInputIsRepairedOrIgnored) {
  std::string hundred = "[";
  for (int i = 0; i < 100; i++) hundred += i ? ",8" : "8";
  hundred += "]";
  const std::vector<std::string> cases = {
      R"({"state":"not json"})",
      R"({"state":"{\"Db\":[8,8,8]}"})",
      "{\"state\":" + quoted("{\"Db\":" + hundred + "}") + "}",
      R"({"state":"{\"Db\":[200,8,8,8,8,8,8,8,8]}"})",
      R"({"state":"{\"Db\":[-5,8,8,8,8,8,8,8,8]}"})",
      R"({"state":"{\"Db\":[2.5,8,8,8,8,8,8,8,8]}"})",
      R"({"state":"{\"Db\":[\"8\",\"x\",8,8,8,8,8,8,8]}"})",
      R"({"state":"{\"Db\":{\"a\":1},\"Scan\":\"c3\"}"})",
      R"({"state":"{\"Db\":[8,8,8,8,8,8,8,8,8],\"Leslie\":1000,\"Drive\":1e300,\"Perc\":-1e300,\"Scan\":-7}"})",
      R"({"state":"{\"Leslie\":1e308,\"Drive\":-1e308}","rotor":1e308,"drive":-1e308,"bar1":1e300,"bar9":-5})",
      "{\"style\":\"" + std::string(100000, 'x') + "\"}",
      R"({"style":"   ","scan":"x","rotor":[1],"drive":{},"perc":null,"bar3":true})",
      "{\"state\":" + quoted("[" + std::string(5 << 20, ' ') + "]") + "}",
      R"({"note":1e9,"bend":1e6})",
      R"({"note":-1e9,"bend":-1e6})",
      R"({"note":60.5,"bend":2})",
      R"({"hold":["bar1","rotor","nope",3],"state":"{\"Db\":[1,1,1,1,1,1,1,1,1],\"Leslie\":0.9}"})",
      R"({})",
  };
  for (auto& c : cases) EXPECT_EQ(feed(c), 0) << c.substr(0, 80);
}

}  // namespace
