// What the face reads from the processing it belongs to besides the
// parameters: each band's envelope level.  Every binary that holds the face
// defines it for the object the framework hands the face as the plugin
// instance (dpf_plugin.cpp for the framework's own formats, lv2_ui.cpp for
// the LV2 bundle's face).
#ifndef PLUGIN_DPF_FACE_SOURCE_H
#define PLUGIN_DPF_FACE_SOURCE_H

namespace vocoder_face {

// Each band's level (linear) into levels[0 .. VOCODER_MAX_BANDS-1] as of the
// last block processed; returns the count, 0 when there is none to read.
// Called from the face's thread: it takes no lock and allocates nothing.
unsigned band_levels(void *instance, float *levels);

}  // namespace vocoder_face

#endif
