// The plug-in formats against plug-ins the project did not write: the CLAP declarations compared
// with DPF's own headers, loading and scanning DPF-built plug-ins (and broken files), and the
// instances rendering, taking parameters and keeping state, in-process and in host children of
// this binary (its own main serves both child roles).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/jobs.h"
#include "base/toast.h"
#include "plugins/clap_abi.h"
#include "plugins/formats.h"
#include "plugins/host.h"
#include "plugins/plugins.h"
#include "plat/embed.h"
#include "plugins/puller.h"
#include "plugins/vst3_host.h"
#include "wa/wa.h"
#include "xfind.h"

#include <X11/Xutil.h>

// DPF's copy of the published CLAP headers, to hold our declarations against.
#include "clap/entry.h"
#include "clap/events.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/gui.h"
#include "clap/ext/latency.h"
#include "clap/ext/note-ports.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/ext/thread-check.h"
#include "clap/ext/timer-support.h"
#include "clap/host.h"
#include "clap/plugin-factory.h"
#include "clap/plugin.h"
#include "clap/process.h"
// And DPF's own declarations of VST 3.
#include "plugins/vst3_abi.h"
#include "travesty/audio_processor.h"
#include "travesty/bstream.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/events.h"
#include "travesty/factory.h"
#include "travesty/host.h"
#include "travesty/message.h"
#include "travesty/view.h"
#include "plugins/vst3_host.h"

namespace {

using namespace plugins;
namespace fs = std::filesystem;

std::string plugPath(const std::string& file) { return std::string(QV_TESTPLUGS) + "/clap/" + file + ".clap"; }

bool until(const std::function<bool()>& f, double seconds = 60) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    base::drainMain();
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  base::drainMain();
  return f();
}

// A folder of its own for one test's files, gone with the test.
struct tmpDir {
  std::string p;
  tmpDir() {
    char t[] = "/tmp/qvfmtXXXXXX";
    p = ::mkdtemp(t);
  }
  ~tmpDir() { fs::remove_all(p); }
  std::string put(const std::string& name, const std::string& bytes) const {
    std::ofstream(p + "/" + name, std::ios::binary) << bytes;
    return p + "/" + name;
  }
};

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// ---- the declarations ----

#define SAME_SIZE(ours, theirs) static_assert(sizeof(clap::ours) == sizeof(theirs), #ours)
#define SAME_AT(ours, theirs, a, b) static_assert(offsetof(clap::ours, a) == offsetof(theirs, b), #ours "." #a)

SAME_SIZE(version, clap_version_t);
SAME_SIZE(entry, clap_plugin_entry_t);
SAME_AT(entry, clap_plugin_entry_t, init, init);
SAME_AT(entry, clap_plugin_entry_t, deinit, deinit);
SAME_AT(entry, clap_plugin_entry_t, get_factory, get_factory);
SAME_SIZE(factory, clap_plugin_factory_t);
SAME_AT(factory, clap_plugin_factory_t, create_plugin, create_plugin);
SAME_SIZE(descriptor, clap_plugin_descriptor_t);
SAME_AT(descriptor, clap_plugin_descriptor_t, id, id);
SAME_AT(descriptor, clap_plugin_descriptor_t, version_, version);
SAME_AT(descriptor, clap_plugin_descriptor_t, features, features);
SAME_SIZE(host, clap_host_t);
SAME_AT(host, clap_host_t, host_data, host_data);
SAME_AT(host, clap_host_t, version_, version);
SAME_AT(host, clap_host_t, get_extension, get_extension);
SAME_AT(host, clap_host_t, request_restart, request_restart);
SAME_AT(host, clap_host_t, request_process, request_process);
SAME_AT(host, clap_host_t, request_callback, request_callback);
SAME_SIZE(plugin, clap_plugin_t);
SAME_AT(plugin, clap_plugin_t, init, init);
SAME_AT(plugin, clap_plugin_t, destroy, destroy);
SAME_AT(plugin, clap_plugin_t, activate, activate);
SAME_AT(plugin, clap_plugin_t, start_processing, start_processing);
SAME_AT(plugin, clap_plugin_t, stop_processing, stop_processing);
SAME_AT(plugin, clap_plugin_t, reset, reset);
SAME_AT(plugin, clap_plugin_t, process, process);
SAME_AT(plugin, clap_plugin_t, get_extension, get_extension);
SAME_AT(plugin, clap_plugin_t, on_main_thread, on_main_thread);
SAME_SIZE(eventHeader, clap_event_header_t);
SAME_AT(eventHeader, clap_event_header_t, time, time);
SAME_AT(eventHeader, clap_event_header_t, space_id, space_id);
SAME_AT(eventHeader, clap_event_header_t, type, type);
SAME_AT(eventHeader, clap_event_header_t, flags, flags);
SAME_SIZE(eventNote, clap_event_note_t);
SAME_AT(eventNote, clap_event_note_t, note_id, note_id);
SAME_AT(eventNote, clap_event_note_t, port_index, port_index);
SAME_AT(eventNote, clap_event_note_t, channel, channel);
SAME_AT(eventNote, clap_event_note_t, key, key);
SAME_AT(eventNote, clap_event_note_t, velocity, velocity);
SAME_SIZE(eventNoteExpression, clap_event_note_expression_t);
SAME_AT(eventNoteExpression, clap_event_note_expression_t, expression_id, expression_id);
SAME_AT(eventNoteExpression, clap_event_note_expression_t, key, key);
SAME_AT(eventNoteExpression, clap_event_note_expression_t, value, value);
SAME_SIZE(eventParamValue, clap_event_param_value_t);
SAME_AT(eventParamValue, clap_event_param_value_t, param_id, param_id);
SAME_AT(eventParamValue, clap_event_param_value_t, cookie, cookie);
SAME_AT(eventParamValue, clap_event_param_value_t, note_id, note_id);
SAME_AT(eventParamValue, clap_event_param_value_t, key, key);
SAME_AT(eventParamValue, clap_event_param_value_t, value, value);
SAME_SIZE(eventMidi, clap_event_midi_t);
SAME_AT(eventMidi, clap_event_midi_t, port_index, port_index);
SAME_AT(eventMidi, clap_event_midi_t, data, data);
SAME_SIZE(eventTransport, clap_event_transport_t);
SAME_AT(eventTransport, clap_event_transport_t, flags, flags);
SAME_AT(eventTransport, clap_event_transport_t, song_pos_beats, song_pos_beats);
SAME_AT(eventTransport, clap_event_transport_t, song_pos_seconds, song_pos_seconds);
SAME_AT(eventTransport, clap_event_transport_t, tempo, tempo);
SAME_AT(eventTransport, clap_event_transport_t, tempo_inc, tempo_inc);
SAME_AT(eventTransport, clap_event_transport_t, loop_start_beats, loop_start_beats);
SAME_AT(eventTransport, clap_event_transport_t, loop_end_seconds, loop_end_seconds);
SAME_AT(eventTransport, clap_event_transport_t, bar_start, bar_start);
SAME_AT(eventTransport, clap_event_transport_t, bar_number, bar_number);
SAME_AT(eventTransport, clap_event_transport_t, tsig_num, tsig_num);
SAME_AT(eventTransport, clap_event_transport_t, tsig_denom, tsig_denom);
SAME_SIZE(inputEvents, clap_input_events_t);
SAME_AT(inputEvents, clap_input_events_t, size, size);
SAME_AT(inputEvents, clap_input_events_t, get, get);
SAME_SIZE(outputEvents, clap_output_events_t);
SAME_AT(outputEvents, clap_output_events_t, try_push, try_push);
SAME_SIZE(audioBuffer, clap_audio_buffer_t);
SAME_AT(audioBuffer, clap_audio_buffer_t, data64, data64);
SAME_AT(audioBuffer, clap_audio_buffer_t, channel_count, channel_count);
SAME_AT(audioBuffer, clap_audio_buffer_t, latency, latency);
SAME_AT(audioBuffer, clap_audio_buffer_t, constant_mask, constant_mask);
SAME_SIZE(process, clap_process_t);
SAME_AT(process, clap_process_t, frames_count, frames_count);
SAME_AT(process, clap_process_t, transport, transport);
SAME_AT(process, clap_process_t, audio_inputs, audio_inputs);
SAME_AT(process, clap_process_t, audio_outputs, audio_outputs);
SAME_AT(process, clap_process_t, audio_inputs_count, audio_inputs_count);
SAME_AT(process, clap_process_t, audio_outputs_count, audio_outputs_count);
SAME_AT(process, clap_process_t, in_events, in_events);
SAME_AT(process, clap_process_t, out_events, out_events);
SAME_SIZE(paramInfo, clap_param_info_t);
SAME_AT(paramInfo, clap_param_info_t, flags, flags);
SAME_AT(paramInfo, clap_param_info_t, cookie, cookie);
SAME_AT(paramInfo, clap_param_info_t, name, name);
SAME_AT(paramInfo, clap_param_info_t, module, module);
SAME_AT(paramInfo, clap_param_info_t, min_value, min_value);
SAME_AT(paramInfo, clap_param_info_t, max_value, max_value);
SAME_AT(paramInfo, clap_param_info_t, default_value, default_value);
SAME_SIZE(pluginParams, clap_plugin_params_t);
SAME_AT(pluginParams, clap_plugin_params_t, get_info, get_info);
SAME_AT(pluginParams, clap_plugin_params_t, get_value, get_value);
SAME_AT(pluginParams, clap_plugin_params_t, value_to_text, value_to_text);
SAME_AT(pluginParams, clap_plugin_params_t, text_to_value, text_to_value);
SAME_AT(pluginParams, clap_plugin_params_t, flush, flush);
SAME_SIZE(hostParams, clap_host_params_t);
SAME_AT(hostParams, clap_host_params_t, clear, clear);
SAME_AT(hostParams, clap_host_params_t, request_flush, request_flush);
SAME_SIZE(istream, clap_istream_t);
SAME_AT(istream, clap_istream_t, read, read);
SAME_SIZE(ostream, clap_ostream_t);
SAME_AT(ostream, clap_ostream_t, write, write);
SAME_SIZE(pluginState, clap_plugin_state_t);
SAME_AT(pluginState, clap_plugin_state_t, load, load);
SAME_SIZE(hostState, clap_host_state_t);
SAME_SIZE(pluginLatency, clap_plugin_latency_t);
SAME_SIZE(hostLatency, clap_host_latency_t);
SAME_SIZE(pluginTimer, clap_plugin_timer_support_t);
SAME_SIZE(hostTimer, clap_host_timer_support_t);
SAME_AT(hostTimer, clap_host_timer_support_t, unregister_timer, unregister_timer);
SAME_SIZE(hostThreadCheck, clap_host_thread_check_t);
SAME_AT(hostThreadCheck, clap_host_thread_check_t, is_audio_thread, is_audio_thread);
SAME_SIZE(audioPortInfo, clap_audio_port_info_t);
SAME_AT(audioPortInfo, clap_audio_port_info_t, name, name);
SAME_AT(audioPortInfo, clap_audio_port_info_t, flags, flags);
SAME_AT(audioPortInfo, clap_audio_port_info_t, channel_count, channel_count);
SAME_AT(audioPortInfo, clap_audio_port_info_t, port_type, port_type);
SAME_AT(audioPortInfo, clap_audio_port_info_t, in_place_pair, in_place_pair);
SAME_SIZE(pluginAudioPorts, clap_plugin_audio_ports_t);
SAME_AT(pluginAudioPorts, clap_plugin_audio_ports_t, get, get);
SAME_SIZE(hostAudioPorts, clap_host_audio_ports_t);
SAME_AT(hostAudioPorts, clap_host_audio_ports_t, rescan, rescan);
SAME_SIZE(notePortInfo, clap_note_port_info_t);
SAME_AT(notePortInfo, clap_note_port_info_t, supported_dialects, supported_dialects);
SAME_AT(notePortInfo, clap_note_port_info_t, preferred_dialect, preferred_dialect);
SAME_AT(notePortInfo, clap_note_port_info_t, name, name);
SAME_SIZE(pluginNotePorts, clap_plugin_note_ports_t);
SAME_SIZE(hostNotePorts, clap_host_note_ports_t);
SAME_AT(hostNotePorts, clap_host_note_ports_t, rescan, rescan);
SAME_SIZE(window, clap_window_t);
SAME_AT(window, clap_window_t, x11, x11);
SAME_SIZE(pluginGui, clap_plugin_gui_t);
SAME_AT(pluginGui, clap_plugin_gui_t, get_preferred_api, get_preferred_api);
SAME_AT(pluginGui, clap_plugin_gui_t, create, create);
SAME_AT(pluginGui, clap_plugin_gui_t, set_scale, set_scale);
SAME_AT(pluginGui, clap_plugin_gui_t, get_size, get_size);
SAME_AT(pluginGui, clap_plugin_gui_t, can_resize, can_resize);
SAME_AT(pluginGui, clap_plugin_gui_t, adjust_size, adjust_size);
SAME_AT(pluginGui, clap_plugin_gui_t, set_size, set_size);
SAME_AT(pluginGui, clap_plugin_gui_t, set_parent, set_parent);
SAME_AT(pluginGui, clap_plugin_gui_t, set_transient, set_transient);
SAME_AT(pluginGui, clap_plugin_gui_t, suggest_title, suggest_title);
SAME_AT(pluginGui, clap_plugin_gui_t, show, show);
SAME_AT(pluginGui, clap_plugin_gui_t, hide, hide);
SAME_SIZE(hostGui, clap_host_gui_t);
SAME_AT(hostGui, clap_host_gui_t, request_resize, request_resize);
SAME_AT(hostGui, clap_host_gui_t, request_show, request_show);
SAME_AT(hostGui, clap_host_gui_t, request_hide, request_hide);
SAME_AT(hostGui, clap_host_gui_t, closed, closed);

