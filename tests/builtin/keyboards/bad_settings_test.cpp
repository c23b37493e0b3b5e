// The settings fuzz target's checks (fuzz/builtin/keyboards) over the bad inputs that matter:
// texts that are no JSON, a state of 5 MB, wrong types, numbers at the ends of the range, a seed
// of 1e300, nine strings, names of 10^5 characters, notes of no pitch and bends of 10^6. Each
// input loads into both instruments, saves back to itself and renders finite samples (the target
// aborts otherwise).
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

TEST(KeyboardSettings, BadInputIsRepairedOrIgnored) {
  const std::string big(100000, 'x');
  const std::vector<std::string> cases = {
      R"({"state":"not json"})",
      R"({"state":"{\"Blend\":\"x\",\"Hard\":[1],\"Uni\":true}"})",
      R"({"state":"{\"Blend\":1e308,\"Ens\":-1e308,\"Speed\":1e300,\"Pres\":-0,\"Pos\":5e-324}"})",
      R"({"state":"{\"Hard\":1e308,\"Detune\":-1e308,\"Uni\":9,\"Sustain\":1e300,\"Seed\":1e300,\"Strike\":-1,\"Res\":1e308}"})",
      R"({"state":"{\"Uni\":-1e308,\"Sustain\":1,\"Seed\":-1e300}"})",
      R"({"state":"{\"Uni\":2.5,\"Sustain\":1e-300,\"Seed\":88.7,\"Board\":1e9}"})",
      R"({"blend":1e308,"ens":-1e308,"hard":1e308,"pedal":"x","sustain":"yes","mood":7})",
      "{\"mood\":\"" + big + "\",\"state\":" + quoted("{\"Uni\":3,\"Sustain\":1,\"Arch\":\"" + big + "\"}") + "}",
      "{\"state\":" + quoted("[" + std::string(5 << 20, ' ') + "]") + "}",
      R"({"note":1e9,"bend":1e6})",
      R"({"note":-1e9,"bend":-1e6})",
      R"({"note":60.5,"bend":2})",
      R"({"hold":["ens","pedal","nope",3],"state":"{\"Ens\":0.9,\"Pedal\":0.9,\"Uni\":3,\"Sustain\":1}"})",
      R"({})",
  };
  for (auto& c : cases) EXPECT_EQ(feed(c), 0) << c.substr(0, 80);
}

}  // namespace
