// The plug-in methods that pass a 64-bit float or a bool, as five plain function-pointer shapes
// (the plug-in object first). The CLAP and VST3 records declare those slots with them, so every
// such call goes through one of these types and the compiler passes the floats in the registers
// the platform's C convention gives them; there is no binder and nothing to cache. All of them
// are called on the plug-in main thread.
#pragma once
#include <cstdint>

namespace plugins::clap {
struct plugin;
}

namespace plugins::calls {

// VST3 edit controller setParamNormalized: (id, value) -> result code.
using idValue = int32_t (*)(void* self, uint32_t id, double v);
// VST3 edit controller getParamStringByValue: (id, value, text of 128 units) -> result code.
using idValueText = int32_t (*)(void* self, uint32_t id, double v, char16_t* out);
// VST3 edit controller getParamNormalized: (id) -> value.
using idToValue = double (*)(void* self, uint32_t id);
// CLAP plug-in activate: (sample rate, minimum frames, maximum frames) -> started.
using activate = bool (*)(const clap::plugin* p, double rate, uint32_t minFrames, uint32_t maxFrames);
// CLAP parameters value_to_text: (id, value, text, its size) -> written.
using valueText = bool (*)(const clap::plugin* p, uint32_t id, double v, char* out, uint32_t size);

}  // namespace plugins::calls