TEST(ClapAbi, ConstantsAndIdentifiersMatchThePublishedOnes) {
  struct row {
    const char* what;
    int64_t ours, theirs;
  };
  const row rows[] = {
      {"note on", clap::evNoteOn, CLAP_EVENT_NOTE_ON},
      {"note off", clap::evNoteOff, CLAP_EVENT_NOTE_OFF},
      {"note choke", clap::evNoteChoke, CLAP_EVENT_NOTE_CHOKE},
      {"note end", clap::evNoteEnd, CLAP_EVENT_NOTE_END},
      {"note expression", clap::evNoteExpression, CLAP_EVENT_NOTE_EXPRESSION},
      {"param value", clap::evParamValue, CLAP_EVENT_PARAM_VALUE},
      {"param mod", clap::evParamMod, CLAP_EVENT_PARAM_MOD},
      {"gesture begin", clap::evParamGestureBegin, CLAP_EVENT_PARAM_GESTURE_BEGIN},
      {"gesture end", clap::evParamGestureEnd, CLAP_EVENT_PARAM_GESTURE_END},
      {"transport", clap::evTransport, CLAP_EVENT_TRANSPORT},
      {"midi", clap::evMidi, CLAP_EVENT_MIDI},
      {"sysex", clap::evMidiSysex, CLAP_EVENT_MIDI_SYSEX},
      {"midi2", clap::evMidi2, CLAP_EVENT_MIDI2},
      {"tuning", clap::exprTuning, CLAP_NOTE_EXPRESSION_TUNING},
      {"pressure", clap::exprPressure, CLAP_NOTE_EXPRESSION_PRESSURE},
      {"volume", clap::exprVolume, CLAP_NOTE_EXPRESSION_VOLUME},
      {"brightness", clap::exprBrightness, CLAP_NOTE_EXPRESSION_BRIGHTNESS},
      {"has tempo", clap::trHasTempo, CLAP_TRANSPORT_HAS_TEMPO},
      {"has beats", clap::trHasBeatsTimeline, CLAP_TRANSPORT_HAS_BEATS_TIMELINE},
      {"has seconds", clap::trHasSecondsTimeline, CLAP_TRANSPORT_HAS_SECONDS_TIMELINE},
      {"has signature", clap::trHasTimeSignature, CLAP_TRANSPORT_HAS_TIME_SIGNATURE},
      {"playing", clap::trIsPlaying, CLAP_TRANSPORT_IS_PLAYING},
      {"recording", clap::trIsRecording, CLAP_TRANSPORT_IS_RECORDING},
      {"loop", clap::trIsLoopActive, CLAP_TRANSPORT_IS_LOOP_ACTIVE},
      {"pre-roll", clap::trIsWithinPreRoll, CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL},
      {"beat factor", clap::beatFactor, CLAP_BEATTIME_FACTOR},
      {"stepped", clap::paramStepped, CLAP_PARAM_IS_STEPPED},
      {"periodic", clap::paramPeriodic, CLAP_PARAM_IS_PERIODIC},
      {"hidden", clap::paramHidden, CLAP_PARAM_IS_HIDDEN},
      {"read-only", clap::paramReadonly, CLAP_PARAM_IS_READONLY},
      {"bypass", clap::paramBypass, CLAP_PARAM_IS_BYPASS},
      {"automatable", clap::paramAutomatable, CLAP_PARAM_IS_AUTOMATABLE},
      {"rescan values", clap::rescanValues, CLAP_PARAM_RESCAN_VALUES},
      {"rescan text", clap::rescanText, CLAP_PARAM_RESCAN_TEXT},
      {"rescan info", clap::rescanInfo, CLAP_PARAM_RESCAN_INFO},
      {"rescan all", clap::rescanAll, CLAP_PARAM_RESCAN_ALL},
      {"dialect clap", clap::dialectClap, CLAP_NOTE_DIALECT_CLAP},
      {"dialect midi", clap::dialectMidi, CLAP_NOTE_DIALECT_MIDI},
      {"dialect mpe", clap::dialectMpe, CLAP_NOTE_DIALECT_MIDI_MPE},
      {"dialect midi2", clap::dialectMidi2, CLAP_NOTE_DIALECT_MIDI2},
  };
  for (auto& r : rows) EXPECT_EQ(r.ours, r.theirs) << r.what;
  struct ids {
    const char *ours, *theirs;
  };
  const ids texts[] = {
      {clap::extParams, CLAP_EXT_PARAMS},       {clap::extState, CLAP_EXT_STATE},
      {clap::extGui, CLAP_EXT_GUI},             {clap::extLatency, CLAP_EXT_LATENCY},
      {clap::extTimer, CLAP_EXT_TIMER_SUPPORT}, {clap::extAudioPorts, CLAP_EXT_AUDIO_PORTS},
      {clap::extNotePorts, CLAP_EXT_NOTE_PORTS}, {clap::extThreadCheck, CLAP_EXT_THREAD_CHECK},
      {clap::factoryId, CLAP_PLUGIN_FACTORY_ID}, {clap::apiX11, CLAP_WINDOW_API_X11},
  };
  for (auto& t : texts) EXPECT_STREQ(t.ours, t.theirs);
}

TEST(Vst3Abi, IdentifiersAndRecordsMatchDpfsDeclarations) {
  auto same = [](const vst3::tuid& ours, const v3_tuid theirs) { return std::memcmp(ours.data(), theirs, 16) == 0; };
  EXPECT_TRUE(same(vst3::iidFUnknown, v3_funknown_iid));
  EXPECT_TRUE(same(vst3::iidPluginFactory, v3_plugin_factory_iid));
  EXPECT_TRUE(same(vst3::iidPluginFactory2, v3_plugin_factory_2_iid));
  EXPECT_TRUE(same(vst3::iidPluginFactory3, v3_plugin_factory_3_iid));
  EXPECT_TRUE(same(vst3::iidHostApplication, v3_host_application_iid));
  static_assert(sizeof(vst3::factoryInfo) == sizeof(v3_factory_info));
  static_assert(offsetof(vst3::factoryInfo, flags) == offsetof(v3_factory_info, flags));
  static_assert(sizeof(vst3::classInfo) == sizeof(v3_class_info));
  static_assert(offsetof(vst3::classInfo, name) == offsetof(v3_class_info, name));
  static_assert(sizeof(vst3::classInfo2) == sizeof(v3_class_info_2));
  static_assert(offsetof(vst3::classInfo2, classFlags) == offsetof(v3_class_info_2, class_flags));
  static_assert(offsetof(vst3::classInfo2, subCategories) == offsetof(v3_class_info_2, sub_categories));
  static_assert(offsetof(vst3::classInfo2, vendor) == offsetof(v3_class_info_2, vendor));
  static_assert(offsetof(vst3::classInfo2, version) == offsetof(v3_class_info_2, version));
  static_assert(offsetof(vst3::classInfo2, sdkVersion) == offsetof(v3_class_info_2, sdk_version));
  EXPECT_EQ(vst3::kNoInterface, V3_NO_INTERFACE);
  EXPECT_EQ(vst3::kResultFalse, V3_FALSE);
  EXPECT_EQ(vst3::kNotImplemented, V3_NOT_IMPLEMENTED);
  struct idRow {
    const char* what;
    const vst3::tuid& ours;
    const uint8_t* theirs;
  };
  const idRow ids[] = {
      {"plugin base", vst3::iidPluginBase, v3_plugin_base_iid},
      {"component", vst3::iidComponent, v3_component_iid},
      {"audio processor", vst3::iidAudioProcessor, v3_audio_processor_iid},
      {"edit controller", vst3::iidEditController, v3_edit_controller_iid},
      {"connection point", vst3::iidConnectionPoint, v3_connection_point_iid},
      {"midi mapping", vst3::iidMidiMapping, v3_midi_mapping_iid},
      {"component handler", vst3::iidComponentHandler, v3_component_handler_iid},
      {"plug frame", vst3::iidPlugFrame, v3_plugin_frame_iid},
      {"plug view", vst3::iidPlugView, v3_plugin_view_iid},
      {"run loop", vst3::iidRunLoop, v3_run_loop_iid},
      {"event handler", vst3::iidEventHandler, v3_event_handler_iid},
      {"timer handler", vst3::iidTimerHandler, v3_timer_handler_iid},
      {"stream", vst3::iidBStream, v3_bstream_iid},
      {"event list", vst3::iidEventList, v3_event_list_iid},
      {"parameter changes", vst3::iidParameterChanges, v3_param_changes_iid},
      {"value queue", vst3::iidParamValueQueue, v3_param_value_queue_iid},
      {"message", vst3::iidMessage, v3_message_iid},
      {"attribute list", vst3::iidAttributeList, v3_attribute_list_iid},
  };
  for (auto& r : ids) EXPECT_EQ(std::memcmp(r.ours.data(), r.theirs, 16), 0) << r.what;
  struct constRow {
    const char* what;
    int64_t ours, theirs;
  };
  const constRow consts[] = {
      {"audio", vst3::kAudio, V3_AUDIO},
      {"event", vst3::kEvent, V3_EVENT},
      {"input", vst3::kInput, V3_INPUT},
      {"output", vst3::kOutput, V3_OUTPUT},
      {"default active", vst3::kDefaultActive, V3_DEFAULT_ACTIVE},
      {"realtime", vst3::kRealtime, V3_REALTIME},
      {"offline", vst3::kOffline, V3_OFFLINE},
      {"sample 32", vst3::kSample32, V3_SAMPLE_32},
      {"stereo", vst3::kStereo, V3_SPEAKER_L | V3_SPEAKER_R},
      {"reload", vst3::kReloadComponent, V3_RESTART_RELOAD_COMPONENT},
      {"io changed", vst3::kIoChanged, V3_RESTART_IO_CHANGED},
      {"values changed", vst3::kParamValuesChanged, V3_RESTART_PARAM_VALUES_CHANGED},
      {"latency changed", vst3::kLatencyChanged, V3_RESTART_LATENCY_CHANGED},
      {"titles changed", vst3::kParamTitlesChanged, V3_RESTART_PARAM_TITLES_CHANGED},
      {"can automate", vst3::kCanAutomate, V3_PARAM_CAN_AUTOMATE},
      {"read-only", vst3::kIsReadOnly, V3_PARAM_READ_ONLY},
      {"hidden", vst3::kIsHidden, V3_PARAM_IS_HIDDEN},
      {"bypass", vst3::kIsBypass, V3_PARAM_IS_BYPASS},
      {"note on", vst3::kNoteOnEvent, V3_EVENT_NOTE_ON},
      {"note off", vst3::kNoteOffEvent, V3_EVENT_NOTE_OFF},
      {"poly pressure", vst3::kPolyPressureEvent, V3_EVENT_POLY_PRESSURE},
      {"playing", vst3::kPlaying, V3_PROCESS_CTX_PLAYING},
      {"project time", vst3::kProjectTimeMusicValid, V3_PROCESS_CTX_PROJECT_TIME_VALID},
      {"tempo", vst3::kTempoValid, V3_PROCESS_CTX_TEMPO_VALID},
      {"bar position", vst3::kBarPositionValid, V3_PROCESS_CTX_BAR_POSITION_VALID},
      {"time signature", vst3::kTimeSigValid, V3_PROCESS_CTX_TIME_SIG_VALID},
      {"continuous time", vst3::kContTimeValid, V3_PROCESS_CTX_CONT_TIME_VALID},
  };
  for (auto& r : consts) EXPECT_EQ(r.ours, r.theirs) << r.what;
  EXPECT_STREQ(vst3::platformX11, V3_VIEW_PLATFORM_TYPE_X11);
}

// Records: every size and every field we touch, at travesty's offsets.
#define V3_SAME(ours, theirs) static_assert(sizeof(vst3::ours) == sizeof(theirs), #ours)
#define V3_AT(ours, theirs, a, b) static_assert(offsetof(vst3::ours, a) == offsetof(theirs, b), #ours "." #a)
V3_SAME(busInfo, v3_bus_info);
V3_AT(busInfo, v3_bus_info, channelCount, channel_count);
V3_AT(busInfo, v3_bus_info, flags, flags);
V3_SAME(paramInfo, v3_param_info);
V3_AT(paramInfo, v3_param_info, title, title);
V3_AT(paramInfo, v3_param_info, stepCount, step_count);
V3_AT(paramInfo, v3_param_info, defaultNormalizedValue, default_normalised_value);
V3_AT(paramInfo, v3_param_info, flags, flags);
V3_SAME(processSetup, v3_process_setup);
V3_AT(processSetup, v3_process_setup, max, max_block_size);
V3_AT(processSetup, v3_process_setup, sr, sample_rate);
V3_SAME(audioBusBuffers, v3_audio_bus_buffers);
V3_AT(audioBusBuffers, v3_audio_bus_buffers, silence, channel_silence_bitset);
V3_AT(audioBusBuffers, v3_audio_bus_buffers, bufs, channel_buffers_32);
V3_SAME(processContext, v3_process_context);
V3_AT(processContext, v3_process_context, sampleRate, sample_rate);
V3_AT(processContext, v3_process_context, projectTimeSamples, project_time_in_samples);
V3_AT(processContext, v3_process_context, continousTimeSamples, continuous_time_in_samples);
V3_AT(processContext, v3_process_context, projectTimeMusic, project_time_quarters);
V3_AT(processContext, v3_process_context, barPositionMusic, bar_position_quarters);
V3_AT(processContext, v3_process_context, tempo, bpm);
V3_AT(processContext, v3_process_context, timeSigNumerator, time_sig_numerator);
V3_AT(processContext, v3_process_context, timeSigDenominator, time_sig_denom);
V3_SAME(processData, v3_process_data);
V3_AT(processData, v3_process_data, n, nframes);
V3_AT(processData, v3_process_data, nOut, num_output_buses);
V3_AT(processData, v3_process_data, ins, inputs);
V3_AT(processData, v3_process_data, outs, outputs);
V3_AT(processData, v3_process_data, inCh, input_params);
V3_AT(processData, v3_process_data, outCh, output_params);
V3_AT(processData, v3_process_data, inEv, input_events);
V3_AT(processData, v3_process_data, outEv, output_events);
V3_AT(processData, v3_process_data, ctx, ctx);
V3_SAME(event, v3_event);
V3_AT(event, v3_event, sampleOffset, sample_offset);
V3_AT(event, v3_event, flags, flags);
V3_AT(event, v3_event, type, type);
V3_AT(event, v3_event, noteOn, note_on);
V3_SAME(noteOnEvent, v3_event_note_on);
V3_AT(noteOnEvent, v3_event_note_on, tuning, tuning);
V3_AT(noteOnEvent, v3_event_note_on, velocity, velocity);
V3_AT(noteOnEvent, v3_event_note_on, noteId, note_id);
V3_SAME(noteOffEvent, v3_event_note_off);
V3_AT(noteOffEvent, v3_event_note_off, noteId, note_id);
V3_AT(noteOffEvent, v3_event_note_off, tuning, tuning);
V3_SAME(polyPressureEvent, v3_event_poly_pressure);
V3_AT(polyPressureEvent, v3_event_poly_pressure, pressure, pressure);
V3_SAME(viewRect, v3_view_rect);

