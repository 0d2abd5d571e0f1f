// The LV2 bundle's face: its URI (both plugins name it), and the plugin's
// extension for it, each band's envelope level, read in the host's process
// through the plugin's extension_data (the host's data access) and its
// handle (the host's instance access).
#ifndef PLUGIN_LV2_BAND_LEVELS_H
#define PLUGIN_LV2_BAND_LEVELS_H

#define VOCODER_LV2_UI_URI VOCODER_LV2_URI "#ui"
#define VOCODER_LV2_BAND_LEVELS_URI VOCODER_LV2_URI "#bandLevels"

struct VocoderLv2BandLevels {
    // As VocoderPlugin::band_levels: levels[0 .. VOCODER_MAX_BANDS-1], the
    // count returned.  Safe to call while the plugin runs in another thread.
    unsigned (*band_levels)(void *handle, float *levels);
};

#endif
