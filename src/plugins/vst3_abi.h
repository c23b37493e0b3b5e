// The VST 3 binary interface as this host uses it on x86_64 Linux: interface identifiers, the
// factory's records and the method tables of the interfaces it calls, as typed function pointers
// in the standard's slot order (the three FUnknown methods first). The layouts are pinned below;
// the ABI test compares them with independent declarations.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace plugins::vst3 {

using tresult = int32_t;
using tuid = std::array<uint8_t, 16>;

// Result codes of the non-COM platforms.
enum : tresult {
  kNoInterface = -1,
  kResultOk = 0,
  kResultFalse = 1,
  kInvalidArgument = 2,
  kNotImplemented = 3,
  kInternalError = 4,
  kNotInitialized = 5,
  kOutOfMemory = 6,
};

// An identifier from the four words the standard writes it in: on Linux each word big-endian.
constexpr tuid iid(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  tuid r{};
  const uint32_t w[4] = {a, b, c, d};
  for (int i = 0; i < 4; i++)
    for (int k = 0; k < 4; k++) r[size_t(i * 4 + k)] = uint8_t(w[i] >> (24 - 8 * k));
  return r;
}

inline constexpr tuid iidFUnknown = iid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
inline constexpr tuid iidPluginFactory = iid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
inline constexpr tuid iidPluginFactory2 = iid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
inline constexpr tuid iidPluginFactory3 = iid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
inline constexpr tuid iidHostApplication = iid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);

struct unknown;

struct unknownVt {
  tresult (*queryInterface)(void* self, const uint8_t* iid, void** obj);
  uint32_t (*addRef)(void* self);
  uint32_t (*release)(void* self);
};

struct factoryInfo {
  char vendor[64];
  char url[256];
  char email[128];
  int32_t flags;
};

struct classInfo {
  uint8_t cid[16];
  int32_t cardinality;
  char category[32];
  char name[64];
};

struct classInfo2 {
  uint8_t cid[16];
  int32_t cardinality;
  char category[32];
  char name[64];
  uint32_t classFlags;
  char subCategories[128];
  char vendor[64];
  char version[64];
  char sdkVersion[64];
};

struct factoryVt {
  unknownVt u;
  tresult (*getFactoryInfo)(void* self, factoryInfo* out);
  int32_t (*countClasses)(void* self);
  tresult (*getClassInfo)(void* self, int32_t index, classInfo* out);
  tresult (*createInstance)(void* self, const char* cid, const char* iid, void** obj);
};

struct factory2Vt {
  factoryVt f;
  tresult (*getClassInfo2)(void* self, int32_t index, classInfo2* out);
};

struct factory3Vt {
  factory2Vt f;
  tresult (*getClassInfoUnicode)(void* self, int32_t index, void* out);
  tresult (*setHostContext)(void* self, void* context);
};

struct hostApplicationVt {
  unknownVt u;
  tresult (*getName)(void* self, char16_t* name);
  tresult (*createInstance)(void* self, const uint8_t* cid, const uint8_t* iid, void** obj);
};

static_assert(sizeof(factoryInfo) == 452 && offsetof(factoryInfo, flags) == 448);
static_assert(sizeof(classInfo) == 116 && offsetof(classInfo, category) == 20 && offsetof(classInfo, name) == 52);
static_assert(sizeof(classInfo2) == 440 && offsetof(classInfo2, classFlags) == 116 &&
              offsetof(classInfo2, subCategories) == 120 && offsetof(classInfo2, vendor) == 248 &&
              offsetof(classInfo2, version) == 312 && offsetof(classInfo2, sdkVersion) == 376);
static_assert(offsetof(factoryVt, getFactoryInfo) == 24 && offsetof(factoryVt, createInstance) == 48);
static_assert(offsetof(factory2Vt, getClassInfo2) == 56 && offsetof(factory3Vt, setHostContext) == 72);

}  // namespace plugins::vst3
