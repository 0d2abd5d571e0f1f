// The plugin as the DISTRHO Plugin Framework builds it for VST3, CLAP and the
// JACK standalone: the stereo vocoder, its carrier on the main input and its
// modulator on a side-chain input.  The LV2 build has its own entry points
// (lv2_plugin.cpp) over the same core.
#ifndef DISTRHO_PLUGIN_INFO_H_INCLUDED
#define DISTRHO_PLUGIN_INFO_H_INCLUDED

#define DISTRHO_PLUGIN_BRAND "Cascade"
#define DISTRHO_PLUGIN_NAME "Cascade Vocoder"
#define DISTRHO_PLUGIN_URI VOCODER_LV2_URI
#define DISTRHO_PLUGIN_CLAP_ID "invalid.vocoder.cascade-vocoder"

// The face (dpf_ui.cpp), in a build with the framework's Cairo widgets.
#ifdef VOCODER_DPF_UI
#define DISTRHO_PLUGIN_HAS_UI 1
#define DISTRHO_UI_USE_CAIRO 1
#define DISTRHO_UI_USER_RESIZABLE 1
#define DISTRHO_UI_DEFAULT_WIDTH 640
#define DISTRHO_UI_DEFAULT_HEIGHT 420
#else
#define DISTRHO_PLUGIN_HAS_UI 0
#endif
// The face and the processing in one object: the face reads the plugin's
// values there, and VST3 keeps one component for both.
#define DISTRHO_PLUGIN_WANT_DIRECT_ACCESS 1
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_IS_SYNTH 0
// Carrier left, carrier right, modulator; output left, output right.
#define DISTRHO_PLUGIN_NUM_INPUTS 3
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2
#define DISTRHO_PLUGIN_WANT_PROGRAMS 1
// No state beyond the parameters, but the framework's CLAP build offers its
// state extension (the parameters, saved by symbol) only with this on.
#define DISTRHO_PLUGIN_WANT_STATE 1
#define DISTRHO_PLUGIN_WANT_FULL_STATE 0
#define DISTRHO_PLUGIN_WANT_LATENCY 0
#define DISTRHO_PLUGIN_WANT_TIMEPOS 0
// MIDI notes play the built-in synth (the carrier source "Built-in synth
// (MIDI)") in the CLAP build (a note port after the audio ports) and the JACK
// standalone (a MIDI input port after the audio ports).  Not in VST3: there
// the framework puts 2080 parameters of its own for MIDI controllers ahead of
// the plugin's, which moves every parameter's id (a saved project's
// automation would no longer find its parameter), and its range test for
// them takes in the first of ours, so Bands could be neither read nor set.
#if defined(DISTRHO_PLUGIN_TARGET_VST3)
#define DISTRHO_PLUGIN_WANT_MIDI_INPUT 0
#else
#define DISTRHO_PLUGIN_WANT_MIDI_INPUT 1
#endif

#define DISTRHO_PLUGIN_VST3_CATEGORIES "Fx|Filter|Stereo"
#define DISTRHO_PLUGIN_CLAP_FEATURES "audio-effect", "filter", "stereo"

#endif
