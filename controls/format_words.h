// The --format option's help line and completion words, from the format
// table (audio_out/output_formats.h), for every front end that has it.
#ifndef CONTROLS_FORMAT_WORDS_H
#define CONTROLS_FORMAT_WORDS_H

// "output format: wav, flac, ... (default: by name)"
const char *format_summary();

// "wav flac ogg ..."
const char *format_completion();

#endif