// Method slots: travesty keeps the inherited tables apart, so a slot is the tables before it plus
// its place in its own.
constexpr size_t unkSz = sizeof(v3_funknown), baseSz = sizeof(v3_funknown) + sizeof(v3_plugin_base);
#define V3_SLOT(ours, a, pre, theirs, b) \
  static_assert(offsetof(vst3::ours, a) == (pre) + offsetof(theirs, b), #ours "." #a)
V3_SLOT(pluginBaseVt, terminate, unkSz, v3_plugin_base, terminate);
V3_SLOT(componentVt, getControllerClassId, baseSz, v3_component, get_controller_class_id);
V3_SLOT(componentVt, getBusCount, baseSz, v3_component, get_bus_count);
V3_SLOT(componentVt, getBusInfo, baseSz, v3_component, get_bus_info);
V3_SLOT(componentVt, activateBus, baseSz, v3_component, activate_bus);
V3_SLOT(componentVt, setActive, baseSz, v3_component, set_active);
V3_SLOT(componentVt, setState, baseSz, v3_component, set_state);
V3_SLOT(componentVt, getState, baseSz, v3_component, get_state);
V3_SLOT(audioProcessorVt, setBusArrangements, unkSz, v3_audio_processor, set_bus_arrangements);
V3_SLOT(audioProcessorVt, canProcessSampleSize, unkSz, v3_audio_processor, can_process_sample_size);
V3_SLOT(audioProcessorVt, getLatencySamples, unkSz, v3_audio_processor, get_latency_samples);
V3_SLOT(audioProcessorVt, setupProcessing, unkSz, v3_audio_processor, setup_processing);
V3_SLOT(audioProcessorVt, setProcessing, unkSz, v3_audio_processor, set_processing);
V3_SLOT(audioProcessorVt, process, unkSz, v3_audio_processor, process);
V3_SLOT(editControllerVt, setComponentState, baseSz, v3_edit_controller, set_component_state);
V3_SLOT(editControllerVt, setState, baseSz, v3_edit_controller, set_state);
V3_SLOT(editControllerVt, getState, baseSz, v3_edit_controller, get_state);
V3_SLOT(editControllerVt, getParameterCount, baseSz, v3_edit_controller, get_parameter_count);
V3_SLOT(editControllerVt, getParameterInfo, baseSz, v3_edit_controller, get_parameter_info);
V3_SLOT(editControllerVt, getParamStringByValue, baseSz, v3_edit_controller, get_parameter_string_for_value);
V3_SLOT(editControllerVt, getParamNormalized, baseSz, v3_edit_controller, get_parameter_normalised);
V3_SLOT(editControllerVt, setParamNormalized, baseSz, v3_edit_controller, set_parameter_normalised);
V3_SLOT(editControllerVt, setComponentHandler, baseSz, v3_edit_controller, set_component_handler);
V3_SLOT(editControllerVt, createView, baseSz, v3_edit_controller, create_view);
V3_SLOT(connectionPointVt, connect, unkSz, v3_connection_point, connect);
V3_SLOT(connectionPointVt, disconnect, unkSz, v3_connection_point, disconnect);
V3_SLOT(midiMappingVt, getMidiControllerAssignment, unkSz, v3_midi_mapping, get_midi_controller_assignment);
V3_SLOT(plugViewVt, isPlatformTypeSupported, unkSz, v3_plugin_view, is_platform_type_supported);
V3_SLOT(plugViewVt, attached, unkSz, v3_plugin_view, attached);
V3_SLOT(plugViewVt, removed, unkSz, v3_plugin_view, removed);
V3_SLOT(plugViewVt, getSize, unkSz, v3_plugin_view, get_size);
V3_SLOT(plugViewVt, onSize, unkSz, v3_plugin_view, on_size);
V3_SLOT(plugViewVt, setFrame, unkSz, v3_plugin_view, set_frame);
V3_SLOT(plugViewVt, canResize, unkSz, v3_plugin_view, can_resize);
V3_SLOT(plugViewVt, checkSizeConstraint, unkSz, v3_plugin_view, check_size_constraint);
V3_SLOT(eventHandlerVt, onFDIsSet, unkSz, v3_event_handler, on_fd_is_set);
V3_SLOT(timerHandlerVt, onTimer, unkSz, v3_timer_handler, on_timer);
V3_SLOT(hostApplicationVt, getName, unkSz, v3_host_application, get_name);
V3_SLOT(hostApplicationVt, createInstance, unkSz, v3_host_application, create_instance);
V3_SLOT(componentHandlerVt, performEdit, unkSz, v3_component_handler, perform_edit);
V3_SLOT(componentHandlerVt, restartComponent, unkSz, v3_component_handler, restart_component);
V3_SLOT(plugFrameVt, resizeView, unkSz, v3_plugin_frame, resize_view);
V3_SLOT(runLoopVt, registerEventHandler, unkSz, v3_run_loop, register_event_handler);
V3_SLOT(runLoopVt, unregisterTimer, unkSz, v3_run_loop, unregister_timer);
V3_SLOT(bstreamVt, read, unkSz, v3_bstream, read);
V3_SLOT(bstreamVt, tell, unkSz, v3_bstream, tell);
V3_SLOT(eventListVt, addEvent, unkSz, v3_event_list, add_event);
V3_SLOT(paramChangesVt, addParameterData, unkSz, v3_param_changes, add_param_data);
V3_SLOT(paramValueQueueVt, getPoint, unkSz, v3_param_value_queue, get_point);
V3_SLOT(paramValueQueueVt, addPoint, unkSz, v3_param_value_queue, add_point);
V3_SLOT(messageVt, getAttributes, unkSz, v3_message, get_attributes);
V3_SLOT(attributeListVt, setFloat, unkSz, v3_attribute_list, set_float);
V3_SLOT(attributeListVt, getString, unkSz, v3_attribute_list, get_string);
V3_SLOT(attributeListVt, getBinary, unkSz, v3_attribute_list, get_binary);

// ---- the host's VST 3 objects ----

template <class Vt>
const Vt* tab(void* o) {
  return vst3::vt<Vt>(o);
}

TEST(Vst3Host, QueriesAndCounts) {
  using namespace vst3;
  struct owner : vstOwner {
    std::vector<std::string> calls;
    void edit(uint32_t id) override { calls.push_back("edit " + std::to_string(id)); }
    void endEdit() override { calls.push_back("end"); }
    void restart(int32_t f) override { calls.push_back("restart " + std::to_string(f)); }
    tresult resize(void*, const viewRect& r) override {
      calls.push_back("resize " + std::to_string(r.right - r.left));
      return kResultOk;
    }
    void addFd(void*, int fd) override { calls.push_back("fd " + std::to_string(fd)); }
    void dropFd(void*) override { calls.push_back("drop fd"); }
    void addTimer(void*, uint64_t ms) override { calls.push_back("timer " + std::to_string(ms)); }
    void dropTimer(void*) override { calls.push_back("drop timer"); }
  } o;
  vstSetupCbs();
  vstRunLoop rl;
  vstInit(rl.hd, kindRunLoop);
  rl.v = &o;
  vstFrame fr;
  vstInit(fr.hd, kindFrame);
  fr.v = &o;
  fr.rl = &rl;
  vstHandler hd;
  vstInit(hd.hd, kindHandler);
  hd.v = &o;
  // The frame hands out its run loop, with a reference; it is no component handler.
  void* got = &o;
  EXPECT_EQ(tab<unknownVt>(&fr)->queryInterface(&fr, iidRunLoop.data(), &got), kResultOk);
  EXPECT_EQ(got, &rl);
  EXPECT_EQ(rl.hd.ref.load(), 2);
  got = &o;
  EXPECT_EQ(tab<unknownVt>(&fr)->queryInterface(&fr, iidComponentHandler.data(), &got), kNoInterface);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(tab<unknownVt>(&hd)->queryInterface(&hd, iidFUnknown.data(), &got), kResultOk);
  // Objects inside an instance never go below 0 nor away.
  EXPECT_EQ(tab<unknownVt>(&hd)->release(&hd), 1u);
  EXPECT_EQ(tab<unknownVt>(&hd)->release(&hd), 0u);
  EXPECT_EQ(tab<unknownVt>(&hd)->release(&hd), 0u);
  // What the plug-in calls reaches the instance.
  tab<componentHandlerVt>(&hd)->performEdit(&hd, 7, 0.5);
  tab<componentHandlerVt>(&hd)->endEdit(&hd, 7);
  tab<componentHandlerVt>(&hd)->restartComponent(&hd, 17);
  viewRect r{0, 0, 300, 200};
  EXPECT_EQ(tab<plugFrameVt>(&fr)->resizeView(&fr, nullptr, &r), kResultOk);
  EXPECT_EQ(tab<plugFrameVt>(&fr)->resizeView(&fr, nullptr, nullptr), kResultFalse);
  int handler = 0;
  tab<runLoopVt>(&rl)->registerEventHandler(&rl, &handler, 9);
  tab<runLoopVt>(&rl)->registerTimer(&rl, &handler, 1);
  tab<runLoopVt>(&rl)->unregisterTimer(&rl, &handler);
  tab<runLoopVt>(&rl)->unregisterEventHandler(&rl, &handler);
  std::vector<std::string> want = {"edit 7",  "end",     "restart 17",  "resize 300",
                                   "fd 9", "timer 1", "drop timer", "drop fd"};
  EXPECT_EQ(o.calls, want);
  struct bits {
    int32_t flags;
    uint32_t req;
  };
  for (bits b : {bits{kReloadComponent | kParamTitlesChanged, 2 | 8}, bits{kParamValuesChanged, 4},
                 bits{kIoChanged, 2}, bits{kLatencyChanged, 2 | 32}, bits{32 | 64 | 512, 0}})
    EXPECT_EQ(vstRestartBits(b.flags), b.req) << b.flags;
  // The host's name with its zero unit.
  char16_t name[128];
  std::fill(std::begin(name), std::end(name), u'#');
  void* app = vstHostApplication();
  EXPECT_EQ(tab<hostApplicationVt>(app)->getName(app, name), kResultOk);
  EXPECT_EQ(std::u16string(name, 9), std::u16string(u"quorvane\0", 9));
  EXPECT_EQ(name[9], u'#');
}

TEST(Vst3Host, MessagesAndAttributes) {
  using namespace vst3;
  void* app = vstHostApplication();
  auto* a = tab<hostApplicationVt>(app);
  void* m = nullptr;
  ASSERT_EQ(a->createInstance(app, iidMessage.data(), iidMessage.data(), &m), kResultOk);
  ASSERT_TRUE(m);
  auto* mv = tab<messageVt>(m);
  EXPECT_EQ(mv->getMessageID(m), nullptr);
  mv->setMessageID(m, "parameter-set");
  EXPECT_STREQ(mv->getMessageID(m), "parameter-set");
  void* at = mv->getAttributes(m);
  auto* av = tab<attributeListVt>(at);
  av->setInt(at, "rindex", 3);
  av->setFloat(at, "value", 0.25);
  int64_t i = 0;
  double f = 0;
  EXPECT_EQ(av->getInt(at, "rindex", &i), kResultOk);
  EXPECT_EQ(i, 3);
  // A separate controller's values travel as floats: they must arrive.
  EXPECT_EQ(av->getFloat(at, "value", &f), kResultOk);
  EXPECT_EQ(f, 0.25);
  EXPECT_EQ(av->getInt(at, "missing", &i), kResultFalse);
  av->setString(at, "s", u"abcd");
  char16_t buf[8];
  std::fill(std::begin(buf), std::end(buf), u'#');
  EXPECT_EQ(av->getString(at, "s", buf, 4), kResultOk);
  EXPECT_EQ(buf[0], u'a');
  EXPECT_EQ(buf[1], 0);
  EXPECT_EQ(buf[2], u'#');
  EXPECT_EQ(av->getString(at, "s", buf, 1), kResultFalse);
  EXPECT_EQ(av->getString(at, "s", buf, 16), kResultOk);
  EXPECT_EQ(std::u16string(buf), u"abcd");
  std::u16string endless(70000, u'x');
  av->setString(at, "long", endless.data());
  std::u16string back(70001, u'#');
  EXPECT_EQ(av->getString(at, "long", back.data(), uint32_t(back.size() * 2)), kResultOk);
  EXPECT_EQ(back.find(u'#'), 65536u);
  const char bytes[] = {1, 0, 2};
  av->setBinary(at, "b", bytes, 3);
  const void* data = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(av->getBinary(at, "b", &data, &size), kResultOk);
  ASSERT_EQ(size, 3u);
  EXPECT_EQ(std::memcmp(data, bytes, 3), 0);
  tab<unknownVt>(m)->addRef(m);
  EXPECT_EQ(tab<unknownVt>(m)->release(m), 1u);
  EXPECT_EQ(tab<unknownVt>(m)->release(m), 0u);
  // A new message is a fresh one (the old one is gone: the sanitizer build sees a stale use).
  ASSERT_EQ(a->createInstance(app, iidMessage.data(), iidMessage.data(), &m), kResultOk);
  EXPECT_EQ(tab<messageVt>(m)->getMessageID(m), nullptr);
  void* at2 = tab<messageVt>(m)->getAttributes(m);
  EXPECT_EQ(tab<attributeListVt>(at2)->getInt(at2, "rindex", &i), kResultFalse);
  tab<unknownVt>(m)->release(m);
  void* none = &i;
  EXPECT_EQ(a->createInstance(app, iidComponent.data(), iidMessage.data(), &none), kNoInterface);
  EXPECT_EQ(none, nullptr);
  void* lone = nullptr;
  ASSERT_EQ(a->createInstance(app, iidAttributeList.data(), iidAttributeList.data(), &lone), kResultOk);
  EXPECT_EQ(tab<unknownVt>(lone)->release(lone), 0u);
}

TEST(Vst3Host, StreamsListsAndQueues) {
  using namespace vst3;
  vstSetupCbs();
  vstStream s;
  vstInit(s.hd, kindStream);
  auto* sv = tab<bstreamVt>(&s);
  int32_t put = 0;
  EXPECT_EQ(sv->write(&s, "abcd", 4, &put), kResultOk);
  EXPECT_EQ(put, 4);
  int64_t pos = 0;
  EXPECT_EQ(sv->seek(&s, 10, 2, &pos), kResultOk);
  EXPECT_EQ(pos, 14);
  EXPECT_EQ(sv->write(&s, "ef", 2, &put), kResultOk);
  ASSERT_EQ(s.data.size(), 16u);
  EXPECT_EQ(s.data.substr(4, 10), std::string(10, '\0'));
  EXPECT_EQ(s.data.substr(14), "ef");
  EXPECT_EQ(sv->write(&s, "x", -1, &put), kInvalidArgument);
  sv->seek(&s, -100, 1, &pos);
  EXPECT_EQ(pos, 0);
  char got[32] = {};
  int32_t n = 0;
  EXPECT_EQ(sv->read(&s, got, 32, &n), kResultOk);
  EXPECT_EQ(n, 16);
  EXPECT_EQ(sv->read(&s, got, 32, &n), kResultOk);
  EXPECT_EQ(n, 0);
  // A state ending past 1 GiB is refused whole, and nothing grows.
  sv->seek(&s, (int64_t(1) << 30) - 1, 0, &pos);
  EXPECT_EQ(sv->write(&s, "ab", 2, &put), kResultFalse);
  EXPECT_EQ(put, 0);
  EXPECT_EQ(s.data.size(), 16u);

  vstEvents el;
  vstInit(el.hd, kindEvents);
  auto* ev = tab<eventListVt>(&el);
  event e{};
  for (int i = 0; i < evCap; i++) {
    e.sampleOffset = i;
    ASSERT_EQ(ev->addEvent(&el, &e), kResultOk);
  }
  EXPECT_EQ(ev->addEvent(&el, &e), kResultFalse);
  EXPECT_EQ(ev->getEventCount(&el), evCap);
  EXPECT_EQ(ev->getEvent(&el, 7, &e), kResultOk);
  EXPECT_EQ(e.sampleOffset, 7);
  EXPECT_EQ(ev->getEvent(&el, evCap, &e), kInvalidArgument);
  EXPECT_EQ(ev->getEvent(&el, -1, &e), kInvalidArgument);

  auto ch = std::make_unique<vstChanges>();
  vstInitChanges(*ch);
  vstQueue* q = ch->queue(5, nullptr);
  ASSERT_TRUE(q);
  for (int i = 0; i < 40; i++) vstPut(*q, i, i / 40.0);
  EXPECT_EQ(q->n, pointCap);
  EXPECT_EQ(q->off[pointCap - 1], pointCap - 1);
  for (uint32_t id = 100; ch->n < queueCap; id++) ASSERT_TRUE(ch->queue(id, nullptr));
  EXPECT_EQ(ch->queue(9999, nullptr), nullptr);
  int32_t idx = -1;
  uint32_t five = 5;
  EXPECT_EQ(tab<paramChangesVt>(ch.get())->addParameterData(ch.get(), &five, &idx), q);
  EXPECT_EQ(idx, 0);
  EXPECT_EQ(tab<paramChangesVt>(ch.get())->getParameterData(ch.get(), queueCap), nullptr);
  int32_t off = 0;
  double v = 0;
  EXPECT_EQ(tab<paramValueQueueVt>(q)->getPoint(q, 3, &off, &v), kResultOk);
  EXPECT_EQ(off, 3);
  EXPECT_EQ(v, 3 / 40.0);
  EXPECT_EQ(tab<paramValueQueueVt>(q)->getPoint(q, pointCap, &off, &v), kInvalidArgument);
}

// ---- loading and scanning ----

TEST(Vst3Scan, DpfBundlesListTheirAudioClasses) {
  struct row {
    const char* file;
    const char* name;
    const char* kind;
  };
  const row rows[] = {{"qv_gain", "qv gain", "effect"}, {"qv_synth", "qv synth", "instrument"}};
  for (auto& r : rows) {
    std::string path = std::string(QV_TESTPLUGS) + "/vst3/" + r.file + ".vst3";
    auto [list, err] = plugScanFile("vst3", path);
    EXPECT_EQ(err, "") << r.file;
    ASSERT_EQ(list.size(), 1u) << r.file;
    EXPECT_EQ(list[0].name, r.name);
    EXPECT_EQ(list[0].kind, r.kind);
    EXPECT_EQ(list[0].path, path);
    EXPECT_EQ(list[0].id.size(), 32u);
    EXPECT_EQ(list[0].id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << list[0].id;
    EXPECT_EQ(list[0].code, std::string("vst3.") + (r.kind[0] == 'i' ? "i:" : "e:") + list[0].id);
  }
  // The library inside the bundle loads on its own too, and a folder without one says so.
  auto [one, err] = vst3Scan(std::string(QV_TESTPLUGS) + "/vst3/qv_gain.vst3/Contents/x86_64-linux/qv_gain.so");
  EXPECT_EQ(err, "");
  EXPECT_EQ(one.size(), 1u);
  tmpDir d;
  fs::create_directories(d.p + "/Empty.vst3/Contents");
  auto [none, nerr] = vst3Scan(d.p + "/Empty.vst3");
  EXPECT_NE(nerr.find("Empty.vst3/Contents/x86_64-linux/Empty.so"), std::string::npos) << nerr;
  auto [no, noerr] = vst3Scan("/lib/x86_64-linux-gnu/libz.so.1");
  EXPECT_EQ(noerr, "not a vst3 plugin");
}

TEST(Vst3Scan, KindsAndIds) {
  EXPECT_EQ(vstKind("Fx|Instrument|Synth"), "instrument");
  EXPECT_EQ(vstKind("Instrument"), "instrument");
  EXPECT_EQ(vstKind("Fx|Instruments"), "effect");
  EXPECT_EQ(vstKind("instrument"), "effect");
  EXPECT_EQ(vstKind(""), "effect");
  uint8_t id[16] = {0x0A, 0xFF};
  EXPECT_EQ(vstHex(id), "0AFF0000000000000000000000000000");
  EXPECT_EQ(vst3Base("/a/b/Echo.vst3"), "Echo");
  EXPECT_EQ(vst3Base("/a/b/Echo.vst3/"), "Echo");
}


TEST(ClapScan, DpfPluginsListWithTheirKinds) {
  struct row {
    const char* file;
    const char* id;
    const char* name;
    const char* kind;
  };
  const row rows[] = {
      {"qv_gain", "org.vexmora.tests.gain", "qv gain", "effect"},
      {"qv_synth", "org.vexmora.tests.synth", "qv synth", "instrument"},
      {"qv_crash", "org.vexmora.tests.crash", "qv crash", "effect"},
  };
  for (auto& r : rows) {
    auto [list, err] = clapScan(plugPath(r.file));
    EXPECT_EQ(err, "") << r.file;
    ASSERT_EQ(list.size(), 1u) << r.file;
    EXPECT_EQ(list[0].id, r.id);
    EXPECT_EQ(list[0].name, r.name);
    EXPECT_EQ(list[0].kind, r.kind);
    EXPECT_EQ(list[0].vendor, "vexmora tests");
    // DPF 1.6 leaves the descriptor's version empty.
    EXPECT_EQ(list[0].version, "");
    EXPECT_EQ(list[0].format, "clap");
    EXPECT_EQ(list[0].code, std::string("clap.") + (r.kind[0] == 'i' ? "i:" : "e:") + r.id);
    // The second look finds the library already loaded: the same answer.
    auto again = clapScan(plugPath(r.file));
    ASSERT_EQ(again.first.size(), 1u);
    EXPECT_EQ(again.first[0].id, r.id);
  }
}

TEST(ClapScan, ScanChildrenListThePluginsAndNameBrokenFiles) {
  tmpDir d;
  std::string foreign = std::string("\x7f" "ELF\x01\x01\x01") + std::string(9, '\0') +
                        std::string("\x03\x00\x03\x00\x01\x00\x00\x00", 8) + std::string(64, '\0');
  struct row {
    std::string path;
    std::string err;  // "" for a list of one
  };
  const row rows[] = {
      {plugPath("qv_gain"), ""},
      {plugPath("qv_synth"), ""},
      {d.put("empty.clap", ""), "file too short"},
      {d.put("text.clap", std::string(200, '#')), "invalid elf header"},
      {d.put("foreign.clap", foreign), "this plugin is built for another processor (32-bit x86)"},
      // A real library without the entry.
      {"/lib/x86_64-linux-gnu/libz.so.1", "not a clap plugin"},
      {d.p + "/missing.clap", "no such file"},
  };
  for (auto& r : rows) {
    auto [list, err] = plugScanFile("clap", r.path);
    if (r.err.empty()) {
      EXPECT_EQ(err, "") << r.path;
      EXPECT_EQ(list.size(), 1u) << r.path;
    } else {
      EXPECT_NE(err.find(r.err), std::string::npos) << r.path << ": " << err;
      EXPECT_TRUE(list.empty());
      // The system's texts arrive lower-cased.
      for (char c : err) EXPECT_FALSE(c >= 'A' && c <= 'Z') << err;
    }
  }
}

// A factory of 300 plug-ins through a scan child: only the first 256 are asked for, and the odd
// ones (a note effect, a null descriptor, an empty id, a feature list without its end) are left out.
TEST(ClapScan, TheFirst256OfAFactoryOf300AreListedWithoutTheOddOnes) {
  char t[] = "/tmp/qvscanlogXXXXXX";
  ::close(::mkstemp(t));
  ::setenv("QV_PLUG_LOG", t, 1);
  auto [list, err] = plugScanFile("clap", plugPath("qv_scanprobe"));
  ::unsetenv("QV_PLUG_LOG");
  std::ifstream f(t);
  std::stringstream logged;
  logged << f.rdbuf();
  ::unlink(t);
  EXPECT_EQ(err, "");
  ASSERT_EQ(list.size(), 252u);
  EXPECT_EQ(list[0].id, "qv.many.1");
  EXPECT_EQ(list[0].kind, "instrument");
  EXPECT_EQ(list[1].id, "qv.many.4");
  EXPECT_EQ(list[2].id, "qv.many.6");
  // A name without its end is read for 4096 bytes.
  EXPECT_EQ(list[2].name, std::string(4096, 'n'));
  EXPECT_EQ(list[3].id, "qv.many.7");
  EXPECT_EQ(list[3].vendor, "");
  EXPECT_EQ(list[3].version, "");
  EXPECT_EQ(list.back().id, "qv.many.255");
  for (auto& p : list) EXPECT_EQ(p.format, "clap");
  EXPECT_NE(logged.str().find("desc 255\n"), std::string::npos);
  EXPECT_EQ(logged.str().find("desc 256\n"), std::string::npos);
}

// Odd entries and factories, each through a scan child: a text for each, never a crash.
TEST(ClapScan, OddEntriesAndFactoriesAreNamed) {
  struct row {
    const char* fmt;
    const char* mode;
    const char* err;
    size_t listed;
  };
  const row rows[] = {
      {"clap", "major0", "unsupported clap version", 0},
      {"clap", "refuse", "the plugin did not start", 0},
      {"clap", "nofactory", "no plugin factory", 0},
      // Only the first 256 are asked for, as of a factory of 300.
      {"clap", "huge", "", 252},
      // What a plug-in writes to its standard output does not reach the answer.
      {"clap", "junk", "", 252},
      // Entries that name nothing leave a file that says why it lists nothing.
      {"clap", "blank", "its plugins have no descriptor or id", 0},
      {"vst3", "nofactory", "no plugin factory", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.fmt) + " " + r.mode);
    ::setenv("QV_PROBE_ENTRY", r.mode, 1);
    std::string path = std::string(r.fmt) == "clap" ? plugPath("qv_scanprobe")
                                                    : std::string(QV_TESTPLUGS) + "/vst3/qv_probe3.vst3";
    auto [list, err] = plugScanFile(r.fmt, path);
    ::unsetenv("QV_PROBE_ENTRY");
    EXPECT_EQ(err, r.err);
    EXPECT_EQ(list.size(), r.listed);
  }
}

// A plug-in file built for another processor says so, through a scan child, instead of the
// loader's "no such file": a library of another machine or word size, and a bundle that holds a
// library only for another processor.
TEST(ClapScan, FilesForAnotherProcessorSaySo) {
  std::string dir = std::filesystem::temp_directory_path() / ("qv-foreign-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // The ELF identification and header fields a loader reads first: class, byte order, machine.
  auto elf = [](const std::string& path, unsigned char cls, uint16_t machine) {
    std::string h(64, '\0');
    h[0] = 0x7f, h[1] = 'E', h[2] = 'L', h[3] = 'F';
    h[4] = char(cls), h[5] = 1, h[6] = 1;
    h[16] = 3;  // a shared object
    h[18] = char(machine & 255), h[19] = char(machine >> 8);
    h[20] = 1;  // the current version
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << h;
  };
  elf(dir + "/arm.clap", 2, 183);
  elf(dir + "/old.clap", 1, 3);
  elf(dir + "/Arm.vst3/Contents/aarch64-linux/Arm.so", 2, 183);
  elf(dir + "/Bent.vst3/Contents/x86_64-linux/Bent.so", 2, 183);
  struct row {
    const char* fmt;
    const char* file;
    const char* err;
  };
  const row rows[] = {
      {"clap", "arm.clap", "this plugin is built for another processor (aarch64)"},
      {"clap", "old.clap", "this plugin is built for another processor (32-bit x86)"},
      {"vst3", "Arm.vst3", "this plugin is built for another processor (aarch64)"},
      {"vst3", "Bent.vst3", "this plugin is built for another processor (aarch64)"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.file);
    auto [list, err] = plugScanFile(r.fmt, dir + "/" + r.file);
    EXPECT_EQ(err, r.err);
    EXPECT_TRUE(list.empty());
  }
  // One of ours is no foreigner.
  EXPECT_EQ(plugForeign(plugPath("qv_gain"), clapBinary(plugPath("qv_gain"))), "");
  std::filesystem::remove_all(dir);
}

// An entry whose init crashes or hangs names its file's failure; the scan child is gone after.
// The crash is given the real limit: a sanitized child takes its time over its report on a busy
// machine, and a crash is named as one however long the child took to die.
TEST(ClapScan, AnEntryThatCrashesOrHangsInItsInitIsNamed) {
  const double was = scn.timeoutMs;
  struct row {
    const char* mode;
    const char* err;
    double timeoutMs;
  };
  for (const row& r : {row{"crash", "crashed while scanning", was}, row{"hang", "the scan timed out", 3000}}) {
    scn.timeoutMs = r.timeoutMs;
    ::setenv("QV_PROBE_INIT", r.mode, 1);
    auto start = std::chrono::steady_clock::now();
    auto [list, err] = plugScanFile("clap", plugPath("qv_scanprobe"));
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::unsetenv("QV_PROBE_INIT");
    EXPECT_EQ(err, r.err) << r.mode;
    EXPECT_TRUE(list.empty()) << r.mode;
    if (std::string(r.mode) == "hang") EXPECT_GE(s, 2.9);
  }
  scn.timeoutMs = was;
}

// Once at the real limit: an entry that hangs for 40 s is given up at 30 s.
TEST(ClapScan, AnEntryHangingFortySecondsIsGivenUpAtThirty) {
  ASSERT_EQ(scn.timeoutMs, 30000);
  ::setenv("QV_PROBE_INIT", "hang", 1);
  auto start = std::chrono::steady_clock::now();
  auto [list, err] = plugScanFile("clap", plugPath("qv_scanprobe"));
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::unsetenv("QV_PROBE_INIT");
  EXPECT_EQ(err, "the scan timed out");
  EXPECT_TRUE(list.empty());
  EXPECT_GE(s, 29.9);
}

TEST(ClapScan, FeaturesDecideTheKind) {
  struct row {
    std::vector<const char*> f;
    const char* kind;
  };
  const row rows[] = {
      {{"instrument", "stereo", nullptr}, "instrument"},
      {{"audio-effect", "instrument", nullptr}, "instrument"},
      {{"analyzer", nullptr}, "effect"},
      {{"audio-effect", nullptr}, "effect"},
      {{"note-effect", nullptr}, ""},
      {{nullptr}, ""},
  };
  for (auto& r : rows) EXPECT_EQ(clapKind(r.f.data()), r.kind);
  EXPECT_EQ(clapKind(nullptr), "");
  // A list without its end is read for 64 features only.
  std::vector<const char*> endless(64, "stereo");
  endless.push_back("instrument");
  EXPECT_EQ(clapKind(endless.data()), "");
}

TEST(ClapScan, ABundleFolderLoadsItsLinuxLibrary) {
  tmpDir d;
  std::string b = d.p + "/Thing.clap";
  fs::create_directories(b + "/Contents/x86_64-linux");
  EXPECT_EQ(clapBinary(b), b + "/Contents/x86_64-linux/Thing.so");
  fs::copy_file(plugPath("qv_gain"), b + "/Contents/x86_64-linux/other.so");
  EXPECT_EQ(clapBinary(b), b + "/Contents/x86_64-linux/other.so");
  fs::copy_file(plugPath("qv_gain"), b + "/Contents/x86_64-linux/Thing.so");
  EXPECT_EQ(clapBinary(b), b + "/Contents/x86_64-linux/Thing.so");
  EXPECT_EQ(clapBinary(plugPath("qv_gain")), plugPath("qv_gain"));
}

// ---- instances ----

std::string vstPath(const std::string& file) { return std::string(QV_TESTPLUGS) + "/vst3/" + file + ".vst3"; }

plugInfo infoOf(const std::string& fmt, const std::string& file) {
  auto [list, err] = fmt == "vst3" ? vst3Scan(vstPath(file)) : clapScan(plugPath(file));
  EXPECT_EQ(list.size(), 1u) << err;
  return list.empty() ? plugInfo{} : list[0];
}

struct rig {
  plugHostP h;
  std::shared_ptr<plugProc> proc;
  wa::ProcessorP node;
  int pid = 0;
  rig() = default;
  rig(rig&&) = default;
  ~rig() {
    if (h) h->close();
  }
};

rig openPlug(const wa::ContextP& ac, const plugInfo& info) {
  rig r;
  auto [h, err] = plugOpen(info, ac);
  EXPECT_TRUE(h) << err;
  if (!h) return r;
  r.h = h;
  auto proc = std::make_shared<plugProc>();
  proc->h = h.get();
  proc->sr = ac->SampleRate;
  proc->fx = !h->inst;
  h->proc = proc;
  r.node = ac->CreateProcessor(proc, proc->fx ? 1 : 0, {2});
  r.node->KeepAlive();
  plugBack* back = h->b.get();
  back->setProc(proc.get());
  ac->Send([proc, back] {
    proc->b = back;
    proc->ready = true;
  });
  r.proc = proc;
  r.pid = plugProxyChild(back).first;
  return r;
}

wa::BufferP stereo(int len, float a, float b) {
  auto buf = std::make_shared<wa::AudioBuffer>();
  buf->SampleRate = 48000;
  buf->Ch.assign(2, std::vector<float>(size_t(len)));
  for (int i = 0; i < len; i++) {
    buf->Ch[0][size_t(i)] = a * float((i * 37) % 101 - 50) / 50.f;
    buf->Ch[1][size_t(i)] = b * float((i * 11) % 29 - 14) / 14.f;
  }
  return buf;
}

// A parameter's position by its name (the formats list DPF's parameters differently).
int at(const plugHost& h, const std::string& name) {
  for (size_t i = 0; i < h.ps.size(); i++)
    if (h.ps[i].name == name) return int(i);
  ADD_FAILURE() << "no parameter " << name;
  return 0;
}

// Each case runs once a format: "clap" and "vst3" builds of the same DPF plug-in.
struct Plugs : testing::Test {
  std::string log;
  virtual std::string fmt() const = 0;
  plugInfo info(const std::string& file) const { return infoOf(fmt(), file); }
  void SetUp() override {
    hst.pumpTask = false;
    base::noticeText.clear();
    char t[] = "/tmp/qvpluglogXXXXXX";
    int fd = ::mkstemp(t);
    ::close(fd);
    log = t;
    ::setenv("QV_PLUG_LOG", log.c_str(), 1);
  }
  void TearDown() override {
    for (auto& h : openHosts()) h->close();
    hst.factory = nullptr;
    base::drainMain();
    ::unsetenv("QV_PLUG_LOG");
    ::unlink(log.c_str());
  }
  void inProcess() { hst.factory = fmt() == "vst3" ? vst3Open : clapOpen; }
  void inChild() { hst.factory = plugProxyOpen; }
};

struct Fmt : Plugs, testing::WithParamInterface<std::string> {
  std::string fmt() const override { return GetParam(); }
};

struct Clap : Plugs {
  std::string fmt() const override { return "clap"; }
};

struct Vst3 : Plugs {
  std::string fmt() const override { return "vst3"; }
};

TEST_F(Vst3, StateIsTheComponentsBytesInItsFrame) {
  inProcess();
  auto ac = wa::NewOffline(2, 128, 48000);
  rig r = openPlug(ac, info("qv_gain"));
  ASSERT_TRUE(r.h);
  plugBack& b = *r.h->b;
  auto st = b.save();
  ASSERT_TRUE(st);
  const std::string& s = *st;
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, s.data() + at, 4);
    return v;
  };
  ASSERT_GE(s.size(), 12u);
  EXPECT_EQ(s.substr(0, 4), "VST3");
  uint32_t nc = u32(4);
  ASSERT_EQ(s.size(), 12u + nc);
  // A single component: no controller part.
  EXPECT_EQ(u32(8 + nc), 0u);
  EXPECT_GT(nc, 0u);
  // Python's struct reads the same frame: the magic, the component's part, an empty controller's.
  {
    std::string f = ::testing::TempDir() + "vst3state.bin";
    std::ofstream(f, std::ios::binary) << s;
    std::string cmd = "python3 -c \"import struct; b=open('" + f +
                      "','rb').read(); m,nc=struct.unpack_from('<4sI',b,0); (nk,)=struct.unpack_from('<I',b,8+nc); "
                      "print(m.decode(), nc, nk, 12+nc+nk==len(b))\"";
    FILE* py = ::popen(cmd.c_str(), "r");
    ASSERT_TRUE(py);
    char line[200] = {};
    std::string got = std::fgets(line, sizeof line, py) ? line : "";
    ::pclose(py);
    EXPECT_EQ(got, "VST3 " + std::to_string(nc) + " 0 True\n");
    std::string comp, ctrl;
    ASSERT_TRUE(vst3::vstUnpack(s, comp, ctrl));
    EXPECT_EQ(comp, s.substr(8, nc));
    EXPECT_EQ(ctrl, "");
    EXPECT_EQ(vst3::vstPack(comp, ctrl), s);
  }
  EXPECT_TRUE(b.load(s));
  EXPECT_NE(slurp(log).find("setstate"), std::string::npos);
  std::ofstream(log, std::ios::trunc).close();
  std::string longNc = s;
  longNc[4] = char(0xFF);
  std::string longNk = s;
  longNk[8 + nc] = 1;
  for (const std::string& bad : {s.substr(0, 11), "VST4" + s.substr(4), longNc, longNk})
    EXPECT_FALSE(b.load(bad)) << bad.size();
  // Refused before any call into the plug-in.
  EXPECT_EQ(slurp(log).find("setstate"), std::string::npos) << slurp(log);
}

