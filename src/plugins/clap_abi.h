// The CLAP binary interface as this host uses it: the records a plug-in and its host exchange,
// with typed function pointers in the standard's slot order (CLAP 1.2, x86_64 Linux). The layouts
// are pinned below; the ABI test compares them with independent headers field by field.
#pragma once
#include <cstddef>
#include <cstdint>

#include "plugins/calls.h"

namespace plugins::clap {

// Declares the C-layout records and function tables through which the host drives a CLAP plug-in.
// Control starts at entry, whose get_factory leads to a factory; the factory describes plug-ins by
// index and creates one by id, bound to a host record. From then on the two sides call each other
// through plugin and host, and ask by string id for the extension tables further down. Audio and
// events travel in a process record that points at buffers and event lists. Slot order, field
// types and padding are the contract with separately built binaries, so a reordered or resized
// field makes calls land in the wrong slot.
struct version {
  uint32_t major, minor, revision;
};

struct plugin;
struct host;
struct process;

struct descriptor {
  version ver;
  const char* id;
  const char* name;
  const char* vendor;
  const char* url;
  const char* manual_url;
  const char* support_url;
  // The trailing underscore keeps this member apart from the type version, which the same struct
  // already uses for ver.
  const char* version_;
  const char* description;
  // An array of C strings that ends with a null pointer; there is no count beside it.
  const char* const* features;
};

// The record a plug-in library exports. init must succeed before get_factory is asked, and
// get_factory returns an untyped pointer that is cast according to the id passed, here factoryId
// to factory.
struct entry {
  version ver;
  bool (*init)(const char* path);
  void (*deinit)();
  const void* (*get_factory)(const char* id);
};

struct factory {
  uint32_t (*get_plugin_count)(const factory* f);
  const descriptor* (*get_plugin_descriptor)(const factory* f, uint32_t index);
  const plugin* (*create_plugin)(const factory* f, const host* h, const char* id);
};

// The host's half of the contract. Callbacks receive this pointer first, and host_data is the
// field through which they find the host's own state for that instance.
struct host {
  version ver;
  void* host_data;
  const char* name;
  const char* vendor;
  const char* url;
  const char* version_;
  const void* (*get_extension)(const host* h, const char* id);
  void (*request_restart)(const host* h);
  void (*request_process)(const host* h);
  void (*request_callback)(const host* h);
};

// Calls follow a lifecycle: init, activate, start_processing, process for the blocks, then
// stop_processing, deactivate and destroy. Skipping a stage breaks what the plug-in may assume
// about its state.
struct plugin {
  const descriptor* desc;
  void* plugin_data;
  bool (*init)(const plugin* p);
  void (*destroy)(const plugin* p);
  calls::activate activate;
  void (*deactivate)(const plugin* p);
  bool (*start_processing)(const plugin* p);
  void (*stop_processing)(const plugin* p);
  void (*reset)(const plugin* p);
  // The type is written clap::process because inside this struct the plain name process means the
  // member itself.
  int32_t (*process)(const plugin* p, const clap::process* pr);
  const void* (*get_extension)(const plugin* p, const char* id);
  void (*on_main_thread)(const plugin* p);
};

// ---- events ----

struct eventHeader {
  // Size in bytes of the whole event, header included, so 40 for an eventNote. A reader can copy
  // or skip an event whose type it does not know.
  uint32_t size;
  // Offset in frames from the start of the block, hence below the block's frames_count.
  uint32_t time;
  // The type number has a meaning only within its space; the numbers listed next belong to the
  // core space, 0. Check both before casting a header to a larger event.
  uint16_t space_id;
  uint16_t type;
  uint32_t flags;
};

enum : uint16_t {
  evNoteOn = 0,
  evNoteOff = 1,
  evNoteChoke = 2,
  evNoteEnd = 3,
  evNoteExpression = 4,
  evParamValue = 5,
  evParamMod = 6,
  evParamGestureBegin = 7,
  evParamGestureEnd = 8,
  evTransport = 9,
  evMidi = 10,
  evMidiSysex = 11,
  evMidi2 = 12,
};

enum : int32_t {
  exprVolume = 0,
  exprPan = 1,
  exprTuning = 2,
  exprVibrato = 3,
  exprExpression = 4,
  exprBrightness = 5,
  exprPressure = 6,
};

// A value of -1 in note_id, port_index, channel or key is a wildcard that matches any. The three
// 16-bit fields end at byte 26, and 6 bytes of padding put velocity at 32.
struct eventNote {
  eventHeader header;
  int32_t note_id;
  int16_t port_index, channel, key;
  double velocity;
};

struct eventNoteExpression {
  eventHeader header;
  int32_t expression_id;
  int32_t note_id;
  int16_t port_index, channel, key;
  double value;
};

struct eventParamValue {
  eventHeader header;
  uint32_t param_id;
  // The plug-in's own pointer for this parameter, as handed out in paramInfo; it lets the plug-in
  // skip a lookup by id. It may be null, and it goes stale when the plug-in rescans its
  // parameters.
  void* cookie;
  int32_t note_id;
  int16_t port_index, channel, key;
  double value;
};

struct eventMidi {
  eventHeader header;
  uint16_t port_index;
  // The three bytes of a short message start at 18, right after the port; the record ends at 21
  // and is padded to 24.
  uint8_t data[3];
};

// Bits for eventTransport.flags. The four "has" bits say which fields of that record hold
// something: without trHasTempo, for instance, tempo must not be read.
enum : uint32_t {
  trHasTempo = 1,
  trHasBeatsTimeline = 2,
  trHasSecondsTimeline = 4,
  trHasTimeSignature = 8,
  trIsPlaying = 16,
  trIsRecording = 32,
  trIsLoopActive = 64,
  trIsWithinPreRoll = 128,
};

// Beat positions are fixed-point integers, the beat times this factor: 1.5 beats is stored as
// 3221225472. Divide by it to get beats back.
constexpr int64_t beatFactor = int64_t(1) << 31;

struct eventTransport {
  eventHeader header;
  uint32_t flags;
  int64_t song_pos_beats;
  int64_t song_pos_seconds;
  double tempo;
  // Tempo change per frame, in force until the next transport event.
  double tempo_inc;
  int64_t loop_start_beats;
  int64_t loop_end_beats;
  int64_t loop_start_seconds;
  int64_t loop_end_seconds;
  int64_t bar_start;
  int32_t bar_number;
  uint16_t tsig_num;
  uint16_t tsig_denom;
};

// A list the receiver reads through calls: indexes run from 0 to size - 1, and the events are
// sorted by time.
struct inputEvents {
  void* ctx;
  uint32_t (*size)(const inputEvents* l);
  const eventHeader* (*get)(const inputEvents* l, uint32_t index);
};

struct outputEvents {
  void* ctx;
  // Returns false when the event could not be taken, for example because the list is full. The
  // list copies the event, so the caller's record may live on the stack.
  bool (*try_push)(const outputEvents* l, const eventHeader* e);
};

struct audioBuffer {
  // Samples are addressed as data32[channel][frame]; data64 is the double-precision alternative,
  // and a block uses one of the two.
  float** data32;
  double** data64;
  uint32_t channel_count;
  uint32_t latency;
  // One bit per channel, set when the channel holds a single value for the whole block: 2 means
  // that channel 1 is constant. It is a hint, and the buffer must be filled all the same.
  uint64_t constant_mask;
};

struct process {
  int64_t steady_time;
  uint32_t frames_count;
  // Null when the plug-in runs without a transport.
  const eventTransport* transport;
  const audioBuffer* audio_inputs;
  audioBuffer* audio_outputs;
  uint32_t audio_inputs_count;
  uint32_t audio_outputs_count;
  const inputEvents* in_events;
  const outputEvents* out_events;
};

// ---- extensions ----

inline constexpr const char* extParams = "clap.params";
// Ids are matched by their characters, not by address, since the plug-in carries its own copies of
// these strings.
inline constexpr const char* extState = "clap.state";
inline constexpr const char* extGui = "clap.gui";
inline constexpr const char* extLatency = "clap.latency";
inline constexpr const char* extRender = "clap.render";
inline constexpr const char* extTimer = "clap.timer-support";
inline constexpr const char* extFd = "clap.posix-fd-support";
inline constexpr const char* extAudioPorts = "clap.audio-ports";
inline constexpr const char* extNotePorts = "clap.note-ports";
inline constexpr const char* extLog = "clap.log";
inline constexpr const char* extThreadCheck = "clap.thread-check";
inline constexpr const char* factoryId = "clap.plugin-factory";
inline constexpr const char* apiX11 = "x11";

enum : uint32_t {
  paramStepped = 1u << 0,
  paramPeriodic = 1u << 1,
  paramHidden = 1u << 2,
  paramReadonly = 1u << 3,
  paramBypass = 1u << 4,
  paramAutomatable = 1u << 5,
};

// rescanAll is a bit of its own, 8, and not the union of the other three, which would be 7.
enum : uint32_t { rescanValues = 1, rescanText = 2, rescanInfo = 4, rescanAll = 8 };

struct paramInfo {
  uint32_t id;
  uint32_t flags;
  void* cookie;
  // The texts lie inside the record: name fills bytes 16 to 271 and module 272 to 1295. Their
  // lengths are part of the layout.
  char name[256];
  char module[1024];
  double min_value, max_value, default_value;
};

// get_info goes by index, from 0 to count - 1, while the value calls go by the id that get_info
// reported. The two numbers need not agree.
struct pluginParams {
  uint32_t (*count)(const plugin* p);
  bool (*get_info)(const plugin* p, uint32_t index, paramInfo* out);
  bool (*get_value)(const plugin* p, uint32_t id, double* out);
  calls::valueText value_to_text;
  bool (*text_to_value)(const plugin* p, uint32_t id, const char* text, double* out);
  void (*flush)(const plugin* p, const inputEvents* in, const outputEvents* out);
};

struct hostParams {
  void (*rescan)(const host* h, uint32_t flags);
  void (*clear)(const host* h, uint32_t id, uint32_t flags);
  void (*request_flush)(const host* h);
};

struct istream {
  void* ctx;
  // Returns the number of bytes read, 0 at the end and -1 on error. It may return fewer than
  // asked, so a reader loops.
  int64_t (*read)(const istream* s, void* buf, uint64_t size);
};

struct ostream {
  void* ctx;
  // May accept fewer bytes than offered; the writer goes on with the rest, and -1 reports an
  // error.
  int64_t (*write)(const ostream* s, const void* buf, uint64_t size);
};

struct pluginState {
  bool (*save)(const plugin* p, const ostream* s);
  bool (*load)(const plugin* p, const istream* s);
};

struct hostState {
  void (*mark_dirty)(const host* h);
};

struct pluginLatency {
  uint32_t (*get)(const plugin* p);
};

struct hostLatency {
  void (*changed)(const host* h);
};

enum : int32_t { renderRealtime = 0, renderOffline = 1 };

struct pluginRender {
  bool (*has_hard_realtime_requirement)(const plugin* p);
  bool (*set)(const plugin* p, int32_t mode);
};

struct pluginTimer {
  void (*on_timer)(const plugin* p, uint32_t id);
};

struct hostTimer {
  // The host picks the timer's id and writes it through the pointer; on_timer later receives that
  // same id.
  bool (*register_timer)(const host* h, uint32_t ms, uint32_t* id);
  bool (*unregister_timer)(const host* h, uint32_t id);
};

enum : uint32_t { fdRead = 1, fdWrite = 2, fdError = 4 };

struct pluginFd {
  void (*on_fd)(const plugin* p, int fd, uint32_t flags);
};

struct hostFd {
  bool (*register_fd)(const host* h, int fd, uint32_t flags);
  bool (*modify_fd)(const host* h, int fd, uint32_t flags);
  bool (*unregister_fd)(const host* h, int fd);
};

struct hostLog {
  void (*log)(const host* h, int32_t severity, const char* msg);
};

struct hostThreadCheck {
  bool (*is_main_thread)(const host* h);
  bool (*is_audio_thread)(const host* h);
};

struct audioPortInfo {
  uint32_t id;
  char name[256];
  uint32_t flags;
  uint32_t channel_count;
  const char* port_type;
  // The id of the port on the other side that may share its buffer with this one, or the invalid
  // id when there is none.
  uint32_t in_place_pair;
};

// Inputs and outputs are two separate lists, so an index is good only together with the same input
// flag that count was asked with.
struct pluginAudioPorts {
  uint32_t (*count)(const plugin* p, bool input);
  bool (*get)(const plugin* p, uint32_t index, bool input, audioPortInfo* out);
};

struct hostAudioPorts {
  bool (*is_rescan_flag_supported)(const host* h, uint32_t flag);
  void (*rescan)(const host* h, uint32_t flags);
};

enum : uint32_t { dialectClap = 1, dialectMidi = 2, dialectMpe = 4, dialectMidi2 = 8 };

struct notePortInfo {
  uint32_t id;
  uint32_t supported_dialects;
  uint32_t preferred_dialect;
  char name[256];
};

struct pluginNotePorts {
  uint32_t (*count)(const plugin* p, bool input);
  bool (*get)(const plugin* p, uint32_t index, bool input, notePortInfo* out);
};

struct hostNotePorts {
  uint32_t (*supported_dialects)(const host* h);
  void (*rescan)(const host* h, uint32_t flags);
};

// api names the window system and thereby the union member to read; with apiX11 that is x11, eight
// bytes wide on this platform.
struct window {
  const char* api;
  union {
    unsigned long x11;
    void* cocoa;
    void* win32;
    void* ptr;
  };
};

// Left incomplete, which is enough because the GUI table just passes a pointer to it.
struct resizeHints;

struct pluginGui {
  bool (*is_api_supported)(const plugin* p, const char* api, bool floating);
  bool (*get_preferred_api)(const plugin* p, const char** api, bool* floating);
  bool (*create)(const plugin* p, const char* api, bool floating);
  void (*destroy)(const plugin* p);
  bool (*set_scale)(const plugin* p, double scale);
  bool (*get_size)(const plugin* p, uint32_t* w, uint32_t* h);
  bool (*can_resize)(const plugin* p);
  bool (*get_resize_hints)(const plugin* p, resizeHints* hints);
  // Reads the wanted size from w and h and writes the nearest size the plug-in can take back into
  // them.
  bool (*adjust_size)(const plugin* p, uint32_t* w, uint32_t* h);
  bool (*set_size)(const plugin* p, uint32_t w, uint32_t h);
  bool (*set_parent)(const plugin* p, const window* w);
  bool (*set_transient)(const plugin* p, const window* w);
  void (*suggest_title)(const plugin* p, const char* title);
  bool (*show)(const plugin* p);
  bool (*hide)(const plugin* p);
};

struct hostGui {
  void (*resize_hints_changed)(const host* h);
  // The height is called ht since h is already the host pointer.
  bool (*request_resize)(const host* h, uint32_t w, uint32_t ht);
  bool (*request_show)(const host* h);
  bool (*request_hide)(const host* h);
  void (*closed)(const host* h, bool destroyed);
};

// ---- pinned layouts ----

static_assert(sizeof(version) == 12);
// The 12-byte version is padded to 16 so that the pointers are aligned. Three pointers follow at
// 16, 24 and 32, which makes 40 bytes.
static_assert(sizeof(entry) == 40 && offsetof(entry, init) == 16 && offsetof(entry, get_factory) == 32);
static_assert(sizeof(descriptor) == 88 && offsetof(descriptor, id) == 16 && offsetof(descriptor, features) == 80);
static_assert(sizeof(host) == 88 && offsetof(host, host_data) == 16 && offsetof(host, get_extension) == 56 &&
              offsetof(host, request_callback) == 80);
static_assert(sizeof(plugin) == 96 && offsetof(plugin, init) == 16 && offsetof(plugin, process) == 72 &&
              offsetof(plugin, on_main_thread) == 88);
static_assert(sizeof(eventHeader) == 16);
static_assert(sizeof(eventMidi) == 24 && offsetof(eventMidi, data) == 18);
static_assert(sizeof(eventNote) == 40 && offsetof(eventNote, key) == 24 && offsetof(eventNote, velocity) == 32);
static_assert(sizeof(eventNoteExpression) == 40 && offsetof(eventNoteExpression, key) == 28 &&
              offsetof(eventNoteExpression, value) == 32);
static_assert(sizeof(eventParamValue) == 56 && offsetof(eventParamValue, cookie) == 24 &&
              offsetof(eventParamValue, value) == 48);
static_assert(sizeof(eventTransport) == 104 && offsetof(eventTransport, song_pos_beats) == 24 &&
              offsetof(eventTransport, bar_start) == 88 && offsetof(eventTransport, tsig_denom) == 102);
static_assert(sizeof(audioBuffer) == 32 && sizeof(process) == 64 && offsetof(process, in_events) == 48);
static_assert(sizeof(paramInfo) == 1320 && offsetof(paramInfo, module) == 272 && offsetof(paramInfo, min_value) == 1296);
static_assert(sizeof(audioPortInfo) == 288 && offsetof(audioPortInfo, channel_count) == 264);
static_assert(sizeof(notePortInfo) == 268);
static_assert(sizeof(window) == 16);

}  // namespace plugins::clap
