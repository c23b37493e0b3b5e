// The VST 3 binary interface as this host uses it on x86_64 Linux: interface identifiers, the
// factory's records and the method tables of the interfaces it calls, as typed function pointers
// in the standard's slot order (the three FUnknown methods first). The layouts are pinned below;
// the ABI test compares them with independent declarations.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "plugins/calls.h"

namespace plugins::vst3 {

using tresult = int32_t;
using tuid = std::array<uint8_t, 16>;

// Result codes of the non-COM platforms.
enum : tresult {
  kNoInterface = -1,
  // Success is zero and kResultFalse is positive, so a result has to be compared with kResultOk,
  // not tested for truth or sign.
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
  // Word i fills bytes 4i to 4i + 3, top byte first: 0xC0000000 as the third word puts C0 in byte
  // 8 and zeros in bytes 9 to 11.
  for (int i = 0; i < 4; i++)
    for (int k = 0; k < 4; k++) r[size_t(i * 4 + k)] = uint8_t(w[i] >> (24 - 8 * k));
  return r;
}

// The same identifier as COM's IUnknown.
inline constexpr tuid iidFUnknown = iid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
inline constexpr tuid iidPluginFactory = iid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
// Each factory version has its own identifier: a plug-in may offer only the first, so the later
// tables may be used only after a query for them succeeded.
inline constexpr tuid iidPluginFactory2 = iid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
inline constexpr tuid iidPluginFactory3 = iid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
inline constexpr tuid iidHostApplication = iid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
inline constexpr tuid iidPluginBase = iid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
inline constexpr tuid iidComponent = iid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
inline constexpr tuid iidAudioProcessor = iid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
inline constexpr tuid iidEditController = iid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
inline constexpr tuid iidConnectionPoint = iid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
inline constexpr tuid iidMidiMapping = iid(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
inline constexpr tuid iidComponentHandler = iid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
inline constexpr tuid iidPlugFrame = iid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
inline constexpr tuid iidPlugView = iid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
// These three are particular to Linux, where a plug-in has no system-wide event loop to hook into
// and borrows the host's.
inline constexpr tuid iidRunLoop = iid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
inline constexpr tuid iidEventHandler = iid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
inline constexpr tuid iidTimerHandler = iid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
inline constexpr tuid iidBStream = iid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
inline constexpr tuid iidEventList = iid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
inline constexpr tuid iidParameterChanges = iid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
inline constexpr tuid iidParamValueQueue = iid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
inline constexpr tuid iidMessage = iid(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
inline constexpr tuid iidAttributeList = iid(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);

// Constants of the component, processor and controller interfaces.
enum : int32_t {
  // Several unrelated sets share this enum, so numbers repeat: kAudio, kInput, kRealtime and
  // kSample32 are all 0. A value has a meaning only in the argument or field it belongs to.
  kAudio = 0,
  kEvent = 1,
  kInput = 0,
  kOutput = 1,
  kDefaultActive = 1,
  kRealtime = 0,
  kOffline = 2,
  kSample32 = 0,
  // A speaker mask, one bit per speaker: left 1 | right 2 = 3.
  kStereo = 3,
  // restartComponent flags
  kReloadComponent = 1,
  // Restart flags are bits and may arrive together: 12 means both values and latency changed. Test
  // them with &, not ==.
  kIoChanged = 2,
  kParamValuesChanged = 4,
  kLatencyChanged = 8,
  kParamTitlesChanged = 16,
  // parameter flags
  kCanAutomate = 1,
  kIsReadOnly = 2,
  kIsHidden = 16,
  kIsBypass = 65536,
  // event types
  kNoteOnEvent = 0,
  // Event types are plain numbers, not bits; they go in event::type and select the union member.
  kNoteOffEvent = 1,
  kPolyPressureEvent = 3,
  // process context state bits
  kPlaying = 2,
  // The Valid bits say which processContext fields may be read. Playing with a tempo and a musical
  // position is 2 | 0x200 | 0x400 = 0x602.
  kProjectTimeMusicValid = 0x200,
  kTempoValid = 0x400,
  kBarPositionValid = 0x800,
  kTimeSigValid = 0x2000,
  kContTimeValid = 0x20000,
};

struct unknown;

// Each method table below begins with these three slots, directly or through the table it extends,
// so an object of any of these interfaces can be queried and released through this type.
struct unknownVt {
  // On success the pointer stored in obj carries a reference of its own, which the caller has to
  // release.
  tresult (*queryInterface)(void* self, const uint8_t* iid, void** obj);
  uint32_t (*addRef)(void* self);
  uint32_t (*release)(void* self);
};

// The texts take 64 + 256 + 128 = 448 bytes, which puts flags at 448 with no padding.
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

// The first 116 bytes match classInfo field for field; the rest is added behind them.
struct classInfo2 {
  uint8_t cid[16];
  int32_t cardinality;
  char category[32];
  char name[64];
  uint32_t classFlags;
  // Names separated by '|', the form vstKind splits.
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
  // Despite the char type, cid and iid point to 16 raw bytes, not text; a zero byte in them does
  // not end them.
  tresult (*createInstance)(void* self, const char* cid, const char* iid, void** obj);
};

// The older table comes first, so this one also serves as a factoryVt. The reverse does not hold:
// slot 7, getClassInfo2, lies past the end of a plain factory's table.
struct factory2Vt {
  factoryVt f;
  tresult (*getClassInfo2)(void* self, int32_t index, classInfo2* out);
};

struct factory3Vt {
  factory2Vt f;
  // The slot has to stay even with an untyped record: without it setHostContext would move from
  // offset 72 to 64.
  tresult (*getClassInfoUnicode)(void* self, int32_t index, void* out);
  tresult (*setHostContext)(void* self, void* context);
};

struct hostApplicationVt {
  unknownVt u;
  tresult (*getName)(void* self, char16_t* name);
  tresult (*createInstance)(void* self, const uint8_t* cid, const uint8_t* iid, void** obj);
};

// Three ints, 128 two-byte characters and two more ints: 12 + 256 + 8 = 276.
struct busInfo {
  int32_t mediaType;
  int32_t direction;
  int32_t channelCount;
  char16_t name[128];
  int32_t busType;
  uint32_t flags;
};

struct paramInfo {
  uint32_t id;
  char16_t title[128];
  char16_t shortTitle[128];
  char16_t units[128];
  // 0 means continuous; otherwise the number of steps between values, one less than the number of
  // values: 3 gives four, at 0, 1/3, 2/3 and 1.
  int32_t stepCount;
  double defaultNormalizedValue;
  int32_t unitId;
  int32_t flags;
};

// The three ints end at 12 and the double needs 8-byte alignment, so sr sits at 16 and the size is
// 24.
struct processSetup {
  int32_t mode;
  int32_t size;
  int32_t max;
  double sr;
};

struct audioBusBuffers {
  int32_t ch;
  // One bit per channel, channel 0 lowest: 3 marks both channels of a stereo bus as silent.
  uint64_t silence;
  float** bufs;
};

struct chord {
  uint8_t keyNote, rootNote;
  int16_t chordMask;
};
struct frameRate {
  uint32_t fps, flags;
};

// The field order is fixed by the interface, unused fields included: dropping one would shift
// tempo from 72 and the time signature from 80.
struct processContext {
  uint32_t state;
  double sampleRate;
  int64_t projectTimeSamples;
  int64_t systemTime;
  int64_t continousTimeSamples;
  // Musical positions count quarter notes, not samples or beats of the time signature: two seconds
  // at a steady 120 BPM are 4.0.
  double projectTimeMusic;
  // Where the current bar starts, also in quarter notes: in 4/4 throughout, position 9.5 lies in
  // the bar that starts at 8.0.
  double barPositionMusic;
  double cycleStartMusic;
  double cycleEndMusic;
  double tempo;
  int32_t timeSigNumerator;
  int32_t timeSigDenominator;
  chord chord_;
  int32_t smpteOffsetSubframes;
  frameRate frameRate_;
  int32_t samplesToNextClock;
};

struct processData {
  int32_t mode;
  int32_t size;
  int32_t n;
  // nIn and nOut count buses, the lengths of ins and outs; the channels are counted in each bus.
  int32_t nIn;
  int32_t nOut;
  audioBusBuffers* ins;
  audioBusBuffers* outs;
  // The untyped pointers here are interface objects whose first word points to a method table, not
  // the tables themselves.
  void* inCh;   // IParameterChanges
  void* outCh;
  void* inEv;   // IEventList
  void* outEv;
  processContext* ctx;
};

struct noteOnEvent {
  int16_t channel, pitch;
  float tuning, velocity;
  int32_t length, noteId;
};
// Not a prefix of noteOnEvent: tuning comes last here, so the two cannot be read through each
// other.
struct noteOffEvent {
  int16_t channel, pitch;
  float velocity;
  int32_t noteId;
  float tuning;
};
struct polyPressureEvent {
  int16_t channel, pitch;
  float pressure;
  int32_t noteId;
};
struct dataEvent {
  uint32_t size, type;
  // Only the pointer travels in the event; the bytes stay with the sender and have to outlive its
  // use.
  const uint8_t* bytes;
};

// The header ends at 20, but the pointer in dataEvent aligns the union to 8, so it starts at 24.
// Its largest member, 20 bytes, is rounded up to 24, which makes 48 in all.
struct event {
  int32_t busIndex;
  // Counted in samples from the start of the block, not of the project.
  int32_t sampleOffset;
  double ppqPosition;
  uint16_t flags;
  uint16_t type;
  union {
    noteOnEvent noteOn;
    noteOffEvent noteOff;
    polyPressureEvent polyPressure;
    dataEvent data;
  };
};

struct viewRect {
  // Edges, not a size: the width is right - left and the height bottom - top.
  int32_t left, top, right, bottom;
};

// ---- plug-in interfaces the host calls ----

struct pluginBaseVt {
  unknownVt u;
  tresult (*initialize)(void* self, void* context);
  tresult (*terminate)(void* self);
};

// The base brings five slots, so getControllerClassId is slot 5 and getState slot 13, at 13 * 8 =
// 104.
struct componentVt {
  pluginBaseVt b;
  tresult (*getControllerClassId)(void* self, uint8_t* cid);
  tresult (*setIoMode)(void* self, int32_t mode);
  int32_t (*getBusCount)(void* self, int32_t type, int32_t dir);
  tresult (*getBusInfo)(void* self, int32_t type, int32_t dir, int32_t index, busInfo* out);
  tresult (*getRoutingInfo)(void* self, void* in, void* out);
  // The standard's boolean is one byte, hence uint8_t for each state argument.
  tresult (*activateBus)(void* self, int32_t type, int32_t dir, int32_t index, uint8_t state);
  tresult (*setActive)(void* self, uint8_t state);
  tresult (*setState)(void* self, void* stream);
  tresult (*getState)(void* self, void* stream);
};

struct audioProcessorVt {
  unknownVt u;
  // One speaker mask per bus, such as kStereo, so nIn and nOut are the lengths of the two arrays.
  tresult (*setBusArrangements)(void* self, uint64_t* ins, int32_t nIn, uint64_t* outs, int32_t nOut);
  tresult (*getBusArrangement)(void* self, int32_t dir, int32_t index, uint64_t* arr);
  tresult (*canProcessSampleSize)(void* self, int32_t size);
  uint32_t (*getLatencySamples)(void* self);
  // Called while the component is inactive; setActive and then setProcessing follow, and stopping
  // goes in the opposite order.
  tresult (*setupProcessing)(void* self, processSetup* setup);
  tresult (*setProcessing)(void* self, uint8_t state);
  tresult (*process)(void* self, processData* data);
  uint32_t (*getTailSamples)(void* self);
};

struct editControllerVt {
  pluginBaseVt b;
  // Takes the state the component wrote, so the controller can show the same values; setState
  // below takes the controller's own.
  tresult (*setComponentState)(void* self, void* stream);
  tresult (*setState)(void* self, void* stream);
  tresult (*getState)(void* self, void* stream);
  int32_t (*getParameterCount)(void* self);
  tresult (*getParameterInfo)(void* self, int32_t index, paramInfo* out);
  // The types from calls.h must each stay one function pointer wide, or the slots behind them
  // shift; the check on createView at 136 would catch that.
  calls::idValueText getParamStringByValue;
  tresult (*getParamValueByString)(void* self, uint32_t id, char16_t* text, double* out);
  double (*normalizedParamToPlain)(void* self, uint32_t id, double v);
  double (*plainParamToNormalized)(void* self, uint32_t id, double v);
  calls::idToValue getParamNormalized;
  // Values cross this interface normalized, 0 to 1; normalizedParamToPlain gives the figure in the
  // parameter's own unit.
  calls::idValue setParamNormalized;
  tresult (*setComponentHandler)(void* self, void* handler);
  void* (*createView)(void* self, const char* name);
};

struct connectionPointVt {
  unknownVt u;
  // Links one way only: component and controller each have to be given the other.
  tresult (*connect)(void* self, void* other);
  tresult (*disconnect)(void* self, void* other);
  tresult (*notify)(void* self, void* message);
};

struct midiMappingVt {
  unknownVt u;
  // cc goes beyond MIDI's 127: 128 is channel pressure and 129 pitch bend. The id counts only when
  // the result is kResultOk.
  tresult (*getMidiControllerAssignment)(void* self, int32_t bus, int16_t channel, int16_t cc, uint32_t* id);
};

struct plugViewVt {
  unknownVt u;
  tresult (*isPlatformTypeSupported)(void* self, const char* type);
  // With platformX11 the parent argument is the window id itself cast to a pointer, not the
  // address of one.
  tresult (*attached)(void* self, void* parent, const char* type);
  tresult (*removed)(void* self);
  tresult (*onWheel)(void* self, float distance);
  tresult (*onKeyDown)(void* self, char16_t key, int16_t code, int16_t mods);
  tresult (*onKeyUp)(void* self, char16_t key, int16_t code, int16_t mods);
  tresult (*getSize)(void* self, viewRect* r);
  tresult (*onSize)(void* self, viewRect* r);
  tresult (*onFocus)(void* self, uint8_t state);
  tresult (*setFrame)(void* self, void* frame);
  tresult (*canResize)(void* self);
  // The plug-in changes r in place to the nearest size it accepts.
  tresult (*checkSizeConstraint)(void* self, viewRect* r);
};

// The platform type of views on Linux: the parent is an X11 Window id.
inline constexpr const char* platformX11 = "X11EmbedWindowID";

struct eventHandlerVt {
  unknownVt u;
  // The handler and timer callbacks return nothing, so a plug-in cannot report a failure through
  // them.
  void (*onFDIsSet)(void* self, int fd);
};

struct timerHandlerVt {
  unknownVt u;
  void (*onTimer)(void* self);
};

// ---- host interfaces the plug-in calls ----

struct componentHandlerVt {
  unknownVt u;
  // One gesture is beginEdit, any number of performEdit calls and endEdit, all with the same id.
  tresult (*beginEdit)(void* self, uint32_t id);
  tresult (*performEdit)(void* self, uint32_t id, double v);
  tresult (*endEdit)(void* self, uint32_t id);
  tresult (*restartComponent)(void* self, int32_t flags);
};

struct plugFrameVt {
  unknownVt u;
  // The plug-in asks here; the host resizes the parent window and answers with the view's onSize.
  tresult (*resizeView)(void* self, void* view, viewRect* r);
};

struct runLoopVt {
  unknownVt u;
  // The handler implements eventHandlerVt, the one given to registerTimer timerHandlerVt.
  // Unregistering takes the handler alone, without its descriptor or period.
  tresult (*registerEventHandler)(void* self, void* handler, int fd);
  tresult (*unregisterEventHandler)(void* self, void* handler);
  tresult (*registerTimer)(void* self, void* handler, uint64_t ms);
  tresult (*unregisterTimer)(void* self, void* handler);
};

struct bstreamVt {
  unknownVt u;
  // got, like put in write and result in seek, may be null, so an implementation has to check
  // before storing through it.
  tresult (*read)(void* self, void* buf, int32_t n, int32_t* got);
  tresult (*write)(void* self, const void* buf, int32_t n, int32_t* put);
  // mode is 0 from the start, 1 from the current position and 2 from the end.
  tresult (*seek)(void* self, int64_t pos, int32_t mode, int64_t* result);
  tresult (*tell)(void* self, int64_t* pos);
};

struct eventListVt {
  unknownVt u;
  int32_t (*getEventCount)(void* self);
  tresult (*getEvent)(void* self, int32_t index, event* out);
  tresult (*addEvent)(void* self, event* e);
};

struct paramChangesVt {
  unknownVt u;
  int32_t (*getParameterCount)(void* self);
  void* (*getParameterData)(void* self, int32_t index);
  // The id comes by pointer, unlike elsewhere; the returned object is a value queue, and index
  // receives its place in the list.
  void* (*addParameterData)(void* self, const uint32_t* id, int32_t* index);
};

// One parameter's changes within one block: offsets are samples from the block's start, values are
// normalized.
struct paramValueQueueVt {
  unknownVt u;
  uint32_t (*getParameterId)(void* self);
  int32_t (*getPointCount)(void* self);
  tresult (*getPoint)(void* self, int32_t index, int32_t* offset, double* v);
  tresult (*addPoint)(void* self, int32_t offset, double v, int32_t* index);
};

struct messageVt {
  unknownVt u;
  const char* (*getMessageID)(void* self);
  void (*setMessageID)(void* self, const char* id);
  void* (*getAttributes)(void* self);
};

struct attributeListVt {
  unknownVt u;
  tresult (*setInt)(void* self, const char* id, int64_t v);
  tresult (*getInt)(void* self, const char* id, int64_t* v);
  tresult (*setFloat)(void* self, const char* id, double v);
  tresult (*getFloat)(void* self, const char* id, double* v);
  tresult (*setString)(void* self, const char* id, const char16_t* s);
  // The size is in bytes, not characters: a buffer of 128 char16_t is 256.
  tresult (*getString)(void* self, const char* id, char16_t* s, uint32_t bytes);
  tresult (*setBinary)(void* self, const char* id, const void* data, uint32_t size);
  // Hands out a pointer into the list's own memory, so the data has to be copied if it is needed
  // after the list changes or goes.
  tresult (*getBinary)(void* self, const char* id, const void** data, uint32_t* size);
};

static_assert(sizeof(event) == 48 && offsetof(event, type) == 18 && offsetof(event, noteOn) == 24);
static_assert(sizeof(paramInfo) == 792 && offsetof(paramInfo, stepCount) == 772 &&
              offsetof(paramInfo, defaultNormalizedValue) == 776 && offsetof(paramInfo, flags) == 788);
static_assert(sizeof(busInfo) == 276 && sizeof(processSetup) == 24 && sizeof(audioBusBuffers) == 24);
static_assert(sizeof(processData) == 80 && offsetof(processData, ctx) == 72);
static_assert(sizeof(processContext) == 112 && offsetof(processContext, tempo) == 72 &&
              offsetof(processContext, timeSigNumerator) == 80);
// A table offset is the slot number times 8, so checking a late slot also catches one added or
// lost before it: process is slot 9, at 72.
static_assert(offsetof(componentVt, getState) == 104 && offsetof(audioProcessorVt, process) == 72);
static_assert(offsetof(editControllerVt, createView) == 136 && offsetof(attributeListVt, getBinary) == 80);

static_assert(sizeof(factoryInfo) == 452 && offsetof(factoryInfo, flags) == 448);
static_assert(sizeof(classInfo) == 116 && offsetof(classInfo, category) == 20 && offsetof(classInfo, name) == 52);
// The offsets follow from the array sizes: 120 + 128 = 248 for vendor, then 64 more each for
// version and sdkVersion.
static_assert(sizeof(classInfo2) == 440 && offsetof(classInfo2, classFlags) == 116 &&
              offsetof(classInfo2, subCategories) == 120 && offsetof(classInfo2, vendor) == 248 &&
              offsetof(classInfo2, version) == 312 && offsetof(classInfo2, sdkVersion) == 376);
static_assert(offsetof(factoryVt, getFactoryInfo) == 24 && offsetof(factoryVt, createInstance) == 48);
// Slot 7 follows the seven of the first factory; two more slots lead to setHostContext, slot 9.
static_assert(offsetof(factory2Vt, getClassInfo2) == 56 && offsetof(factory3Vt, setHostContext) == 72);

}  // namespace plugins::vst3