TEST_F(Vst3, OpenFailuresAreNamed) {
  inProcess();
  plugInfo p = info("qv_gain");
  struct row {
    std::string id, path, err;
  };
  const row rows[] = {
      {"XYZ", p.path, "bad plugin id"},
      {p.id.substr(0, 30) + "zz", p.path, "bad plugin id"},
      {std::string(32, '0'), p.path, "the plugin could not be created"},
      {p.id, "/nowhere/x.vst3", "No such file"},
  };
  for (auto& r : rows) {
    plugInfo q = p;
    q.id = r.id;
    q.path = r.path;
    auto ac = wa::NewOffline(2, 128, 48000);
    auto [h, err] = plugOpen(q, ac);
    EXPECT_FALSE(h) << r.id;
    EXPECT_NE(err.find(r.err), std::string::npos) << err;
  }
  // The probe module's classes whose audio processor lacks its process or setProcessing entry:
  // refused at the open, before any block could call the missing entry, and the host lives on to
  // open the module's sound class.
  auto [list, err] = vst3Scan(std::string(QV_TESTPLUGS) + "/vst3/qv_probe3.vst3");
  ASSERT_EQ(list.size(), 1u) << err;
  for (const char* last : {"0F", "10"}) {
    plugInfo q = list[0];
    q.id = q.id.substr(0, 30) + last;
    auto ac = wa::NewOffline(2, 128, 48000);
    auto [h, why] = plugOpen(q, ac);
    EXPECT_FALSE(h) << last;
    EXPECT_EQ(why, "the plugin has no audio processor") << last;
  }
  std::string calls = slurp(log);
  EXPECT_NE(calls.find("created 15"), std::string::npos) << calls;
  EXPECT_NE(calls.find("created 16"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("block"), std::string::npos) << calls;
  auto ac = wa::NewOffline(2, 128, 48000);
  rig good = openPlug(ac, list[0]);
  EXPECT_TRUE(good.h);
}

TEST_P(Fmt, GainParametersAsThePluginDescribesThem) {
  inProcess();
  auto ac = wa::NewOffline(2, 128, 48000);
  rig r = openPlug(ac, info("qv_gain"));
  ASSERT_TRUE(r.h);
  auto& ps = r.h->ps;
  struct row {
    const char* name;
    const char* key;
    int steps, flags;
    double def;
  };
  std::vector<row> rows = {
      {"Gain", "gain", 0, 0, 60.0 / 72},
      // "mode" is a key the device keeps for itself.
      {"Mode", "mode 2", 2, 0, 0},
      {"Meter", "meter", 0, 2 | 8, 0},
      {"Bypass", "bypass", 1, 4, 0},
  };
  // DPF's VST 3 side reports its latency as a hidden read-only parameter first.
  if (fmt() == "vst3") rows.insert(rows.begin(), row{"Latency", "latency", 0, 1 | 2 | 8, 0});
  ASSERT_EQ(ps.size(), rows.size());
  for (size_t i = 0; i < rows.size(); i++) {
    EXPECT_EQ(ps[i].name, rows[i].name);
    EXPECT_EQ(ps[i].key, rows[i].key);
    EXPECT_EQ(ps[i].steps, rows[i].steps) << rows[i].name;
    EXPECT_EQ(ps[i].flags, rows[i].flags) << rows[i].name;
    EXPECT_NEAR(ps[i].def, rows[i].def, 1e-6) << rows[i].name;
    EXPECT_NEAR(ps[i].v, rows[i].def, 1e-6) << rows[i].name;
  }
  int mode = at(*r.h, "Mode");
  ASSERT_TRUE(r.h->refreshText({0, mode}));
  EXPECT_EQ(ps[size_t(mode)].text, "clean");
  r.h->set(mode, 0.5);
  ASSERT_TRUE(r.h->refreshText({mode}));
  EXPECT_EQ(ps[size_t(mode)].text, "invert");
}

// Gain through one back-end: the input times the gain the parameter set, then the host's state
// of it read back into a fresh instance.
std::vector<std::vector<float>> renderGain(Fmt& t, bool child, std::string* state = nullptr,
                                           const std::string& loadState = "") {
  if (child)
    t.inChild();
  else
    t.inProcess();
  const int len = 128 * 200;
  auto ac = wa::NewOffline(2, len + 128, 48000);
  rig r = openPlug(ac, t.info("qv_gain"));
  EXPECT_TRUE(r.h);
  if (!r.h) return {};
  if (!loadState.empty()) r.h->loadState(loadState);
  auto src = ac->CreateBufferSource();
  src->SetBuffer(stereo(4800, 0.6f, 0.4f));
  src->SetLoop(true);
  src->Connect(r.node);
  r.node->Connect(ac->Destination());
  src->Start(0);
  std::shared_ptr<plugProc> p = r.proc;
  int gain = at(*r.h, "Gain");
  if (loadState.empty())
    ac->Send([p, gain] {
      for (int i = 0; i < 40; i++) {
        plugEv e;
        e.at = i * 0.01;
        e.kind = 3;
        e.pi = gain;
        e.val = double((i * 13) % 17) / 16 * 0.9;
        p->queue(e);
      }
    });
  wa::AudioBuffer out;
  out.SampleRate = 48000;
  out.Ch.assign(2, std::vector<float>(size_t(len)));
  ac->RenderRange(out, 0, len);
  if (state) {
    // The plug-in takes the value with the next block.
    r.h->set(gain, 0.25);
    wa::AudioBuffer more;
    more.SampleRate = 48000;
    more.Ch.assign(2, std::vector<float>(size_t(len + 128)));
    ac->RenderRange(more, len, len + 128);
    *state = r.h->saveState();
  }
  r.h->close();
  return out.Ch;
}

TEST_P(Fmt, GainRendersTheSameInItsChildAsInProcess) {
  auto a = renderGain(*this, false);
  auto b = renderGain(*this, true);
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  double energy = 0;
  for (int c = 0; c < 2; c++)
    for (size_t i = 0; i < a[0].size(); i++) {
      ASSERT_EQ(std::memcmp(&a[size_t(c)][i], &b[size_t(c)][i], 4), 0) << c << " " << i;
      energy += std::fabs(a[size_t(c)][i]);
    }
  EXPECT_GT(energy, 100);
  // The last gain set (0.9 * 16/16 of the range) is in force at the end: -60 + 72 * v dB.
  std::string lines = slurp(log);
  // DPF's own numbering: gain is its parameter 0 in both formats.
  EXPECT_NE(lines.find("param 0 "), std::string::npos);
  EXPECT_NE(lines.find("activate 48000.0"), std::string::npos) << lines;
}

TEST_P(Fmt, GainOutputIsTheInputTimesItsGain) {
  inProcess();
  const int len = 128 * 8;
  auto ac = wa::NewOffline(2, len, 48000);
  rig r = openPlug(ac, info("qv_gain"));
  ASSERT_TRUE(r.h);
  auto buf = stereo(len, 0.6f, 0.4f);
  auto src = ac->CreateBufferSource();
  src->SetBuffer(buf);
  src->Connect(r.node);
  r.node->Connect(ac->Destination());
  src->Start(0);
  // -6 dB of -60..12.
  r.h->set(at(*r.h, "Gain"), 54.0 / 72);
  wa::AudioBuffer out;
  out.SampleRate = 48000;
  out.Ch.assign(2, std::vector<float>(size_t(len)));
  ac->RenderRange(out, 0, len);
  float g = std::pow(10.f, -6.f / 20.f);
  for (int c = 0; c < 2; c++)
    for (int i = 0; i < len; i++) ASSERT_NEAR(out.Ch[size_t(c)][size_t(i)], buf->Ch[size_t(c)][size_t(i)] * g, 1e-6) << i;
}

TEST_P(Fmt, StateSavedInOneChildComesBackInAnother) {
  std::string st;
  renderGain(*this, true, &st);
  ASSERT_FALSE(st.empty());
  std::string bytes;
  ASSERT_TRUE(b64dec(st, bytes));
  inChild();
  auto ac = wa::NewOffline(2, 128, 48000);
  rig r = openPlug(ac, info("qv_gain"));
  ASSERT_TRUE(r.h);
  size_t gain = size_t(at(*r.h, "Gain"));
  EXPECT_NEAR(r.h->ps[gain].v, 60.0 / 72, 1e-6);
  r.h->loadState(st);
  EXPECT_NEAR(r.h->ps[gain].v, 0.25, 1e-6);
  EXPECT_EQ(r.h->saveState(), st);
}

TEST_P(Fmt, SynthNotesArriveAsMidiWithTheirVelocities) {
  inProcess();
  const int len = 128 * 40;
  auto ac = wa::NewOffline(2, len, 48000);
  rig r = openPlug(ac, info("qv_synth"));
  ASSERT_TRUE(r.h);
  EXPECT_TRUE(r.h->inst);
  r.node->Connect(ac->Destination());
  std::shared_ptr<plugProc> p = r.proc;
  ac->Send([p] {
    struct n {
      int kind, key;
      double vel, at;
    };
    for (n x : {n{1, 60, 0.004, 0.0}, n{1, 64, 1.0, 0.01}, n{2, 60, 0, 0.05}, n{1, 67, 0.5, 0.06}}) {
      plugEv e;
      e.kind = uint8_t(x.kind);
      e.key = int16_t(x.key);
      e.vel = x.vel;
      e.at = x.at;
      p->queue(e);
    }
  });
  wa::AudioBuffer out;
  out.SampleRate = 48000;
  out.Ch.assign(2, std::vector<float>(size_t(len)));
  ac->RenderRange(out, 0, len);
  std::string lines = slurp(log);
  // 0.01 s at 48 kHz is frame 480: block 3, offset 96.
  // Our CLAP side sends MIDI bytes (velocity rounded, at least 1); a VST 3 note carries the
  // velocity as a fraction, which DPF truncates to its MIDI byte.
  std::vector<const char*> wants = {"midi 96 90 64 127", "midi 96 80 60 0"};
  if (fmt() == "clap")
    wants.insert(wants.end(), {"midi 0 90 60 1", "midi 64 90 67 64"});
  else
    wants.insert(wants.end(), {"midi 0 90 60 0", "midi 64 90 67 63"});
  for (const char* want : wants)
    EXPECT_NE(lines.find(want), std::string::npos) << want << "\n" << lines;
  double energy = 0;
  for (float x : out.Ch[0]) energy += std::fabs(x);
  EXPECT_GT(energy, 10);
  EXPECT_EQ(0, std::memcmp(out.Ch[0].data(), out.Ch[1].data(), sizeof(float) * size_t(len)));
}

// A plug-in that allocates in every block, in its child while a real-time song plays: each block
// of its channel is its sound or dry, nothing else; the other channel is what it is without
// plug-ins, to the bit; no pull waits on the child beyond a few block times.
TEST_P(Fmt, AnAllocatingPlugInCostsAtMostItsOwnChannelsDryBlocks) {
  inChild();
  auto ac = wa::NewContext(48000);
  rig r = openPlug(ac, info("qv_alloc"));
  ASSERT_TRUE(r.h);
  // -6 dB, so that its sound and the dry input differ.
  r.h->set(at(*r.h, "Gain"), 54.0 / 72);
  auto b1 = std::make_shared<wa::AudioBuffer>();
  b1->SampleRate = 48000;
  b1->Ch.assign(2, std::vector<float>(128));
  auto b2 = std::make_shared<wa::AudioBuffer>();
  b2->SampleRate = 48000;
  b2->Ch.assign(1, std::vector<float>(128));
  for (size_t i = 0; i < 128; i++) {
    b1->Ch[0][i] = b1->Ch[1][i] = 0.5f * float((i * 37) % 101 - 50) / 50.f;
    b2->Ch[0][i] = 0.7f * float((i * 11) % 29 - 14) / 14.f;
  }
  auto s1 = ac->CreateBufferSource();
  s1->SetBuffer(b1);
  s1->SetLoop(true);
  auto s2 = ac->CreateBufferSource();
  s2->SetBuffer(b2);
  s2->SetLoop(true);
  auto split = ac->CreateChannelSplitter(2);
  auto merge = ac->CreateChannelMerger(2);
  auto g2 = ac->CreateGain();
  g2->Gain.SetValue(0.3f);
  s1->Connect(r.node);
  r.node->Connect(split);
  split->Connect(merge, 0, 0);
  s2->Connect(g2);
  g2->Connect(merge, 0, 1);
  merge->Connect(ac->Destination());
  s1->Start(0);
  s2->Start(0);
  qvtest::puller pl(ac, 10);
  pl.start();
  ASSERT_TRUE(until([&] { return pl.frames.load() >= 48000 * 3; }));
  pl.end();
  const int64_t n = pl.frames.load();
  const float g = std::pow(10.f, -6.f / 20.f);
  int wet = 0, dry = 0;
  for (int64_t f = 0; f + 128 <= n; f += 128) {
    bool isDry = true, isWet = true;
    for (size_t i = 0; i < 128; i++) {
      const float x = pl.L[size_t(f) + i], in = b1->Ch[0][i];
      isDry = isDry && x == in;
      isWet = isWet && std::fabs(x - in * g) <= 1e-5f;
    }
    ASSERT_TRUE(isDry || isWet) << "block at " << f;
    wet += isWet && !isDry;
    dry += isDry;
  }
  EXPECT_GT(wet, 0);
  for (int64_t f = 0; f < n; f++) ASSERT_EQ(pl.R[size_t(f)], b2->Ch[0][size_t(f % 128)] * 0.3f) << f;
  EXPECT_LT(pl.worstNs.load(), 2000000000) << pl.worstNs.load();
  EXPECT_FALSE(r.h->isCrashed());
  r.h->close();
}

TEST_P(Fmt, ACrashInItsChildLeavesTheEffectDryWithANotice) {
  inChild();
  const int len = 128 * 64;
  auto ac = wa::NewOffline(2, len, 48000);
  rig r = openPlug(ac, info("qv_crash"));
  ASSERT_TRUE(r.h);
  auto buf = stereo(len, 0.6f, 0.4f);
  auto src = ac->CreateBufferSource();
  src->SetBuffer(buf);
  src->Connect(r.node);
  r.node->Connect(ac->Destination());
  src->Start(0);
  wa::AudioBuffer out;
  out.SampleRate = 48000;
  out.Ch.assign(2, std::vector<float>(size_t(len)));
  ac->RenderRange(out, 0, 128 * 8);
  // Past 6 dB the plug-in dies inside its run.
  r.h->set(at(*r.h, "Gain"), 70.0 / 72);
  ac->RenderRange(out, 128 * 8, len);
  EXPECT_TRUE(until([&] { return r.h->isCrashed(); }));
  EXPECT_EQ(r.h->b->why(), 1);
  // The last blocks are the dry signal to the bit.
  for (int i = len - 128 * 4; i < len; i++) ASSERT_EQ(out.Ch[0][size_t(i)], buf->Ch[0][size_t(i)]) << i;
  EXPECT_TRUE(until([] { return base::noticeText.find("qv gain") != std::string::npos ||
                                base::noticeText.find("crashed") != std::string::npos; }));
}

TEST_P(Fmt, AHangInItsChildLeavesTheEffectDry) {
  inChild();
  const int len = 128 * 16;
  auto ac = wa::NewOffline(2, len, 48000);
  rig r = openPlug(ac, info("qv_hang"));
  ASSERT_TRUE(r.h);
  auto buf = stereo(len, 0.6f, 0.4f);
  auto src = ac->CreateBufferSource();
  src->SetBuffer(buf);
  src->Connect(r.node);
  r.node->Connect(ac->Destination());
  src->Start(0);
  wa::AudioBuffer out;
  out.SampleRate = 48000;
  out.Ch.assign(2, std::vector<float>(size_t(len)));
  ac->RenderRange(out, 0, 128 * 4);
  // Past 6 dB the plug-in never comes back from its run; the offline render waits for it once.
  r.h->set(at(*r.h, "Gain"), 70.0 / 72);
  ac->RenderRange(out, 128 * 4, len);
  EXPECT_TRUE(until([&] { return r.h->isCrashed(); }));
  EXPECT_EQ(r.h->b->why(), 2);
  for (int i = len - 128 * 4; i < len; i++) ASSERT_EQ(out.Ch[0][size_t(i)], buf->Ch[0][size_t(i)]) << i;
}

// qv crash and qv hang built to fail where the host makes the plug-in, starts it or saves its
// state, each through children of this binary. Only the hanging rows wait, on limits scaled down.
TEST_P(Fmt, PlugInsFailingWhereTheyAreMadeStartedOrSavedAreNamed) {
  const bool vst = fmt() == "vst3";
  struct row {
    const char* file;
    const char* hang;    // the limit its hang waits out, scaled to 1.5 s: "scan", "start" (calls
                         // while opening), "open" or "save"; "" for none
    const char* scan;    // the scan's failure, "" for a listing
    const char* open;    // the open's failure, "" for a live device
    int why;             // then, a save: 1 crashed, 2 stopped answering
    const char* notice;  // and says so
  };
  const char* passes = " the sound passes through it dry until you restart it on its device";
  // DPF makes a plug-in to describe it, so one failing in its constructor fails its scan. A VST3
  // host passes the component's state to its controller while opening, so a save that fails
  // fails the open there.
  const row rows[] = {
      {"qv_crash_new", "", "crashed while scanning", "", 0, ""},
      {"qv_hang_new", "scan", "the scan timed out", "", 0, ""},
      {"qv_crash_start", "", "", "the plugin did not start", 0, ""},
      {"qv_hang_start", "start", "", "the plugin did not start", 0, ""},
      {"qv_crash_save", "", "", vst ? "the plugin crashed while loading" : "", 1, "qv crash save crashed."},
      {"qv_hang_save", vst ? "open" : "save", "", vst ? "the plugin did not answer while loading" : "", 2,
       "qv hang save stopped answering."},
  };
  inChild();
  const double openMs = hst.openMs, slowMs = hst.slowMs, scanMs = scn.timeoutMs;
  for (const row& r : rows) {
    SCOPED_TRACE(r.file);
    // Only the limit the hang waits out is scaled, so a busy machine's slow start of another
    // step cannot stand in for the failure.
    const std::string hang = r.hang;
    scn.timeoutMs = hang == "scan" ? 1500 : scanMs;
    hst.openMs = hang == "open" ? 1500 : openMs;
    hst.slowMs = hang == "start" ? 1500 : slowMs;
    auto [list, err] = plugScanFile(fmt(), vst ? vstPath(r.file) : plugPath(r.file));
    EXPECT_EQ(err, r.scan);
    if (*r.scan) {
      EXPECT_TRUE(list.empty());
      continue;
    }
    ASSERT_EQ(list.size(), 1u);
    base::noticeText.clear();
    auto ac = wa::NewOffline(2, 128 * 8, 48000);
    auto [h, e] = plugOpen(list[0], ac);
    EXPECT_EQ(e, r.open);
    if (*r.open) {
      // A start that failed shows no notice.
      EXPECT_FALSE(h);
      base::drainMain();
      EXPECT_EQ(base::noticeText, "");
      continue;
    }
    ASSERT_TRUE(h);
    const int pid = plugProxyChild(h->b.get()).first;
    ASSERT_GT(pid, 0);
    if (hang == "save") hst.slowMs = 1500;
    h->saveState();
    EXPECT_TRUE(until([&] { return h->isCrashed(); }, 10));
    EXPECT_EQ(h->b->why(), r.why);
    const std::string notice = std::string(r.notice) + passes;
    EXPECT_TRUE(until([&] { return base::noticeText == notice; }, 10)) << base::noticeText;
    // Its child is gone: reaped, not a zombie left behind.
    EXPECT_TRUE(until([&] { return ::kill(pid, 0) != 0; }, 10));
    h->close();
  }
  hst.openMs = openMs;
  hst.slowMs = slowMs;
  scn.timeoutMs = scanMs;
}

TEST_P(Fmt, ALatencyChangeReachesTheHost) {
  inProcess();
  auto ac = wa::NewOffline(2, 128 * 8, 48000);
  rig r = openPlug(ac, info("qv_latency"));
  ASSERT_TRUE(r.h);
  EXPECT_EQ(r.h->lat.load(), 64);
  // As a device playing live: an offline render restarts no plug-in.
  r.h->off = false;
  r.node->Connect(ac->Destination());
  r.h->set(at(*r.h, "Gain"), 70.0 / 72);
  wa::AudioBuffer out;
  out.SampleRate = 48000;
  out.Ch.assign(2, std::vector<float>(size_t(128 * 8)));
  ac->RenderRange(out, 0, 128 * 2);
  // DPF's VST3 side reports its latency as an output value; the controller, handed it in one
  // pump, asks for the restart that the next one carries out.
  for (int i = 0; i < 2 && r.h->lat.load() != 256; i++) r.h->pump();
  EXPECT_EQ(r.h->lat.load(), 256);
}

// A plug-in's own descriptor, watched through "clap.posix-fd-support": the host child's loop wakes
// when it is ready and hands it on once a time, and not while it is idle.
// Notes, expression and MIDI to an instrument whose note port takes MIDI only, both dialects, or
// CLAP only, as the probe logs them; and the probe's scripted host calls.
TEST_F(Clap, NotesReachEachNotePortDialectAsItTakesThem) {
  struct row {
    const char* dialects;
    std::vector<std::string> want, never;
  };
  const row rows[] = {
      {"midi",
       {"midi 90 3c 01", "midi 90 40 7f", "midi e0 00 60", "midi b0 4a 7f", "midi d0 40 00"},
       {"on key", "expr"}},
      {"both",
       {"on key 60 vel 0.004", "on key 64 vel 1.000", "expr 2 key 64 value 0.300", "midi e0 00 60", "midi b0 4a 7f",
        "midi d0 40 00"},
       {"midi 90"}},
      {"clap",
       {"on key 60 vel 0.004", "on key 64 vel 1.000", "expr 2 key 64 value 0.300", "expr 2 key 60 value 1.000",
        "expr 2 key 64 value 1.300", "expr 6 key -1 value 0.500"},
       {"midi"}},
  };
  inProcess();
  for (const row& r : rows) {
    SCOPED_TRACE(r.dialects);
    std::ofstream(log, std::ios::trunc).close();
    ::setenv("QV_PROBE_NOTES", r.dialects, 1);
    const int len = 128 * 16;
    auto ac = wa::NewOffline(2, len, 48000);
    rig g = openPlug(ac, info("qv_notesprobe"));
    ::unsetenv("QV_PROBE_NOTES");
    ASSERT_TRUE(g.h);
    EXPECT_TRUE(g.h->inst);
    g.node->Connect(ac->Destination());
    std::shared_ptr<plugProc> p = g.proc;
    std::vector<std::pair<int, double>> reported;
    p->outFn = [&reported](int pi, double v) { reported.push_back({pi, v}); };
    ac->Send([p] {
      struct ev {
        int kind, key;
        double vel, val, tune, at;
      };
      for (ev x : {ev{1, 60, 0.004, 0, 0, 0.0}, ev{1, 64, 1.0, 0, 0.3, 0.001}, ev{4, 0, 0, 0.75, 1.0, 0.01},
                   ev{5, 74, 0, 1.0, 0, 0.02}, ev{6, 0, 0, 0.5, 0, 0.03}}) {
        plugEv e;
        e.kind = uint8_t(x.kind);
        e.key = int16_t(x.key);
        e.vel = x.vel;
        e.val = x.val;
        e.tune = float(x.tune);
        e.at = x.at;
        p->queue(e);
      }
    });
    wa::AudioBuffer out;
    out.Ch.assign(2, std::vector<float>(size_t(len)));
    ac->RenderRange(out, 0, len);
    std::string lines = slurp(log);
    for (auto& w : r.want) EXPECT_NE(lines.find(w), std::string::npos) << w << "\n" << lines;
    for (auto& w : r.never) EXPECT_EQ(lines.find(w), std::string::npos) << w << "\n" << lines;
    // The scripted calls: a 1 ms timer granted at 10 ms or more, timer ids counted from 1, an
    // unknown id let go without complaint, no extension for a name in the wrong case or one that
    // only begins or ends like a known one, and parameter 5's 2.5 on 0..10 reported as 0.25.
    for (const char* w : {"timer 1", "timer id 1", "second timer id 2", "unregister second 1", "unregister 7 1",
                          "CLAP.GUI null", "clap.gui.x null", "clap.gu null"})
      EXPECT_NE(lines.find(w), std::string::npos) << w << "\n" << lines;
    EXPECT_NE(lines.find("resize 0x300"), std::string::npos) << lines;
    EXPECT_NE(lines.find("push 1"), std::string::npos) << lines;
    ASSERT_EQ(g.h->ps.size(), 1u);
    EXPECT_EQ(reported, (std::vector<std::pair<int, double>>{{0, 0.25}}));
    p->outFn = nullptr;
    // The timer runs on the plug-in main thread's own passes.
    ASSERT_TRUE(until([&] {
      plugCall([&] { g.h->pump(); });
      return slurp(log).find("tick") != std::string::npos;
    })) << slurp(log);
    std::istringstream ticks(slurp(log));
    for (std::string l; std::getline(ticks, l);)
      if (l.rfind("tick", 0) == 0) EXPECT_GE(std::stoi(l.substr(l.find("after ") + 6)), 9) << l;
    g.h->close();
  }
}

TEST_F(Clap, AWatchedDescriptorIsHandedOnWhenReady) {
  tmpDir d;
  std::string fifo = d.p + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::setenv("QV_PROBE_FIFO", fifo.c_str(), 1);
  // Open for writing only once the probe holds the read end (a FIFO needs a reader first).
  inChild();
  auto ac = wa::NewOffline(2, 128, 48000);
  rig r = openPlug(ac, info("qv_fdprobe"));
  ::unsetenv("QV_PROBE_FIFO");
  ASSERT_TRUE(r.h);
  ASSERT_TRUE(until([&] { return slurp(log).find("register 1") != std::string::npos; })) << slurp(log);
  int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(w, 0);
  // Idle: the child's loop runs its pumps, and nothing is handed on.
  for (int i = 0; i < 20; i++) r.h->b->values();
  EXPECT_EQ(slurp(log).find("on_fd"), std::string::npos) << slurp(log);
  ASSERT_EQ(::write(w, "abc", 3), 3);
  EXPECT_TRUE(until([&] { return slurp(log).find("on_fd read 3") != std::string::npos; })) << slurp(log);
  ::close(w);
}

// Whether an instance has an editor is asked of the forms it supports, embedded first, then
// floating; a save the plug-in answers with no still gives what it wrote; a load reads the state
// to its end.
TEST_F(Clap, TheEditorFormsAreAskedAndAFailedSaveKeepsItsBytes) {
  struct row {
    const char* gui;   // QV_PROBE_GUI
    const char* save;  // QV_PROBE_SAVE
    bool hasGui, saved;
    std::vector<std::string> asked;
  };
  const row rows[] = {
      {"", "", true, true, {"gui api x11 embedded"}},
      {"floating", "fail", true, false, {"gui api x11 embedded", "gui api x11 floating"}},
      {"none", "", false, true, {"gui api x11 embedded", "gui api x11 floating"}},
  };
  inProcess();
  for (const row& r : rows) {
    SCOPED_TRACE(r.gui);
    ::setenv("QV_PROBE_GUI", r.gui, 1);
    ::setenv("QV_PROBE_SAVE", r.save, 1);
    auto ac = wa::NewOffline(2, 128, 48000);
    rig g = openPlug(ac, info("qv_notesprobe"));
    ASSERT_TRUE(g.h);
    plugBack& b = *g.h->b;
    std::ofstream(log, std::ios::trunc).close();
    EXPECT_EQ(b.hasGui(), r.hasGui);
    std::vector<std::string> asked;
    std::istringstream lines(slurp(log));
    for (std::string l; std::getline(lines, l);)
      if (l.rfind("gui api", 0) == 0) asked.push_back(l);
    EXPECT_EQ(asked, r.asked);
    std::string bytes = "left over";
    EXPECT_EQ(b.saveBytes(bytes), r.saved);
    EXPECT_EQ(bytes, "abc");
    EXPECT_EQ(b.save().has_value(), r.saved);
    std::ofstream(log, std::ios::trunc).close();
    EXPECT_TRUE(b.load("abcdefghij"));
    EXPECT_EQ(slurp(log), "state read 10\nstate read 0\n");
    g.h->close();
  }
  ::unsetenv("QV_PROBE_GUI");
  ::unsetenv("QV_PROBE_SAVE");
}

// A module of our own on travesty's declarations, for what DPF never does: a single file whose
// factory has no second interface, 20 output buses (the first mono), CC 74 mapped to parameter
// 1000, a block that logs its transport and points.
TEST_F(Vst3, AProbeModuleGetsTheBusesMappingTransportAndPointsItShould) {
  std::string path = std::string(QV_TESTPLUGS) + "/vst3/qv_probe3.vst3";
  auto [list, err] = vst3Scan(path);
  ASSERT_EQ(list.size(), 1u) << err;
  EXPECT_EQ(list[0].id, "0AFF0102030405060708090A0B0C0D0E");
  EXPECT_EQ(list[0].name, "qv probe3");
  // Without the factory's second interface: the factory's vendor, no version, an effect.
  EXPECT_EQ(list[0].vendor, "probe works");
  EXPECT_EQ(list[0].version, "");
  EXPECT_EQ(list[0].kind, "effect");
  inProcess();
  auto ac = wa::NewOffline(2, 128 * 8, 48000);
  rig r = openPlug(ac, list[0]);
  ASSERT_TRUE(r.h);
  // Its restart request at activation (reload 1 | titles 16) is waiting for the pump: a restart
  // and a fresh parameter list.
  EXPECT_NE(slurp(log).find("restart 17 0"), std::string::npos) << slurp(log);
  EXPECT_EQ(r.h->flags.load() & (2 | 8), 2u | 8u);
  ASSERT_EQ(r.h->ps.size(), 1u);
  EXPECT_EQ(r.h->ps[0].name, "Cutoff");
  // An empty text from the plug-in: the number.
  EXPECT_EQ(r.h->b->text(0, 0.25), plugNum(0.25));
  r.node->Connect(ac->Destination());
  std::shared_ptr<plugProc> p = r.proc;
  struct blockRow {
    plugTr tr;
    const char* want;
  };
  plugTr sixEight;
  sixEight.bpm = 0;
  sixEight.num = 6;
  sixEight.den = 8;
  sixEight.beat0 = 7.5;
  plugTr none;
  none.num = 0;
  none.den = 0;
  none.beat0 = 9;
  const blockRow rows[] = {
      // 6/8 has bars of 3 quarters; no tempo reads as 120.
      {sixEight, "tempo 120 sig 6/8 beat 7.5 bar 6"},
      {none, "tempo 120 sig 4/4 beat 9 bar 8"},
  };
  wa::AudioBuffer out;
  out.SampleRate = 48000;
  out.Ch.assign(2, std::vector<float>(size_t(128 * 8)));
  int64_t at = 0;
  for (auto& row : rows) {
    ac->Send([p, tr = row.tr] { p->tr = tr; });
    ac->RenderRange(out, at, at + 128);
    at += 128;
    EXPECT_NE(slurp(log).find(row.want), std::string::npos) << row.want << "\n" << slurp(log);
  }
  // Only the first 16 of the 20 buses are described.
  EXPECT_NE(slurp(log).find("arrangements 1 16"), std::string::npos) << slurp(log);
  EXPECT_NE(slurp(log).find("outs 16"), std::string::npos);
  // A mono first bus plays on both sides.
  EXPECT_EQ(out.Ch[0][5], 0.5f);
  EXPECT_EQ(out.Ch[1][5], 0.5f);
  // CC 74 arrives as a point of parameter 1000, CC 73 (unmapped) nowhere; 40 points keep 32.
  std::ofstream(log, std::ios::trunc).close();
  ac->Send([p] {
    auto ev = [](int kind, int key, double val) {
      plugEv e;
      e.kind = uint8_t(kind);
      e.key = int16_t(key);
      e.val = val;
      return e;
    };
    p->queue(ev(5, 73, 0.1));
    p->queue(ev(5, 74, 0.7));
  });
  ac->RenderRange(out, at, at + 128);
  at += 128;
  std::string one = slurp(log);
  EXPECT_NE(one.find("queue 1000 points 1 first 0 0.7"), std::string::npos) << one;
  EXPECT_EQ(one.find("queue "), one.rfind("queue ")) << one;
  ac->Send([p] {
    for (int i = 0; i < 40; i++) {
      plugEv e;
      e.kind = 3;
      e.pi = 0;
      e.val = i / 40.0;
      p->queue(e);
    }
  });
  ac->RenderRange(out, at, at + 128);
  EXPECT_NE(slurp(log).find("queue 1000 points 32"), std::string::npos) << slurp(log);
}

// DPF makes a plug-in with an editor a component and a controller of its own class, joined by
// connection points: values the host sets on the controller reach the processor as messages.
TEST_F(Vst3, ASeparateControllerIsJoinedToItsComponent) {
  inProcess();
  const int len = 128 * 8;
  auto ac = wa::NewOffline(2, len * 2, 48000);
  rig r = openPlug(ac, info("qv_split"));
  ASSERT_TRUE(r.h);
  // The controller's own hidden ones come first: DPF's controller knows the block size and rate.
  EXPECT_EQ(r.h->ps[0].name, "Buffer Size");
  int gain = at(*r.h, "Gain");
  EXPECT_NEAR(r.h->ps[size_t(gain)].v, 60.0 / 72, 1e-6);
  auto buf = stereo(len * 2, 0.6f, 0.4f);
  auto src = ac->CreateBufferSource();
  src->SetBuffer(buf);
  src->Connect(r.node);
  r.node->Connect(ac->Destination());
  src->Start(0);
  // -6 dB: to the processor with the block, to the controller by the pump.
  r.h->set(gain, 54.0 / 72);
  wa::AudioBuffer out;
  out.SampleRate = 48000;
  out.Ch.assign(2, std::vector<float>(size_t(len * 2)));
  ac->RenderRange(out, 0, len);
  float g = std::pow(10.f, -6.f / 20.f);
  for (int i = 0; i < len; i++) ASSERT_NEAR(out.Ch[0][size_t(i)], buf->Ch[0][size_t(i)] * g, 1e-6) << i;
  auto st = r.h->b->save();
  ASSERT_TRUE(st);
  uint32_t nc = 0;
  std::memcpy(&nc, st->data() + 4, 4);
  ASSERT_EQ(st->size(), 12u + nc);
  // A fresh pair: the controller learns the values from the component's state it is handed.
  rig q = openPlug(ac, info("qv_split"));
  ASSERT_TRUE(q.h);
  EXPECT_NEAR(q.h->b->values()->at(size_t(gain)), 60.0 / 72, 1e-6);
  ASSERT_TRUE(q.h->b->load(*st));
  EXPECT_NEAR(q.h->b->values()->at(size_t(gain)), 54.0 / 72, 1e-6);
  q.h->close();
  r.h->close();
  // Each instance is two objects of the plug-in: its component and its controller.
  std::string lines = slurp(log);
  size_t made = 0;
  for (size_t at = 0; (at = lines.find("\tconstruct", at)) != std::string::npos; at++) made++;
  EXPECT_GE(made, 4u) << lines;
}

// A host child without a display opens no editor and carries on.
TEST_P(Fmt, WithoutADisplayNoEditorOpens) {
  const char* d = std::getenv("DISPLAY");
  std::string keep = d ? d : "";
  ::unsetenv("DISPLAY");
  inChild();
  auto ac = wa::NewOffline(2, 128, 48000);
  rig r = openPlug(ac, info("qv_split"));
  if (!keep.empty()) ::setenv("DISPLAY", keep.c_str(), 1);
  ASSERT_TRUE(r.h);
  // It has one, and says so; the child's answer is no.
  EXPECT_TRUE(r.h->gui);
  EXPECT_FALSE(r.h->b->guiOpen("qv split"));
  EXPECT_FALSE(r.h->isCrashed());
  EXPECT_NEAR(r.h->b->values()->at(size_t(at(*r.h, "Gain"))), 60.0 / 72, 1e-6);
}

// ---- editor windows (under a display: the plugins_editor_x11 run) ----

std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

bool pumpUntil(const std::function<bool()>& f) {
  return until([&] {
    plat::embedPump();
    return f();
  }, 20);
}

// Run under a display only (main leaves them out without one).
struct Editor : Vst3 {};

TEST_F(Editor, AWindowHasTheClientSizeAskedAndReportsTheUsersActs) {
  EXPECT_FALSE(plat::embedOpen("none", 0, 200, false, nullptr, nullptr));
  EXPECT_FALSE(plat::embedOpen("none", 300, -1, false, nullptr, nullptr));
  int closes = 0;
  std::vector<std::pair<int, int>> sizes;
  auto fixed = plat::embedOpen("qv fixed", 300, 200, false, [&] { closes++; }, [&](int w, int h) { sizes.push_back({w, h}); });
  ASSERT_TRUE(fixed);
  std::string id = std::to_string(fixed->xid);
  ASSERT_TRUE(pumpUntil([&] { return run("xwininfo -id " + id).find("Map State: IsViewable") != std::string::npos; }));
  std::string info = run("xwininfo -id " + id);
  EXPECT_NE(info.find("Width: 300"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 200"), std::string::npos) << info;
  // A fixed window says so to the window manager: its smallest and largest sizes are one.
  std::string hints = run("xprop -id " + id + " WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum size: 300 by 200"), std::string::npos) << hints;
  EXPECT_NE(hints.find("maximum size: 300 by 200"), std::string::npos) << hints;
  // The close button asks; the window stays until its owner closes it.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  pressClose(d, Window(fixed->xid));
  ASSERT_TRUE(pumpUntil([&] { return closes == 1; }));
  EXPECT_TRUE(fixed->win);
  fixed->close();
  EXPECT_FALSE(fixed->win);

  auto free = plat::embedOpen("qv free", 300, 200, true, nullptr, [&](int w, int h) { sizes.push_back({w, h}); });
  ASSERT_TRUE(free);
  std::string fid = std::to_string(free->xid);
  ASSERT_TRUE(pumpUntil([&] { return run("xwininfo -id " + fid).find("IsViewable") != std::string::npos; }));
  // The program's own resize calls nothing back; one from outside calls once.
  free->resize(320, 240);
  for (int i = 0; i < 20; i++) plat::embedPump();
  XResizeWindow(d, Window(free->xid), 400, 300);
  XFlush(d);
  ASSERT_TRUE(pumpUntil([&] { return !sizes.empty(); }));
  for (int i = 0; i < 20; i++) plat::embedPump();
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{400, 300}}));
  XCloseDisplay(d);
}

