// What DPF builds for one test plug-in; the build picks the plug-in by QV_PLUG (1 gain, 2 synth)
// and its name, ids and misbehaviour by the QV_* definitions of its target.
#pragma once

#define DISTRHO_PLUGIN_BRAND "vexmora tests"
#define DISTRHO_PLUGIN_NAME QV_NAME
#define DISTRHO_PLUGIN_URI "urn:vexmora:tests:" QV_ID
#define DISTRHO_PLUGIN_CLAP_ID "org.vexmora.tests." QV_ID
#if QV_DGL
// An editor drawn by DPF's own widgets with Cairo.
#define DISTRHO_PLUGIN_HAS_UI 1
#define DISTRHO_UI_USE_CAIRO 1
#define DISTRHO_UI_USER_RESIZABLE 0
#elif QV_SPLIT
// An editor of its own makes DPF's VST3 side a separate controller talking to the component
// through connection points; an external one needs no drawing library.
#define DISTRHO_PLUGIN_HAS_UI 1
#define DISTRHO_PLUGIN_HAS_EXTERNAL_UI 1
#define DISTRHO_PLUGIN_HAS_EMBED_UI 1
#else
#define DISTRHO_PLUGIN_HAS_UI 0
#endif
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_WANT_STATE 1
#define DISTRHO_PLUGIN_WANT_FULL_STATE 1
#define DISTRHO_PLUGIN_WANT_LATENCY 1
#define DISTRHO_PLUGIN_WANT_TIMEPOS 1

#if QV_PLUG == 1
#define DISTRHO_PLUGIN_NUM_INPUTS 2
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2
#define DISTRHO_PLUGIN_IS_SYNTH 0
#define DISTRHO_PLUGIN_CLAP_FEATURES "audio-effect", "stereo"
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Fx|Stereo"
#else
#define DISTRHO_PLUGIN_NUM_INPUTS 0
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2
#define DISTRHO_PLUGIN_IS_SYNTH 1
#define DISTRHO_PLUGIN_WANT_MIDI_INPUT 1
#define DISTRHO_PLUGIN_CLAP_FEATURES "instrument", "synthesizer", "stereo"
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Instrument|Synth|Stereo"
#endif
