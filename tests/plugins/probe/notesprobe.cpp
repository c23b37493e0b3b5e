// A CLAP instrument probe on dpf-source's CLAP headers for what DPF cannot be made to do: its note
// port takes the dialects QV_PROBE_NOTES names ("clap", "midi" or "both"), it logs every input
// event of its blocks, and it makes scripted host calls: at init a 1 ms timer, a second one it
// lets go at once, the unregistering of an id never given, the extensions "CLAP.GUI",
// "clap.gui.x" and "clap.gu", and a resize to 0 x 300; in its first block a value of 2.5 for parameter 5 (range
// 0..10). Its editor (embedded X11) reports a size of 0 x 0 and logs any size the host sets and
// every question of the forms it supports; QV_PROBE_GUI "floating" makes it support only the
// floating form, "none" neither. Its state is "abc", written one byte at a time, and its save
// answers false when QV_PROBE_SAVE is "fail"; a load logs each read's count.
// Everything goes to the file QV_PLUG_LOG names, one line a call.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clap/entry.h"
#include "clap/events.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/gui.h"
#include "clap/ext/note-ports.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/ext/timer-support.h"
#include "clap/plugin-factory.h"
#include "clap/plugin.h"

namespace {

// Each callback the host makes that matters to a test leaves a line in the log, so the order of
// the lines is the order of the calls. The factory makes a probe and fixes its note dialects, init
// then runs the scripted host calls, and getExt hands out the tables for notes, audio, parameters,
// timer, editor and state. In process, incoming events are logged first, then the single parameter
// value is pushed, then silence is written. What the probe keeps between calls sits in its struct,
// reached through plugin_data.
void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void note(const char* fmt, ...) {
  const char* path = std::getenv("QV_PLUG_LOG");
  if (!path || !*path) return;
  // Opened and closed for each line, so what was logged before a crash or a hang is already in the
  // file.
  FILE* f = std::fopen(path, "a");
  if (!f) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(f, fmt, ap);
  va_end(ap);
  std::fputc('\n', f);
  std::fclose(f);
}

const char* features[] = {CLAP_PLUGIN_FEATURE_INSTRUMENT, nullptr};
const clap_plugin_descriptor_t desc = {CLAP_VERSION_INIT, "org.vexmora.probe.notes", "qv notes probe", "vexmora tests",
                                       "", "", "", "1", "", features};

struct probe {
  clap_plugin_t plug;
  const clap_host_t* host = nullptr;
  // A bit set: 3 is the CLAP bit and the MIDI bit together.
  uint32_t dialects = 3;
  // Set in the first block and not cleared by reset or a new activation, so an instance pushes its
  // value once in its life.
  bool pushed = false;
  std::chrono::steady_clock::time_point last{};
  int ticks = 0;
};
probe* of(const clap_plugin_t* p) { return static_cast<probe*>(p->plugin_data); }

uint32_t notePortCount(const clap_plugin_t*, bool in) { return in ? 1 : 0; }
bool notePortGet(const clap_plugin_t* p, uint32_t i, bool in, clap_note_port_info_t* info) {
  if (!in || i != 0) return false;
  std::memset(info, 0, sizeof *info);
  info->supported_dialects = of(p)->dialects;
  // With both dialects on offer CLAP is preferred; MIDI is named only when the CLAP bit is absent.
  info->preferred_dialect = of(p)->dialects & CLAP_NOTE_DIALECT_CLAP ? CLAP_NOTE_DIALECT_CLAP : CLAP_NOTE_DIALECT_MIDI;
  std::strcpy(info->name, "notes");
  return true;
}
const clap_plugin_note_ports_t notePorts = {notePortCount, notePortGet};

uint32_t portCount(const clap_plugin_t*, bool in) { return in ? 0 : 1; }
bool portGet(const clap_plugin_t*, uint32_t i, bool in, clap_audio_port_info_t* info) {
  if (in || i != 0) return false;
  std::memset(info, 0, sizeof *info);
  info->channel_count = 2;
  info->port_type = CLAP_PORT_STEREO;
  info->in_place_pair = CLAP_INVALID_ID;
  return true;
}
const clap_plugin_audio_ports_t portsExt = {portCount, portGet};

uint32_t paramCount(const clap_plugin_t*) { return 1; }
bool paramInfo(const clap_plugin_t*, uint32_t i, clap_param_info_t* info) {
  if (i != 0) return false;
  std::memset(info, 0, sizeof *info);
  // The id differs from the index on purpose of lookup: the list is read by index 0, while values
  // and events must carry id 5.
  info->id = 5;
  info->flags = CLAP_PARAM_IS_AUTOMATABLE;
  std::strcpy(info->name, "Level");
  info->min_value = 0;
  info->max_value = 10;
  info->default_value = 5;
  return true;
}
bool paramValue(const clap_plugin_t*, clap_id id, double* v) {
  if (id != 5) return false;
  *v = 5;
  return true;
}
bool paramText(const clap_plugin_t*, clap_id, double, char*, uint32_t) { return false; }
bool paramFromText(const clap_plugin_t*, clap_id, const char*, double*) { return false; }
void paramFlush(const clap_plugin_t*, const clap_input_events_t*, const clap_output_events_t*) {}
const clap_plugin_params_t paramsExt = {paramCount, paramInfo, paramValue, paramText, paramFromText, paramFlush};

void onTimer(const clap_plugin_t* p, clap_id id) {
  probe* pr = of(p);
  auto now = std::chrono::steady_clock::now();
  // The first tick has no earlier one to measure from and only sets the time. Ticks at 0, 1 and 3
  // ms log 1 and then 2; parts of a millisecond are cut off.
  if (pr->ticks++ > 0)
    note("tick %u after %lld ms", id,
         (long long)std::chrono::duration_cast<std::chrono::milliseconds>(now - pr->last).count());
  pr->last = now;
}
const clap_plugin_timer_support_t timerExt = {onTimer};

bool guiApi(const clap_plugin_t*, const char* api, bool floating) {
  // Logged before any answer is worked out, so refused questions show up too.
  note("gui api %s %s", api, floating ? "floating" : "embedded");
  const char* only = std::getenv("QV_PROBE_GUI");
  if (only && !std::strcmp(only, "none")) return false;
  bool wantFloat = only && !std::strcmp(only, "floating");
  // With the variable unset, wantFloat is false and only embedded X11 gets a yes; with "floating"
  // the embedded question gets a no and the floating one a yes. Another window system is refused
  // either way.
  return floating == wantFloat && !std::strcmp(api, CLAP_WINDOW_API_X11);
}
bool guiPreferred(const clap_plugin_t*, const char** api, bool* floating) {
  *api = CLAP_WINDOW_API_X11;
  *floating = false;
  return true;
}
bool guiCreate(const clap_plugin_t*, const char*, bool) { return true; }
void guiDestroy(const clap_plugin_t*) {}
bool guiScale(const clap_plugin_t*, double) { return false; }
bool guiGetSize(const clap_plugin_t*, uint32_t* w, uint32_t* h) {
  *w = 0;
  *h = 0;
  return true;
}
bool guiCanResize(const clap_plugin_t*) { return false; }
bool guiHints(const clap_plugin_t*, clap_gui_resize_hints_t*) { return false; }
bool guiAdjust(const clap_plugin_t*, uint32_t*, uint32_t*) { return false; }
// The editor says it cannot be resized, so a line from here shows that the host set a size all the
// same.
bool guiSetSize(const clap_plugin_t*, uint32_t w, uint32_t h) {
  note("gui set_size %u x %u", w, h);
  return true;
}
bool guiParent(const clap_plugin_t*, const clap_window_t*) { return true; }
bool guiTransient(const clap_plugin_t*, const clap_window_t*) { return false; }
void guiTitle(const clap_plugin_t*, const char*) {}
bool guiShow(const clap_plugin_t*) { return true; }
bool guiHide(const clap_plugin_t*) { return true; }
const clap_plugin_gui_t guiExt = {guiApi,    guiPreferred, guiCreate, guiDestroy,   guiScale,  guiGetSize,
                                  guiCanResize, guiHints,  guiAdjust, guiSetSize, guiParent, guiTransient,
                                  guiTitle,  guiShow,      guiHide};

// The environment is looked at only after the three bytes are out. A save told to fail has
// therefore already filled the host's stream, and only the returned false tells that those bytes
// do not count.
bool stateSave(const clap_plugin_t*, const clap_ostream_t* out) {
  for (const char* c = "abc"; *c; c++)
    if (out->write(out, c, 1) != 1) return false;
  const char* how = std::getenv("QV_PROBE_SAVE");
  return !(how && !std::strcmp(how, "fail"));
}
bool stateLoad(const clap_plugin_t*, const clap_istream_t* in) {
  char buf[1000];
  for (;;) {
    // A read may give fewer bytes than asked for, so the loop goes on until 0, the end, or a
    // negative count, an error that makes the load fail. A stream of 2500 bytes that fills each
    // read logs 1000, 1000, 500 and 0. The content itself is dropped.
    int64_t n = in->read(in, buf, sizeof buf);
    note("state read %lld", (long long)n);
    if (n <= 0) return n == 0;
  }
}
const clap_plugin_state_t stateExt = {stateSave, stateLoad};

bool init(const clap_plugin_t* p) {
  probe* pr = of(p);
  const clap_host_t* h = pr->host;
  auto* timers = static_cast<const clap_host_timer_support_t*>(h->get_extension(h, CLAP_EXT_TIMER_SUPPORT));
  // Preset to the invalid id, so if the host refuses the timer, or has no timer support, the next
  // line logs 4294967295 and not a stray number.
  clap_id id = CLAP_INVALID_ID;
  note("timer %d", timers && timers->register_timer(h, 1, &id) ? 1 : 0);
  note("timer id %u", id);
  // A second timer, let go at once; and an id that was never given.
  clap_id two = CLAP_INVALID_ID;
  if (timers && timers->register_timer(h, 50, &two)) {
    note("second timer id %u", two);
    note("unregister second %d", timers->unregister_timer(h, two) ? 1 : 0);
  }
  note("unregister 7 %d", timers && timers->unregister_timer(h, 7) ? 1 : 0);
  // Near misses of the real name "clap.gui": other case, a longer name and a shorter one. A host
  // that compares whole strings gives null for all three, while a prefix or case-blind match shows
  // up as "given".
  note("CLAP.GUI %s", h->get_extension(h, "CLAP.GUI") ? "given" : "null");
  note("clap.gui.x %s", h->get_extension(h, "clap.gui.x") ? "given" : "null");
  note("clap.gu %s", h->get_extension(h, "clap.gu") ? "given" : "null");
  auto* gui = static_cast<const clap_host_gui_t*>(h->get_extension(h, CLAP_EXT_GUI));
  note("resize 0x300 %d", gui && gui->request_resize(h, 0, 300) ? 1 : 0);
  return true;
}
void destroy(const clap_plugin_t* p) { delete of(p); }
bool activate(const clap_plugin_t*, double, uint32_t, uint32_t) { return true; }
void deactivate(const clap_plugin_t*) {}
bool start(const clap_plugin_t*) { return true; }
void stop(const clap_plugin_t*) {}
void reset(const clap_plugin_t*) {}

clap_process_status process(const clap_plugin_t* p, const clap_process_t* pc) {
  probe* pr = of(p);
  const clap_input_events_t* in = pc->in_events;
  for (uint32_t i = 0; i < in->size(in); i++) {
    const clap_event_header_t* e = in->get(in, i);
    // Type numbers have their meaning only within their space; an event of another space could
    // carry the same number with a different layout.
    if (e->space_id != CLAP_CORE_EVENT_SPACE_ID) continue;
    switch (e->type) {
      case CLAP_EVENT_NOTE_ON:
      case CLAP_EVENT_NOTE_OFF: {
        // The header is the first member of each event struct, which is what lets the type decide
        // the cast. Note on and note off share one struct.
        auto* n = reinterpret_cast<const clap_event_note_t*>(e);
        note("%s key %d vel %.3f", e->type == CLAP_EVENT_NOTE_ON ? "on" : "off", n->key, n->velocity);
        break;
      }
      case CLAP_EVENT_NOTE_EXPRESSION: {
        auto* x = reinterpret_cast<const clap_event_note_expression_t*>(e);
        note("expr %d key %d value %.3f", x->expression_id, x->key, x->value);
        break;
      }
      case CLAP_EVENT_MIDI: {
        auto* m = reinterpret_cast<const clap_event_midi_t*>(e);
        // The raw bytes in hex: a note on of key 60 at velocity 100 on the first channel reads
        // "midi 90 3c 64".
        note("midi %02x %02x %02x", m->data[0], m->data[1], m->data[2]);
        break;
      }
      default:
        break;
    }
  }
  if (!pr->pushed) {
    // Set before the push, so a refused value is logged as 0 and not tried again in the next
    // block.
    pr->pushed = true;
    clap_event_param_value_t v{};
    // The size covers the whole event, not just the header, since a host copying the event goes by
    // it. The time 0 puts it at the block's first frame.
    v.header = {sizeof v, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    v.param_id = 5;
    // In CLAP -1 stands for any: with note, port, channel and key all open, the value is for the
    // parameter as a whole and not for one voice.
    v.note_id = -1;
    v.port_index = -1;
    v.channel = -1;
    v.key = -1;
    v.value = 2.5;
    note("push %d", pc->out_events->try_push(pc->out_events, &v.header) ? 1 : 0);
  }
  // The output buffers are the plug-in's to fill; without this the host would play whatever they
  // held before.
  for (uint32_t c = 0; c < 2; c++) std::memset(pc->audio_outputs[0].data32[c], 0, sizeof(float) * pc->frames_count);
  return CLAP_PROCESS_CONTINUE;
}
const void* getExt(const clap_plugin_t*, const char* id) {
  if (!std::strcmp(id, CLAP_EXT_NOTE_PORTS)) return &notePorts;
  if (!std::strcmp(id, CLAP_EXT_AUDIO_PORTS)) return &portsExt;
  if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &paramsExt;
  if (!std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return &timerExt;
  if (!std::strcmp(id, CLAP_EXT_GUI)) return &guiExt;
  if (!std::strcmp(id, CLAP_EXT_STATE)) return &stateExt;
  return nullptr;
}
void onMain(const clap_plugin_t*) {}

uint32_t count(const clap_plugin_factory_t*) { return 1; }
const clap_plugin_descriptor_t* descriptor(const clap_plugin_factory_t*, uint32_t i) { return i == 0 ? &desc : nullptr; }
const clap_plugin_t* create(const clap_plugin_factory_t*, const clap_host_t* host, const char* id) {
  if (std::strcmp(id, desc.id) != 0) return nullptr;
  auto* pr = new probe();
  pr->host = host;
  const char* d = std::getenv("QV_PROBE_NOTES");
  // Read once per instance, so a later change of the variable leaves a running probe alone. An
  // unset variable and an unknown word both end at 3, as "both" does.
  pr->dialects = !d ? 3 : !std::strcmp(d, "clap") ? CLAP_NOTE_DIALECT_CLAP : !std::strcmp(d, "midi") ? CLAP_NOTE_DIALECT_MIDI : 3;
  // Filled by position, so the order must stay that of clap_plugin_t; several entries have the
  // same signature, and swapping those would still compile.
  pr->plug = {&desc, pr, init, destroy, activate, deactivate, start, stop, reset, process, getExt, onMain};
  return &pr->plug;
}
const clap_plugin_factory_t factory = {count, descriptor, create};

bool entryInit(const char*) { return true; }
void entryDeinit() {}
const void* getFactory(const char* id) { return std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : nullptr; }

}  // namespace

// Hosts look this symbol up by its exact name in the loaded library, hence the C linkage and the
// visibility; the rest stays private in the unnamed namespace.
extern "C" __attribute__((visibility("default"))) const clap_plugin_entry_t clap_entry = {CLAP_VERSION_INIT, entryInit,
                                                                                        entryDeinit, getFactory};