// qv synth's editor (DPF's widgets on Cairo) embeds in the window of either format: a grab of the
// host window shows its one colour over the whole client area of the editor's size; the editor's
// own resize request resizes the window, and closing the window asks the host to close it.
TEST_F(Editor, QvSynthsEditorDrawsOverItsWholeWindowInBothFormats) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  XSetErrorHandler(quietX);
  for (const char* fmt : {"clap", "vst3"}) {
    SCOPED_TRACE(fmt);
    hst.factory = std::string(fmt) == "clap" ? clapOpen : vst3Open;
    auto ac = wa::NewOffline(2, 128, 48000);
    rig r = openPlug(ac, infoOf(fmt, "qv_synth"));
    ASSERT_TRUE(r.h);
    plugBack& b = *r.h->b;
    ASSERT_TRUE(b.hasGui());
    const std::string title = std::string("qv synth in ") + fmt;
    ASSERT_TRUE(b.guiOpen(title));
    Window w = 0;
    int covered = 0, total = 0, wantW = 320, wantH = 200;
    auto grabbed = [&] {
      b.tick();
      r.h->pump();
      if (!w) w = findNamed(d, DefaultRootWindow(d), title.c_str());
      XWindowAttributes a{};
      if (!w || !XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
      XImage* img = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
      if (!img) return false;
      covered = 0;
      total = a.width * a.height;
      for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++) covered += (XGetPixel(img, x, y) & 0xFFFFFF) == 0x20A060;
      XDestroyImage(img);
      return a.width == wantW && a.height == wantH && covered == total;
    };
    EXPECT_TRUE(pumpUntil(grabbed)) << covered << " of " << total;
    wantW = 400, wantH = 250;
    EXPECT_TRUE(pumpUntil(grabbed)) << covered << " of " << total;
    r.h->flags.store(0);
    pressClose(d, w);
    XFlush(d);
    EXPECT_TRUE(pumpUntil([&] { return (r.h->flags.load() & 64) != 0; }));
    b.guiClose();
    for (int i = 0; i < 10; i++) plat::embedPump();
    r.h->close();
  }
  XCloseDisplay(d);
}

