// A VST3 probe on dpf-source's travesty headers for what DPF cannot be made to do: a single-file
// module whose factory has no second interface, 20 audio output buses (the first one mono), CC 74
// mapped to parameter 1000, and a block that logs its transport and parameter points to the file
// QV_PLUG_LOG names; once active it asks its host to restart it (1 | 16). Two classes the factory does not list but creates by their ids have an audio
// processor without a process entry (id ending 0F) or without setProcessing (ending 10). With
// QV_PROBE_FIFO set, its editor view watches that FIFO through the host's run loop and logs each
// on_fd_is_set call with what it read. With QV_PROBE_XERR set, its editor's view asks the keys for
// a window of its own that is not shown, on a display connection of its own, as toolkits do where
// no window manager runs: an X error; it logs once the request was answered.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "travesty/audio_processor.h"
#include "travesty/base.h"
#include "travesty/bstream.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"
#include "travesty/view.h"

namespace {

// The format attribute lets the compiler check each call's arguments against its format string.
void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Appends one line and closes the file on each call, so earlier lines are already in the log if
// the process dies later. Without QV_PLUG_LOG, or if the file cannot be opened, it does nothing.
void note(const char* fmt, ...) {
  const char* path = std::getenv("QV_PLUG_LOG");
  if (!path || !*path) return;
  FILE* f = std::fopen(path, "a");
  if (!f) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(f, fmt, ap);
  va_end(ap);
  std::fputc('\n', f);
  std::fclose(f);
}

// The three class ids differ only in their last byte: 14 here, 15 and 16 for the two unlisted
// ones. That byte is what create_instance logs.
const v3_tuid classId = {0x0A, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
bool same(const v3_tuid a, const v3_tuid b) { return std::memcmp(a, b, 16) == 0; }

struct probe;
// One interface of the probe: its table first, then the object it belongs to.
struct face {
  // Has to stay first: callers treat the interface pointer as pointing at a table pointer. The
  // methods cast self back to face and reach the object through p, whichever of the four faces was
  // called.
  const void* vt;
  probe* p;
};
// One object behind all four interfaces. Each face's address is a separate interface pointer, but
// they share one count, so a host that holds only the controller still keeps the component alive.
struct probe {
  face comp, proc, ctrl, map;
  // Starts at 1 for the creator's own reference, which create_instance drops once it has queried
  // the interface asked for.
  std::atomic<int> ref{1};
  // Null until set_component_handler stores one. The probe takes no reference on it.
  v3_component_handler** handler = nullptr;
};

// Shared by the four tables, so self may be any face. A query for the base interface gives comp
// from whichever face it is asked, so the object keeps one identity. A hit adds a reference for
// the caller; a miss nulls *obj and leaves the count alone.
v3_result qi(void* self, const v3_tuid iid, void** obj) {
  probe* p = static_cast<face*>(self)->p;
  face* f = nullptr;
  if (same(iid, v3_funknown_iid) || same(iid, v3_plugin_base_iid) || same(iid, v3_component_iid)) f = &p->comp;
  if (same(iid, v3_audio_processor_iid)) f = &p->proc;
  if (same(iid, v3_edit_controller_iid)) f = &p->ctrl;
  if (same(iid, v3_midi_mapping_iid)) f = &p->map;
  if (!f) {
    *obj = nullptr;
    return V3_NO_INTERFACE;
  }
  p->ref++;
  *obj = f;
  return V3_OK;
}
uint32_t ref(void* self) { return uint32_t(++static_cast<face*>(self)->p->ref); }
uint32_t unref(void* self) {
  probe* p = static_cast<face*>(self)->p;
  // The result of the atomic decrement is kept in n, because p may be gone by the return. Only the
  // call that takes the count to 0 deletes.
  int n = --p->ref;
  if (n == 0) delete p;
  return uint32_t(n);
}

v3_result init(void*, v3_funknown**) { return V3_OK; }
v3_result term(void*) { return V3_OK; }

// The table starts zeroed, so an entry left unset here would be a null pointer. The lambdas
// capture nothing, as they must convert to plain function pointers; state reaches them only
// through self.
v3_component_cpp compVt() {
  v3_component_cpp t{};
  t.query_interface = qi;
  t.ref = ref;
  t.unref = unref;
  t.base.initialize = init;
  t.base.terminate = term;
  // The controller is another face of this same object, found through qi, so there is no separate
  // class to name.
  t.comp.get_controller_class_id = [](void*, v3_tuid) -> v3_result { return V3_NOT_IMPLEMENTED; };
  t.comp.set_io_mode = [](void*, int32_t) -> v3_result { return V3_OK; };
  // One audio input and 20 audio outputs; other bus types, such as events, count 0.
  t.comp.get_bus_count = [](void*, int32_t type, int32_t dir) -> int32_t {
    if (type != V3_AUDIO) return 0;
    return dir == V3_INPUT ? 1 : 20;
  };
  t.comp.get_bus_info = [](void*, int32_t, int32_t dir, int32_t i, v3_bus_info* b) -> v3_result {
    std::memset(b, 0, sizeof *b);
    // Output 0 gets 1 channel; outputs 1 to 19 and the input get 2. Everything else in the struct
    // stays zero.
    b->channel_count = dir == V3_OUTPUT && i == 0 ? 1 : 2;
    return V3_OK;
  };
  t.comp.get_routing_info = [](void*, v3_routing_info*, v3_routing_info*) -> v3_result { return V3_NOT_IMPLEMENTED; };
  t.comp.activate_bus = [](void*, int32_t, int32_t, int32_t, v3_bool) -> v3_result { return V3_OK; };
  // Once active it tells its host that the component must be reloaded and its parameter titles
  // changed (1 | 16), as a plug-in whose setup changes on activation does.
  t.comp.set_active = [](void* self, v3_bool on) -> v3_result {
    probe* p = static_cast<face*>(self)->p;
    // Deactivation, or a host that gave no handler, skips the request. The host is called from
    // inside its own set_active call, before that returns, and its answer is logged after the 17
    // (1 | 16).
    if (on && p->handler) {
      v3_result r = v3_cpp_obj(p->handler)->restart_component(p->handler, 1 | 16);
      note("restart 17 %d", int(r));
    }
    return V3_OK;
  };
  t.comp.set_state = [](void*, v3_bstream**) -> v3_result { return V3_OK; };
  t.comp.get_state = [](void*, v3_bstream** s) -> v3_result {
    int32_t n = 0;
    // The state is three fixed bytes, and the stream's own result is passed on. set_state above
    // accepts a state without reading it.
    return v3_cpp_obj(s)->write(s, (void*)"abc", 3, &n);
  };
  return t;
}
const v3_component_cpp theComp = compVt();

// Called three times: for the full table and for each of the two variants below, which start from
// a fresh copy.
v3_audio_processor_cpp procVt() {
  v3_audio_processor_cpp t{};
  t.query_interface = qi;
  t.ref = ref;
  t.unref = unref;
  t.proc.set_bus_arrangements = [](void*, v3_speaker_arrangement*, int32_t nIn, v3_speaker_arrangement*,
                                   int32_t nOut) -> v3_result {
    // Logs the bus counts the host proposed, then declines, so the layout stays the one
    // get_bus_info reports.
    note("arrangements %d %d", nIn, nOut);
    return V3_FALSE;
  };
  t.proc.get_bus_arrangement = [](void*, int32_t, int32_t, v3_speaker_arrangement*) -> v3_result { return V3_FALSE; };
  // Only 32-bit samples are accepted, which is why process writes through channel_buffers_32
  // alone.
  t.proc.can_process_sample_size = [](void*, int32_t s) -> v3_result { return s == V3_SAMPLE_32 ? V3_OK : V3_FALSE; };
  t.proc.get_latency_samples = [](void*) -> uint32_t { return 0; };
  t.proc.setup_processing = [](void*, v3_process_setup*) -> v3_result { return V3_OK; };
  t.proc.set_processing = [](void*, v3_bool) -> v3_result { return V3_OK; };
  // Expects a context, a parameter change list and a first output with a 32-bit channel, as it
  // reads all three directly. It logs the transport first and then one line for each queue.
  t.proc.process = [](void*, v3_process_data* d) -> v3_result {
    v3_process_context* c = d->ctx;
    note("block %d outs %d tempo %g sig %d/%d beat %g bar %g", d->nframes, d->num_output_buses, c->bpm,
         c->time_sig_numerator, c->time_sig_denom, c->project_time_quarters, c->bar_position_quarters);
    v3_param_changes** pc = d->input_params;
    for (int32_t i = 0; i < v3_cpp_obj(pc)->get_param_count(pc); i++) {
      v3_param_value_queue** q = v3_cpp_obj(pc)->get_param_data(pc, i);
      // off and v begin at 0, so the log has defined values even if get_point writes nothing. Only
      // the first point is logged; the queue's point count goes beside it.
      int32_t off = 0;
      double v = 0;
      v3_cpp_obj(q)->get_point(q, 0, &off, &v);
      note("queue %u points %d first %d %g", v3_cpp_obj(q)->get_param_id(q), v3_cpp_obj(q)->get_point_count(q), off, v);
    }
    // Fills only channel 0 of output 0, the mono bus. The other 19 outputs are left as the host
    // passed them.
    for (int32_t k = 0; k < d->nframes; k++) d->outputs[0].channel_buffers_32[0][k] = 0.5f;
    return V3_OK;
  };
  t.proc.get_tail_samples = [](void*) -> uint32_t { return 0; };
  return t;
}
const v3_audio_processor_cpp theProc = procVt();
v3_audio_processor_cpp withoutProcess() {
  v3_audio_processor_cpp t = procVt();
  // Only this entry is nulled. The rest matches the full table, so a difference in the host's
  // behaviour comes from the missing entry alone.
  t.proc.process = nullptr;
  return t;
}
v3_audio_processor_cpp withoutSetProcessing() {
  v3_audio_processor_cpp t = procVt();
  t.proc.set_processing = nullptr;
  return t;
}
const v3_audio_processor_cpp theProcNoProcess = withoutProcess();
const v3_audio_processor_cpp theProcNoSet = withoutSetProcessing();
const v3_tuid classNoProcess = {0x0A, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15};
const v3_tuid classNoSet = {0x0A, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16};

// The editor view and the event handler it registers, one object.
struct fdview;
struct vface {
  const void* vt;
  fdview* v;
};
// Both faces share one count, so a run loop that holds a reference to the handler keeps the view
// alive too.
struct fdview {
  vface view, handler;
  std::atomic<int> ref{1};
  v3_plugin_frame** frame = nullptr;
  // Holds the reference gained by the query in attached, until removed gives it back.
  v3_run_loop** loop = nullptr;
  // -1 means no descriptor is open.
  int fd = -1;
};

// Works as qi does, for the view's two faces: the base interface leads to the view, and the
// handler has to be asked for by its own id.
v3_result viewQi(void* self, const v3_tuid iid, void** obj) {
  fdview* v = static_cast<vface*>(self)->v;
  vface* f = nullptr;
  if (same(iid, v3_funknown_iid) || same(iid, v3_plugin_view_iid)) f = &v->view;
  if (same(iid, v3_event_handler_iid)) f = &v->handler;
  if (!f) {
    *obj = nullptr;
    return V3_NO_INTERFACE;
  }
  v->ref++;
  *obj = f;
  return V3_OK;
}
uint32_t viewRef(void* self) { return uint32_t(++static_cast<vface*>(self)->v->ref); }
uint32_t viewUnref(void* self) {
  fdview* v = static_cast<vface*>(self)->v;
  int n = --v->ref;
  // Frees the memory only. The descriptor and the run loop are given back in removed, which
  // therefore has to come before the last release.
  if (n == 0) delete v;
  return uint32_t(n);
}

v3_event_handler_cpp handlerVt() {
  v3_event_handler_cpp t{};
  t.query_interface = viewQi;
  t.ref = viewRef;
  t.unref = viewUnref;
  t.handler.on_fd_is_set = [](void* self, int fd) {
    char b[64];
    // Takes at most 64 bytes a call. Three waiting bytes log "on_fd read 3", a FIFO whose writers
    // have all closed logs 0, and a failed read logs -1.
    ssize_t n = ::read(fd, b, sizeof b);
    note("on_fd read %d", int(n));
  };
  return t;
}
const v3_event_handler_cpp theHandler = handlerVt();

v3_plugin_view_cpp viewVt() {
  v3_plugin_view_cpp t{};
  t.query_interface = viewQi;
  t.ref = viewRef;
  t.unref = viewUnref;
  t.view.is_platform_type_supported = [](void*, const char* type) -> v3_result {
    return std::strcmp(type, V3_VIEW_PLATFORM_TYPE_X11) == 0 ? V3_OK : V3_FALSE;
  };
  // Has two separate paths. With QV_PROBE_XERR set it finishes in the first block and leaves loop
  // null and fd -1, so a later removed has nothing to undo. Otherwise it registers the handler
  // with the host's run loop.
  t.view.attached = [](void* self, void* parent, const char*) -> v3_result {
    fdview* v = static_cast<vface*>(self)->v;
    if (std::getenv("QV_PROBE_XERR")) {
      Display* d = XOpenDisplay(nullptr);
      if (!d) return V3_FALSE;
      Window w = XCreateSimpleWindow(d, Window(reinterpret_cast<uintptr_t>(parent)), 0, 0, 200, 100, 0, 0, 0);
      // The window was created but not mapped, and X answers a focus request for a window that is
      // not viewable with a BadMatch error.
      XSetInputFocus(d, w, RevertToParent, CurrentTime);
      // Xlib buffers requests and errors come back later. XSync sends them and waits for the
      // server, so the error handler runs within this call, and the line below is logged only if
      // that handler returned.
      XSync(d, False);
      note("x error raised");
      XDestroyWindow(d, w);
      XCloseDisplay(d);
      return V3_OK;
    }
    // The run loop is reached through the frame, so set_frame has to come before attached.
    if (!v->frame) return V3_FALSE;
    v3_run_loop** loop = nullptr;
    if (v3_cpp_obj_query_interface(v->frame, v3_run_loop_iid, &loop) != V3_OK || !loop) {
      note("no run loop");
      return V3_FALSE;
    }
    v->loop = loop;
    const char* path = std::getenv("QV_PROBE_FIFO");
    // Without O_NONBLOCK, opening a FIFO for reading would wait until some writer opens it, and a
    // read with nothing waiting would block the host's loop.
    v->fd = path ? ::open(path, O_RDONLY | O_NONBLOCK) : -1;
    v3_result r = v3_cpp_obj(v->loop)->register_event_handler(
        v->loop, reinterpret_cast<v3_event_handler**>(&v->handler), v->fd);
    note("register %d", int(r));
    return V3_OK;
  };
  t.view.removed = [](void* self) -> v3_result {
    fdview* v = static_cast<vface*>(self)->v;
    // The handler is unregistered before its descriptor is closed, so the loop is not left
    // watching a closed number that a later open could reuse. Resetting loop and fd makes a second
    // call do nothing.
    if (v->loop) {
      v3_result r = v3_cpp_obj(v->loop)->unregister_event_handler(
          v->loop, reinterpret_cast<v3_event_handler**>(&v->handler));
      note("unregister %d", int(r));
      v3_cpp_obj_unref(v->loop);
      v->loop = nullptr;
    }
    if (v->fd >= 0) ::close(v->fd);
    v->fd = -1;
    return V3_OK;
  };
  t.view.on_wheel = [](void*, float) -> v3_result { return V3_FALSE; };
  t.view.on_key_down = [](void*, int16_t, int16_t, int16_t) -> v3_result { return V3_FALSE; };
  t.view.on_key_up = [](void*, int16_t, int16_t, int16_t) -> v3_result { return V3_FALSE; };
  t.view.get_size = [](void*, v3_view_rect* r) -> v3_result {
    r->left = r->top = 0;
    r->right = 200;
    r->bottom = 100;
    return V3_OK;
  };
  t.view.on_size = [](void*, v3_view_rect*) -> v3_result { return V3_OK; };
  t.view.on_focus = [](void*, v3_bool) -> v3_result { return V3_OK; };
  t.view.set_frame = [](void* self, v3_plugin_frame** f) -> v3_result {
    // Kept as given, without taking a reference; a null clears it.
    static_cast<vface*>(self)->v->frame = f;
    return V3_OK;
  };
  t.view.can_resize = [](void*) -> v3_result { return V3_FALSE; };
  t.view.check_size_constraint = [](void*, v3_view_rect*) -> v3_result { return V3_OK; };
  return t;
}
const v3_plugin_view_cpp theView = viewVt();

v3_edit_controller_cpp ctrlVt() {
  v3_edit_controller_cpp t{};
  t.query_interface = qi;
  t.ref = ref;
  t.unref = unref;
  t.base.initialize = init;
  t.base.terminate = term;
  t.ctrl.set_component_state = [](void*, v3_bstream**) -> v3_result { return V3_OK; };
  t.ctrl.set_state = [](void*, v3_bstream**) -> v3_result {
    note("controller setstate");
    return V3_OK;
  };
  t.ctrl.get_state = [](void*, v3_bstream**) -> v3_result { return V3_OK; };
  t.ctrl.get_parameter_count = [](void*) -> int32_t { return 1; };
  t.ctrl.get_parameter_info = [](void*, int32_t, v3_param_info* i) -> v3_result {
    std::memset(i, 0, sizeof *i);
    // The single parameter has index 0 but id 1000, so a host that mixes up index and id shows it.
    // The MIDI mapping below names the same id.
    i->param_id = 1000;
    const char* n = "Cutoff";
    // Title characters are 16 bits wide, so the letters are widened one by one. "Cutoff" fills
    // title[0] to title[5], and the memset above supplies the end at title[6].
    for (int k = 0; n[k]; k++) i->title[k] = n[k];
    i->flags = V3_PARAM_CAN_AUTOMATE;
    i->default_normalised_value = 0.5;
    return V3_OK;
  };
  // An empty text: the host writes the number itself.
  t.ctrl.get_parameter_string_for_value = [](void*, v3_param_id, double, v3_str_128 out) -> v3_result {
    out[0] = 0;
    return V3_OK;
  };
  t.ctrl.get_parameter_value_for_string = [](void*, v3_param_id, int16_t*, double*) -> v3_result { return V3_FALSE; };
  t.ctrl.normalised_parameter_to_plain = [](void*, v3_param_id, double v) -> double { return v; };
  t.ctrl.plain_parameter_to_normalised = [](void*, v3_param_id, double v) -> double { return v; };
  // Stays at the default: set_parameter_normalised accepts a value and drops it.
  t.ctrl.get_parameter_normalised = [](void*, v3_param_id) -> double { return 0.5; };
  t.ctrl.set_parameter_normalised = [](void*, v3_param_id, double) -> v3_result { return V3_OK; };
  t.ctrl.set_component_handler = [](void* self, v3_component_handler** h) -> v3_result {
    static_cast<face*>(self)->p->handler = h;
    return V3_OK;
  };
  // Without either of the two variables the probe has no editor at all. A new view starts with a
  // count of 1, which belongs to the caller.
  t.ctrl.create_view = [](void*, const char* name) -> v3_plugin_view** {
    if ((!std::getenv("QV_PROBE_FIFO") && !std::getenv("QV_PROBE_XERR")) || !name || std::strcmp(name, "editor") != 0)
      return nullptr;
    auto* v = new fdview();
    v->view = {&theView, v};
    v->handler = {&theHandler, v};
    return reinterpret_cast<v3_plugin_view**>(&v->view);
  };
  return t;
}
const v3_edit_controller_cpp theCtrl = ctrlVt();

v3_midi_mapping_cpp mapVt() {
  v3_midi_mapping_cpp t{};
  t.query_interface = qi;
  t.ref = ref;
  t.unref = unref;
  t.map.get_midi_controller_assignment = [](void*, int32_t bus, int16_t ch, int16_t cc, v3_param_id* id) -> v3_result {
    // Only CC 74 on bus 0, channel 0 is mapped; for anything else *id is left untouched.
    if (bus != 0 || ch != 0 || cc != 74) return V3_FALSE;
    *id = 1000;
    return V3_OK;
  };
  return t;
}
const v3_midi_mapping_cpp theMap = mapVt();

// The factory answers its first interface only.
struct factory {
  const v3_plugin_factory_cpp* vt;
};
v3_plugin_factory_cpp factoryVt() {
  v3_plugin_factory_cpp t{};
  t.query_interface = [](void* self, const v3_tuid iid, void** obj) -> v3_result {
    if (same(iid, v3_funknown_iid) || same(iid, v3_plugin_factory_iid)) {
      *obj = self;
      return V3_OK;
    }
    *obj = nullptr;
    return V3_NO_INTERFACE;
  };
  // The factory is a static object that is not freed by count, so both calls report 1 and a
  // successful query has nothing to add.
  t.ref = [](void*) -> uint32_t { return 1; };
  t.unref = [](void*) -> uint32_t { return 1; };
  t.v1.get_factory_info = [](void*, v3_factory_info* i) -> v3_result {
    std::memset(i, 0, sizeof *i);
    std::strcpy(i->vendor, "probe works");
    return V3_OK;
  };
  t.v1.num_classes = [](void*) -> int32_t { return 1; };
  t.v1.get_class_info = [](void*, int32_t, v3_class_info* c) -> v3_result {
    std::memset(c, 0, sizeof *c);
    std::memcpy(c->class_id, classId, 16);
    std::strcpy(c->category, "Audio Module Class");
    std::strcpy(c->name, "qv probe3");
    return V3_OK;
  };
  // Picks the audio processor table by class id; the other three faces are the same for each
  // class. An id ending in 16 gets theProcNoSet and logs "created 16".
  t.v1.create_instance = [](void*, const v3_tuid cid, const v3_tuid iid, void** obj) -> v3_result {
    const v3_audio_processor_cpp* pv = same(cid, classId)          ? &theProc
                                       : same(cid, classNoProcess) ? &theProcNoProcess
                                       : same(cid, classNoSet)     ? &theProcNoSet
                                                                   : nullptr;
    if (!pv) return V3_NO_INTERFACE;
    note("created %d", int(cid[15]));
    auto* p = new probe();
    p->comp = {&theComp, p};
    p->proc = {pv, p};
    p->ctrl = {&theCtrl, p};
    p->map = {&theMap, p};
    // A successful query raises the count from 1 to 2, and the unref leaves the caller's one
    // reference. If the interface is unknown the count goes from 1 to 0, so the object is deleted
    // here and the caller gets null with the error.
    v3_result r = qi(&p->comp, iid, obj);
    unref(&p->comp);
    return r;
  };
  return t;
}
const v3_plugin_factory_cpp theFactoryVt = factoryVt();
factory theFactory{&theFactoryVt};

}  // namespace

extern "C" __attribute__((visibility("default"))) bool ModuleEntry(void*) { return true; }
// With QV_PROBE_ENTRY "nofactory" the module has no factory to give.
extern "C" __attribute__((visibility("default"))) void* GetPluginFactory() {
  const char* m = std::getenv("QV_PROBE_ENTRY");
  return m && std::strcmp(m, "nofactory") == 0 ? nullptr : &theFactory;
}