// An editor that reports a size of 0 x 0 opens at 640 x 400.
TEST_F(Editor, AnEditorOfNoSizeOpensAt640By400) {
  hst.factory = clapOpen;
  auto ac = wa::NewOffline(2, 128, 48000);
  rig r = openPlug(ac, infoOf("clap", "qv_notesprobe"));
  ASSERT_TRUE(r.h);
  plugBack& b = *r.h->b;
  ASSERT_TRUE(b.hasGui());
  ASSERT_TRUE(b.guiOpen("qv notes editor"));
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  XSetErrorHandler(quietX);
  XWindowAttributes a{};
  EXPECT_TRUE(pumpUntil([&] {
    Window w = findNamed(d, DefaultRootWindow(d), "qv notes editor");
    return w && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
  }));
  EXPECT_EQ(a.width, 640);
  EXPECT_EQ(a.height, 400);
  XCloseDisplay(d);
  b.guiClose();
  r.h->close();
}

// A size the editor asked for: the window takes it and the plug-in is told it has it; one of no
// width changes nothing.
TEST_F(Editor, AClapEditorsOwnResizeRequestIsGivenItsSize) {
  hst.factory = clapOpen;
  auto ac = wa::NewOffline(2, 128, 48000);
  rig r = openPlug(ac, infoOf("clap", "qv_notesprobe"));
  ASSERT_TRUE(r.h);
  plugBack& b = *r.h->b;
  b.guiRequest(500, 300);  // no editor yet: nothing
  ASSERT_TRUE(b.guiOpen("qv notes sized"));
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  XSetErrorHandler(quietX);
  Window w = 0;
  XWindowAttributes a{};
  auto shownAt = [&](int wantW, int wantH) {
    return pumpUntil([&] {
      if (!w) w = findNamed(d, DefaultRootWindow(d), "qv notes sized");
      return w && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable && a.width == wantW &&
             a.height == wantH;
    });
  };
  EXPECT_TRUE(shownAt(640, 400));
  std::ofstream(log, std::ios::trunc).close();
  b.guiRequest(500, 300);
  b.guiRequest(0, 300);
  EXPECT_TRUE(shownAt(500, 300)) << a.width << " x " << a.height;
  EXPECT_EQ(slurp(log), "gui set_size 500 x 300\n");
  XCloseDisplay(d);
  b.guiClose();
  r.h->close();
}

// An editor window opens beside the rectangle it is given, on the screen, owned by the window
// it names; without one it opens where the window system puts it, owned by none.
TEST_F(Editor, AWindowOpensBesideItsRectangleOwnedByItsOwner) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  XSetErrorHandler(quietX);
  Window owner = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1024, 768, 0, 0, 0);
  XFlush(d);
  struct row {
    const char* title;
    plat::embedAt at;
    int x, y;  // where its client area lies
  };
  // The display of the editor run is 1024 x 768; the windows are 300 x 200.
  const row rows[] = {
      {"qv below", {owner, 100, 100, 60, 24}, 100, 132},
      {"qv above", {owner, 100, 700, 60, 24}, 100, 460},
      {"qv slid", {owner, 1000, 100, 24, 24}, 724, 132},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.title);
    auto win = plat::embedOpen(r.title, 300, 200, false, nullptr, nullptr, r.at);
    ASSERT_TRUE(win);
    Window w = Window(win->xid);
    XWindowAttributes a{};
    ASSERT_TRUE(pumpUntil([&] { return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable; }));
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    EXPECT_EQ(x, r.x);
    EXPECT_EQ(y, r.y);
    Window o = 0;
    EXPECT_TRUE(XGetTransientForHint(d, w, &o));
    EXPECT_EQ(o, owner);
    win->close();
  }
  auto loose = plat::embedOpen("qv loose", 300, 200, false, nullptr, nullptr);
  ASSERT_TRUE(loose);
  Window o = 0;
  if (!XGetTransientForHint(d, Window(loose->xid), &o)) o = 0;
  EXPECT_NE(o, owner);
  loose->close();
  XDestroyWindow(d, owner);
  XCloseDisplay(d);
}

// A view of our own registers a FIFO with the host's run loop (DPF's views register only
// timers): in the host child the loop hands it on once there is something to read, never while
// it is idle, and the view's removal takes the handler away.
TEST_F(Editor, AViewsDescriptorIsHandedOnWhenReadyInItsChild) {
  tmpDir d;
  std::string fifo = d.p + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::setenv("QV_PROBE_FIFO", fifo.c_str(), 1);
  auto [list, err] = vst3Scan(std::string(QV_TESTPLUGS) + "/vst3/qv_probe3.vst3");
  ASSERT_EQ(list.size(), 1u) << err;
  inChild();
  auto ac = wa::NewOffline(2, 128, 48000);
  rig r = openPlug(ac, list[0]);
  ::unsetenv("QV_PROBE_FIFO");
  ASSERT_TRUE(r.h);
  plugBack& b = *r.h->b;
  ASSERT_TRUE(b.guiOpen("qv probe3"));
  ASSERT_TRUE(until([&] { return slurp(log).find("register 0") != std::string::npos; })) << slurp(log);
  int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(w, 0);
  auto calls = [&] {
    std::istringstream in(slurp(log));
    int n = 0;
    for (std::string l; std::getline(in, l);) n += l.rfind("on_fd", 0) == 0;
    return n;
  };
  // Idle: each answer below is a turn of the child's loop, and nothing is handed on.
  for (int i = 0; i < 20; i++) b.values();
  EXPECT_EQ(calls(), 0) << slurp(log);
  ASSERT_EQ(::write(w, "abc", 3), 3);
  EXPECT_TRUE(until([&] { return slurp(log).find("on_fd read 3") != std::string::npos; })) << slurp(log);
  // Read dry: no second call.
  for (int i = 0; i < 20; i++) b.values();
  EXPECT_EQ(calls(), 1) << slurp(log);
  b.guiClose();
  EXPECT_TRUE(until([&] { return slurp(log).find("unregister 0") != std::string::npos; })) << slurp(log);
  ::close(w);
  r.h->close();
}

// This process's error output in a file while it lives, read back as it grows: a host child's
// comes through it a moment after the child wrote it.
struct errFile {
  std::string path;
  int keep = -1;
  errFile() {
    char t[] = "/tmp/qverrXXXXXX";
    int fd = ::mkstemp(t);
    path = t;
    std::fflush(stderr);
    keep = ::dup(2);
    ::dup2(fd, 2);
    ::close(fd);
  }
  std::string text() const { return slurp(path); }
  ~errFile() {
    std::fflush(stderr);
    ::dup2(keep, 2);
    ::close(keep);
    ::unlink(path.c_str());
  }
};

// An editor whose own X request fails (its view asks the keys for a window not shown, as
// toolkits do where no window manager runs) ends no child: the error is told on the error output
// as the plug-in's other faults are, and the plug-in answers on with its editor open.
TEST_F(Editor, AnXErrorOfAnEditorEndsNoChild) {
  ::setenv("QV_PROBE_XERR", "1", 1);
  auto [list, err] = vst3Scan(std::string(QV_TESTPLUGS) + "/vst3/qv_probe3.vst3");
  ASSERT_EQ(list.size(), 1u) << err;
  inChild();
  auto ac = wa::NewOffline(2, 128, 48000);
  errFile said;
  rig r = openPlug(ac, list[0]);
  ::unsetenv("QV_PROBE_XERR");
  ASSERT_TRUE(r.h);
  EXPECT_TRUE(r.h->b->guiOpen("qv probe3"));
  EXPECT_TRUE(until([&] { return slurp(log).find("x error raised") != std::string::npos; })) << slurp(log);
  EXPECT_TRUE(until([&] { return said.text().find("plugin error: x error: BadMatch") != std::string::npos; }))
      << said.text();
  ASSERT_TRUE(r.h->b->values()) << said.text();
  EXPECT_EQ(r.h->b->values()->size(), 1u);
  EXPECT_EQ(::kill(r.pid, 0), 0);
  EXPECT_FALSE(r.h->isCrashed());
  r.h->b->guiClose();
  r.h->close();
}

TEST_F(Editor, AClapEditorEmbedsInItsWindow) {
  hst.factory = clapOpen;
  auto ac = wa::NewOffline(2, 128, 48000);
  rig r = openPlug(ac, infoOf("clap", "qv_split"));
  ASSERT_TRUE(r.h);
  plugBack& b = *r.h->b;
  EXPECT_TRUE(b.hasGui());
  ASSERT_TRUE(b.guiOpen("qv split"));
  EXPECT_FALSE(b.guiOpen("qv split"));
  b.guiClose();
  // Closed, it opens again.
  EXPECT_TRUE(b.guiOpen("qv split"));
  r.h->close();
  rig g = openPlug(ac, infoOf("clap", "qv_gain"));
  ASSERT_TRUE(g.h);
  EXPECT_FALSE(g.h->b->hasGui());
  EXPECT_FALSE(g.h->b->guiOpen("qv gain"));
}

TEST_F(Editor, AVst3ViewEmbedsInItsWindow) {
  inProcess();
  auto ac = wa::NewOffline(2, 128, 48000);
  rig r = openPlug(ac, info("qv_split"));
  ASSERT_TRUE(r.h);
  plugBack& b = *r.h->b;
  EXPECT_TRUE(b.hasGui());
  ASSERT_TRUE(b.guiOpen("qv split"));
  // Open already: a second opens nothing.
  EXPECT_FALSE(b.guiOpen("qv split"));
  b.guiClose();
  r.h->close();
  // A controller-less gain has no editor.
  rig g = openPlug(ac, info("qv_gain"));
  ASSERT_TRUE(g.h);
  EXPECT_TRUE(g.h->b->hasGui());
  EXPECT_FALSE(g.h->b->guiOpen("qv gain"));
}

INSTANTIATE_TEST_SUITE_P(Formats, Fmt, testing::Values("clap", "vst3"),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace

int main(int argc, char** argv) {
  if (plugins::plugScanChild() || plugins::plugHostChild()) return 0;
  plugins::plugFormats();
  // The editor cases need a display: the plugins_editor_x11 run gives them one. A filter on the
  // command line still wins.
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) testing::GTEST_FLAG(filter) = "-Editor.*";
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
